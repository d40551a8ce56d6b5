// Whole editor runs through huevane-host, on an X server of the test's own, that end without
// the editor's buttons or the close box: the window destroyed by another client (what
// `xdotool windowclose` does), or one Ctrl-C at the host's terminal, is a cancel (exit status
// 6); the editor's X connection killed by another client (`xdotool windowkill`) is told as the
// lost connection it is (exit status 3). Every one ends the run at once with no image, no
// recorded action, the host's state as it was, no "error:" line about what the person did, and
// a few lines on the terminal and in ps.log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/gl/dialog/dialog_test_support.h"
#include "tests/support/test_support.h"

// After the editor's headers: Xlib defines None.
#include "tests/HuevanePS/editor_at_server.h"

namespace fs = std::filesystem;
using namespace huevane::test;

namespace {

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_text(e.path());
    }
    return files;
}

int lines_containing(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

int lines_starting(const std::string& text, const std::string& start) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.rfind(start, 0) == 0;
    return n;
}

int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The host started in the background, its standard output and error in one file.
class background_host {
public:
    background_host(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const fs::path& output)
        : m_pid(huevane::test::spawn_child(argv, extra_env, output)) {}
    ~background_host() {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            wait_for_exit(60);
        }
    }
    background_host(const background_host&) = delete;
    background_host& operator=(const background_host&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && !m_exit_code; }
    // The exit status (128 + signal when killed), or nothing while it runs after `seconds`.
    std::optional<int> wait_for_exit(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running()) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (r < 0) {
                m_exit_code = -1;
            } else if (std::chrono::steady_clock::now() > end) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return m_exit_code;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit_code;
};

} // namespace

TEST(PsEditorWindowGone, EveryWayOutEndsTheRunAtOnceAndIsToldAsWhatItIs) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    xtest_server server;
    ASSERT_TRUE(server.ready());
    Display* d = server.display();
    host_session s("window-gone", flat_quadrants({{{70, 150, 190}, {60, 170, 90}, {60, 80, 200}, {210, 190, 60}}}));
    const fs::path data = s.dir / "data";
    std::vector<std::string> env = server.env();
    env.push_back("XDG_DATA_HOME=" + data.string());
    const fs::path ps_log = data / "Huevane" / "ps.log";

    // A grade applied before: what the runs below must leave as it is.
    const auto first = s.run("first.png", "wait 4\ndrag @point:0:30 +30,+20\nwait 4\napply\n", env);
    ASSERT_EQ(first.exit_code, 0) << first.out;
    const auto state_before = files_below(s.dir / "state");
    ASSERT_FALSE(state_before.empty());
    write_text(s.dir / "wait.txt", "wait-close\n");

    enum class act { destroy, interrupt, destroy_then_interrupt, kill_client };
    struct way_out {
        const char* what;
        act how;
        int exit_code;
        const char* says;    // on the terminal, once
        int error_lines;     // lines that start with "error:"
    };
    const std::vector<way_out> cases = {
        {"window destroyed", act::destroy, 6, "The dialog window was destroyed by another program", 0},
        {"Ctrl-C with the window open", act::interrupt, 6, "asking the plug-in to stop", 0},
        {"window destroyed, then Ctrl-C", act::destroy_then_interrupt, 6,
         "The dialog window was destroyed by another program", 0},
        {"connection killed", act::kill_client, 3,
         "error: the connection to the X display was lost, so the editor closed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path output = s.dir / "gone.png";
        const fs::path terminal = s.dir / "terminal.txt";
        const auto log_before = fs::exists(ps_log) ? read_text(ps_log).size() : 0;
        background_host host({HUEVANE_HOST_EXE, "--state", (s.dir / "state").string(), "--quiet", "--record", "gone",
                              "-o", output.string(), "--editor-script", (s.dir / "wait.txt").string(), "run",
                              HUEVANE_PS_PLUGIN, s.document().string()},
                             env, terminal);
        ASSERT_GT(host.pid(), 0);
        // The editor is up once its window shows its frame (the menu bar is no longer black).
        std::optional<Window> window;
        const bool shown = wait_until(
            [&] {
                if (!host.running()) return true;
                if (!window) window = editor_window(d);
                const auto p = window ? window_pixel(d, *window, 8, 8) : std::nullopt;
                return p && distance(*p, {0, 0, 0}) > 8;
            },
            60);
        ASSERT_TRUE(shown && host.running()) << read_text(terminal);

        if (c.how == act::destroy || c.how == act::destroy_then_interrupt) {
            XDestroyWindow(d, *window);
            XSync(d, False);
        }
        if (c.how == act::interrupt || c.how == act::destroy_then_interrupt) {
            ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
        }
        if (c.how == act::kill_client) {
            XKillClient(d, *window);
            XSync(d, False);
        }
        // It takes a tenth of a second; the deadline is for a loaded machine and the
        // sanitizers. Before, the run went on until a second Ctrl-C.
        const auto exit_code = host.wait_for_exit(60.0);
        const std::string out = read_text(terminal);
        ASSERT_TRUE(exit_code.has_value()) << "still running after 60 s\n" << out.substr(0, 2000);
        EXPECT_EQ(*exit_code, c.exit_code) << out;
        EXPECT_EQ(lines_containing(out, "(cancelled)"), c.exit_code == 6 ? 1 : 0) << out;
        EXPECT_EQ(lines_containing(out, c.says), 1) << out;
        EXPECT_EQ(lines_starting(out, "error:"), c.error_lines) << out;
        EXPECT_EQ(lines_containing(out, "inside the filter"), 0) << out;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(s.dir / "state" / "actions" / "gone.desc"));
        EXPECT_EQ(files_below(s.dir / "state"), state_before);
        // A few lines, not one per frame that failed.
        EXPECT_LE(lines_containing(out, "X error"), 4) << out;
        EXPECT_LE(line_count(out), 20) << out;
        const std::string log = read_text(ps_log).substr(log_before);
        EXPECT_LE(lines_containing(log, "X error"), 4) << log;
        EXPECT_LE(line_count(log), 80) << log;
    }
}
