/*
 * One function-local static queue: posting appends under its mutex, and draining swaps the whole
 * deque out and runs it without the lock.
 */
#include "core/main_thread_tasks.h"

#include <utility>

namespace fenk::core::utils {

task_queue& main_thread_tasks() {
    static task_queue queue;
    return queue;
}

void post_main_thread_task(std::function<void()> task) {
    auto& q = main_thread_tasks();
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
}

void run_main_thread_tasks() {
    auto& q = main_thread_tasks();
    for (;;) {
        std::deque<std::function<void()>> local;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty()) {
                return;
            }
            // Tasks posted while this round runs land in the emptied queue and are taken by the
            // next pass of the loop.
            local.swap(q.tasks);
        }
        while (!local.empty()) {
            auto task = std::move(local.front());
            local.pop_front();
            task();
        }
    }
}

} // namespace fenk::core::utils
