#pragma once
// Helpers for the HuevaneConfig tests: one offscreen QApplication per test process, child
// processes that run in the background, and clean-up of the System V objects that Qt's
// single-instance guard leaves behind when a child is killed.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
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
