#pragma once
// Update checks: the program's appcast (a Sparkle RSS feed) is fetched over HTTPS (plain
// http only from the machine itself), the newest item's version is compared with the
// program's, and the user is told the outcome. The updater never downloads or runs anything;
// when a newer version exists it can open the release page in the browser.
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace zem::config_app {

// The five operations the program uses, in the order it calls them: set_appcast_url,
// set_app_details and init once the window is shown, check_update_with_ui on request, and
// cleanup when the window goes away.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void set_appcast_url(const QString& url) = 0;
    virtual void set_app_details(const QString& company_name, const QString& app_name,
                                 const QString& app_version) = 0;
    virtual void init() = 0;
    virtual void check_update_with_ui() = 0;
    virtual void cleanup() = 0;
};

// Whether the updater may fetch or open the address: https, or plain http to a loopback
// address (localhost, 127.0.0.0/8, ::1), where no one on the network can answer instead.
bool trusted_web_address(const QUrl& url);

// The appcast address: $HUEVANE_APPCAST_URL when set and not empty, else the built-in one.
QString appcast_url_setting();

// Gives the updater its appcast address and the program's details, then initialises it.
void setup_autoupdater(Updater& updater);

// Dotted version numbers ("1.94.0"); missing trailing parts count as zero, so "1.94" equals
// "1.94.0". Empty when the text is not such a number.
std::optional<std::vector<unsigned>> parse_version(const QString& text);
// Negative, zero or positive like a three-way comparison; empty when either is malformed.
std::optional<int> compare_versions(const QString& a, const QString& b);

struct AppcastItem {
    QString version;          // the machine-readable version (sparkle:version)
    QString display_version;  // sparkle:shortVersionString, else the version
    QUrl release_page;        // an http(s) link of the item, else empty
};

struct AppcastParseResult {
    std::optional<AppcastItem> newest;  // the item with the highest version
    QString error;                      // why there is none
};

// Reads the items of an RSS appcast; items without a usable version are skipped.
AppcastParseResult parse_appcast(const QByteArray& xml);

enum class UpdateStatus { UpToDate, UpdateAvailable, Error };

struct UpdateCheckResult {
    UpdateStatus status = UpdateStatus::Error;
    QString current_version;
    QString latest_version;  // display form of the newest item's version
    QUrl release_page;
    QString error;
};

// Compares what the appcast says with the running version.
UpdateCheckResult evaluate_appcast(const QByteArray& xml, const QString& current_version);

// The updater over Qt Network.
class AppcastUpdater final : public QObject, public Updater {
    Q_OBJECT
public:
    using Presenter = std::function<void(const UpdateCheckResult&)>;

    explicit AppcastUpdater(QObject* parent = nullptr);
    ~AppcastUpdater() override;

    void set_appcast_url(const QString& url) override;
    void set_app_details(const QString& company_name, const QString& app_name,
                         const QString& app_version) override;
    void init() override;
    // Starts a check; its outcome goes to the presenter. A check asked for while one is
    // running is dropped.
    void check_update_with_ui() override;
    void cleanup() override;

    // Replaces the message boxes (tests take the result here).
    void set_presenter(Presenter presenter);
    bool check_running() const { return m_reply != nullptr; }
    const std::optional<UpdateCheckResult>& last_result() const { return m_last_result; }

    // Bounds of one check.
    static constexpr int k_timeout_ms = 30'000;
    static constexpr qint64 k_max_appcast_bytes = 1 << 20;

signals:
    void check_finished();

private:
    void on_reply_finished();
    void finish(UpdateCheckResult result);
    void show_result(const UpdateCheckResult& result);

    QString m_appcast_url;
    QString m_company_name;
    QString m_app_name;
    QString m_app_version;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    bool m_too_large = false;
    QUrl m_redirect_refused;
    Presenter m_presenter;
    QPointer<QWidget> m_dialog;
    std::optional<UpdateCheckResult> m_last_result;
};

} // namespace zem::config_app
