// The clock, profile scopes, error texts and thread names.
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "system/system.h"
#include "system/task_manager.h"

namespace fs = fenk::system;

// The scope stores the measured milliseconds into its target when it ends. The bound of 25 leaves
// slack under the 30 ms sleep.
TEST(SystemClock, ElapsedMillisecondsAdvanceAndProfileScopeStores) {
    const std::uint64_t before = fs::elapsed_ms();
    int measured = -1;
    {
        fs::profile_scope scope(&measured);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_GE(measured, 25);
    EXPECT_GE(fs::elapsed_ms(), before + 25);
    // This scope ends at the end of the test with no target to write.
    fs::profile_scope null_target(nullptr);  // ending without a target is harmless
}

// errno 0 gives the fixed text "No Error", and other values give the system message. Each thread
// gets its own buffer, so the other thread's call neither shares this pointer nor changes this
// text.
TEST(SystemLastErrorText, NoErrorSystemTextAndOneBufferPerThread) {
    errno = 0;
    EXPECT_STREQ(fs::last_error_text(), "No Error");
    errno = ENOENT;
    char* mine = fs::last_error_text();
    EXPECT_STREQ(mine, "No such file or directory");

    char* theirs = nullptr;
    std::string their_text;
    std::thread t([&] {
        errno = EACCES;
        theirs = fs::last_error_text();
        their_text = theirs;
    });
    t.join();
    EXPECT_EQ(their_text, "Permission denied");
    EXPECT_NE(theirs, mine);
    EXPECT_STREQ(mine, "No such file or directory") << "another thread overwrote this thread's text";
}

// Names longer than fifteen characters are cut: "task_manager::worker" keeps its first 15,
// "task_manager::w". A 13-character name is kept whole.
TEST(SystemThreadNames, CutToFifteenCharacters) {
    std::string seen_long;
    std::string seen_short;
    std::thread t([&] {
        fs::set_thread_name("task_manager::worker");
        seen_long = fs::thread_name();
        fs::set_thread_name("fenk_worker_7");
        seen_short = fs::thread_name();
    });
    t.join();
    EXPECT_EQ(seen_long, "task_manager::w");
    EXPECT_EQ(seen_short, "fenk_worker_7");
}

// Nothing in this process has initialised the system, so there is no main thread and neither
// system exists yet.
TEST(SystemMainThread, UnsetBeforeInit) {
    EXPECT_FALSE(fs::is_main_thread());
    EXPECT_GT(fs::current_thread_id(), 0);
    EXPECT_EQ(fs::get_resource_system(), nullptr);
    EXPECT_EQ(fs::get_render_system(), nullptr);
}
