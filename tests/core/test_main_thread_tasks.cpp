// The main-thread task queue: drained completely, including what the tasks queue themselves;
// a throwing task ends the drain and drops the rest of its round.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/main_thread_tasks.h"

using namespace fenk::core::utils;

namespace {

// Empties the shared queue under its own mutex, so tasks left by an earlier test cannot run in
// this one; each test calls it first.
void clear_queue() {
    auto& q = main_thread_tasks();
    std::lock_guard lock(q.mutex);
    q.tasks.clear();
}

} // namespace

// The order 1, 2, 3, 4 shows the drain works in rounds: 1 and 2 are queued first, 1 queues 3,
// which runs after 2 in a later round of the same call, and 3 queues 4 in the same way.
TEST(MainThreadTasks, RunsInOrderAndATaskQueuedByATaskRunsInTheSameCall) {
    clear_queue();
    std::vector<int> order;
    post_main_thread_task([&] {
        order.push_back(1);
        post_main_thread_task([&] {
            order.push_back(3);
            post_main_thread_task([&] { order.push_back(4); });
        });
    });
    post_main_thread_task([&] { order.push_back(2); });
    run_main_thread_tasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(main_thread_tasks().tasks.empty());
    run_main_thread_tasks();  // empty queue: nothing happens
    EXPECT_EQ(order.size(), 4u);
}

TEST(MainThreadTasks, AThrowingTaskPropagatesAndDropsTheRestOfItsRound) {
    clear_queue();
    int ran = 0;
    post_main_thread_task([&] { ++ran; });
    post_main_thread_task([] { throw std::runtime_error("task failed"); });
    post_main_thread_task([&] { ran += 100; });
    // Task one runs, the second throws out of run_main_thread_tasks, and the third, which would
    // add 100, never runs, so ran stays 1.
    EXPECT_THROW(run_main_thread_tasks(), std::runtime_error);
    EXPECT_EQ(ran, 1);
    // The dropped task does not come back on the next drain.
    run_main_thread_tasks();
    EXPECT_EQ(ran, 1);
}

TEST(MainThreadTasks, AnEmptyTaskRaisesBadFunctionCall) {
    clear_queue();
    post_main_thread_task(std::function<void()>{});
    EXPECT_THROW(run_main_thread_tasks(), std::bad_function_call);
}

// Four threads post 50 tasks each, 200 in all; joining them before the drain means every task is
// queued, and each counts only if it runs on the draining thread.
TEST(MainThreadTasks, TasksPostedFromOtherThreadsRunOnTheDrainingThread) {
    clear_queue();
    const auto self = std::this_thread::get_id();
    int on_self = 0;
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                post_main_thread_task([&] { on_self += std::this_thread::get_id() == self ? 1 : 0; });
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    run_main_thread_tasks();
    EXPECT_EQ(on_self, 200);
}
