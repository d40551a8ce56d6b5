/*
 * Checks for a newer release by fetching an RSS appcast and comparing its versions with the
 * running one. AppcastUpdater::check_update_with_ui sends one GET through the manager that init
 * creates. The reply's progress and redirect signals may abort that request, and its finished
 * signal reaches on_reply_finished, which builds an UpdateCheckResult, through evaluate_appcast
 * when the reply is good. evaluate_appcast relies on parse_appcast, which reads each item with
 * read_item and keeps the one that compare_versions ranks highest. finish logs the result, stores
 * it and hands it to the presenter or a message box; m_reply marks the single request in flight.
 */
#include "HuevaneConfig/updater.h"

#include <algorithm>
#include <utility>

#include <QDesktopServices>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QXmlStreamReader>

#include "HuevaneConfig/version.h"
#include "core/log.h"

namespace zem::config_app {
using fenk::core::utils::get_logger;

namespace {

// Sparkle's namespace URI: items are matched on it together with the local name, so a feed that
// binds the namespace to a prefix other than sparkle: still matches.
const QString k_sparkle_ns = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// The logger's {} arguments are given UTF-8 std::strings.
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Only web pages that no one on the way can swap may be handed to the browser.
QUrl web_page(const QString& text) {
    // StrictMode makes a malformed address invalid instead of guessed at, and an address refused
    // by trusted_web_address becomes an empty QUrl, which callers read as no page.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return trusted_web_address(url) ? url : QUrl();
}

// Drops trailing zero parts so that [1,94,0] and [1,94] compare equal; [0,0] becomes empty and so
// equals "0".
std::vector<unsigned> trimmed_zeros(std::vector<unsigned> v) {
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
}

// Reads one <item>; the reader stands on its start element and ends on its end element.
std::optional<AppcastItem> read_item(QXmlStreamReader& xml) {
    QString version, short_version, link, notes;
    // depth counts the open elements inside the item, and depth 1 is the level of its direct
    // children. Only direct children are read, so an element with the same name nested deeper is
    // ignored.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        // The end element that takes depth to 0 is the item's own, so the loop stops with the
        // reader on it.
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        // A start element below the direct children only deepens the count, and its own end tag
        // brings the count back.
        if (depth != 1) {
            ++depth;
            continue;
        }
        const auto ns = xml.namespaceUri();
        const auto name = xml.name();
        if (ns == k_sparkle_ns && name == QLatin1String("version")) {
            // readElementText consumes the element through its end tag, so the four children read
            // this way leave depth unchanged.
            version = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (ns == k_sparkle_ns && name == QLatin1String("shortVersionString")) {
            short_version = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (ns == k_sparkle_ns && name == QLatin1String("releaseNotesLink")) {
            notes = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (ns.isEmpty() && name == QLatin1String("link")) {
            link = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else {
            // An enclosure supplies the versions only when no sparkle:version or
            // sparkle:shortVersionString child came before it; such a child that comes later still
            // overwrites them. The enclosure and unknown children are entered, so their end tags
            // are counted.
            if (ns.isEmpty() && name == QLatin1String("enclosure")) {
                const auto attrs = xml.attributes();
                if (version.isEmpty()) version = attrs.value(k_sparkle_ns, QStringLiteral("version")).toString();
                if (short_version.isEmpty())
                    short_version = attrs.value(k_sparkle_ns, QStringLiteral("shortVersionString")).toString();
            }
            ++depth;
        }
    }
    version = version.trimmed();
    // An item without a parsable version is dropped, but only a version that is present and
    // malformed is logged; an item with no version passes silently.
    if (!parse_version(version)) {
        if (!version.isEmpty()) get_logger()->warn("Appcast item with an unusable version: {}", utf8(version));
        return std::nullopt;
    }
    AppcastItem item;
    item.version = version;
    // Example: version 1940 with shortVersionString 1.94 shows 1.94, and a blank short version
    // falls back to 1940.
    item.display_version = short_version.trimmed().isEmpty() ? version : short_version.trimmed();
    item.release_page = web_page(link);
    // The item's <link> wins; sparkle:releaseNotesLink is used only when the link is missing or
    // refused.
    if (item.release_page.isEmpty()) item.release_page = web_page(notes);
    return item;
}

} // namespace

bool trusted_web_address(const QUrl& url) {
    // A relative URL, or one without a host, is refused. The scheme is compared through toLower,
    // so HTTPS also passes.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    // Plain http never leaves the machine on a loopback address.
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString appcast_url_setting() {
    // A variable that holds only spaces counts as unset.
    const QString value = qEnvironmentVariable(k_appcast_url_variable).trimmed();
    return value.isEmpty() ? QString::fromLatin1(k_default_appcast_url) : value;
}

void setup_autoupdater(Updater& updater) {
    // The address is set before init, which logs it.
    updater.set_appcast_url(appcast_url_setting());
    updater.set_app_details(QString::fromLatin1(k_maker_web_address), QString::fromLatin1(k_app_name),
                            QString::fromLatin1(k_version_text));
    updater.init();
}

// Example: " 1.94.0 " gives [1,94,0], while "1..2", "1.x", "-1", "+1" and "" give nothing. At most
// nine digits per part keeps toUInt within 32 bits (999,999,999). Leading zeros are allowed, so
// "01" reads as 1.
std::optional<std::vector<unsigned>> parse_version(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    std::vector<unsigned> parts;
    for (const auto& part : t.split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        if (!std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        parts.push_back(part.toUInt());
    }
    return parts;
}

// Parts are compared in order after trailing zeros are dropped. "1.10" against "1.9" gives [1,10]
// over [1,9], so 1; "1.94" against "1.94.0" gives 0; a shorter prefix ranks lower, so "1.94" is
// below "1.94.1".
std::optional<int> compare_versions(const QString& a, const QString& b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    const auto x = trimmed_zeros(*va);
    const auto y = trimmed_zeros(*vb);
    if (x == y) return 0;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : 1;
}

AppcastParseResult parse_appcast(const QByteArray& data) {
    AppcastParseResult result;
    QXmlStreamReader xml(data);
    bool root_seen = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        // Only the first start element is checked against rss, and its namespace is not checked.
        if (!root_seen) {
            root_seen = true;
            if (xml.name() != QLatin1String("rss")) {
                result.error = QStringLiteral("The update information is not an appcast.");
                return result;
            }
            continue;
        }
        // After the root, every unqualified item at any depth is read, whether or not it sits
        // under channel.
        if (!xml.namespaceUri().isEmpty() || xml.name() != QLatin1String("item")) continue;
        auto item = read_item(xml);
        // read_item returns only items with a parsable version, so compare_versions cannot return
        // empty here. The strict > keeps the first of several equal versions.
        if (item && (!result.newest || *compare_versions(item->version, result.newest->version) > 0))
            result.newest = std::move(item);
    }
    // A parse error anywhere discards an item already found, so a truncated feed yields no
    // version. Because the XML error is checked first, its message wins over the other two.
    if (xml.hasError()) {
        result.newest.reset();
        result.error = QStringLiteral("The update information is not valid XML: %1").arg(xml.errorString());
    } else if (!root_seen) {
        result.error = QStringLiteral("The update information is empty.");
    } else if (!result.newest) {
        result.error = QStringLiteral("The appcast names no version.");
    }
    return result;
}

UpdateCheckResult evaluate_appcast(const QByteArray& xml, const QString& current_version) {
    UpdateCheckResult r;
    r.current_version = current_version;
    auto parsed = parse_appcast(xml);
    // A parse failure passes its message through, with status left at its default Error.
    if (!parsed.newest) {
        r.error = parsed.error;
        return r;
    }
    // The appcast comes first in the comparison. Newest 1.95 against a running 1.94.0 gives 1,
    // which means UpdateAvailable; an equal or older appcast gives UpToDate, so an older version
    // is never offered.
    const auto order = compare_versions(parsed.newest->version, current_version);
    if (!order) {
        r.error = QStringLiteral("The program's version %1 cannot be compared.").arg(current_version);
        return r;
    }
    // The displayed version is the short form, while the comparison used the machine-readable
    // version.
    r.latest_version = parsed.newest->display_version;
    r.release_page = parsed.newest->release_page;
    r.status = *order > 0 ? UpdateStatus::UpdateAvailable : UpdateStatus::UpToDate;
    return r;
}

AppcastUpdater::AppcastUpdater(QObject* parent) : QObject(parent) {}

AppcastUpdater::~AppcastUpdater() { cleanup(); }

void AppcastUpdater::set_appcast_url(const QString& url) { m_appcast_url = url; }

void AppcastUpdater::set_app_details(const QString& company_name, const QString& app_name,
                                     const QString& app_version) {
    m_company_name = company_name;
    m_app_name = app_name;
    m_app_version = app_version;
}

void AppcastUpdater::init() {
    // A second call keeps the first manager, which is a child of this object.
    if (m_network) return;
    m_network = new QNetworkAccessManager(this);
    // Redirects are followed only to addresses that could have been asked for directly.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    get_logger()->info("Updater ready, appcast {}", utf8(m_appcast_url));
}

void AppcastUpdater::check_update_with_ui() {
    // Calling init here lets a check run even without setup_autoupdater. m_reply is non-null for
    // as long as a request is open.
    init();
    if (m_reply) {
        get_logger()->info("An update check is already running");
        return;
    }
    const QUrl url(m_appcast_url, QUrl::StrictMode);
    // A refused address goes to finish at once, so check_finished is emitted before this call
    // returns.
    if (!trusted_web_address(url)) {
        UpdateCheckResult r;
        r.current_version = m_app_version;
        r.error = QStringLiteral("The update address is not an https address: %1").arg(m_appcast_url);
        finish(std::move(r));
        return;
    }
    get_logger()->info("Checking for updates at {}", utf8(m_appcast_url));
    QNetworkRequest request(url);
    request.setTransferTimeout(k_timeout_ms);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("%1/%2").arg(m_app_name, m_app_version));
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    // These flags belong to a single request and are cleared before it starts, or a cause from an
    // earlier check would be reported again.
    m_too_large = false;
    m_redirect_refused.clear();
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // total is -1 while the size is unknown, so received is checked as well; either one beyond
        // 1,048,576 bytes stops the download early.
        if (!m_reply || (received <= k_max_appcast_bytes && total <= k_max_appcast_bytes)) return;
        m_too_large = true;
        m_reply->abort();  // emits finished
    });
    // Under the user-verified policy the reply waits at each redirect until redirectAllowed is
    // emitted. A target refused by trusted_web_address aborts the request instead and is kept for
    // the message.
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (!m_reply) return;
        if (trusted_web_address(target)) {
            emit m_reply->redirectAllowed();
            return;
        }
        m_redirect_refused = target;
        m_reply->abort();  // emits finished
    });
    connect(m_reply, &QNetworkReply::finished, this, &AppcastUpdater::on_reply_finished);
}

void AppcastUpdater::on_reply_finished() {
    // Taking m_reply out first makes check_running false and turns the still-connected lambdas
    // into no-ops; a second finished signal finds null and returns.
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    if (!reply) return;
    // deleteLater is used because the reply is still emitting the signal being handled.
    reply->deleteLater();
    UpdateCheckResult r;
    r.current_version = m_app_version;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The abort causes are tested first: an abort also sets the reply's error to
    // OperationCanceledError, which would otherwise hide the actual reason.
    if (!m_redirect_refused.isEmpty()) {
        r.error = QStringLiteral("The update server redirected to an address that is not https: %1")
                      .arg(m_redirect_refused.toString());
    } else if (m_too_large) {
        r.error = QStringLiteral("The update information is larger than %1 bytes.").arg(k_max_appcast_bytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        r.error = QStringLiteral("The update information could not be fetched: %1").arg(reply->errorString());
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        r.error = QStringLiteral("The update server answered with status %1.").arg(status.toInt());
    } else {
        r = evaluate_appcast(reply->read(k_max_appcast_bytes + 1), m_app_version);
    }
    finish(std::move(r));
}

// Every check ends here. The result is stored before it is presented, so both the presenter and
// check_finished listeners can read last_result.
void AppcastUpdater::finish(UpdateCheckResult result) {
    switch (result.status) {
    case UpdateStatus::UpToDate:
        get_logger()->info("No update: newest version {}, running {}", utf8(result.latest_version),
                           utf8(result.current_version));
        break;
    case UpdateStatus::UpdateAvailable:
        get_logger()->info("Update available: version {}, running {}", utf8(result.latest_version),
                           utf8(result.current_version));
        break;
    case UpdateStatus::Error:
        get_logger()->error("Update check failed: {}", utf8(result.error));
        break;
    }
    m_last_result = result;
    if (m_presenter) m_presenter(result);
    else show_result(result);
    emit check_finished();
}

void AppcastUpdater::show_result(const UpdateCheckResult& result) {
    // A box still open from an earlier check is closed first. With WA_DeleteOnClose it deletes
    // itself, and m_dialog, a QPointer, then turns null.
    if (m_dialog) m_dialog->close();
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    QPushButton* open_page = nullptr;
    switch (result.status) {
    case UpdateStatus::UpToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date!"));
        box->setInformativeText(QStringLiteral("%1 %2 is currently the newest version available.")
                                    .arg(m_app_name, result.current_version));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case UpdateStatus::UpdateAvailable:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A new version of %1 is available!").arg(m_app_name));
        box->setInformativeText(QStringLiteral("%1 %2 is now available; you have %3.")
                                    .arg(m_app_name, result.latest_version, result.current_version));
        // The release-page button appears only when the item had an acceptable link.
        if (!result.release_page.isEmpty())
            open_page = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Close);
        break;
    case UpdateStatus::Error:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Update Error"));
        box->setInformativeText(
            QStringLiteral("An error occurred in retrieving update information; please try again later."));
        box->setDetailedText(result.error);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    if (open_page) {
        // The page is copied into the lambda because result may not outlive this call; with the
        // box as context, the connection ends when the box goes.
        const QUrl page = result.release_page;
        connect(box, &QMessageBox::buttonClicked, box, [open_page, page](QAbstractButton* button) {
            if (button == open_page) QDesktopServices::openUrl(page);
        });
    }
    m_dialog = box;
    box->show();
}

void AppcastUpdater::set_presenter(Presenter presenter) { m_presenter = std::move(presenter); }

void AppcastUpdater::cleanup() {
    // Disconnecting before the abort keeps finished from reaching on_reply_finished, so teardown
    // shows no result box. Resetting m_network to null lets a later init create a new manager.
    if (m_reply) {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    delete m_dialog;
    delete m_network;
    m_network = nullptr;
}

} // namespace zem::config_app
