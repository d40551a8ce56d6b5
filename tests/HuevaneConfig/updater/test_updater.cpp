// The updater against appcasts served by the test itself on 127.0.0.1.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "HuevaneConfig/updater.h"
#include "HuevaneConfig/version.h"
#include "tests/HuevaneConfig/config_test_support.h"

namespace {
using namespace huevane::test;
namespace app = zem::config_app;

// Answers every HTTP request with one canned response and remembers the request lines.
class AppcastServer : public QObject {
public:
    // Listening on port 0 lets the system pick a free loopback port, which url() and port() then
    // report. Each accepted socket gets its own read handler, which collects bytes until the
    // request headers are complete, then answers once and hangs up.
    AppcastServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes are collected per socket because readyRead can fire with only part of
                    // the request headers.
                    m_pending[socket] += socket->readAll();
                    // A request is handled only once the blank line ending its headers has
                    // arrived; any request body is never read.
                    if (!m_pending[socket].contains("\r\n\r\n")) return;
                    // Only the request line is kept, everything before the first CRLF, for example
                    // "GET /sparkle/win/WinHuevaneAppcast.xml HTTP/1.1".
                    requests.push_back(m_pending[socket].left(m_pending[socket].indexOf("\r\n")).toStdString());
                    // response is read when the request arrives, not when the connection opens, so
                    // a serve() call made before a check decides what that check receives.
                    socket->write(response);
                    // Hanging up right after writing matches the "Connection: close" header and
                    // lets the client see where the body ends.
                    socket->disconnectFromHost();
                });
                // The socket is its own connection context, so both handlers go away with it when
                // deleteLater runs after the disconnect.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // Builds a whole HTTP/1.1 response whose Content-Length is the body's size. For example,
    // serve(404, "") yields "HTTP/1.1 404 X" with "Content-Length: 0". The reason phrase is a
    // fixed "X", so only the status number carries meaning.
    void serve(int status, const QByteArray& body, const char* type = "application/rss+xml") {
        response = QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // Defaults to the appcast path whose request line ServedAppcasts checks.
    QString url(const char* path = "/sparkle/win/WinHuevaneAppcast.xml") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    quint16 port() const { return m_server.serverPort(); }
    // Stops accepting new connections; the sockets already open keep running.
    void close() { m_server.close(); }

    // Public so a test can set a raw reply that serve() cannot build, such as the redirect in
    // PlainHttpOffTheMachineIsRefused.
    QByteArray response;
    // Request lines in arrival order; tests use its size to count how many fetches reached the
    // server.
    std::vector<std::string> requests;

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// Wraps items in an RSS channel that declares the sparkle prefix. Without that declaration, as the
// "undeclared namespace" case shows, the document is an error.
QByteArray appcast(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Huevane</title>\n" +
           items + "</channel></rss>\n";
}

// The same version goes into the title and into the enclosure's sparkle:version attribute. The
// link defaults to an https page, so only cases that pass their own link test how the release page
// is filtered.
QByteArray item(const char* version, const char* link = "https://www.huevane.com/releases/new") {
    return QByteArray("<item><title>Huevane ") + version + "</title><link>" + link +
           "</link><enclosure url=\"https://www.huevane.com/dl/x\" sparkle:version=\"" + version +
           "\" length=\"1\" type=\"application/octet-stream\"/></item>\n";
}

class ConfigUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        qt_app();
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        server = std::make_unique<AppcastServer>();
        updater.set_presenter([this](const app::UpdateCheckResult& r) { shown.push_back(r); });
        updater.set_appcast_url(server->url());
        // The current version 1.94.0 is what every served version is compared with.
        updater.set_app_details("www.huevane.com", "HuevaneConfig", "1.94.0");
        updater.init();
    }

    // Runs one check to its end and returns what the user was shown.
    app::UpdateCheckResult check() {
        // The spy exists before the check starts, so a finish signal from the network reply is
        // caught.
        QSignalSpy finished(&updater, &app::AppcastUpdater::check_finished);
        const auto before = shown.size();
        updater.check_update_with_ui();
        // A refused address can be presented inside check_update_with_ui itself. Waiting then
        // would only time out, because wait() looks for a new emission.
        if (shown.size() == before) {
            EXPECT_TRUE(finished.wait(30'000)) << "no answer";
        }
        // Each check must present exactly one result, whether it succeeds or fails.
        EXPECT_EQ(shown.size(), before + 1);
        // Returns an empty result rather than calling back() on an empty vector when the check
        // presented nothing.
        return shown.empty() ? app::UpdateCheckResult{} : shown.back();
    }

    std::unique_ptr<AppcastServer> server;
    app::AppcastUpdater updater;
    std::vector<app::UpdateCheckResult> shown;
};

TEST(ConfigUpdaterVersions, Comparison) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"1.94.0", "1.94.0", 0}, {"1.94", "1.94.0", 0},   {"1.94.0.0", "1.94", 0}, {"1.95.0", "1.94.0", 1},
        {"1.94.1", "1.94.0", 1}, {"1.100", "1.94", 1},    {"2", "1.94.0", 1},      {"1.9", "1.94", -1},
        {"1.93.9", "1.94", -1},  {" 1.94 ", "1.94", 0},   {"1.94b", "1.94", {}},   {"1..94", "1.94", {}},
        {"", "1.94", {}},        {"v1.94", "1.94", {}},   {"1.-94", "1.94", {}},   {"1.9999999999", "1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto got = app::compare_versions(c.a, c.b);
        // Asserting here stops the loop before *c.expected is read on a case that expects no
        // value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // The result is folded to -1, 0 or 1 so any magnitude with the right sign passes.
            EXPECT_EQ(*got > 0 ? 1 : *got < 0 ? -1 : 0, *c.expected);
        }
    }
}

// All cases run in turn on the one updater, so each check also shows that the previous one ended
// cleanly. Among several items the highest version wins whatever its position. A
// shortVersionString is shown in place of the version, and a releaseNotesLink becomes the page. A
// non-web link leaves the page empty, and items with unparseable versions are skipped. A parse,
// HTTP or content failure is an Error.
TEST_F(ConfigUpdater, ServedAppcasts) {
    using S = app::UpdateStatus;
    struct Case {
        const char* name;
        int http_status;
        QByteArray body;
        S status;
        const char* latest;
        const char* page;
    };
    const Case cases[] = {
        {"newer", 200, appcast(item("1.95.0")), S::UpdateAvailable, "1.95.0", "https://www.huevane.com/releases/new"},
        {"same", 200, appcast(item("1.94.0")), S::UpToDate, "1.94.0", "https://www.huevane.com/releases/new"},
        {"same, shorter", 200, appcast(item("1.94")), S::UpToDate, "1.94", "https://www.huevane.com/releases/new"},
        {"older", 200, appcast(item("1.93.2")), S::UpToDate, "1.93.2", "https://www.huevane.com/releases/new"},
        {"newest is not first", 200, appcast(item("1.90") + item("1.96.1") + item("1.95")), S::UpdateAvailable,
         "1.96.1", "https://www.huevane.com/releases/new"},
        {"version as an element, short version shown", 200,
         appcast("<item><sparkle:version>1.95.2</sparkle:version>"
                 "<sparkle:shortVersionString>1.95 (2)</sparkle:shortVersionString>"
                 "<sparkle:releaseNotesLink>https://www.huevane.com/notes</sparkle:releaseNotesLink></item>"),
         S::UpdateAvailable, "1.95 (2)", "https://www.huevane.com/notes"},
        {"only web pages are opened", 200, appcast(item("1.95.0", "file:///bin/sh")), S::UpdateAvailable, "1.95.0",
         ""},
        {"unusable versions are skipped", 200, appcast(item("2.0-beta") + item("1.94.0")), S::UpToDate, "1.94.0",
         "https://www.huevane.com/releases/new"},
        {"not xml", 200, "this is not an appcast", S::Error, "", ""},
        {"truncated", 200, appcast(item("1.95.0")).left(150), S::Error, "", ""},
        {"html page", 200, "<html><body><item>1.95</item></body></html>", S::Error, "", ""},
        {"no items", 200, appcast(""), S::Error, "", ""},
        {"no usable version", 200, appcast(item("latest")), S::Error, "", ""},
        {"undeclared namespace", 200,
         "<rss><channel><item><sparkle:version>1.95</sparkle:version></item></channel></rss>", S::Error, "", ""},
        {"empty body", 200, "", S::Error, "", ""},
        {"not found", 404, appcast(item("1.95.0")), S::Error, "", ""},
        {"server error", 500, "", S::Error, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the canned reply just before this case's request arrives.
        server->serve(c.http_status, c.body);
        const auto r = check();
        // The error text is printed on failure so a wrong status shows why.
        EXPECT_EQ(r.status, c.status) << r.error.toStdString();
        EXPECT_EQ(r.current_version.toStdString(), "1.94.0");
        // Version and page are compared only for non-error results; an error must carry a message
        // instead.
        if (c.status != S::Error) {
            EXPECT_EQ(r.latest_version.toStdString(), c.latest);
            EXPECT_EQ(r.release_page.toString().toStdString(), c.page);
        } else {
            EXPECT_FALSE(r.error.isEmpty());
        }
        // The running flag is cleared by the time the result has been presented.
        EXPECT_FALSE(updater.check_running());
    }
    // Every case, including the error ones, made exactly one request, so none was retried or
    // skipped.
    ASSERT_EQ(server->requests.size(), std::size(cases));
    EXPECT_EQ(server->requests.front(), "GET /sparkle/win/WinHuevaneAppcast.xml HTTP/1.1");
}

TEST_F(ConfigUpdater, OversizedAppcastIsRefused) {
    // The padding alone is k_max_appcast_bytes spaces, so the whole body exceeds the limit. Apart
    // from its size it is a valid appcast, so the refusal can only come from its length.
    server->serve(200, appcast(item("1.95.0") + QByteArray(app::AppcastUpdater::k_max_appcast_bytes, ' ')));
    const auto r = check();
    EXPECT_EQ(r.status, app::UpdateStatus::Error);
    EXPECT_TRUE(r.error.contains("larger")) << r.error.toStdString();
}

TEST_F(ConfigUpdater, UnreachableServerIsAnError) {
    const auto url = server->url();
    // Destroying the server closes its listening socket, so a connection to the saved port is
    // refused.
    server.reset();  // nothing listens on that port any more
    updater.set_appcast_url(url);
    const auto r = check();
    EXPECT_EQ(r.status, app::UpdateStatus::Error);
}

TEST_F(ConfigUpdater, OnlyWebAddressesAreFetched) {
    // Other schemes, text that does not parse as a URL, and the empty string are all refused as
    // errors.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/appcast.xml", "not a url", ""}) {
        SCOPED_TRACE(url);
        updater.set_appcast_url(url);
        const auto r = check();
        EXPECT_EQ(r.status, app::UpdateStatus::Error);
    }
    // None of the refused addresses reached the local server.
    EXPECT_TRUE(server->requests.empty());
}

// Any https host is accepted, with the scheme matched without regard to case. Plain http is
// accepted only for loopback hosts: the whole 127 range, "localhost" and [::1]. Host names that
// merely begin with a loopback name are refused. https with no host is refused, as are ftp and
// file.
TEST(ConfigUpdaterAddresses, HttpsOnlyExceptOnLoopback) {
    struct Case {
        const char* url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://update.huevane.com/appcast.xml", true},
        {"HTTPS://update.huevane.com/appcast.xml", true},
        {"http://update.huevane.com/appcast.xml", false},
        {"http://192.0.2.7/appcast.xml", false},
        {"http://10.0.0.1:8080/appcast.xml", false},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://127.1.2.3/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://[::1]:9000/appcast.xml", true},
        {"http://localhost.example.com/appcast.xml", false},
        {"http://127.0.0.1.example.com/appcast.xml", false},
        {"ftp://127.0.0.1/appcast.xml", false},
        {"file:///etc/hostname", false},
        {"https:///no-host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // StrictMode parsing is used so a malformed address becomes an invalid QUrl instead of
        // being repaired.
        EXPECT_EQ(app::trusted_web_address(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)), c.trusted);
    }
}

TEST_F(ConfigUpdater, PlainHttpOffTheMachineIsRefused) {
    // An http appcast elsewhere than on this machine is never fetched.
    updater.set_appcast_url("http://192.0.2.7/sparkle/appcast.xml");
    auto r = check();
    EXPECT_EQ(r.status, app::UpdateStatus::Error);
    // The refusal names the reason, which is checked by substring so surrounding wording may vary.
    EXPECT_NE(r.error.toStdString().find("not an https address"), std::string::npos) << r.error.toStdString();

    // An http release page is not offered, even from a good appcast.
    updater.set_appcast_url(server->url());
    // The appcast itself comes from the trusted loopback server; only its item link is plain http.
    server->serve(200, appcast(item("1.95.0", "http://www.huevane.com/releases/new")));
    r = check();
    // The update is still reported, just without a page to open.
    EXPECT_EQ(r.status, app::UpdateStatus::UpdateAvailable);
    EXPECT_TRUE(r.release_page.isEmpty()) << r.release_page.toString().toStdString();

    // Nor is a redirect from the loopback server to plain http elsewhere followed.
    server->response =
        "HTTP/1.1 302 Found\r\nLocation: http://192.0.2.7/appcast.xml\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The 302 reply points at a plain http host off this machine; the check fails instead of
    // fetching it.
    r = check();
    EXPECT_EQ(r.status, app::UpdateStatus::Error);
    EXPECT_NE(r.error.toStdString().find("redirected to an address that is not https"), std::string::npos)
        << r.error.toStdString();
}

// A second check started while one is running is dropped rather than queued.
TEST_F(ConfigUpdater, ChecksDoNotOverlap) {
    server->serve(200, appcast(item("1.95.0")));
    QSignalSpy finished(&updater, &app::AppcastUpdater::check_finished);
    updater.check_update_with_ui();
    // The fetch is asynchronous, so right after the call the check is still running.
    EXPECT_TRUE(updater.check_running());
    updater.check_update_with_ui();  // dropped: one is running
    ASSERT_TRUE(finished.wait(30'000));
    // Pending events are processed so any late presenter call or second request would show up
    // before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1u);
    // One request proves the dropped call never reached the network.
    EXPECT_EQ(server->requests.size(), 1u);
    // The next one runs again.
    EXPECT_EQ(check().status, app::UpdateStatus::UpdateAvailable);
}

// cleanup() ends the running check so that its reply never reaches the presenter or emits
// check_finished.
TEST_F(ConfigUpdater, CleanupDropsARunningCheck) {
    server->serve(200, appcast(item("1.95.0")));
    updater.check_update_with_ui();
    ASSERT_TRUE(updater.check_running());
    updater.cleanup();
    EXPECT_FALSE(updater.check_running());
    QSignalSpy finished(&updater, &app::AppcastUpdater::check_finished);
    // Waiting half a second with no signal shows the abandoned reply was not delivered afterwards.
    EXPECT_FALSE(finished.wait(500));
    EXPECT_TRUE(shown.empty());
}

// This updater keeps its default presenter, so each result opens a real message box.
TEST_F(ConfigUpdater, ResultBoxesShowWithoutBlocking) {
    // The default presentation: a modeless box per outcome, replaced by the next one.
    app::AppcastUpdater real;
    real.set_appcast_url(server->url());
    real.set_app_details("www.huevane.com", "HuevaneConfig", "1.94.0");
    real.init();
    // The three bodies give an available update, an up-to-date result and a parse error in turn.
    for (const auto& body : {appcast(item("1.95.0")), appcast(item("1.94.0")), QByteArray("junk")}) {
        server->serve(200, body);
        QSignalSpy finished(&real, &app::AppcastUpdater::check_finished);
        real.check_update_with_ui();
        ASSERT_TRUE(finished.wait(30'000));
        // Events are processed so each box is shown before the next check replaces it.
        QCoreApplication::processEvents();
    }
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) ++visible;
    // Three results were presented, yet only one box is visible, so each new box replaced the one
    // before.
    EXPECT_EQ(visible, 1);
    real.cleanup();
}

// An unset variable or one holding only spaces falls back to the built-in https address; any other
// value is used as given.
TEST(ConfigUpdaterSetting, AppcastAddressComesFromTheEnvironment) {
    ::unsetenv(app::k_appcast_url_variable);
    EXPECT_EQ(app::appcast_url_setting().toStdString(), "https://update.huevane.com/sparkle/win/WinHuevaneAppcast.xml");
    ::setenv(app::k_appcast_url_variable, "  ", 1);
    EXPECT_EQ(app::appcast_url_setting().toStdString(), "https://update.huevane.com/sparkle/win/WinHuevaneAppcast.xml");
    ::setenv(app::k_appcast_url_variable, "https://mirror.example/feed.xml", 1);
    EXPECT_EQ(app::appcast_url_setting().toStdString(), "https://mirror.example/feed.xml");
}

} // namespace
