/*
 * Runs tasks on a pool of worker threads fed from a bounded ring, holds main-thread tasks in a
 * second ring that run_main_thread_tasks drains, and passes delayed work from a scheduler thread
 * to the workers. The rings, their mutexes and condition variables, the threads and the table of
 * running task names all live in the task_context behind m_context. Each call takes m_lifecycle
 * shared to reach that context, and stop takes it exclusively only after joining the workers, when
 * it drops the context. The scheduler keeps a heap of due times in 100-ns ticks and gives each due
 * entry to enqueue with an empty name.
 */
#include "system/task_manager.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"

namespace fenk::system {

namespace {

// The mask works only if task_ring_size is a power of two. The read and write counters only grow
// and are masked at each access, so write - read is the number of queued entries.
constexpr std::uint32_t ring_mask = task_ring_size - 1;  // 0x1FF
// Linux thread names hold at most 15 characters plus the terminator; longer names are cut to fit
// rather than refused.
constexpr std::size_t max_thread_name = 15;

// Set by each worker to its own manager, so enqueue can tell when a worker of this manager calls
// it.
thread_local const task_manager* t_worker_of = nullptr;

// Catches everything a task throws, so one failing task is logged and its worker thread keeps
// running.
void run_task(task_entry& e) {
    try {
        e.fn();
    } catch (const std::exception& ex) {
        core::utils::get_logger()->error("task_manager: task '{}' failed: {}", e.name, ex.what());
    } catch (...) {
        core::utils::get_logger()->error("task_manager: task '{}' failed", e.name);
    }
}

} // namespace

// --- thread names ----------------------------------------------------------------------------

void set_thread_name(std::thread::native_handle_type thread, const char* name) {
    if (name == nullptr) {
        return;
    }
    // The buffer is zeroed and strncpy writes at most 15 bytes, so the last byte always stays the
    // terminator.
    char buffer[max_thread_name + 1] = {};
    std::strncpy(buffer, name, max_thread_name);
    pthread_setname_np(thread, buffer);
}

void set_thread_name(const char* name) { set_thread_name(pthread_self(), name); }

std::string thread_name() {
    char buffer[64] = {};
    // An empty string means the name could not be read.
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        return {};
    }
    return buffer;
}

// --- task manager ----------------------------------------------------------------------------

task_manager::task_manager(int thread_count) : m_context(std::make_unique<task_context>()) {
    // INT_MAX asks for one worker per hardware thread, at least 1, because hardware_concurrency
    // may report 0. A negative count is clamped to 0.
    if (thread_count == INT_MAX) {
        thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    thread_count = std::max(thread_count, 0);
    auto& c = *m_context;
    // One slot per worker, indexed by the number each worker takes from next_worker_index.
    c.running.assign(static_cast<std::size_t>(thread_count), std::string());
    c.workers.reserve(static_cast<std::size_t>(thread_count));
    try {
        for (int i = 0; i < thread_count; ++i) {
            c.workers.emplace_back([this] { worker(); });
        }
    } catch (const std::system_error&) {
        // Joins the workers already started and drops the context before reporting the failure as
        // resource_unavailable_try_again.
        stop();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

task_manager::~task_manager() { stop(); }

bool task_manager::on_worker_thread() const { return t_worker_of == this; }

bool task_manager::has_context() const {
    std::shared_lock life(m_lifecycle);
    return m_context != nullptr;
}

std::size_t task_manager::thread_count() const {
    std::shared_lock life(m_lifecycle);
    return m_context ? m_context->workers.size() : 0;
}

std::vector<std::string> task_manager::running_task_names() const {
    std::shared_lock life(m_lifecycle);
    if (!m_context) {
        return {};
    }
    std::lock_guard lock(m_context->names_mutex);
    return m_context->running;
}

std::size_t task_manager::pending_main_thread_tasks() const {
    std::shared_lock life(m_lifecycle);
    if (!m_context) {
        return 0;
    }
    std::lock_guard lock(m_context->main_mutex);
    // Unsigned difference of the two counters, for example write 700 and read 650 gives 50
    // pending.
    return m_context->main_ring.write - m_context->main_ring.read;
}

bool task_manager::enqueue(std::string name, std::function<void()> fn) {
    if (!fn) {
        core::utils::get_logger()->error("task_manager::enqueue: empty task '{}' refused", name);
        return false;
    }
    std::shared_lock life(m_lifecycle);
    if (!m_context || m_stopping.load()) {
        return false;
    }
    task_context& c = *m_context;
    std::unique_lock lock(c.worker_mutex);
    // A worker must not wait for space here, because only workers free slots; if every worker
    // waited, nothing would ever drain the queue. Other threads wait, and stop wakes them through
    // space_cv.
    while (c.worker_ring.full() && !c.stop) {
        if (on_worker_thread()) {
            lock.unlock();
            core::utils::get_logger()->error("task_manager::enqueue: worker queue is full, task '{}' refused", name);
            return false;
        }
        c.space_cv.wait(lock);
    }
    if (c.stop) {
        return false;
    }
    {
        std::unique_lock ring_lock(c.worker_ring.lock);
        c.worker_ring.entries[c.worker_ring.write & ring_mask] = {std::move(fn), std::move(name)};
        ++c.worker_ring.write;
    }
    // Notifying after unlocking means the woken worker does not at once block on worker_mutex.
    lock.unlock();
    c.worker_cv.notify_one();
    return true;
}

bool task_manager::enqueue_main_thread(std::string name, std::function<void()> fn) {
    std::shared_lock life(m_lifecycle);
    if (!m_context) {
        core::utils::get_logger()->error("task_manager::enqueue_main_thread m_context is empty");
        return false;
    }
    if (m_stopping.load()) {
        return false;
    }
    task_context& c = *m_context;
    std::lock_guard lock(c.main_mutex);
    std::unique_lock ring_lock(c.main_ring.lock);
    // Unlike enqueue this never waits: a full main-thread queue refuses the task.
    if (c.main_ring.full()) {
        ring_lock.unlock();
        core::utils::get_logger()->error("task_manager::enqueue_main_thread: queue is full, task '{}' refused", name);
        return false;
    }
    c.main_ring.entries[c.main_ring.write & ring_mask] = {std::move(fn), std::move(name)};
    ++c.main_ring.write;
    return true;
}

std::size_t task_manager::run_main_thread_tasks() {
    std::vector<task_entry> tasks;
    {
        std::shared_lock life(m_lifecycle);
        if (!m_context) {
            return 0;
        }
        task_context& c = *m_context;
        std::lock_guard lock(c.main_mutex);
        std::unique_lock ring_lock(c.main_ring.lock);
        // Entries are moved out under the locks and run only after the locks are released, so a
        // task may enqueue further main-thread tasks; those wait for the next call. Each slot is
        // reset so captured state is freed now.
        while (!c.main_ring.empty()) {
            tasks.push_back(std::move(c.main_ring.entries[c.main_ring.read & ring_mask]));
            c.main_ring.entries[c.main_ring.read & ring_mask] = {};
            ++c.main_ring.read;
        }
    }
    for (auto& t : tasks) {
        if (t.fn) {
            run_task(t);
        }
    }
    return tasks.size();
}

void task_manager::worker() {
    task_context* c = nullptr;
    {
        std::shared_lock life(m_lifecycle);
        // The pointer stays valid while this worker runs: stop resets the context only after
        // joining every worker other than one that calls stop itself.
        c = m_context.get();
    }
    const int index = c->next_worker_index.fetch_add(1);
    const std::string name = fmt::format("fenk_worker_{}", index);
    set_thread_name(name.c_str());
    t_worker_of = this;
    for (;;) {
        std::unique_lock lock(c->worker_mutex);
        c->worker_cv.wait(lock, [c] { return c->stop || !c->worker_ring.empty(); });
        // Stop wins over queued work: tasks still in the ring when stop is set are not run.
        if (c->stop) {
            return;
        }
        task_entry e;
        {
            std::unique_lock ring_lock(c->worker_ring.lock);
            auto& slot = c->worker_ring.entries[c->worker_ring.read & ring_mask];
            e = std::move(slot);
            slot = {};
            ++c->worker_ring.read;
        }
        lock.unlock();
        // One slot was freed, so one producer blocked in enqueue can go on.
        c->space_cv.notify_one();
        {
            std::lock_guard names(c->names_mutex);
            // Scheduler entries have empty names and show up here as "<no-name>".
            c->running[static_cast<std::size_t>(index)] = e.name.empty() ? "<no-name>" : e.name;
        }
        run_task(e);
        {
            std::lock_guard names(c->names_mutex);
            c->running[static_cast<std::size_t>(index)].clear();
        }
    }
}

void task_manager::stop() {
    // Serialises concurrent stops. m_stopping makes enqueue and enqueue_main_thread refuse new
    // work at once.
    std::lock_guard stop_lock(m_stop_mutex);
    m_stopping.store(true);
    task_context* c = nullptr;
    {
        std::shared_lock life(m_lifecycle);
        c = m_context.get();
    }
    if (c == nullptr) {
        return;
    }
    {
        std::lock_guard lock(c->worker_mutex);
        // Set under worker_mutex so a worker between its predicate check and its wait cannot miss
        // the wake-up.
        c->stop = true;
    }
    c->worker_cv.notify_all();
    c->space_cv.notify_all();
    bool from_worker = false;
    for (auto& t : c->workers) {
        if (!t.joinable()) {
            continue;
        }
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // stopping from inside a task: this thread ends when the task returns
            from_worker = true;
        } else {
            t.join();
        }
    }
    if (from_worker) {
        return;  // the calling worker still uses the context; it is kept
    }
    // On a later call the threads are no longer joinable, so this only drops the context, or
    // returns early when it is already gone.
    std::unique_lock life(m_lifecycle);
    m_context.reset();
}

// --- scheduler -------------------------------------------------------------------------------

std::int64_t scheduler::now_ticks() {
    // 100-ns ticks: nanoseconds divided by 100.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count() / 100;
}

scheduler::scheduler(task_manager* tasks) : m_tasks(tasks) {
    m_thread = std::thread([this] { run(); });
}

scheduler::~scheduler() { stop(); }

void scheduler::notify() {
    {
        std::lock_guard lock(m_wait_mutex);
        m_notified = true;
    }
    m_cv.notify_one();
}

void scheduler::schedule(std::function<void()> fn, std::chrono::milliseconds delay) {
    if (!fn) {
        return;
    }
    {
        std::lock_guard lock(m_heap_mutex);
        // Milliseconds become ticks at 10,000 each, so a delay of 250 ms is due 2,500,000 ticks
        // from now.
        m_heap.push_back({std::move(fn), now_ticks() + delay.count() * 10'000});
        std::push_heap(m_heap.begin(), m_heap.end(), later{});
    }
    notify();
}

std::size_t scheduler::pending() const {
    std::lock_guard lock(m_heap_mutex);
    return m_heap.size();
}

void scheduler::stop() {
    // m_stop makes run() return after its wait, and the notification cuts that wait short. A stop
    // called on the scheduler thread itself detaches instead of joining.
    m_running.store(false);
    m_stop.store(true);
    notify();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void scheduler::run() {
    set_thread_name("fenk_scheduler");
    for (;;) {
        // 1: hand every due entry to the workers.
        for (;;) {
            entry due;
            {
                std::lock_guard lock(m_heap_mutex);
                // run() reads front() as the next due entry under the later{} ordering, so once
                // that entry is not due, nothing else is due either.
                if (m_heap.empty() || m_heap.front().due > now_ticks()) {
                    break;
                }
                // Once the scheduler or the task manager is stopping, run() returns with the
                // remaining entries still in the heap, and they never run.
                if (!m_running.load() || m_stop.load() || m_tasks == nullptr || m_tasks->is_stopping() ||
                    !m_tasks->has_context()) {
                    return;
                }
                std::pop_heap(m_heap.begin(), m_heap.end(), later{});
                due = std::move(m_heap.back());
                m_heap.pop_back();
            }
            // Called outside m_heap_mutex because enqueue may wait for space on a full worker
            // ring. Its result is ignored, so an entry that enqueue refuses is dropped.
            m_tasks->enqueue(std::string(), std::move(due.fn));
        }
        // 2: sleep until the next due time (100 ms when nothing is waiting) or a notification.
        std::int64_t wait_ticks = 1'000'000;
        {
            std::lock_guard lock(m_heap_mutex);
            if (!m_heap.empty()) {
                wait_ticks = std::max<std::int64_t>(0, m_heap.front().due - now_ticks());
            }
        }
        std::unique_lock lock(m_wait_mutex);
        // 1,000,000 ticks × 100 ns is 100 ms. The predicate ends the wait early when schedule or
        // stop notifies, and clearing m_notified below re-arms it.
        m_cv.wait_for(lock, std::chrono::nanoseconds(wait_ticks * 100), [this] { return m_notified; });
        if (m_stop.load() || (m_notified && !m_running.load())) {
            return;
        }
        m_notified = false;
    }
}

} // namespace fenk::system
