// Program start: the single-instance guard and its keys, the command-line rule, and whole
// runs of the program as child processes.
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTimer>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/ui_main_window.h"
#include "HuevaneConfig/single_instance_guard.h"
#include "tests/HuevaneConfig/config_test_support.h"

namespace {
using namespace huevane::test;
using zem::config_app::SingleInstanceGuard;

TEST(ConfigInstanceGuard, KeysAreSha1HexOfKeyAndSalt) {
    const auto is_hex40 = [](const std::string& s) {
        return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    const QString lock = SingleInstanceGuard::make_key("ZEM_config_app_instance", "_memLockKey");
    const QString shared = SingleInstanceGuard::make_key("ZEM_config_app_instance", "_sharedmemKey");
    EXPECT_TRUE(is_hex40(lock.toStdString()));
    EXPECT_TRUE(is_hex40(shared.toStdString()));
    EXPECT_EQ(lock.toStdString(), "d24dadb8a00d8ed892ea5ae8b78c3aa82462c416");
    EXPECT_EQ(shared.toStdString(), "87c4ffb5203329ee7085aa13d566144b8ba50463");
    // UTF-8 bytes, not Latin-1 or UTF-16: "é" is c3 a9.
    EXPECT_EQ(SingleInstanceGuard::make_key(QString::fromUtf8("\xc3\xa9"), "").toStdString(),
              "bf15be717ac1b080b4f1c456692825891ff5073d");

    const auto dir = make_temp_dir("ipc");
    ::setenv("TMPDIR", dir.c_str(), 1);
    SingleInstanceGuard guard(zem::config_app::k_instance_key);
    EXPECT_EQ(guard.mem_lock_key(), lock);
    EXPECT_EQ(guard.shared_mem_key(), shared);
    guard.release();
    remove_ipc_objects(dir);
}

TEST(ConfigInstanceGuard, OneHolderAtATime) {
    const auto dir = make_temp_dir("ipc");
    ::setenv("TMPDIR", dir.c_str(), 1);
    {
        SingleInstanceGuard first("guard_test");
        SingleInstanceGuard second("guard_test");
        ASSERT_TRUE(first.try_acquire());
        EXPECT_FALSE(second.try_acquire());
        // A third guard's stale-segment clean-up must not take the segment from a live holder.
        SingleInstanceGuard third("guard_test");
        EXPECT_FALSE(third.try_acquire());
        first.release();
        EXPECT_TRUE(second.try_acquire());
        SingleInstanceGuard other_key("another_program");
        EXPECT_TRUE(other_key.try_acquire());
    }
    // Every guard gave its segment back on destruction.
    SingleInstanceGuard later("guard_test");
    EXPECT_TRUE(later.try_acquire());
    later.release();
    remove_ipc_objects(dir);
}

TEST(ConfigInstanceGuard, EachUserHasAnInstanceOfTheirOwn) {
    const auto dir = make_temp_dir("ipc");
    ::setenv("TMPDIR", dir.c_str(), 1);
    {
        // The program's own key for this user and for "nobody".
        const QString mine = zem::config_app::instance_key_for_user(::getuid());
        const QString nobody = zem::config_app::instance_key_for_user(65534);
        EXPECT_NE(mine, nobody);
        EXPECT_NE(SingleInstanceGuard::make_key(mine, "_sharedmemKey"),
                  SingleInstanceGuard::make_key(nobody, "_sharedmemKey"));
        SingleInstanceGuard first_user(mine);
        SingleInstanceGuard other_user(nobody);
        ASSERT_TRUE(first_user.try_acquire());
        EXPECT_TRUE(other_user.try_acquire());
        // A second instance of either user still finds the first.
        SingleInstanceGuard again(mine);
        EXPECT_FALSE(again.try_acquire());
        SingleInstanceGuard nobody_again(nobody);
        EXPECT_FALSE(nobody_again.try_acquire());
    }
    remove_ipc_objects(dir);
}

TEST(ConfigCommandLine, OnlyAnExactFirstArgumentAsksForAnUpdateCheck) {
    struct Case {
        std::vector<const char*> args;
        bool expected;
    };
    const Case cases[] = {
        {{"HuevaneConfig"}, false},
        {{"HuevaneConfig", "check_updates"}, true},
        {{"HuevaneConfig", "check_updates", "more"}, true},
        {{"HuevaneConfig", "Check_Updates"}, false},
        {{"HuevaneConfig", "CHECK_UPDATES"}, false},
        {{"HuevaneConfig", "check_updates "}, false},
        {{"HuevaneConfig", "--check_updates"}, false},
        {{"HuevaneConfig", "other", "check_updates"}, false},
        {{"HuevaneConfig", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(zem::config_app::wants_update_check(static_cast<int>(c.args.size()), c.args.data()), c.expected);
    }
}

// Whole runs of the program, each with its own temporary folder (Qt's IPC key files live
// there, so parallel tests do not see each other) and its own data folder.
class ConfigProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("run");
        std::filesystem::create_directories(dir / "xdg");
        env = {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir.string(), "XDG_DATA_HOME=" + (dir / "xdg").string()};
    }
    void TearDown() override { remove_ipc_objects(dir); }

    void start(background_child& child, const std::string& name) {
        spawn_background(child, {HUEVANE_CONFIG_EXE}, env, dir / name);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(wait_for_text(child.output, "Starting Huevane v1.94")) << read_text(child.output);
    }
    std::string log_text() const { return read_text(dir / "xdg" / "Huevane" / "huevane.log"); }

    std::filesystem::path dir;
    std::vector<std::string> env;
};

TEST_F(ConfigProgramRun, SecondStartExitsAtOnceWhileTheFirstRuns) {
    background_child first;
    start(first, "first.out");

    const auto second = run_child({HUEVANE_CONFIG_EXE}, env);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out.find("Starting"), std::string::npos) << second.out;
    // It says why it ends.
    EXPECT_NE(second.out.find("already running for this user"), std::string::npos) << second.out;
    EXPECT_TRUE(first.running());

    // A terminated run ends its event loop: the window goes away cleanly and logs its end.
    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(first.wait(), 0);
    const auto lines = lines_of(log_text());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(ends_with(lines.front(), "] Starting Huevane v1.94")) << lines.front();
    EXPECT_TRUE(ends_with(lines.back(), "] Huevane Good Bye!")) << lines.back();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Starting Huevane") != std::string::npos; }),
              1);

    // The first run gave the segment back: a new start runs.
    background_child again;
    start(again, "again.out");
    ::kill(again.pid, SIGTERM);
    EXPECT_EQ(again.wait(), 0);
}

TEST_F(ConfigProgramRun, StartAfterTheFirstWasKilledWorks) {
    background_child first;
    start(first, "first.out");
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);

    // The killed run's segment outlives it; the next start clears it and takes over.
    background_child next;
    start(next, "next.out");
    const auto while_next_runs = run_child({HUEVANE_CONFIG_EXE}, env);
    EXPECT_EQ(while_next_runs.exit_code, 0);
    EXPECT_EQ(while_next_runs.out.find("Starting"), std::string::npos);
    EXPECT_TRUE(next.running());
    ::kill(next.pid, SIGTERM);
    EXPECT_EQ(next.wait(), 0);
}

// A config.json nested far deeper than the settings ever are used to end the program on the
// stack before its window: now it is a malformed file, logged and kept aside, and the program
// runs on the defaults.
TEST_F(ConfigProgramRun, ADeeplyNestedConfigFileIsKeptAsideAndTheProgramRuns) {
    const auto product = dir / "xdg" / "Huevane";
    std::filesystem::create_directories(product);
    const std::string nested = "{\"log_level\": " + std::string(100000, '[');
    write_text(product / "config.json", nested);
    background_child run;
    start(run, "run.out");
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(product / "config.json"));
    EXPECT_EQ(read_text(product / "config.json.bad"), nested);
    const auto log = log_text();
    EXPECT_NE(log.find("read_zem_config exception " + (product / "config.json").string() + "(1): nested deeper"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kept as " + (product / "config.json.bad").string()), std::string::npos) << log;
}

// Whatever lies at config.json, the program starts on the defaults, says one line about it
// and ends on SIGTERM. Only a file that was read and is no settings file goes aside; what
// cannot be read (a file of mode 000 for the person running, a FIFO, a folder, a link to
// nothing) stays exactly as it was. As root, the unreadable file's run is made as "nobody"
// (setpriv), for whom the file is really unreadable.
TEST_F(ConfigProgramRun, EveryKindOfConfigFileStartsOnTheDefaultsWithOneLine) {
    const bool as_root = ::getuid() == 0;
    if (as_root) {
        // A run of another user reaches this folder and keeps its instance key files here.
        ::chmod(temp_root().c_str(), 0711);
        ::chmod(dir.c_str(), 0777);
    }
    const std::string settings = R"({"log_level": "Trace"})";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& config)> make;
        bool aside;        // kept as config.json.bad
        const char* told;  // in the one line on standard error
        bool as_nobody = false;
    };
    const Case cases[] = {
        {"unreadable",
         [&](const std::filesystem::path& c) {
             write_text(c, settings);
             ::chmod(c.c_str(), 0);
         },
         false, "cannot be read (Permission denied)", as_root},
        {"FIFO", [](const std::filesystem::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }, false,
         "cannot be read (not a regular file (a FIFO))"},
        {"folder", [](const std::filesystem::path& c) { std::filesystem::create_directory(c); }, false,
         "cannot be read (not a regular file (a folder))"},
        {"dangling link", [](const std::filesystem::path& c) { std::filesystem::create_symlink("kept/config.json", c); },
         false, "leads to"},
        {"damaged", [&](const std::filesystem::path& c) { write_text(c, settings.substr(0, 12)); }, true, "is damaged"},
        {"nested too deep",
         [](const std::filesystem::path& c) { write_text(c, "{\"x\": " + std::string(100000, '[')); }, true,
         "is damaged"},
        {"50 MB", [&](const std::filesystem::path& c) { write_text(c, settings + std::string(50u << 20, ' ')); },
         true, "is too large ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto xdg = dir / (std::string("xdg-") + c.name);
        const auto product = xdg / "Huevane";
        std::filesystem::create_directories(product);
        for (const auto& p : {xdg, product}) ::chmod(p.c_str(), 0777);
        const auto config = product / "config.json";
        c.make(config);
        const auto kind = std::filesystem::symlink_status(config).type();
        const auto size = kind == std::filesystem::file_type::regular ? std::filesystem::file_size(config) : 0;

        std::vector<std::string> argv;
        auto run_env = env;
        run_env.push_back("XDG_DATA_HOME=" + xdg.string());
        if (c.as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // Without a runtime folder of the user's own Qt makes one and says so on standard error.
        const auto runtime = xdg / "runtime";
        std::filesystem::create_directory(runtime);
        if (c.as_nobody) {
            ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        }
        ::chmod(runtime.c_str(), 0700);
        run_env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        argv.push_back(HUEVANE_CONFIG_EXE);
        background_child run;
        const auto out = xdg / "run.out";
        const auto err = xdg / "run.err";
        spawn_background(run, argv, run_env, out, err);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(wait_for_text(out, "Starting Huevane v1.94")) << read_text(out) << read_text(err);
        ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
        EXPECT_EQ(run.wait(), 0);

        const auto lines = lines_of(read_text(err));
        ASSERT_EQ(lines.size(), 1u) << read_text(err);
        EXPECT_EQ(lines[0].rfind("warning: the settings file " + config.string(), 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
        EXPECT_EQ(function_name_in(lines[0]), "") << lines[0];
        EXPECT_NE(read_text(product / "huevane.log").find(lines[0].substr(9)), std::string::npos) << "logged too";
        if (c.aside) {
            EXPECT_EQ(std::filesystem::symlink_status(config).type(), std::filesystem::file_type::not_found);
            EXPECT_EQ(std::filesystem::file_size(config.string() + ".bad"), size);
        } else {
            EXPECT_EQ(std::filesystem::symlink_status(config).type(), kind);
            EXPECT_FALSE(std::filesystem::exists(config.string() + ".bad"));
            EXPECT_FALSE(std::filesystem::exists(product / "kept")) << "nothing written through the link";
        }
        if (std::string(c.name) == "unreadable") {
            ::chmod(config.c_str(), 0600);
            EXPECT_EQ(read_text(config), settings);
        }
    }
}

// The files HuevaneConfig opens in the product folder, each a FIFO: never opened (a program at
// its other end stays waiting), the window comes up with one line about it, and the
// program ends within a second of SIGTERM (a hang guard, not a measure).
TEST_F(ConfigProgramRun, AFifoAtEachFileItOpensNeverStopsIt) {
    struct fifo_case {
        const char* file;
        fifo_peer::side peer;  // the other side of what the program does with the file
        const char* warning;   // the one line on standard error; "@" stands for the FIFO's path
    };
    const fifo_case cases[] = {
        {"huevane.log", fifo_peer::side::reader,
         "warning: the log file @ is not used: not a regular file (a FIFO); it is left as it is"},
        {"config.json", fifo_peer::side::writer,
         "warning: the settings file @ cannot be read (not a regular file (a FIFO)); the defaults are used and the "
         "file is left as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto xdg = dir / (std::string("xdg-") + c.file);
        const auto product = xdg / "Huevane";
        std::filesystem::create_directories(product);
        const auto fifo = product / c.file;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fifo_peer peer(fifo, c.peer);
        auto run_env = env;
        run_env.push_back("XDG_DATA_HOME=" + xdg.string());
        const auto runtime = xdg / "runtime";
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        run_env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        background_child run;
        spawn_background(run, {HUEVANE_CONFIG_EXE}, run_env, xdg / "run.out", xdg / "run.err");
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(wait_for_text(run.output, "Starting Huevane v1.94")) << read_text(xdg / "run.err");
        ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
        const int status = wait_for_end(run, xdg / "run.out", "Huevane Good Bye!");
        ASSERT_NE(status, -1) << "still running a minute after SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        std::string warning = c.warning;
        warning.replace(warning.find('@'), 1, fifo.string());
        EXPECT_EQ(lines_of(read_text(xdg / "run.err")), std::vector<std::string>{warning});
        EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
        EXPECT_TRUE(peer.waiting());
        EXPECT_TRUE(peer.release());
    }
}

TEST_F(ConfigProgramRun, CheckUpdatesArgumentAsksForOneCheckAfterSetUp) {
    // An address that fails at once: the check's outcome is logged, no network is needed.
    env.push_back("HUEVANE_APPCAST_URL=file:///nonexistent/appcast.xml");
    background_child run;
    spawn_background(run, {HUEVANE_CONFIG_EXE, "check_updates"}, env, dir / "run.out");
    ASSERT_TRUE(wait_for_text(run.output, "Update check failed")) << read_text(run.output);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    const auto log = log_text();
    const auto ready = log.find("Updater ready, appcast file:///nonexistent/appcast.xml");
    const auto failed = log.find("Update check failed");
    ASSERT_NE(ready, std::string::npos) << log;
    EXPECT_LT(ready, failed);
    EXPECT_EQ(log.find("Update check failed", failed + 1), std::string::npos);
}

constexpr int k_bundle_files = 20;

// The bundle file i of a test bundle.
std::filesystem::path bundle_file(int i) {
    return std::filesystem::path(i % 2 ? "Contents/Resources" : "Contents/Linux-x86-64") / ("file" + std::to_string(i));
}

// SIGTERM, SIGINT and SIGHUP, sent to the program or to its process group as a terminal sends
// them, end the program at every point: while its event loop waits they end the loop (exit 0,
// the run logs its end); before the loop, in a slot that blocks and after the loop they end the
// process by the signal. An install or a removal in progress
// ends whole first, whether it copies from a slow medium, waits for the elevation program (the
// person typing a password) or deletes the old bundle: the new bundle replaces the old one
// completely (or the old one is gone), then the loop quits. A second signal that arrives while
// the first waits is the same quit: the teardown after the loop, slow as it may be, is not
// cut short by it.
// Each point is played by a child process of this binary that says "waiting" where it stops;
// at the install and removal points it stays there until the test writes a line into a FIFO.
TEST(ConfigSignals, EveryPointEndsOnSigtermSigintAndSighup) {
    enum class work { none, install, removal };
    struct point_case {
        const char* point;
        bool graceful;        // the loop ended and the child finished on its own
        work held = work::none;  // held inside an install or a removal until released
    };
    const point_case points[] = {{"before the loop", false},
                                 {"loop waiting", true},
                                 {"slot blocks", false},
                                 {"after the loop", false},
                                 {"install copies", true, work::install},
                                 {"install waits for elevation", true, work::install},
                                 {"removal deletes", true, work::removal},
                                 {"install copies, a second signal", true, work::install}};
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      for (const bool to_group : {false, true}) {
        for (const auto& p : points) {
            SCOPED_TRACE(std::string(p.point) + ", " + ::strsignal(sig) + (to_group ? " to the group" : " to the pid"));
            const auto dir = make_temp_dir("signal");
            const auto program_bundle = dir / "program" / zem::config_app::ofx_bundle_name;
            const auto installed = dir / "plugins" / zem::config_app::ofx_bundle_name;
            const auto release = dir / "release";
            if (p.held != work::none) {
                for (int i = 0; i < k_bundle_files; ++i) {
                    std::filesystem::create_directories((program_bundle / bundle_file(i)).parent_path());
                    std::filesystem::create_directories((installed / bundle_file(i)).parent_path());
                    write_text(program_bundle / bundle_file(i), "new " + std::to_string(i));
                    write_text(installed / bundle_file(i), "old " + std::to_string(i));
                }
                write_text(installed / "Contents" / "old-only", "old");
                ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
                // The elevation stand-in says where it is, waits for the release, then runs
                // the helper it was given.
                write_text(dir / "elevation", "#!/bin/sh\necho 'waiting " + std::string(p.point) +
                                                  "'\nexec 3<>'" + release.string() +
                                                  "'\nread -r line <&3\nexec \"$@\"\n");
                ::chmod((dir / "elevation").c_str(), 0700);
            }
            background_child child;
            spawn_background_group(child, {self_exe(), "--gtest_filter=ConfigSignalsChild.StopsAtAPoint"},
                             {"HUEVANE_SIGNAL_POINT=" + std::string(p.point), "HUEVANE_SIGNAL_DIR=" + dir.string(),
                              "HUEVANE_SIGNAL_NUMBER=" + std::to_string(sig), "QT_QPA_PLATFORM=offscreen",
                              "TMPDIR=" + dir.string()},
                             dir / "child.out");
            ASSERT_GT(child.pid, 0);
            ASSERT_TRUE(wait_for_text(child.output, "waiting " + std::string(p.point))) << read_text(child.output);
            ASSERT_EQ(::kill(to_group ? -child.pid : child.pid, sig), 0);
            if (p.held != work::none) {
                // The signal has reached the program while the work waits; only then is it let
                // go on.
                const bool held = wait_for_text_while_running(
                    child, child.output,
                    p.held == work::install ? "HuevaneConfig quits once the OFX plugin install has ended"
                                            : "HuevaneConfig quits once the OFX plugin removal has ended");
                EXPECT_TRUE(held) << "the work was broken off\n" << read_text(child.output);
                if (held) {
                    const int fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(fd, 0) << "nothing waits for the release";
                    ASSERT_EQ(::write(fd, "go\n", 3), 3);
                    ::close(fd);
                }
            }
            const int status = wait_for_end(child, dir / "child.out", "loop ended");
            ASSERT_NE(status, -1) << "still running a minute after the signal\n" << read_text(dir / "child.out");
            const std::string out = read_text(child.output);
            if (p.graceful) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
                EXPECT_NE(out.find("loop ended 0"), std::string::npos) << out;
                EXPECT_NE(out.find("teardown over"), std::string::npos) << out;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << out;
            }
            if (p.held == work::install) {
                EXPECT_NE(out.find("box OFX plugin has been installed."), std::string::npos) << out;
                // The old bundle was replaced whole: every new file, no old one.
                std::map<std::string, std::string> files, expected;
                for (int i = 0; i < k_bundle_files; ++i) expected[bundle_file(i).string()] = "new " + std::to_string(i);
                std::error_code ec;
                for (const auto& e : std::filesystem::recursive_directory_iterator(installed, ec))
                    if (e.is_regular_file()) files[e.path().lexically_relative(installed).string()] = read_text(e.path());
                EXPECT_EQ(files, expected) << out;
            }
            if (p.held == work::removal) {
                EXPECT_NE(out.find("box Plugin has been removed."), std::string::npos) << out;
                EXPECT_FALSE(std::filesystem::exists(installed));
            }
            if (p.held != work::none) {
                // Nothing of the work is left beside the bundle.
                const auto left = std::distance(std::filesystem::directory_iterator(dir / "plugins"),
                                                std::filesystem::directory_iterator());
                EXPECT_EQ(left, p.held == work::install ? 1 : 0) << out;
            }
        }
      }
    }
}

TEST(ConfigSignalsChild, StopsAtAPoint) {
    const char* point_env = std::getenv("HUEVANE_SIGNAL_POINT");
    if (!point_env) GTEST_SKIP() << "runs as a child of ConfigSignals.EveryPointEndsOnSigtermSigintAndSighup";
    const std::string point = point_env;
    const std::filesystem::path dir = std::getenv("HUEVANE_SIGNAL_DIR");
    const int sig = std::atoi(std::getenv("HUEVANE_SIGNAL_NUMBER"));
    const bool second_signal = point.find("a second signal") != std::string::npos;
    qt_app();
    // Says where it is, then waits on a pipe nobody writes to: a call that never returns.
    static const std::string said = "waiting " + point;
    const auto say = [] {
        std::printf("%s\n", said.c_str());
        std::fflush(stdout);
    };
    const auto block = [say] {
        say();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        char byte;
        while (::read(fds[0], &byte, 1) != 0) {
        }
    };
    // Says where it is and waits for the release line; then, for the second signal, gets the
    // signal once more before the loop can take the first (raised on this thread, it is handled
    // before raise returns).
    const auto hold = [say, release = dir / "release", second_signal, sig] {
        const int fd = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        say();
        char byte = 0;
        while (byte != '\n' && ::read(fd, &byte, 1) == 1) {
        }
        ::close(fd);
        if (second_signal) ::raise(sig);
    };
    zem::config_app::QuitOnSignals quit;
    std::unique_ptr<MainWindow> window;
    if (point.rfind("install", 0) == 0 || point.rfind("removal", 0) == 0) {
        window = std::make_unique<MainWindow>(nullptr);
        window->set_program_dir(QString::fromStdString((dir / "program").string()));
        window->set_ofx_plugins_dir((dir / "plugins").string() + "/");
        window->set_elevation_program((dir / "elevation").string());
        zem::config_app::set_install_helper_program(HUEVANE_CONFIG_EXE);
        window->set_message_box([](QMessageBox::Icon, const QString&, const QString& text, QMessageBox::StandardButtons,
                                   QMessageBox::StandardButton) {
            std::printf("box %s\n", text.toUtf8().constData());
            std::fflush(stdout);
            return QMessageBox::Yes;
        });
        using zem::config_app::OfxStep;
        if (point.rfind("install copies", 0) == 0) {
            // A slow medium: before the first file the copy waits for the release line.
            window->set_ofx_steps([hold, first = true](OfxStep step, const std::string&) mutable {
                if (step != OfxStep::copy_file || !first) return;
                first = false;
                hold();
            });
        } else if (point == "removal deletes") {
            // A slow medium: the bundle is moved aside; deleting it waits for the release line.
            window->set_ofx_steps([hold](OfxStep step, const std::string&) {
                if (step == OfxStep::delete_old) hold();
            });
        } else {
            // The direct copy fails, as into a folder only root may write.
            window->set_ofx_steps([](OfxStep step, const std::string& target) {
                if (step == OfxStep::copy_file)
                    throw std::filesystem::filesystem_error("copy", target,
                                                            std::make_error_code(std::errc::permission_denied));
            });
        }
        auto* button =
            point.rfind("install", 0) == 0 ? window->widgets()->m_btInstall : window->widgets()->m_btUninstall;
        QTimer::singleShot(0, [button] { button->click(); });
    }
    if (point == "before the loop") block();
    if (point == "loop waiting") QTimer::singleShot(0, say);
    if (point == "slot blocks") QTimer::singleShot(0, block);
    if (point == "after the loop") QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    const int result = quit.exec();
    if (point == "after the loop") block();
    window.reset();
    std::printf("loop ended %d\n", result);
    std::fflush(stdout);
    // A teardown that waits (a thread joined, a file flushed): longer than the watcher's look,
    // so a quit it mistook for a new one would end the process by the signal here.
    if (second_signal) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("teardown over\n");
}

} // namespace
