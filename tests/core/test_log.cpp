// The process logger and the consistency-check handlers. Each case runs in its own process
// (ctest runs test cases one per process), so the once-per-process set-up is fresh here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>

#include "core/debug_assert.h"
#include "core/log.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;
using huevane::test::read_text;

extern char** environ;


TEST(Log, CreatesFolderAndKeepsFirstFile) {
    auto dir = huevane::test::make_temp_dir("log") / "a" / "b";
    auto first = (dir / "ps.log").string();
    init_logging(first, 0);
    ASSERT_TRUE(has_logger());
    EXPECT_TRUE(file_exists(dir.string()));
    init_logging((dir / "other.log").string(), 2);
    get_logger()->info("hello {}", 42);
    get_logger()->debug("not at level 0");
    get_logger()->flush();
    auto text = read_text(first);
    EXPECT_NE(text.find("hello 42"), std::string::npos);
    EXPECT_EQ(text.find("not at level 0"), std::string::npos);
    EXPECT_FALSE(file_exists((dir / "other.log").string()));
}

TEST(Log, LevelsOneAndTwo) {
    for (int level : {1, 2}) {
        auto dir = huevane::test::make_temp_dir("lvl");
        auto exe = huevane::test::self_exe();
        auto r = huevane::test::run_child({exe, "--gtest_filter=LogChild.Levels"},
                                          {"HUEVANE_LOG_DIR=" + dir.string(),
                                           "HUEVANE_LOG_LEVEL=" + std::to_string(level)});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto text = read_text(dir / "x.log");
        EXPECT_NE(text.find("dbg line"), std::string::npos);
        EXPECT_EQ(text.find("trace line") != std::string::npos, level == 2);
    }
}

TEST(LogChild, Levels) {
    const char* dir = std::getenv("HUEVANE_LOG_DIR");
    if (!dir) GTEST_SKIP() << "runs as a child of Log.LevelsOneAndTwo";
    init_logging(std::string(dir) + "/x.log", std::atoi(std::getenv("HUEVANE_LOG_LEVEL")));
    get_logger()->debug("dbg line");
    get_logger()->trace("trace line");
    get_logger()->flush();
}

TEST(Log, RepeatedMessageWrittenOnce) {
    auto dir = huevane::test::make_temp_dir("dup");
    init_logging((dir / "d.log").string(), 0);
    get_logger()->info("same text");
    get_logger()->info("same text");
    get_logger()->flush();
    auto text = read_text(dir / "d.log");
    auto first = text.find("same text");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("same text", first + 1), std::string::npos);
}


TEST(DebugAssert, FailureMessagesReachTheLogBeforeTheProcessEnds) {
    struct Case { const char* expr; const char* msg; const char* expected; };
    const Case cases[] = {
        {"x > 0", "bad x", "Assertion 'x > 0' failed - bad x."},
        {"x > 0", nullptr, "Assertion 'x > 0' failed."},
        {"", "why", "Unreachable code reached - why."},
        {"", nullptr, "Unreachable code reached."},
    };
    for (const auto& c : cases) {
        auto dir = huevane::test::make_temp_dir("assert");
        EXPECT_DEATH(
            {
                init_logging((dir / "a.log").string(), 0);
                fenk::debug_assert_fail({"file.cpp", 12}, c.expr, c.msg);
            },
            "");
        auto text = read_text(dir / "a.log");
        EXPECT_NE(text.find(std::string("[debug assert] file.cpp:12: ") + c.expected), std::string::npos) << text;
        EXPECT_DEATH(fenk::debug_assert_fail_stderr({"f.cpp", 7}, c.expr, c.msg),
                     std::string("\\[debug assert\\] f\\.cpp:7: "));
    }
}

// ---- more of the set-up --------------------------------------------------------------------

namespace {

bool log_child() { return std::getenv("HUEVANE_LOG_CHILD") != nullptr; }

// Runs one test of this binary as a child; returns what it printed after checking it passed.
std::string run_log_child(const std::string& test, std::vector<std::string> env = {}) {
    env.push_back("HUEVANE_LOG_CHILD=1");
    const auto r = huevane::test::run_child({huevane::test::self_exe(), "--gtest_filter=" + test}, env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return r.out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

} // namespace

TEST(Log, LinesCarryTimeAndThreadButNoLevelOrName) {
    auto dir = huevane::test::make_temp_dir("pattern");
    init_logging((dir / "p.log").string(), 0);
    get_logger()->warn("pattern check {}", 1);
    get_logger()->flush();
    const auto text = read_text(dir / "p.log");
    EXPECT_TRUE(testing::internal::RE::PartialMatch(
        text, testing::internal::RE("^\\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]\\] \\[[0-9]+\\] pattern check 1\n$")))
        << text;
}

TEST(Log, NullLoggerBeforeSetup) {
    auto a = get_logger();
    auto b = get_logger();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name(), "null_logger");
    EXPECT_NE(a, b);  // made anew each time, never kept
    EXPECT_FALSE(has_logger());
    EXPECT_EQ(spdlog::get("null_logger"), nullptr);
}

TEST(Log, InstalledLoggerIsNotRegisteredAndStaysTheSame) {
    auto dir = huevane::test::make_temp_dir("same");
    init_logging((dir / "s.log").string(), 0);
    EXPECT_EQ(get_logger(), get_logger());
    EXPECT_EQ(get_logger()->name(), "console");
    EXPECT_EQ(spdlog::get("console"), nullptr);
}

TEST(Log, RepeatedMessageReachesTheConsoleOnce) {
    if (!log_child()) {
        const auto out = run_log_child("Log.RepeatedMessageReachesTheConsoleOnce");
        EXPECT_EQ(count(out, "twice in a row"), 1u) << out;
        EXPECT_EQ(count(out, "other text"), 1u) << out;
        return;
    }
    auto dir = huevane::test::make_temp_dir("dupcon");
    init_logging((dir / "d.log").string(), 0);
    get_logger()->info("twice in a row");
    get_logger()->info("twice in a row");
    get_logger()->info("other text");
    get_logger()->flush();
}

// Expected conditions go to the file at their level and stay off the console; the scope ends
// with the lines it covers, nested scopes restore the outer one, and another thread still
// reaches the console meanwhile.
TEST(Log, FileOnlyLinesReachTheFileButNotTheConsole) {
    if (!log_child()) {
        const auto file = huevane::test::make_temp_dir("fileonly") / "f.log";
        const auto out = run_log_child("Log.FileOnlyLinesReachTheFileButNotTheConsole", {"LOG_FILE=" + file.string()});
        const std::string logged = read_text(file);
        for (const char* quiet : {"no profile here", "nested and quiet", "still quiet", "quiet warning 7"}) {
            EXPECT_EQ(count(out, quiet), 0u) << quiet << "\n" << out;
            EXPECT_EQ(count(logged, quiet), 1u) << quiet << "\n" << logged;
        }
        for (const char* heard : {"a grid was left out", "from another thread", "after the scope"}) {
            EXPECT_EQ(count(out, heard), 1u) << heard << "\n" << out;
            EXPECT_EQ(count(logged, heard), 1u) << heard << "\n" << logged;
        }
        return;
    }
    init_logging(std::getenv("LOG_FILE"), 0);
    get_logger()->warn("a grid was left out");
    {
        const file_only_lines outer;
        get_logger()->error("no profile here");
        {
            const file_only_lines inner;
            get_logger()->warn("nested and quiet");
        }
        get_logger()->warn("still quiet");
        std::thread([] { get_logger()->warn("from another thread"); }).join();
    }
    log_to_file(spdlog::level::warn, "quiet warning {}", 7);
    get_logger()->error("after the scope");
    get_logger()->flush();
}

TEST(Log, UnwritableFolderStillLogsToTheConsole) {
    if (!log_child()) {
        const auto out = run_log_child("Log.UnwritableFolderStillLogsToTheConsole");
        EXPECT_NE(out.find("first line"), std::string::npos) << out;
        EXPECT_NE(out.find("second line"), std::string::npos) << out;
        return;
    }
    init_logging("/proc/huevane-no/such.log", 1);
    ASSERT_TRUE(has_logger());
    get_logger()->info("first line");
    init_logging("/proc/huevane-no/such.log", 1);  // a later call changes nothing, throws nothing
    get_logger()->debug("second line");
    get_logger()->flush();
}

TEST(Log, AdoptsARegisteredConsoleLogger) {
    auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    auto mine = std::make_shared<spdlog::logger>("console", sink);
    mine->set_level(spdlog::level::warn);
    spdlog::register_logger(mine);
    auto dir = huevane::test::make_temp_dir("adopt");
    init_logging((dir / "never.log").string(), 2);
    EXPECT_EQ(get_logger(), mine);
    EXPECT_EQ(get_logger()->level(), spdlog::level::warn);  // keeps its own level
    EXPECT_FALSE(file_exists((dir / "never.log").string()));
    spdlog::drop("console");
}

TEST(Log, WithoutConsoleWritesOnlyTheFile) {
    if (!log_child()) {
        const auto dir = huevane::test::make_temp_dir("fileonly");
        const auto out = run_log_child("Log.WithoutConsoleWritesOnlyTheFile", {"HUEVANE_LOG_DIR=" + dir.string()});
        EXPECT_EQ(out.find("file only"), std::string::npos) << out;
        EXPECT_NE(read_text(dir / "f.log").find("file only"), std::string::npos);
        return;
    }
    setup_logger(std::string(std::getenv("HUEVANE_LOG_DIR")) + "/f.log", 0, false);
    EXPECT_EQ(get_logger()->name(), "courier_file");
    get_logger()->info("file only");
    get_logger()->flush();
}

TEST(Log, LevelAppliesToTheRegistryToo) {
    auto dir = huevane::test::make_temp_dir("reg");
    init_logging((dir / "r.log").string(), 1);
    EXPECT_EQ(spdlog::get_level(), spdlog::level::debug);
    EXPECT_EQ(get_logger()->level(), spdlog::level::debug);
}

TEST(DebugAssert, MacrosPassTheExpressionTextAndLocation) {
    int evaluated = 0;
    FENK_ASSERT(++evaluated == 1);  // a passing check costs one evaluation and nothing else
    FENK_ASSERT_MSG(++evaluated == 2, "never shown");
    FENK_ASSERT_STDERR(++evaluated == 3);
    EXPECT_EQ(evaluated, 3);

    auto dir = huevane::test::make_temp_dir("macro");
    const int line = __LINE__ + 4;
    EXPECT_DEATH(
        {
            init_logging((dir / "m.log").string(), 0);
            FENK_ASSERT_MSG(evaluated == 4, "three it is");
        },
        "");
    const auto text = read_text(dir / "m.log");
    EXPECT_NE(text.find(std::string(__FILE__) + ":" + std::to_string(line) +
                        ": Assertion 'evaluated == 4' failed - three it is."),
              std::string::npos)
        << text;

    EXPECT_DEATH(FENK_ASSERT_STDERR_MSG(evaluated > 5, "too small"),
                 "Assertion 'evaluated > 5' failed - too small\\.");
    EXPECT_DEATH(FENK_UNREACHABLE(), "");  // no logger: nothing shown, still ends the process
}

// Lines logged before the set-up go nowhere: not to the console, and not into the file the
// later set-up opens; the set-up is not made by them either.
TEST(Log, BeforeSetupLogsNothingAndNoError) {
    if (!log_child()) {
        const auto dir = huevane::test::make_temp_dir("before");
        const auto out = run_log_child("Log.BeforeSetupLogsNothingAndNoError", {"HUEVANE_LOG_DIR=" + dir.string()});
        EXPECT_EQ(out.find("lost before set-up"), std::string::npos) << out;
        EXPECT_NE(out.find("kept after set-up"), std::string::npos) << out;
        const auto text = read_text(dir / "b.log");
        EXPECT_EQ(text.find("lost before set-up"), std::string::npos) << text;
        EXPECT_NE(text.find("kept after set-up"), std::string::npos) << text;
        return;
    }
    get_logger()->info("lost before set-up");
    get_logger()->flush();
    ASSERT_FALSE(has_logger());
    init_logging(std::string(std::getenv("HUEVANE_LOG_DIR")) + "/b.log", 0);
    get_logger()->info("kept after set-up");
    get_logger()->flush();
}

// A log file that cannot be opened in a folder that exists (the name is taken by a folder):
// the reason goes to the standard error, naming the file, and lines still reach the console.
// What sits at the log file's name, or at one of its older copies', and is no regular file is
// left alone: one warning, and the program logs on to the console. A FIFO is never opened,
// so a program reading it still waits and this one does not.
TEST(Log, ALogThatIsNoRegularFileIsLeftAloneWithOneWarning) {
    if (log_child()) {
        init_logging(std::string(std::getenv("HUEVANE_LOG_DIR")) + "/x.log", 0);
        ASSERT_TRUE(has_logger());
        get_logger()->info("still works");
        get_logger()->warn("a warning still shows");
        return;
    }
    using huevane::test::fifo_peer;
    struct Case {
        const char* name;
        const char* node;  // what is made at that name
        const char* why;
    };
    const Case cases[] = {
        {"x.log", "folder", "not a regular file (a folder)"},
        {"x.log", "fifo", "not a regular file (a FIFO)"},
        {"x.log", "socket", "not a regular file (a socket)"},
        {"x.3.log", "fifo", "its older copy {dir}/x.3.log is not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.node);
        const auto dir = huevane::test::make_temp_dir("taken");
        const auto node = dir / c.name;
        std::unique_ptr<fifo_peer> reader;
        int socket_fd = -1;
        if (std::string(c.node) == "folder") {
            std::filesystem::create_directories(node);
        } else if (std::string(c.node) == "fifo") {
            ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
            reader = std::make_unique<fifo_peer>(node, fifo_peer::side::reader);
        } else {
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, node.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        const auto out = run_log_child("Log.ALogThatIsNoRegularFileIsLeftAloneWithOneWarning",
                                       {"HUEVANE_LOG_DIR=" + dir.string()});
        std::string why = c.why;
        if (const auto at = why.find("{dir}"); at != std::string::npos) why.replace(at, 5, dir.string());
        const std::string warning =
            "warning: the log file " + (dir / "x.log").string() + " is not used: " + why + "; it is left as it is\n";
        EXPECT_NE(out.find(warning), std::string::npos) << out;
        EXPECT_EQ(out.find("warning: the log file"), out.rfind("warning: the log file")) << "one warning\n" << out;
        EXPECT_NE(out.find("still works"), std::string::npos) << out;
        EXPECT_NE(out.find("warning: a warning still shows"), std::string::npos) << out;
        if (reader) {
            EXPECT_TRUE(reader->waiting()) << "the FIFO's reader was let go";
            EXPECT_TRUE(reader->release());
        }
        if (socket_fd >= 0) ::close(socket_fd);
        EXPECT_EQ(std::filesystem::symlink_status(node).type(),
                  std::string(c.node) == "folder" ? std::filesystem::file_type::directory
                  : std::string(c.node) == "fifo" ? std::filesystem::file_type::fifo
                                                  : std::filesystem::file_type::socket);
    }
}

// Past its size the file becomes x.1.log and a new x.log starts; a FIFO that turned up at an
// older copy's name since the start stops the rotation, not the program: one warning, the
// FIFO and the files left as they are, and the console goes on.
TEST(Log, RotationMovesOnlyRegularFiles) {
    constexpr std::uintmax_t k_full = 52'428'800 - 10;
    if (log_child()) {
        const std::string dir = std::getenv("HUEVANE_LOG_DIR");
        // A file at its size already, without writing it: sparse.
        ASSERT_EQ(::truncate((dir + "/x.log").c_str(), k_full), 0);
        init_logging(dir + "/x.log", 0);
        if (std::getenv("HUEVANE_LOG_FIFO")) { ASSERT_EQ(::mkfifo((dir + "/x.2.log").c_str(), 0600), 0); }
        get_logger()->info("past the size");
        get_logger()->info("and on");
        return;
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO at x.2.log" : "regular files");
        const auto dir = huevane::test::make_temp_dir("rotate");
        huevane::test::write_text(dir / "x.log", "");
        huevane::test::write_text(dir / "x.1.log", "the older copy");
        std::vector<std::string> env = {"HUEVANE_LOG_DIR=" + dir.string()};
        if (fifo) env.push_back("HUEVANE_LOG_FIFO=1");
        const auto out = run_log_child("Log.RotationMovesOnlyRegularFiles", env);
        EXPECT_NE(out.find("and on"), std::string::npos) << out;
        if (!fifo) {
            EXPECT_EQ(count(out, "warning:"), 0u) << out;
            EXPECT_EQ(std::filesystem::file_size(dir / "x.1.log"), k_full);
            EXPECT_EQ(read_text(dir / "x.2.log"), "the older copy");
            const auto text = read_text(dir / "x.log");
            EXPECT_NE(text.find("past the size"), std::string::npos) << text;
            EXPECT_NE(text.find("and on"), std::string::npos) << text;
            continue;
        }
        const std::string warning = "warning: the log file " + (dir / "x.log").string() +
                                    " is no longer written: its older copy " + (dir / "x.2.log").string() +
                                    " is not a regular file (a FIFO); it is left as it is\n";
        EXPECT_NE(out.find(warning), std::string::npos) << out;
        EXPECT_EQ(count(out, "warning:"), 1u) << out;
        EXPECT_EQ(std::filesystem::file_size(dir / "x.log"), k_full);
        EXPECT_EQ(read_text(dir / "x.1.log"), "the older copy");
        EXPECT_EQ(std::filesystem::status(dir / "x.2.log").type(), std::filesystem::file_type::fifo);
    }
}

// ---- what reaches the file and the terminal before the process ends ----------------------

namespace {

// This binary's test `test` as a background child in the folder `dir`: its standard output
// and standard error go to out.txt and err.txt there.
pid_t spawn_log_child(const std::string& test, const std::filesystem::path& dir) {
    const std::string exe = huevane::test::self_exe();
    const std::string filter = "--gtest_filter=" + test;
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    const std::string env_dir = "HUEVANE_LOG_DIR=" + dir.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>("HUEVANE_LOG_CHILD=1"));
    envp.push_back(const_cast<char*>(env_dir.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

// A process killed a second after a warning and some info lines leaves them all in its log
// file. Standard error gets the warning as one short line, standard output the ordinary lines.
TEST(Log, AKillASecondAfterAWarningLeavesItAndTheLinesAfterIt) {
    if (log_child()) {
        init_logging(std::string(std::getenv("HUEVANE_LOG_DIR")) + "/k.log", 0);
        get_logger()->info("info before");
        get_logger()->warn("the grid is damaged");
        get_logger()->info("info after 1");
        get_logger()->info("info after 2");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return;
    }
    const auto dir = huevane::test::make_temp_dir("kill");
    const pid_t pid = spawn_log_child("Log.AKillASecondAfterAWarningLeavesItAndTheLinesAfterIt", dir);
    ASSERT_GT(pid, 0);
    // The kill comes once the last line is in the file, which a logger that keeps lines until
    // its exit never gets to; a fixed pause would race a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((read_text(dir / "k.log").find("info after 2") == std::string::npos ||
            read_text(dir / "out.txt").find("info after 2") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto log = read_text(dir / "k.log");
    for (const char* line : {"info before", "the grid is damaged", "info after 1", "info after 2"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(read_text(dir / "err.txt"), "warning: the grid is damaged\n");
    const auto out = read_text(dir / "out.txt");
    EXPECT_NE(out.find("info after 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("the grid is damaged"), std::string::npos) << out;
}
