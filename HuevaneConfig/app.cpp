#include "HuevaneConfig/app.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/time.h>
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
volatile std::sig_atomic_t g_loop_over = 0;  // the event loop has ended: nothing takes a quit
volatile std::sig_atomic_t g_signal = 0;     // the signal that asked for the quit
volatile std::sig_atomic_t g_grace_armed = 0;

constexpr int k_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
// How long the event loop has to come round and quit before the signal ends the process: it
// takes milliseconds, unless a call blocks on the way (an open, a wait in a slot).
constexpr long k_grace_microseconds = 500'000;

void arm_grace(long microseconds) {
    itimerval timer{};
    timer.it_value.tv_sec = microseconds / 1'000'000;
    timer.it_value.tv_usec = microseconds % 1'000'000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// The signal's own default action: the process ends as killed by it.
void end_now(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

extern "C" void on_quit_signal(int sig) {
    const int saved = errno;
    if (g_loop_over) end_now(sig);
    g_signal = sig;
    // The event loop quits when it comes round (also when it has not started yet). A call
    // that blocks on the way keeps it from coming round: the timer then ends the process.
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_quit_pipe[1], &byte, 1);
    if (!g_grace_armed) {
        g_grace_armed = 1;
        arm_grace(k_grace_microseconds);
    }
    errno = saved;
}

extern "C" void on_grace_over(int) { end_now(g_signal ? int(g_signal) : SIGTERM); }

} // namespace

QuitOnSignals::QuitOnSignals() {
    if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_quit_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
        // The loop came round: the quit goes the ordinary way.
        arm_grace(0);
        g_grace_armed = 0;
        char buffer[16];
        while (::read(g_quit_pipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : k_quit_signals) ::sigaction(sig, &action, nullptr);
    action.sa_handler = on_grace_over;
    ::sigaction(SIGALRM, &action, nullptr);
    m_installed = true;
}

QuitOnSignals::~QuitOnSignals() {
    if (!m_installed) return;
    arm_grace(0);
    for (int sig : k_quit_signals) ::signal(sig, SIG_DFL);
    ::signal(SIGALRM, SIG_DFL);
    m_notifier.reset();
    ::close(g_quit_pipe[0]);
    ::close(g_quit_pipe[1]);
    g_quit_pipe[0] = g_quit_pipe[1] = -1;
    g_signal = 0;
    g_grace_armed = 0;
    g_loop_over = 0;
}

int QuitOnSignals::exec() {
    const int result = QCoreApplication::exec();
    g_loop_over = 1;
    return result;
}

namespace {

// A second start of the same user ends without a window; it says why on the console, so that
// a start that shows nothing is not a mystery. Not in the log file: the running instance
// writes there and buffers its lines, so a line of ours would land out of order.
void report_second_start() {
    std::fprintf(stderr, "HuevaneConfig is already running for this user (uid %u); this start ends\n",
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
        result = quit_on_signals.exec();
        window.reset();
    }
    guard.release();
    return result;
}

} // namespace zem::config_app
