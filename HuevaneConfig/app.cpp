#include "HuevaneConfig/app.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStringList>
#include <QSocketNotifier>

#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/single_instance_guard.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_huevane_config_resources() { Q_INIT_RESOURCE(huevane_config); }

namespace zem::config_app {
namespace {

int g_quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_quit_pipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, kill) end the event loop like closing the
// window does, so the run still logs its end and gives the instance segment back.
class QuitOnSignals {
public:
    QuitOnSignals() {
        if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(g_quit_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
            char buffer[16];
            while (::read(g_quit_pipe[0], buffer, sizeof buffer) > 0) {
            }
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : k_signals) ::sigaction(sig, &action, nullptr);
    }
    ~QuitOnSignals() {
        if (!m_notifier) return;
        for (int sig : k_signals) ::signal(sig, SIG_DFL);
        m_notifier.reset();
        ::close(g_quit_pipe[0]);
        ::close(g_quit_pipe[1]);
        g_quit_pipe[0] = g_quit_pipe[1] = -1;
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    static constexpr int k_signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// A second start of the same user ends without a window; it says why on the console, so that
// a start that shows nothing is not a mystery. Not in the log file: the running instance
// writes there and buffers its lines, so a line of ours would land out of order.
void report_second_start() {
    std::fprintf(stderr, "HuevaneConfig: already running for this user (uid %u); this start ends\n",
                 static_cast<unsigned>(::getuid()));
}

} // namespace

QString instance_key_for_user(unsigned uid) {
    return QStringLiteral("%1_%2").arg(QString::fromLatin1(k_instance_key)).arg(uid);
}

bool open_folder_detached(const std::string& path) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromStdString(path)});
}

bool wants_update_check(int argc, const char* const* argv) {
    return argc > 1 && argv[1] && std::strcmp(argv[1], "check_updates") == 0;
}

void init_resources() {
    static const bool done = (register_huevane_config_resources(), true);
    (void)done;
}

int run(int argc, char** argv) {
    SingleInstanceGuard guard(instance_key_for_user(::getuid()));
    if (!guard.try_acquire()) {
        guard.release();
        report_second_start();
        return 0;
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        init_resources();
        QuitOnSignals quit_on_signals;
        auto window = std::make_unique<MainWindow>(nullptr);
        window->setWindowFlags(k_main_window_flags);
        if (wants_update_check(argc, argv)) window->check_updates = true;
        window->show();
        result = application.exec();
        window.reset();
    }
    guard.release();
    return result;
}

} // namespace zem::config_app
