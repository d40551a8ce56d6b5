#pragma once
// Worker threads with a bounded task ring, a ring of tasks for the main thread, and a
// timer thread that hands due tasks to the workers.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace fenk::system {

inline constexpr std::uint32_t task_ring_size = 512;

struct task_entry {
    std::function<void()> fn;
    std::string name;
};

// A ring of 512 entries; counters index with their low 9 bits. It never overwrites an
// entry that has not been taken: a full ring refuses the push.
struct task_ring {
    std::vector<task_entry> entries = std::vector<task_entry>(task_ring_size);
    std::uint32_t write = 0;
    std::uint32_t read = 0;
    std::shared_mutex lock;

    bool empty() const { return write == read; }
    bool full() const { return write - read >= task_ring_size; }
};

struct task_context {
    bool stop = false;
    std::mutex worker_mutex;
    std::condition_variable worker_cv;     // work arrived or stop
    std::condition_variable space_cv;      // an entry of the worker ring was taken
    std::mutex main_mutex;
    std::vector<std::thread> workers;
    std::mutex names_mutex;
    std::vector<std::string> running;      // per worker: the task it runs, "" when idle
    std::atomic<int> next_worker_index{0};
    task_ring worker_ring;                 // ring 1
    task_ring main_ring;                   // ring 2
};

class task_manager {
public:
    // Starts thread_count workers (INT_MAX: one per hardware thread). Throws
    // std::system_error (resource unavailable, try again) when a thread cannot start.
    explicit task_manager(int thread_count = INT_MAX);
    // Stops and joins the workers.
    ~task_manager();
    task_manager(const task_manager&) = delete;
    task_manager& operator=(const task_manager&) = delete;

    // Queues a task for a worker. When the ring is full a caller from outside the pool
    // waits for room; a worker (which could wait for itself) is refused. False when
    // refused, stopping, without context or given an empty function.
    bool enqueue(std::string name, std::function<void()> fn);
    // Queues a task for the main thread; refused (false, logged) when the ring is full.
    bool enqueue_main_thread(std::string name, std::function<void()> fn);
    // Runs the main-thread tasks queued so far on the calling thread; returns how many.
    std::size_t run_main_thread_tasks();

    // Sets the stop flag, wakes everyone, joins the workers and drops the context. Tasks
    // still queued are not run; a running task is finished first. Idempotent.
    void stop();

    bool is_stopping() const { return m_stopping.load(); }
    bool has_context() const;
    std::size_t thread_count() const;
    // Names of the tasks the workers are running ("" for an idle worker).
    std::vector<std::string> running_task_names() const;
    std::size_t pending_main_thread_tasks() const;

private:
    void worker();
    bool on_worker_thread() const;

    mutable std::shared_mutex m_lifecycle;  // exclusive only while the context is dropped
    std::mutex m_stop_mutex;
    std::unique_ptr<task_context> m_context;
    std::atomic<bool> m_stopping{false};
};

class scheduler {
public:
    using clock = std::chrono::steady_clock;
    // Due times are kept in 100-nanosecond ticks of the steady clock.
    static std::int64_t now_ticks();

    explicit scheduler(task_manager* tasks);
    ~scheduler();
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    // Hands fn to the task manager once `delay` has passed.
    void schedule(std::function<void()> fn, std::chrono::milliseconds delay);
    void stop();
    bool is_running() const { return m_running.load(); }
    std::size_t pending() const;

private:
    struct entry {
        std::function<void()> fn;
        std::int64_t due = 0;
    };
    struct later {
        bool operator()(const entry& a, const entry& b) const { return a.due > b.due; }
    };
    void run();
    void notify();

    task_manager* m_tasks;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_heap_mutex;
    std::vector<entry> m_heap;  // a min-heap by due time (std::push_heap with `later`)
    std::mutex m_wait_mutex;
    std::condition_variable m_cv;
    bool m_notified = false;
    std::thread m_thread;
};

// Names a thread for debuggers and tools (Linux allows 15 characters; longer names are
// cut). The first form names the calling thread.
void set_thread_name(const char* name);
void set_thread_name(std::thread::native_handle_type thread, const char* name);
// The calling thread's name.
std::string thread_name();

} // namespace fenk::system
