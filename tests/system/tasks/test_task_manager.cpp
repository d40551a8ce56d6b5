// Worker threads, the bounded rings, the main-thread ring and the scheduler.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/task_manager.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;
using namespace std::chrono_literals;

namespace {

// A gate tasks can wait at until the test opens it.
class gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set under the lock so that a waiter checking it in wait cannot miss the
            // notify.
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wakeups and an open that comes before the wait.
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Waits (bounded) until pred holds; tests fail rather than hang.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    // Polls every 1 ms and returns false once the limit passes, so an ASSERT on the result fails
    // the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(SystemTaskManager, RunsEveryJobOnceFromSeveralProducers) {
    fs::task_manager tasks(4);
    EXPECT_EQ(tasks.thread_count(), 4u);
    constexpr int producers = 4;
    constexpr int per_producer = 300;
    // std::atomic cannot be moved, so the vector is sized once at construction: 4 × 300 = 1200
    // counters, one per job.
    std::vector<std::atomic<int>> runs(producers * per_producer);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                const int id = p * per_producer + i;
                // id is captured by value because the loop variable changes after the enqueue
                // returns.
                EXPECT_TRUE(tasks.enqueue("job", [&runs, id] { runs[static_cast<std::size_t>(id)]++; }));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Waits until every job has run at least once. stop comes before the counts are checked, so a
    // second run of any job would show up as 2.
    ASSERT_TRUE(eventually([&] {
        for (auto& r : runs) {
            if (r.load() == 0) return false;
        }
        return true;
    }));
    tasks.stop();
    for (auto& r : runs) {
        EXPECT_EQ(r.load(), 1);
    }
}

TEST(SystemTaskManager, WorkersAreNamedAndShowTheRunningTask) {
    fs::task_manager tasks(3);
    gate release;
    std::mutex names_mutex;
    std::set<std::string> thread_names;
    std::atomic<int> started{0};
    // An empty name is expected to be shown as "<no-name>".
    for (const char* name : {"alpha", "", "gamma"}) {
        tasks.enqueue(name, [&] {
            {
                std::lock_guard lock(names_mutex);
                thread_names.insert(fs::thread_name());
            }
            started++;
            // Each task blocks here, so all three occupy the three workers at once. That makes the
            // running names and the three distinct worker thread names visible together.
            release.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
    auto running = tasks.running_task_names();
    std::multiset<std::string> shown(running.begin(), running.end());
    EXPECT_EQ(shown, (std::multiset<std::string>{"alpha", "<no-name>", "gamma"}));
    EXPECT_EQ(thread_names, (std::set<std::string>{"fenk_worker_0", "fenk_worker_1", "fenk_worker_2"}));
    release.open();
    // Workers with no task report an empty name.
    ASSERT_TRUE(eventually([&] {
        for (const auto& n : tasks.running_task_names()) {
            if (!n.empty()) return false;
        }
        return true;
    }));
}

TEST(SystemTaskManager, FullRingMakesOutsideCallersWaitAndRefusesWorkers) {
    huevane::test::log_capture log;
    fs::task_manager tasks(2);
    gate ring_full;
    gate release_b;
    std::promise<bool> from_worker;
    std::atomic<int> busy{0};
    std::atomic<int> ran{0};
    // Task a keeps one worker busy until the ring is full. Then, from inside a worker, it tries to
    // enqueue.
    tasks.enqueue("a", [&] {
        busy++;
        ring_full.wait();
        from_worker.set_value(tasks.enqueue("from worker", [&] { ran++; }));
    });
    tasks.enqueue("b", [&] {
        busy++;
        release_b.wait();
    });
    // Both workers must be blocked first, so that none of the fillers below leave the ring.
    ASSERT_TRUE(eventually([&] { return busy.load() == 2; }));
    for (std::uint32_t i = 0; i < fs::task_ring_size; ++i) {
        ASSERT_TRUE(tasks.enqueue("filler", [&] { ran++; }));
    }
    // Both workers are busy and the ring holds 512: an outside caller waits for room.
    std::atomic<bool> outside_done{false};
    // This thread is expected to block inside enqueue until a worker frees a slot.
    std::thread outside([&] {
        EXPECT_TRUE(tasks.enqueue("outside", [&] { ran++; }));
        outside_done = true;
    });
    // When a wakes, b still blocks the other worker and the ring is still full, so a's enqueue
    // must be refused instead of waiting.
    ring_full.open();
    auto result = from_worker.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get()) << "a worker must not wait for room it would have to make itself";
    EXPECT_EQ(log.count("worker queue is full, task 'from worker' refused"), 1u);
    // Freeing b lets the workers drain the ring, which makes room for the outside caller.
    release_b.open();
    outside.join();
    EXPECT_TRUE(outside_done.load());
    // Every filler plus the outside task run, and the refused task never does: 512 + 1 = 513.
    ASSERT_TRUE(eventually([&] { return ran.load() == static_cast<int>(fs::task_ring_size) + 1; }));
}

TEST(SystemTaskManager, EmptyAndThrowingTasksDoNotKillWorkers) {
    huevane::test::log_capture log;
    fs::task_manager tasks(1);
    // An empty std::function is refused at enqueue time and logged.
    EXPECT_FALSE(tasks.enqueue("empty", std::function<void()>()));
    EXPECT_EQ(log.count("empty task 'empty' refused"), 1u);
    // With a single worker, "after" running proves the worker caught the exception and went on.
    EXPECT_TRUE(tasks.enqueue("thrower", [] { throw std::runtime_error("boom"); }));
    std::atomic<bool> after{false};
    EXPECT_TRUE(tasks.enqueue("after", [&] { after = true; }));
    ASSERT_TRUE(eventually([&] { return after.load(); }));
    EXPECT_EQ(log.count("task 'thrower' failed: boom"), 1u);
}

TEST(SystemTaskManager, MainThreadRingIsBoundedAndRunByItsOwner) {
    huevane::test::log_capture log;
    fs::task_manager tasks(1);
    std::vector<std::thread::id> ran_on;
    for (std::uint32_t i = 0; i < fs::task_ring_size; ++i) {
        ASSERT_TRUE(tasks.enqueue_main_thread("hand back", [&] { ran_on.push_back(std::this_thread::get_id()); }));
    }
    // Once task_ring_size tasks are pending, one more is refused instead of waiting.
    EXPECT_FALSE(tasks.enqueue_main_thread("one too many", [] {}));
    EXPECT_EQ(log.count("queue is full, task 'one too many' refused"), 1u);
    EXPECT_EQ(tasks.pending_main_thread_tasks(), fs::task_ring_size);
    // Runs every pending task on the calling thread and returns how many ran.
    EXPECT_EQ(tasks.run_main_thread_tasks(), fs::task_ring_size);
    ASSERT_EQ(ran_on.size(), fs::task_ring_size);
    EXPECT_EQ(ran_on.front(), std::this_thread::get_id());
    EXPECT_TRUE(tasks.enqueue_main_thread("room again", [] {}));
}

TEST(SystemTaskManager, StopFinishesTheRunningTaskDropsThePendingAndRefusesLaterWork) {
    huevane::test::log_capture log;
    fs::task_manager tasks(1);
    gate release;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> pending_ran{0};
    tasks.enqueue("long", [&] {
        started = true;
        release.wait();
        finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // These five wait behind "long" on the only worker.
    for (int i = 0; i < 5; ++i) {
        tasks.enqueue("pending", [&] { pending_ran++; });
    }
    // stop waits for the running task, so it runs on its own thread. The sleep lets stop begin
    // before the gate opens, so the pending tasks must be dropped, not run.
    std::thread stopper([&] { tasks.stop(); });
    std::this_thread::sleep_for(20ms);
    release.open();
    stopper.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(pending_ran.load(), 0);
    EXPECT_TRUE(tasks.is_stopping());
    EXPECT_FALSE(tasks.has_context());
    EXPECT_FALSE(tasks.enqueue("late", [] {}));
    EXPECT_FALSE(tasks.enqueue_main_thread("late", [] {}));
    // The refusal message comes from enqueue_main_thread, which has no context after stop.
    EXPECT_EQ(log.count("task_manager::enqueue_main_thread m_context is empty"), 1u);
    tasks.stop();  // a second stop is harmless
}

TEST(SystemTaskManager, OneWorkerPerHardwareThreadByDefault) {
    fs::task_manager tasks;
    // hardware_concurrency may return 0, and the pool then falls back to one worker.
    EXPECT_EQ(tasks.thread_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(SystemScheduler, HandsDueTasksToTheWorkersAndStopsPromptly) {
    fs::task_manager tasks(2);
    fs::scheduler timer(&tasks);
    EXPECT_TRUE(timer.is_running());
    std::atomic<int> order{0};
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    std::string runner;
    std::mutex runner_mutex;
    // Scheduled with the later delay first, so the order of runs comes from the delays, not from
    // the order of the schedule calls.
    timer.schedule([&] { second = order++; }, 60ms);
    timer.schedule(
        [&] {
            first = order++;
            std::lock_guard lock(runner_mutex);
            runner = fs::thread_name();
        },
        10ms);
    // Wait for the stores, not the counter: a task bumps the counter before it stores.
    ASSERT_TRUE(eventually([&] { return first.load() >= 0 && second.load() >= 0; }));
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    {
        std::lock_guard lock(runner_mutex);
        // rfind with position 0 tests for a prefix: the task ran on a pool worker.
        EXPECT_EQ(runner.rfind("fenk_worker_", 0), 0u) << runner;
    }
    // A task due in an hour must not hold up stop; the test allows under 5 s.
    timer.schedule([] {}, std::chrono::hours(1));
    const auto t0 = std::chrono::steady_clock::now();
    timer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(timer.is_running());
}
