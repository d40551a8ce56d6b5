#include "HuevaneConfig/app.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QStringList>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/single_instance_guard.h"
#include "core/log.h"

#include <spdlog/fmt/fmt.h>

extern char** environ;

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_huevane_config_resources() { Q_INIT_RESOURCE(huevane_config); }

namespace zem::config_app {
namespace {

constexpr int k_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number into this pipe (made once, never closed, so a
// handler running late on another thread never writes into a reused descriptor). The watcher
// thread reads it; everything else happens there, not in the handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

// Between a signal and the event loop coming round to quit, the main thread is at work
// (building the window), waiting in a call that may never return (an open, a wait), or inside
// work that must end whole (an install). It is looked at every tenth of a second: waiting,
// the signal ends the process; at work, it has a few seconds more; in whole work, as long as
// that lasts. The looks are short because the end itself (the sanitizer build's teardown on a
// busy machine) takes a good part of the second.
constexpr auto k_look = std::chrono::milliseconds(100);
constexpr std::int64_t k_at_work_nanoseconds = 2'000'000;  // of CPU time between two looks
constexpr int k_max_looks = 30;

// What the watcher and the main thread share.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_taken = false;     // the event loop took the last quit
bool g_stopping = false;  // the watcher is asked to end
int g_whole_work = 0;     // QuitWaitsFor objects alive
const char* g_whole_work_what = "";

// The signal's own default action: the process ends as killed by it.
[[noreturn]] void end_now(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

std::int64_t cpu_nanoseconds(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0;
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// True when the thread is running or ready to run ("R" in its stat line) or waits for the disk
// ("D": a write held back while other programs flush, which ends), not waiting in a call that
// may never return: a main thread that a busy machine has not scheduled yet is not stuck.
bool runnable(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // The state follows the command name, which is in parentheses and may hold any byte.
    const char* close_paren = std::strrchr(text, ')');
    return close_paren && close_paren[1] == ' ' && (close_paren[2] == 'R' || close_paren[2] == 'D');
}

// Waits until the quit asked by sig is taken by the event loop, and ends the process when the
// main thread cannot come round to it. Called with the lock held.
void see_quit_through(std::unique_lock<std::mutex>& lock, int sig, clockid_t main_clock, pid_t main_tid) {
    bool told = false;
    int looks = 0;
    std::int64_t cpu = cpu_nanoseconds(main_clock);
    while (!g_taken && !g_stopping) {
        if (g_whole_work > 0) {
            if (!told) {
                // Said outside the lock: the main thread must never wait for a console.
                told = true;
                const std::string what = g_whole_work_what;
                lock.unlock();
                fenk::core::utils::get_logger()->warn("HuevaneConfig quits once {} has ended", what);
                lock.lock();
                continue;
            }
            g_changed.wait(lock);
            looks = 0;
            cpu = cpu_nanoseconds(main_clock);
            continue;
        }
        if (g_changed.wait_for(lock, k_look, [] { return g_taken || g_stopping || g_whole_work > 0; })) continue;
        const std::int64_t now = cpu_nanoseconds(main_clock);
        const bool at_work = now - cpu >= k_at_work_nanoseconds || runnable(main_tid);
        cpu = now;
        if (!at_work || ++looks >= k_max_looks) end_now(sig);
    }
}

} // namespace

QuitWaitsFor::QuitWaitsFor(const char* what) {
    std::lock_guard lock(g_mutex);
    if (g_whole_work++ == 0) g_whole_work_what = what;
}

QuitWaitsFor::~QuitWaitsFor() {
    {
        std::lock_guard lock(g_mutex);
        --g_whole_work;
    }
    g_changed.notify_all();
}

QuitOnSignals::QuitOnSignals() {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // The write end never blocks a handler; a full pipe holds quits enough.
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    // Quits of an earlier object of this process are not this one's.
    pollfd pending{g_signal_pipe[0], POLLIN, 0};
    unsigned char stale;
    while (::poll(&pending, 1, 0) == 1 && ::read(g_signal_pipe[0], &stale, 1) == 1) {
    }
    if (::pipe2(m_loop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    {
        std::lock_guard lock(g_mutex);
        g_taken = false;
        g_stopping = false;
    }

    // The main thread's clock and id, read here on the main thread before anything can ask
    // for them.
    clockid_t main_clock = CLOCK_PROCESS_CPUTIME_ID;
    ::pthread_getcpuclockid(::pthread_self(), &main_clock);
    const pid_t main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    const int loop_write = m_loop_pipe[1];
    m_watcher = std::thread([main_clock, main_tid, loop_write] {
        for (;;) {
            unsigned char sig = 0;
            const ssize_t n = ::read(g_signal_pipe[0], &sig, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || sig == 0) return;  // 0: the object is going
            std::unique_lock lock(g_mutex);
            if (g_stopping) return;
            g_taken = false;
            // The event loop quits when it comes round (also when it has not started yet).
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(loop_write, &byte, 1);
            see_quit_through(lock, sig, main_clock, main_tid);
        }
    });

    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(k_quit_signals); ++i)
        ::sigaction(k_quit_signals[i], &action, &m_previous[i]);
    m_installed = true;
}

QuitOnSignals::~QuitOnSignals() {
    if (m_installed) {
        for (std::size_t i = 0; i < std::size(k_quit_signals); ++i)
            ::sigaction(k_quit_signals[i], &m_previous[i], nullptr);
    }
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(g_mutex);
            g_stopping = true;
        }
        g_changed.notify_all();
        const unsigned char stop = 0;
        while (::write(g_signal_pipe[1], &stop, 1) != 1 && errno == EINTR) {
        }
        m_watcher.join();
    }
    for (int& fd : m_loop_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int QuitOnSignals::exec() {
    if (m_loop_pipe[0] < 0) return QCoreApplication::exec();
    // A quit asked before this point is in the pipe already and taken on the loop's first round.
    QSocketNotifier notifier(m_loop_pipe[0], QSocketNotifier::Read);
    const int loop_read = m_loop_pipe[0];
    QObject::connect(&notifier, &QSocketNotifier::activated, [loop_read] {
        // The loop came round: the quit goes the ordinary way.
        char buffer[16];
        while (::read(loop_read, buffer, sizeof buffer) > 0) {
        }
        {
            std::lock_guard lock(g_mutex);
            g_taken = true;
            // Quits that arrived while this one waited (a second Ctrl+C) are this one: left in
            // the pipe, the watcher would take them for a new quit once the loop has ended and
            // end the teardown by the signal's default action.
            pollfd pending{g_signal_pipe[0], POLLIN, 0};
            unsigned char merged;
            while (::poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) &&
                   ::read(g_signal_pipe[0], &merged, 1) == 1) {
            }
        }
        g_changed.notify_all();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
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

void open_folder(const std::string& path, OpenFolderFailed failed) {
    const char* argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    if (rc != 0) {
        failed(fmt::format("xdg-open could not be started: {}", std::strerror(rc)));
        return;
    }
    // Its end is watched from the event loop through a process descriptor, so nothing waits
    // for it and nothing is left behind when the program ends before it.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        fenk::core::utils::log_to_file(spdlog::level::warn, "xdg-open runs unwatched: {}", std::strerror(errno));
        return;
    }
    auto* watch = new QSocketNotifier(process, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, process, pid, failed = std::move(failed)] {
        watch->setEnabled(false);
        int status = 0;
        pid_t ended;
        do {
            ended = ::waitpid(pid, &status, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        ::close(process);
        watch->deleteLater();
        if (ended != pid) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            failed(fmt::format("xdg-open ended with exit code {}", WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            failed(fmt::format("xdg-open was ended by signal {}", WTERMSIG(status)));
    });
}

bool wants_update_check(int argc, const char* const* argv) {
    return argc > 1 && argv[1] && std::strcmp(argv[1], "check_updates") == 0;
}

EndWithWindow::EndWithWindow(QWidget& window) : m_window(&window) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

EndWithWindow::~EndWithWindow() {
    if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool EndWithWindow::nativeEventFilter(const QByteArray& event_type, void* message, long*) {
    if (event_type != "xcb_generic_event_t" || !m_window) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (m_id == 0 && m_window->testAttribute(Qt::WA_WState_Created)) m_id = m_window->winId();
    if (m_id == 0) return false;
    const int type = event->response_type & 0x7f;
    if (type == 0 && m_gone) {
        // Qt still draws into the window that is gone (a repaint queued before the news), and
        // the server refuses: expected, so logged and not shown.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (m_errors++ == 0)
            fenk::core::utils::log_to_file(spdlog::level::info,
                                           "X error {} (request {}) after the window was destroyed; later ones are "
                                           "not logged",
                                           int(error->error_code), int(error->major_code));
        return true;
    }
    if (type != XCB_DESTROY_NOTIFY || m_gone) return false;
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    if (destroyed->window != m_id) return false;
    m_gone = true;
    fenk::core::utils::get_logger()->warn(
        "The window was destroyed by another program; HuevaneConfig ends as if it was closed");
    // Every event loop ends, a message box's as well (its answer is no Yes), and the program ends
    // the way the close box ends it: the event loop's end, the last log line, the guard given back.
    QCoreApplication::quit();
    return false;
}

void init_resources() {
    static const bool done = (register_huevane_config_resources(), true);
    (void)done;
}

int run(int argc, char** argv) {
    // Run as root by the elevation program: no window, no instance guard, no log of the user's.
    if (argc > 1 && std::strcmp(argv[1], k_install_helper_argument) == 0) return run_install_helper(argc, argv);
    SingleInstanceGuard guard(instance_key_for_user(::getuid()));
    if (!guard.try_acquire()) {
        guard.release();
        report_second_start();
        return 0;
    }
    int result = 0;
    {
        // Handled until the guard is given back: a quit during the teardown must not end the
        // program by the signal's default action before its last log line and the guard.
        QuitOnSignals quit_on_signals;
        {
            QApplication application(argc, argv);
            init_resources();
            auto window = std::make_unique<MainWindow>(nullptr);
            window->setWindowFlags(k_main_window_flags);
            if (wants_update_check(argc, argv)) window->check_updates = true;
            const EndWithWindow end_with_window(*window);
            window->show();
            result = quit_on_signals.exec();
            window.reset();
        }
        guard.release();
    }
    return result;
}

} // namespace zem::config_app
