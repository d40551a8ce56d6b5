#include "HuevaneConfig/app.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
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
volatile std::sig_atomic_t g_grace_ticks = 0;
clockid_t g_main_clock = CLOCK_PROCESS_CPUTIME_ID;  // the main thread's CPU time
volatile std::int64_t g_main_cpu = 0;               // at the last look, in nanoseconds

constexpr int k_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
// Between a signal and the event loop coming round to quit, the main thread is either at work
// (building the window, a slot that computes) or waiting in a call that may never return (an
// open, a wait). It is looked at every quarter second: waiting, the signal ends the process;
// at work, it has a few seconds more.
constexpr long k_look_microseconds = 250'000;
constexpr std::int64_t k_at_work_nanoseconds = 5'000'000;  // of CPU time between two looks
constexpr int k_max_looks = 12;

std::int64_t main_cpu_now() {
    timespec t{};
    ::clock_gettime(g_main_clock, &t);  // async-signal-safe
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void arm_looks(bool on) {
    itimerval timer{};
    if (on) timer.it_value.tv_usec = timer.it_interval.tv_usec = k_look_microseconds;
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
    // The event loop quits when it comes round (also when it has not started yet).
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_quit_pipe[1], &byte, 1);
    if (!g_grace_armed) {
        g_grace_armed = 1;
        g_grace_ticks = 0;
        g_main_cpu = main_cpu_now();
        arm_looks(true);
    }
    errno = saved;
}

extern "C" void on_look(int) {
    const int saved = errno;
    const std::int64_t now = main_cpu_now();
    const bool at_work = now - g_main_cpu >= k_at_work_nanoseconds;
    g_main_cpu = now;
    g_grace_ticks = g_grace_ticks + 1;
    if (!at_work || g_grace_ticks >= k_max_looks) end_now(g_signal ? int(g_signal) : SIGTERM);
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals() {
    if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_quit_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
        // The loop came round: the quit goes the ordinary way.
        arm_looks(false);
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
    action.sa_handler = on_look;
    ::sigaction(SIGALRM, &action, nullptr);
    ::pthread_getcpuclockid(::pthread_self(), &g_main_clock);
    m_installed = true;
}

QuitOnSignals::~QuitOnSignals() {
    if (!m_installed) return;
    arm_looks(false);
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
