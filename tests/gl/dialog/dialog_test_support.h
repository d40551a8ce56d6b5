#pragma once
// Shared pieces of the dialog host's window tests: a dialog that records what the host calls,
// a second X connection that plays the window manager or the person, and waiting with a bound.
#include <gtest/gtest.h>

#include <GL/glew.h>
// After glew.h: glx.h pulls in gl.h, which glew.h replaces.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <GL/glx.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gl/dialog.h"

namespace huevane::test {

// Mesa unloads its GLX driver when the last connection using it closes; what the driver
// keeps for the process's life is then reported by LeakSanitizer without a module name, past
// the suppressions. Keeping the driver loaded lets the suppressions name it.
inline void keep_gl_driver_loaded() {
    static void* driver = dlopen("swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (driver == nullptr) {
        driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
    (void)driver;
}

// Window tests need an X display; scripts/test.sh starts Xvfb and exports DISPLAY.
#define HUEVANE_NEED_DISPLAY()                                                        \
    do {                                                                              \
        if (std::getenv("DISPLAY") == nullptr) {                                      \
            GTEST_SKIP() << "no X display (DISPLAY is unset; scripts/test.sh sets one)"; \
        }                                                                             \
        ::setenv("LP_NUM_THREADS", "2", 0);                                           \
        huevane::test::keep_gl_driver_loaded();                                       \
    } while (0)

inline bool wait_until(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class recording_dialog : public fenk::gl::dialog, public fenk::gl::dialog_probe {
public:
    std::atomic<int> inits{0};
    std::atomic<int> shutdowns{0};
    std::atomic<int> renders{0};
    std::atomic<int> renders_after_close{0};
    std::atomic<int> profile_queries{0};
    std::atomic<int> calls_after_shutdown{0};
    std::atomic<std::uintptr_t> window{0};
    std::atomic<bool> glx_current_in_render{true};
    std::atomic<bool> glx_current_in_shutdown{false};
    // What should_close answers after each render (its count given).
    std::function<bool(int renders)> close_after = [](int) { return false; };
    std::function<void(int renders)> on_render;
    bool throw_in_render = false;

    std::vector<std::pair<int, int>> sizes() const {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::uint8_t> profile() const {
        std::lock_guard lock(m_mutex);
        return m_profile;
    }

    bool init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, std::uintptr_t w) override {
        ++inits;
        m_gui = std::move(gui);
        window = w;
        record("init " + std::to_string(width) + "x" + std::to_string(height));
        return true;
    }
    void shutdown() override {
        ++shutdowns;
        glx_current_in_shutdown = glXGetCurrentContext() != nullptr &&
                                  glXGetCurrentDrawable() == static_cast<GLXDrawable>(window.load());
        m_gui.reset();
    }
    bool render(int width, int height, int, const fenk::gl::dialog_host_state* state) override {
        const int n = ++renders;
        if (!state->running) {
            ++renders_after_close;
        }
        // The window's GLX context is current, drawing into the window.
        if (glXGetCurrentContext() == nullptr || glXGetCurrentDrawable() != static_cast<GLXDrawable>(window.load())) {
            glx_current_in_render = false;
        }
        {
            std::lock_guard lock(m_mutex);
            m_sizes.emplace_back(width, height);
            m_profile = state->display_profile;
        }
        if (on_render) {
            on_render(n);
        }
        if (throw_in_render) {
            throw std::runtime_error("the dialog failed to render");
        }
        return true;
    }
    void mouse_move(int x, int y) override { record("move " + pt(x, y)); }
    void mouse_down(int x, int y, fenk::gl::mouse_button b) override {
        record("down " + pt(x, y) + " " + std::to_string(static_cast<int>(b)));
    }
    void mouse_up(int x, int y, fenk::gl::mouse_button b) override {
        record("up " + pt(x, y) + " " + std::to_string(static_cast<int>(b)));
    }
    void mouse_wheel(int a, int b) override { record("wheel " + std::to_string(a) + " " + std::to_string(b)); }
    void key_down(fenk::gl::dialog_key k) override { record("key_down " + std::to_string(static_cast<int>(k))); }
    void key_up(fenk::gl::dialog_key k) override { record("key_up " + std::to_string(static_cast<int>(k))); }
    std::string title() override { return "recording"; }
    bool should_close() override { return close_after(renders.load()); }
    bool maximize_on_startup() override { return false; }
    std::pair<int, int> window_size() override { return {1024, 576}; }
    void save_window_size(int, int) override {}
    bool platform_check() override { return true; }
    bool use_core_profile() override { return false; }
    bool use_display_profile() override {
        ++profile_queries;
        return true;
    }

    std::optional<std::pair<int, int>> locate(std::string_view name) override {
        if (name == "spot") {
            return std::pair{200, 100};
        }
        return std::nullopt;
    }
    std::optional<std::string> query(std::string_view name) override {
        if (name == "renders") {
            return std::to_string(renders.load());
        }
        if (name == "half") {
            return "0.5";
        }
        return std::nullopt;
    }

private:
    void record(std::string s) {
        if (shutdowns.load() > 0) {
            ++calls_after_shutdown;
        }
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(s));
    }
    static std::string pt(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

    mutable std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_sizes;
    std::vector<std::string> m_calls;
    std::vector<std::uint8_t> m_profile;
    std::shared_ptr<fenk::gl::imgui_context> m_gui;
};

// A second connection to the server: what a window manager or another program would send.
class other_client {
public:
    other_client() : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) {
            throw std::runtime_error("no second X connection");
        }
    }
    ~other_client() { XCloseDisplay(m_display); }
    other_client(const other_client&) = delete;
    other_client& operator=(const other_client&) = delete;

    Display* display() const { return m_display; }

    void send_close(std::uintptr_t window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = static_cast<Window>(window);
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, static_cast<Window>(window), False, NoEventMask, &e);
        XFlush(m_display);
    }

    void set_root_profile(const std::vector<std::uint8_t>& bytes) {
        const Atom icc = XInternAtom(m_display, "_ICC_PROFILE", False);
        XChangeProperty(m_display, DefaultRootWindow(m_display), icc, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        XSync(m_display, False);
    }
    void delete_root_profile() {
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_ICC_PROFILE", False));
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// DISPLAY pointed at another server for a scope, and back on every way out, so that later
// tests of the process find their own server.
class display_override {
public:
    explicit display_override(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) {
            m_saved = old;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~display_override() {
        if (m_saved) {
            ::setenv("DISPLAY", m_saved->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    display_override(const display_override&) = delete;
    display_override& operator=(const display_override&) = delete;

private:
    std::optional<std::string> m_saved;
};

// An X server of the test's own: the pointer and the stacking order are nobody else's while
// XTest moves and clicks.
class private_xvfb {
public:
    private_xvfb() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: otherwise the server resets each time its last client leaves, and a
        // connection opened during the reset is refused (XOpenDisplay returns null).
        const char* argv[] = {"Xvfb",      "-displayfd", "3",        "-screen", "0", "1280x800x24",
                              "-nolisten", "tcp",        "-noreset", nullptr};
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), ::environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) {
            m_display = ":" + number;
        }
    }
    ~private_xvfb() { stop(); }
    private_xvfb(const private_xvfb&) = delete;
    private_xvfb& operator=(const private_xvfb&) = delete;
    // Ends the server (its clients lose their connections).
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

} // namespace huevane::test
