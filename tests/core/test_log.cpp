// The process logger and the consistency-check handlers. Each case runs in its own process
// (ctest runs test cases one per process), so the once-per-process set-up is fresh here.
#include <gtest/gtest.h>

#include "core/debug_assert.h"
#include "core/log.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;
using huevane::test::read_text;

TEST(Log, BeforeSetupLogsNothingAndNoError) {
    EXPECT_FALSE(has_logger());
    get_logger()->info("lost");
    EXPECT_FALSE(has_logger());
}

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

TEST(Log, UnwritableFolderFallsBackToConsole) {
    init_logging("/proc/huevane-no/such.log", 0);
    EXPECT_TRUE(has_logger());
    get_logger()->info("still works");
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
