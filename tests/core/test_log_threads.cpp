// The process logger under threads: set-up races and logging from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;

TEST(LogThreads, OneLoggerWinsAndEveryThreadWritesToIt) {
    constexpr int k_threads = 8;
    constexpr int k_lines = 50;
    const auto dir = huevane::test::make_temp_dir("race");
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t, &dir] {
            init_logging((dir / std::string("t").append(std::to_string(t)) / "x.log").string(), 0);
            for (int i = 0; i < k_lines; ++i) get_logger()->info("thread {} line {}", t, i);
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(has_logger());
    get_logger()->flush();

    int files = 0;
    std::string text;
    for (int t = 0; t < k_threads; ++t) {
        const auto file = dir / std::string("t").append(std::to_string(t)) / "x.log";
        if (file_exists(file.string())) {
            ++files;
            text = huevane::test::read_text(file);
        }
    }
    EXPECT_EQ(files, 1);
    // Each thread logs only after its own set-up call returned, so every line is in the one file.
    std::size_t lines = 0;
    for (auto p = text.find(" line "); p != std::string::npos; p = text.find(" line ", p + 1)) ++lines;
    EXPECT_EQ(lines, std::size_t{k_threads * k_lines});
}
