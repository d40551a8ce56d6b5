#include "system/system.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/task_manager.h"
#include "system/texture_cache.h"

namespace fenk::system {

namespace {

using steady = std::chrono::steady_clock;

steady::time_point clock_base() {
    static const steady::time_point base = steady::now();
    return base;
}

std::mutex g_init_mutex;
std::atomic<int> g_main_thread_id{0};
std::atomic<resource_system*> g_resources{nullptr};
std::atomic<texture_cache*> g_texture_cache{nullptr};
std::atomic<render_system*> g_render_system{nullptr};
std::atomic<task_manager*> g_task_manager{nullptr};
std::atomic<scheduler*> g_scheduler{nullptr};

// The runtime's objects live for the process, but its threads must not outlive the code
// they run (the plug-in is a shared object that may be unloaded) nor the logger a running
// task may still use. Registered by init, after the logger exists, so it runs first at
// exit (or at unload). Nothing is logged here.
void stop_threads() {
    if (scheduler* s = g_scheduler.load()) {
        s->stop();
    }
    if (task_manager* t = g_task_manager.load()) {
        t->stop();
    }
}

void raise_priority() {
    auto log = core::utils::get_logger();
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) {
        log->error("system::init: Can't set high base-priority: {}", last_error_text());
    }
    errno = 0;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), -11) != 0) {
        log->error("system::init: Can't set time 'above normal' priority: {}", last_error_text());
    }
}

} // namespace

int current_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

bool is_main_thread() { return g_main_thread_id.load() != 0 && current_thread_id() == g_main_thread_id.load(); }

std::uint64_t elapsed_ms() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - clock_base()).count();
    return static_cast<std::uint64_t>(static_cast<double>(ns) / 1e6);
}

std::uint64_t profile_scope::elapsed_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - clock_base()).count());
}

char* last_error_text() {
    thread_local char buffer[256];
    const int error = errno;
    if (error == 0) {
        std::strncpy(buffer, "No Error", sizeof buffer);
        return buffer;
    }
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    if (text != buffer) {
        std::strncpy(buffer, text, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
    }
    std::size_t n = std::strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ')) {
        buffer[--n] = '\0';
    }
    return buffer;
}

resource_system* get_resource_system() { return g_resources.load(); }
texture_cache* get_texture_cache() { return g_texture_cache.load(); }
render_system* get_render_system() { return g_render_system.load(); }
task_manager* get_task_manager() { return g_task_manager.load(); }
scheduler* get_scheduler() { return g_scheduler.load(); }

void init(const init_desc& desc) {
    std::lock_guard lock(g_init_mutex);
    if (desc.log_path != nullptr && !core::utils::has_logger()) {
        core::utils::init_logging(desc.log_path, desc.log_level);
    }
    if (g_render_system.load() != nullptr) {
        core::utils::get_logger()->debug("system::init: already initialised");
        return;
    }
    g_main_thread_id.store(desc.main_thread_id);
    if (desc.raise_priority) {
        raise_priority();
    }
    clock_base();

    // Built once and never destroyed (see stop_threads for the threads). Published only
    // when complete, so a caller that checks for the objects never sees half a runtime.
    auto* tasks = new task_manager(INT_MAX);
    g_task_manager.store(tasks);
    g_scheduler.store(new scheduler(tasks));
    std::atexit(stop_threads);
    auto* resources = new resource_system();
    auto* cache = new texture_cache(*resources);
    resources->set_texture_cache(cache);
    auto* rs = new render_system(*resources);
    rs->init();
    g_texture_cache.store(cache);
    g_resources.store(resources);
    g_render_system.store(rs);
}

} // namespace fenk::system
