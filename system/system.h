#pragma once
// Start-up of the render runtime and its small process-wide services.
#include <cstdint>

namespace fenk::system {

class resource_system;
class texture_cache;
class render_system;
class task_manager;
class scheduler;

struct init_desc {
    const char* log_path = nullptr;  // set up the process logger here when none exists
    int log_level = 0;
    int main_thread_id = 0;          // Linux thread id (gettid) of the initialising thread
    bool raise_priority = false;
};

// Starts the runtime once per process: logging (when asked and missing), the clock, the
// task manager and scheduler, the resource system, the texture cache and the render
// system with its built-in programs. Runs on the calling thread with its GL context
// current; the built-in GL objects belong to that context. Later calls do nothing.
void init(const init_desc& desc);

// The objects built by init; null before it.
resource_system* get_resource_system();
texture_cache* get_texture_cache();
render_system* get_render_system();
task_manager* get_task_manager();
scheduler* get_scheduler();

// Whole milliseconds since the clock base (taken at the first init, or at the first call).
std::uint64_t elapsed_ms();

// The calling thread is the one init recorded as the main thread.
bool is_main_thread();
// Linux thread id of the calling thread.
int current_thread_id();

// Text for the calling thread's last error (errno): "No Error" for 0. The buffer is the
// thread's own and is overwritten by its next call.
char* last_error_text();

// Stores the milliseconds between its construction and its end into *target.
class profile_scope {
public:
    explicit profile_scope(int* target) : m_target(target), m_start(elapsed_ns()) {}
    ~profile_scope() {
        if (m_target != nullptr) {
            *m_target = static_cast<int>((elapsed_ns() - m_start) / 1'000'000);
        }
    }
    profile_scope(const profile_scope&) = delete;
    profile_scope& operator=(const profile_scope&) = delete;

private:
    static std::uint64_t elapsed_ns();
    int* m_target;
    std::uint64_t m_start;
};

} // namespace fenk::system
