#pragma once
// The process-wide queue of tasks that the dialog host runs on the editor thread once per
// loop pass. Any thread may post; the tasks run on the thread that drains the queue.
#include <deque>
#include <functional>
#include <mutex>

namespace fenk::core::utils {

struct task_queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

// The one queue of the process, empty at start-up.
task_queue& main_thread_tasks();

// Appends a task under the queue's mutex.
void post_main_thread_task(std::function<void()> task);

// Runs every queued task, including tasks queued by the tasks themselves, without the mutex
// held. A task that throws lets the exception out; the tasks of that round not yet run are
// dropped. An empty task raises std::bad_function_call.
void run_main_thread_tasks();

} // namespace fenk::core::utils
