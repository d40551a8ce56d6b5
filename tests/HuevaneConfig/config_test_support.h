#pragma once
// Helpers for the HuevaneConfig tests: one offscreen QApplication per test process, child
// processes that run in the background, and clean-up of the System V objects that Qt's
// single-instance guard leaves behind when a child is killed.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <QApplication>

#include "HuevaneConfig/app.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace huevane::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "huevane-config-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        zem::config_app::init_resources();
        return a;
    }();
    return *app;
}

// A process started in the background with its output going to a file.
struct background_child {
    pid_t pid = -1;
    std::filesystem::path output;
    bool own_group = false;  // leads a process group of its own (its id is pid)

    // Exit status, or 128 + signal; waits for the end.
    int wait() {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool running() const {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    }
    ~background_child() {
        if (pid > 0) {
            ::kill(own_group ? -pid : pid, SIGKILL);
            wait();
        }
    }
};

// Standard output and error go to `output`, or standard error apart to `errors` when given.
inline void spawn_background(background_child& child, const std::vector<std::string>& argv,
                             const std::vector<std::string>& extra_env, const std::filesystem::path& output,
                             const std::filesystem::path& errors = {}) {
    child.output = output;
    child.pid = spawn_child(argv, extra_env, output, errors);
}

// The same in a session and process group of its own, as a terminal's job is: a signal to
// -pid reaches it as a terminal's Ctrl+C or hang-up reaches a job. (setsid runs the program
// in its own process, so pid is the program's.)
inline void spawn_background_group(background_child& child, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extra_env, const std::filesystem::path& output) {
    std::vector<std::string> with_setsid = {"/usr/bin/setsid"};
    with_setsid.insert(with_setsid.end(), argv.begin(), argv.end());
    spawn_background(child, with_setsid, extra_env, output);
    child.own_group = true;
}

// Waits (up to a minute, for slow sanitizer builds) until the file holds the text.
inline bool wait_for_text(const std::filesystem::path& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until a signalled child has ended its own work: it died of the signal, or it ended on
// its own and printed `last_line` to `output`. A child that ends on its own still has the
// sanitizer build's leak check to run at exit; that is waited for apart, without a bound of its
// own. The bound only guards against a hang: a minute, ended early by the end, so that a
// loaded machine (a build beside, disks flushing) never trips it.
// Returns the child's wait status, or -1 when its work had not ended within the bound.
inline int wait_for_end(background_child& child, const std::filesystem::path& output, const std::string& last_line,
                 std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    int status = 0;
    pid_t ended = 0;
    bool said = false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((ended = ::waitpid(child.pid, &status, WNOHANG)) == 0 && !said &&
           std::chrono::steady_clock::now() < deadline) {
        said = read_text(output).find(last_line) != std::string::npos;
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0 && !said) return -1;
    if (ended == 0) ended = ::waitpid(child.pid, &status, 0);
    child.pid = -1;
    return ended > 0 ? status : -1;
}

// Waits (up to a minute, for slow sanitizer builds) until the file holds the text; false at
// once when the child has ended instead.
inline bool wait_for_text_while_running(const background_child& child, const std::filesystem::path& file,
                                 const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(file).find(text) != std::string::npos) return true;
        // Looked at without reaping it: its status is read afterwards.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            return read_text(file).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Each entry of a bundle by its path inside it: kind, mode and bytes (or a link's target), so
// that two bundles compare by their names and contents. Empty when nothing is there.
inline std::map<std::string, std::string> contents_of(const std::filesystem::path& bundle) {
    std::map<std::string, std::string> entries;
    if (std::filesystem::symlink_status(bundle).type() == std::filesystem::file_type::not_found) return entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(bundle)) {
        const auto st = e.symlink_status();
        std::string what;
        if (std::filesystem::is_symlink(st)) what = "link to " + std::filesystem::read_symlink(e.path()).string();
        else if (std::filesystem::is_directory(st)) what = "folder " + std::to_string(mode_of(e.path()));
        else what = "file " + std::to_string(mode_of(e.path())) + " " + read_text(e.path());
        entries[e.path().lexically_relative(bundle).string()] = what;
    }
    return entries;
}

// Removes the shared memory segments and semaphores keyed by Qt's key files in dir.
inline void remove_ipc_objects(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().rfind("qipc_", 0) != 0) continue;
        const key_t key = ::ftok(entry.path().c_str(), 'Q');
        if (key == -1) continue;
        if (const int shm = ::shmget(key, 0, 0); shm != -1) ::shmctl(shm, IPC_RMID, nullptr);
        if (const int sem = ::semget(key, 0, 0); sem != -1) ::semctl(sem, 0, IPC_RMID);
    }
}

// Lines of a text file, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace huevane::test
