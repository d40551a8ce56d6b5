// Kills and quit signals at every step of an install and a removal, on the direct route and on
// the elevated one, sent to the program or to its process group as a terminal sends them. The
// installed bundle is never missing and never mixed: a SIGKILL leaves the old bundle or the new
// one whole in its place (a removal: the old one whole, or none); a quit signal lets the work
// end whole first; the elevated helper is reached by neither and ends its install whole.
// Each run is a child process of this binary playing the program (its window, its quit
// handling) that stops at one step until the test writes a line into a FIFO; on the elevated
// route the helper is a child of this binary too, run through the elevation stand-in, that
// runs the program's own helper code and stops at its steps.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <QTimer>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/ui_main_window.h"
#include "tests/HuevaneConfig/config_test_support.h"

namespace {
using namespace huevane::test;
namespace app = zem::config_app;
namespace fs = std::filesystem;

enum class route { direct, elevated, removal };

const char* route_name(route r) {
    return r == route::direct ? "direct" : r == route::elevated ? "elevated" : "removal";
}

// A bundle of a few files in two folders, each file saying which bundle it belongs to.
void make_bundle(const fs::path& bundle, const std::string& which) {
    for (int i = 0; i < 2; ++i) {
        const auto file = bundle / "Contents" / (i ? "Resources" : "Linux-x86-64") / ("file" + std::to_string(i));
        fs::create_directories(file.parent_path());
        write_text(file, which + " " + std::to_string(i));
    }
    if (which == "old") write_text(bundle / "Contents" / "old-only", "old");
}

// The line that tells where the run stops: "waiting at step N", or "waiting at elevation".
std::string waiting_line(const std::string& at) { return "waiting at " + at; }

// Says where it is and, at the step `at` names, waits for the release line.
app::OfxSteps numbered_steps(const std::string& at, const fs::path& release) {
    return [at, release, n = 0](app::OfxStep step, const std::string&) mutable {
        const std::string here = "step " + std::to_string(n++);
        std::printf("%s %d\n", here.c_str(), static_cast<int>(step));
        std::fflush(stdout);
        if (here != at) return;
        const int fd = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
        std::printf("%s\n", waiting_line(at).c_str());
        std::fflush(stdout);
        char byte = 0;
        while (fd >= 0 && byte != '\n' && ::read(fd, &byte, 1) == 1) {
        }
        if (fd >= 0) ::close(fd);
    };
}

struct kill_kind {
    const char* name;
    int sig;
    bool to_group;
};
const kill_kind k_kinds[] = {{"SIGKILL to the pid", SIGKILL, false},
                             {"SIGKILL to the group", SIGKILL, true},
                             {"SIGTERM to the pid", SIGTERM, false},
                             {"SIGINT to the group", SIGINT, true}};

class ConfigKills : public ::testing::TestWithParam<route> {
protected:
    struct run_dir {
        fs::path dir, program_bundle, installed, release;
    };

    // A fresh folder: the new bundle next to the program, the old one installed, the FIFO,
    // and the elevation stand-in (it runs this binary as the helper).
    run_dir prepare(const std::string& at) {
        run_dir r;
        r.dir = make_temp_dir(std::string("kill-") + route_name(GetParam()));
        r.program_bundle = r.dir / "program" / app::ofx_bundle_name;
        r.installed = r.dir / "plugins" / app::ofx_bundle_name;
        r.release = r.dir / "release";
        make_bundle(r.program_bundle, "new");
        make_bundle(r.installed, "old");
        EXPECT_EQ(::mkfifo(r.release.c_str(), 0600), 0);
        write_text(r.dir / "elevation",
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > '" + (r.dir / "helper-args").string() + "'\n"
                   "if [ '" + at + "' = elevation ]; then\n"
                   "  echo '" + waiting_line("elevation") + "'\n"
                   "  exec 3<>'" + r.release.string() + "'\n"
                   "  read -r line <&3\n"
                   "fi\n"
                   "exec '" + self_exe() + "' --gtest_filter=ConfigKillsChild.Helper\n");
        ::chmod((r.dir / "elevation").c_str(), 0700);
        return r;
    }

    void start(background_child& child, const run_dir& r, const std::string& at) {
        spawn_background_group(child, {self_exe(), "--gtest_filter=ConfigKillsChild.Works"},
                               {"HUEVANE_KILL_DIR=" + r.dir.string(), "HUEVANE_KILL_ROUTE=" + std::string(route_name(GetParam())),
                                "HUEVANE_KILL_AT=" + at, "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + r.dir.string()},
                               r.dir / "child.out");
        ASSERT_GT(child.pid, 0);
    }

    static void release(const run_dir& r) {
        const int fd = ::open(r.release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "nothing waits for the release";
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }

    // What the run leaves where the bundle is installed: "old", "new", "none" or "mixed".
    std::string installed_state(const run_dir& r) const {
        const auto now = contents_of(r.installed);
        if (now.empty()) return "none";
        if (now == m_old) return "old";
        if (now == m_new) return "new";
        return "mixed";
    }

    // Entries of the plug-ins folder besides the bundle (an interrupted private folder).
    static long others_in_plugins(const run_dir& r) {
        long n = 0;
        for (const auto& e : fs::directory_iterator(r.dir / "plugins"))
            n += e.path().filename() != app::ofx_bundle_name;
        return n;
    }

    std::map<std::string, std::string> m_old, m_new;
};

TEST_P(ConfigKills, EveryStepEndsWithABundleWholeInItsPlace) {
    const route way = GetParam();
    const std::string work_line = way == route::removal ? "HuevaneConfig quits once the OFX plugin removal has ended"
                                                        : "HuevaneConfig quits once the OFX plugin install has ended";
    const std::string done_box = way == route::removal ? "box Plugin has been removed." : "box OFX plugin has been installed.";
    const std::string done_state = way == route::removal ? "none" : "new";
    {
        const auto probe = make_temp_dir("kill-bundles");
        make_bundle(probe / "old", "old");
        make_bundle(probe / "new", "new");
        m_old = contents_of(probe / "old");
        m_new = contents_of(probe / "new");
    }

    // A run without a stop counts the steps, on the helper's side on the elevated route.
    std::vector<std::string> points;
    {
        const auto r = prepare("none");
        background_child child;
        start(child, r, "none");
        const int status = wait_for_end(child, r.dir / "child.out", "teardown over");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_text(r.dir / "child.out");
        const auto out = read_text(r.dir / "child.out");
        ASSERT_NE(out.find(done_box), std::string::npos) << out;
        EXPECT_EQ(installed_state(r), done_state);
        if (way == route::elevated) points.push_back("elevation");
        for (const auto& line : lines_of(out))
            if (line.rfind("step ", 0) == 0) points.push_back(line.substr(0, line.find(' ', 5)));
        ASSERT_GE(points.size(), way == route::removal ? 3u : 6u) << out;
    }

    for (const auto& at : points) {
        for (const auto& kind : k_kinds) {
            SCOPED_TRACE(at + ", " + kind.name);
            const auto r = prepare(at);
            background_child child;
            start(child, r, at);
            ASSERT_TRUE(wait_for_text_while_running(child, child.output, waiting_line(at)))
                << read_text(child.output);
            ASSERT_EQ(::kill(kind.to_group ? -child.pid : child.pid, kind.sig), 0);
            if (kind.sig == SIGKILL) {
                EXPECT_EQ(child.wait(), 128 + SIGKILL);
                if (way == route::elevated) {
                    // The helper goes on alone and ends the install whole.
                    release(r);
                    ASSERT_TRUE(wait_for_text(r.dir / "child.out", "helper ended 0")) << read_text(r.dir / "child.out");
                    EXPECT_EQ(installed_state(r), "new");
                    EXPECT_EQ(others_in_plugins(r), 0);
                } else {
                    // Old or new, never none while installing, never mixed.
                    const auto state = installed_state(r);
                    if (way == route::direct) EXPECT_TRUE(state == "old" || state == "new") << state;
                    else EXPECT_TRUE(state == "old" || state == "none") << state;
                }
                continue;
            }
            // A quit signal waits for the work; only then is it let go on.
            const bool held = wait_for_text_while_running(child, child.output, work_line);
            EXPECT_TRUE(held) << "the work was broken off\n" << read_text(child.output);
            if (held) release(r);
            const int status = wait_for_end(child, r.dir / "child.out", "teardown over");
            ASSERT_NE(status, -1) << "still running a minute after the release\n" << read_text(child.output);
            const auto out = read_text(child.output);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
            EXPECT_NE(out.find(done_box), std::string::npos) << out;
            EXPECT_EQ(installed_state(r), done_state) << out;
            EXPECT_EQ(others_in_plugins(r), 0) << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ConfigKills, ::testing::Values(route::direct, route::elevated, route::removal),
                         [](const auto& info) { return std::string(route_name(info.param)); });

// The program's part of a run: its window and quit handling, one click on Install OFX or
// Uninstall (answered Yes), stopping at the step HUEVANE_KILL_AT names.
TEST(ConfigKillsChild, Works) {
    const char* dir_env = std::getenv("HUEVANE_KILL_DIR");
    if (!dir_env) GTEST_SKIP() << "runs as a child of ConfigKills";
    const fs::path dir = dir_env;
    const std::string way = std::getenv("HUEVANE_KILL_ROUTE");
    const std::string at = std::getenv("HUEVANE_KILL_AT");
    qt_app();
    app::QuitOnSignals quit;
    auto window = std::make_unique<MainWindow>(nullptr);
    window->set_program_dir(QString::fromStdString((dir / "program").string()));
    window->set_ofx_plugins_dir((dir / "plugins").string() + "/");
    window->set_elevation_program((dir / "elevation").string());
    window->set_message_box([](QMessageBox::Icon, const QString&, const QString& text, QMessageBox::StandardButtons,
                               QMessageBox::StandardButton) {
        std::printf("box %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        return QMessageBox::Yes;
    });
    if (way == "elevated") {
        // The direct copy fails, as into a folder only root may write.
        window->set_ofx_steps([](app::OfxStep step, const std::string& target) {
            if (step == app::OfxStep::copy_file)
                throw fs::filesystem_error("copy", target, std::make_error_code(std::errc::permission_denied));
        });
    } else {
        window->set_ofx_steps(numbered_steps(at, dir / "release"));
    }
    auto* button = way == "removal" ? window->widgets()->m_btUninstall : window->widgets()->m_btInstall;
    QTimer::singleShot(0, [button] { button->click(); });
    // Without a quit signal the run ends after the click.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    const int result = quit.exec();
    window.reset();
    std::printf("loop ended %d\nteardown over\n", result);
    std::fflush(stdout);
}

// The elevated helper's part, run by the elevation stand-in with the arguments the program gave
// it: the program's own helper code, stopping at the step HUEVANE_KILL_AT names.
TEST(ConfigKillsChild, Helper) {
    const char* dir_env = std::getenv("HUEVANE_KILL_DIR");
    if (!dir_env) GTEST_SKIP() << "runs as the helper of ConfigKills' elevated route";
    const fs::path dir = dir_env;
    const auto args = lines_of(read_text(dir / "helper-args"));
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    const int rc = app::run_install_helper(static_cast<int>(argv.size()), argv.data(),
                                           numbered_steps(std::getenv("HUEVANE_KILL_AT"), dir / "release"));
    std::printf("helper ended %d\n", rc);
    std::fflush(stdout);
    std::_Exit(rc);
}

} // namespace
