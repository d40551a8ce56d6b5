// HuevaneConfig's window destroyed by another X client (what `xdotool windowclose` does), on an
// X server of the test's own: the program ends as its close box ends it (exit 0, its last log
// line, the instance guard given back so the next start runs), and an install under way at that
// moment ends whole first.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/ui_main_window.h"
#include "tests/HuevaneConfig/config_test_support.h"
// Last: Xlib defines None and Bool.
#include "tests/gl/dialog/dialog_test_support.h"

namespace {
using namespace huevane::test;
namespace app = zem::config_app;
namespace fs = std::filesystem;

// The program's window on the display, found by its title, once it is mapped.
std::optional<Window> config_window(Display* d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        std::optional<Window> found;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
            for (unsigned i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                    if (std::string(name).rfind("Huevane Config v", 0) == 0 &&
                        XGetWindowAttributes(d, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                        found = children[i];
                    XFree(name);
                }
            }
            if (children != nullptr) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

class ConfigWindowGone : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().empty()) GTEST_SKIP() << "no private Xvfb";
        dir = make_temp_dir("gone");
        fs::create_directories(dir / "xdg");
        // No session bus: Qt's attempt to reach one on X11 keeps memory libdbus never frees.
        env = {"DISPLAY=" + m_server.display(), "QT_QPA_PLATFORM=xcb", "TMPDIR=" + dir.string(),
               "XDG_DATA_HOME=" + (dir / "xdg").string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    }
    void TearDown() override {
        if (!dir.empty()) remove_ipc_objects(dir);
    }

    void destroy(Window w) {
        XDestroyWindow(client().display(), w);
        XSync(client().display(), False);
    }
    other_client& client() {
        if (!m_client) m_client.emplace();
        return *m_client;
    }

    private_xvfb m_server;
    std::optional<display_override> m_on_server{std::in_place, m_server.display()};
    std::optional<other_client> m_client;
    fs::path dir;
    std::vector<std::string> env;
};

TEST_F(ConfigWindowGone, TheProgramEndsAsClosedAndTheNextStartRuns) {
    background_child run;
    spawn_background(run, {HUEVANE_CONFIG_EXE}, env, dir / "run.out", dir / "run.err");
    ASSERT_TRUE(wait_for_text(run.output, "Starting Huevane v1.94")) << read_text(dir / "run.err");
    const auto window = config_window(client().display());
    ASSERT_TRUE(window) << "no window";
    destroy(*window);
    const int status = wait_for_end(run, dir / "run.out", "Huevane Good Bye!");
    ASSERT_NE(status, -1) << "still running a minute after its window was destroyed\n" << read_text(dir / "run.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_text(dir / "run.err");
    // One line says why; the X errors about the window gone are not shown.
    const auto err = read_text(dir / "run.err");
    EXPECT_EQ(err.find("XCB error"), std::string::npos) << err;
    EXPECT_NE(err.find("warning: The window was destroyed by another program; HuevaneConfig ends as if it was closed"),
              std::string::npos)
        << err;
    const auto lines = lines_of(read_text(dir / "xdg" / "Huevane" / "huevane.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(lines.back(), "] Huevane Good Bye!")) << lines.back();

    // The guard was given back: the next start runs and shows its window.
    background_child next;
    spawn_background(next, {HUEVANE_CONFIG_EXE}, env, dir / "next.out", dir / "next.err");
    ASSERT_TRUE(wait_for_text(next.output, "Starting Huevane v1.94")) << read_text(dir / "next.err");
    EXPECT_TRUE(config_window(client().display()));
    ASSERT_EQ(::kill(next.pid, SIGTERM), 0);
    EXPECT_EQ(next.wait(), 0);
}

// Destroyed while an install waits for a slow medium: the install ends whole, its message box
// (a real one) does not keep the program, and the program ends as closed.
TEST_F(ConfigWindowGone, AnInstallUnderWayEndsWholeFirst) {
    const auto bundle = dir / "program" / app::ofx_bundle_name;
    const auto installed = dir / "plugins" / app::ofx_bundle_name;
    for (const auto& [b, which] : {std::pair{bundle, "new"}, std::pair{installed, "old"}}) {
        fs::create_directories(b / "Contents");
        write_text(b / "Contents" / "a", which);
        write_text(b / "Contents" / "b", which);
    }
    const auto expected = contents_of(bundle);
    ASSERT_EQ(::mkfifo((dir / "release").c_str(), 0600), 0);
    auto child_env = env;
    child_env.push_back("HUEVANE_GONE_DIR=" + dir.string());
    background_child child;
    spawn_background(child, {self_exe(), "--gtest_filter=ConfigWindowGoneChild.InstallsAndWaits"}, child_env,
                     dir / "child.out");
    ASSERT_TRUE(wait_for_text(child.output, "waiting in the copy")) << read_text(child.output);
    const auto window = config_window(client().display());
    ASSERT_TRUE(window) << "no window";
    destroy(*window);
    // The news waits for the install: the program runs on until the copy goes on.
    const int fd = ::open((dir / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    const int status = wait_for_end(child, dir / "child.out", "teardown over");
    ASSERT_NE(status, -1) << "still running a minute after its window was destroyed\n" << read_text(child.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_text(child.output);
    EXPECT_NE(read_text(child.output).find("loop ended 0"), std::string::npos) << read_text(child.output);
    EXPECT_EQ(read_text(child.output).find("XCB error"), std::string::npos) << read_text(child.output);
    EXPECT_EQ(contents_of(installed), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "plugins"), fs::directory_iterator()), 1);
}

TEST(ConfigWindowGoneChild, InstallsAndWaits) {
    const char* dir_env = std::getenv("HUEVANE_GONE_DIR");
    if (!dir_env) GTEST_SKIP() << "runs as a child of ConfigWindowGone.AnInstallUnderWayEndsWholeFirst";
    const fs::path dir = dir_env;
    static int argc = 1;
    static char name[] = "huevane-config-test";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    app::init_resources();
    auto window = std::make_unique<MainWindow>(nullptr);
    window->setWindowFlags(app::k_main_window_flags);
    window->set_program_dir(QString::fromStdString((dir / "program").string()));
    window->set_ofx_plugins_dir((dir / "plugins").string() + "/");
    window->set_ofx_steps([release = dir / "release", first = true](app::OfxStep step, const std::string&) mutable {
        if (step != app::OfxStep::copy_file || !first) return;
        first = false;
        const int fd = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
        std::printf("waiting in the copy\n");
        std::fflush(stdout);
        char byte = 0;
        while (fd >= 0 && byte != '\n' && ::read(fd, &byte, 1) == 1) {
        }
        if (fd >= 0) ::close(fd);
    });
    int result = -1;
    {
        const app::EndWithWindow end_with_window(*window);
        window->show();
        // Clicked once the window is up.
        QTimer::singleShot(200, [&] { window->widgets()->m_btInstall->click(); });
        result = QApplication::exec();
    }
    window.reset();
    std::printf("loop ended %d\nteardown over\n", result);
    std::fflush(stdout);
}

} // namespace
