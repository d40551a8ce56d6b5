// The dialog host: one dialog per run in a top-level X11 window with a GLX context and a GUI
// context, on a thread of its own with an X connection of its own (no XInitThreads: nothing
// else in the process shares the connection). Scripted runs play their events through the
// same translation and dispatch as the X server's.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/file_dialog.h"
#include "core/log.h"
#include "core/main_thread_tasks.h"
#include "gl/dialog.h"
#include "gl/imgui_context.h"
#include "gl/opengl_context.h"

namespace fenk::gl {

dialog_host_state& host_state() {
    static dialog_host_state state;
    return state;
}

namespace {

// --- X errors ----------------------------------------------------------------------------
// Xlib's default error handler ends the process. For the run's length ours is installed:
// errors of the run's connection are logged, those of other connections are let go.
//
// A fault that comes back every frame (a window destroyed under the loop fails each draw and
// swap) would otherwise write a line per occurrence to the terminal and the log: each kind
// (error, request, resource) is told the first time, and its repeats once, counted, when the
// run's handlers go. An error naming our window as no longer there tells the loop to end; it
// goes to the log file only, as do its repeats: the loop's own line about the window explains
// it to the person.

std::atomic<Display*> g_run_display{nullptr};
std::atomic<int> g_run_errors{0};
std::atomic<unsigned long> g_run_window{0};
std::atomic<bool> g_run_window_gone{false};

struct x_error_kind {
    int code = 0;
    int request = 0;
    int minor = 0;
    unsigned long resource = 0;
    unsigned long count = 0;
    std::string description;
    bool file_only = false;
};

// Only the dialog thread talks on the run's connection, but the handler is the process's.
std::mutex g_error_kinds_mutex;
std::vector<x_error_kind> g_error_kinds;
unsigned long g_untold_errors = 0;
// Enough for every kind a run has shown; more kinds than this are counted, not named.
constexpr std::size_t k_error_kinds_told = 16;

int on_x_error(Display* display, XErrorEvent* error) {
    if (display != nullptr && display == g_run_display.load()) {
        g_run_errors.fetch_add(1);
        const bool names_window = error->resourceid != 0 && error->resourceid == g_run_window.load();
        if (names_window && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
            g_run_window_gone.store(true);
        }
        // Whatever it says about a window that is gone, the loop's own line tells the person.
        const bool window_gone = names_window && g_run_window_gone.load();
        std::lock_guard lock(g_error_kinds_mutex);
        for (x_error_kind& k : g_error_kinds) {
            if (k.code == error->error_code && k.request == error->request_code && k.minor == error->minor_code &&
                k.resource == error->resourceid) {
                ++k.count;
                return 0;
            }
        }
        if (g_error_kinds.size() >= k_error_kinds_told) {
            ++g_untold_errors;
            return 0;
        }
        char text[256] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        x_error_kind k;
        k.code = error->error_code;
        k.request = error->request_code;
        k.minor = error->minor_code;
        k.resource = error->resourceid;
        k.count = 1;
        k.description = fmt::format("{} (request {}.{}, resource 0x{:x})", text, k.request, k.minor, k.resource);
        k.file_only = window_gone;
        std::optional<core::utils::file_only_lines> quiet;
        if (window_gone) {
            quiet.emplace();
        }
        core::utils::get_logger()->error("X error on the dialog window's connection: {}", k.description);
        g_error_kinds.push_back(std::move(k));
    } else {
        core::utils::get_logger()->debug("X error {} on another connection let go", static_cast<int>(error->error_code));
    }
    return 0;
}

void report_repeated_x_errors() {
    std::lock_guard lock(g_error_kinds_mutex);
    auto log = core::utils::get_logger();
    for (const x_error_kind& k : g_error_kinds) {
        if (k.count > 1) {
            std::optional<core::utils::file_only_lines> quiet;
            if (k.file_only) {
                quiet.emplace();
            }
            log->error("X error on the dialog window's connection: {} came {} times in this run", k.description,
                       k.count);
        }
    }
    if (g_untold_errors > 0) {
        log->error("X errors on the dialog window's connection: {} more of other kinds in this run", g_untold_errors);
    }
    g_error_kinds.clear();
    g_untold_errors = 0;
}

// A lost connection: Xlib's default handler would end the process. For the run's
// connection the loss goes to the log file and the run ends (the caller tells the person);
// others go to the handler that was there.
std::atomic<XIOErrorHandler> g_previous_io_handler{nullptr};

int on_x_io_error(Display* display) {
    if (display != nullptr && display == g_run_display.load()) {
        core::utils::log_to_file(spdlog::level::err, "The dialog window's X connection was lost.");
        return 0;
    }
    if (XIOErrorHandler previous = g_previous_io_handler.load(); previous != nullptr) {
        return previous(display);
    }
    return 0;
}

// Called after the handler above; Xlib's own would call exit().
void on_x_io_exit(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

class error_handler_scope {
public:
    explicit error_handler_scope(Display* display)
        : m_previous(XSetErrorHandler(on_x_error)), m_previous_io(XSetIOErrorHandler(on_x_io_error)) {
        g_previous_io_handler.store(m_previous_io);
        g_run_errors.store(0);
        g_run_window.store(0);
        g_run_window_gone.store(false);
        {
            std::lock_guard lock(g_error_kinds_mutex);
            g_error_kinds.clear();
            g_untold_errors = 0;
        }
        g_run_display.store(display);
    }
    ~error_handler_scope() {
        g_run_display.store(nullptr);
        g_run_window.store(0);
        report_repeated_x_errors();
        XSetErrorHandler(m_previous);
        XSetIOErrorHandler(m_previous_io);
        g_previous_io_handler.store(nullptr);
    }
    error_handler_scope(const error_handler_scope&) = delete;
    error_handler_scope& operator=(const error_handler_scope&) = delete;

    // The run's window: an error saying it is not there means another client destroyed it.
    void watch_window(Window w) { g_run_window.store(w); }
    // Its destroy notice came: errors about it are expected from now on.
    void window_destroyed() { g_run_window_gone.store(true); }
    bool window_gone() const { return g_run_window_gone.load(); }

private:
    XErrorHandler m_previous;
    XIOErrorHandler m_previous_io;
};

// --- the input script --------------------------------------------------------------------

unsigned long keysym_of_name(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        return XK_a + static_cast<unsigned long>(name[0] - 'a');
    }
    if (name == "space") {
        return XK_space;
    }
    if (name == "ctrl") {
        return XK_Control_L;
    }
    if (name == "shift") {
        return XK_Shift_L;
    }
    if (name == "alt") {
        return XK_Alt_L;
    }
    return XStringToKeysym(name.c_str());
}

unsigned int modifier_mask_of(unsigned long keysym) {
    switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
        return ControlMask;
    case XK_Shift_L:
    case XK_Shift_R:
        return ShiftMask;
    case XK_Alt_L:
    case XK_Alt_R:
        return Mod1Mask;
    default:
        return 0;
    }
}

unsigned int x_button_of(int button) {
    switch (static_cast<mouse_button>(button)) {
    case mouse_button::left:
        return Button1;
    case mouse_button::middle:
        return Button2;
    case mouse_button::right:
        return Button3;
    case mouse_button::x1:
        return 8;
    case mouse_button::x2:
        return 9;
    }
    return Button1;
}

// Plays a script one step per loop pass. Commands become steps when they are reached, so
// anchors are located on the dialog's latest frame and relative points start from where the
// pointer is then.
class script_player {
public:
    struct pass {
        std::optional<XEvent> event;
        std::optional<std::string> screenshot;
        std::optional<std::pair<int, int>> resize;
    };

    script_player(const std::vector<script_command>& commands, script_sink* sink, dialog* d, Display* display,
                  Window window, unsigned long wm_protocols, unsigned long wm_delete, const dialog_host_state& state)
        : m_commands(commands), m_sink(sink), m_probe(dynamic_cast<dialog_probe*>(d)), m_display(display),
          m_window(window), m_wm_protocols(wm_protocols), m_wm_delete(wm_delete),
          m_last_x(state.last_mouse_x), m_last_y(state.last_mouse_y) {
        // A file dialog the script did not answer must not wait for a person.
        m_previous_runner = core::utils::exchange_dialog_runner(
            [this](core::utils::dialog_kind kind, const core::utils::dialog_request& request) {
                if (m_previous_runner) {
                    return m_previous_runner(kind, request);
                }
                fail(m_current_line, std::string("a ") + (kind == core::utils::dialog_kind::open ? "open" : "save") +
                                         " file dialog without answer-dialog");
                return core::utils::dialog_result{};
            });
    }

    ~script_player() {
        core::utils::clear_dialog_answer();
        core::utils::set_dialog_runner(std::move(m_previous_runner));
    }

    script_player(const script_player&) = delete;
    script_player& operator=(const script_player&) = delete;

    pass next() {
        while (m_steps.empty() && m_index < m_commands.size() && m_waiting_close == nullptr) {
            expand(m_commands[m_index++]);
        }
        if (m_steps.empty()) {
            if (m_waiting_close != nullptr) {
                // The names tell the state the last pass left, as a `print` after it would.
                for (const std::string& name : m_waiting_close->names) {
                    script_command c;
                    c.what = script_command::verb::print;
                    c.line = m_waiting_close->line;
                    c.name = name;
                    query(c);
                }
            }
            return {};
        }
        pass p = std::move(m_steps.front());
        m_steps.pop_front();
        return p;
    }

    bool finished() const { return m_waiting_close == nullptr && m_index >= m_commands.size() && m_steps.empty(); }

private:
    void fail(int line, const std::string& message) {
        if (m_sink != nullptr) {
            m_sink->fail(line, message);
        } else {
            core::utils::get_logger()->error("script line {}: {}", line, message);
        }
    }

    std::optional<std::pair<int, int>> resolve(const script_command::point& p, int line) {
        using form = script_command::point::form;
        switch (p.how) {
        case form::none:
            return std::pair{m_last_x, m_last_y};
        case form::absolute:
            return std::pair{p.x, p.y};
        case form::relative:
            return std::pair{m_last_x + p.x, m_last_y + p.y};
        case form::anchor:
            if (m_probe == nullptr) {
                fail(line, "the dialog locates no anchors (@" + p.anchor + ")");
                return std::nullopt;
            }
            if (auto at = m_probe->locate(p.anchor)) {
                return at;
            }
            fail(line, "unknown anchor @" + p.anchor);
            return std::nullopt;
        }
        return std::nullopt;
    }

    XEvent base_event(int type) {
        XEvent e{};
        e.type = type;
        e.xany.display = m_display;
        e.xany.window = m_window;
        e.xany.send_event = True;
        return e;
    }

    void push_event(const XEvent& e) {
        pass p;
        p.event = e;
        m_steps.push_back(std::move(p));
    }

    void motion(int x, int y) {
        XEvent e = base_event(MotionNotify);
        e.xmotion.x = x;
        e.xmotion.y = y;
        e.xmotion.x_root = x;
        e.xmotion.y_root = y;
        e.xmotion.state = m_modifiers;
        e.xmotion.same_screen = True;
        e.xmotion.time = ++m_time;
        push_event(e);
        m_last_x = x;
        m_last_y = y;
    }

    // Moves only when the pointer is elsewhere (once the steps queued so far have played).
    void move_to(int x, int y) {
        if (x != m_last_x || y != m_last_y) {
            motion(x, y);
        }
    }

    void button(int type, unsigned int x_button) {
        XEvent e = base_event(type);
        e.xbutton.x = m_last_x;
        e.xbutton.y = m_last_y;
        e.xbutton.x_root = m_last_x;
        e.xbutton.y_root = m_last_y;
        e.xbutton.button = x_button;
        e.xbutton.state = m_modifiers;
        e.xbutton.same_screen = True;
        e.xbutton.time = ++m_time;
        push_event(e);
    }

    bool key(int type, unsigned long keysym, int line, unsigned int extra_state = 0) {
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code == 0) {
            fail(line, "no key of this keyboard gives keysym 0x" + to_hex(keysym));
            return false;
        }
        XEvent e = base_event(type);
        e.xkey.keycode = code;
        e.xkey.state = m_modifiers | extra_state;
        e.xkey.same_screen = True;
        e.xkey.time = ++m_time;
        e.xkey.root = DefaultRootWindow(m_display);
        push_event(e);
        const unsigned int mask = modifier_mask_of(keysym);
        if (type == KeyPress) {
            m_modifiers |= mask;
        } else {
            m_modifiers &= ~mask;
        }
        return true;
    }

    static std::string to_hex(unsigned long v) {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, 16);
        return std::string(buffer, r.ptr);
    }

    void query(const script_command& c) {
        if (m_probe == nullptr) {
            fail(c.line, "the dialog answers no queries (" + c.name + ")");
            return;
        }
        const std::optional<std::string> value = m_probe->query(c.name);
        if (c.what == script_command::verb::print) {
            if (m_sink != nullptr) {
                m_sink->print(c.name, value ? *value : "error: unknown name");
            } else {
                core::utils::get_logger()->info("script: {} = {}", c.name, value ? *value : "error: unknown name");
            }
            return;
        }
        if (!value) {
            fail(c.line, "expect " + c.name + ": unknown name");
            return;
        }
        bool ok = false;
        if (c.tolerance) {
            double got = 0.0;
            double wanted = 0.0;
            const auto r1 = std::from_chars(value->data(), value->data() + value->size(), got);
            const auto r2 = std::from_chars(c.value.data() + (c.value.starts_with('+') ? 1 : 0),
                                            c.value.data() + c.value.size(), wanted);
            ok = r1.ec == std::errc{} && r2.ec == std::errc{} && std::fabs(got - wanted) <= *c.tolerance;
        } else {
            ok = *value == c.value;
        }
        if (!ok) {
            fail(c.line, "expect " + c.name + ": got '" + *value + "', wanted '" + c.value + "'" +
                             (c.tolerance ? " within " + std::to_string(*c.tolerance) : std::string{}));
        }
    }

    void expand(const script_command& c) {
        using verb = script_command::verb;
        m_current_line = c.line;
        switch (c.what) {
        case verb::answer_dialog: {
            using core::utils::dialog_kind;
            if (c.key == "cancel") {
                core::utils::answer_next_dialog(std::nullopt, {core::utils::k_dialog_cancel, {}});
            } else {
                core::utils::answer_next_dialog(c.key == "open" ? dialog_kind::open : dialog_kind::save,
                                                {core::utils::k_dialog_okay, c.name});
            }
            return;
        }
        case verb::expect:
        case verb::print:
            query(c);
            return;
        case verb::move: {
            const auto at = resolve(c.from, c.line);
            if (at) {
                motion(at->first, at->second);
            }
            return;
        }
        case verb::press:
        case verb::release:
        case verb::click:
        case verb::double_click: {
            const auto at = resolve(c.from, c.line);
            if (!at) {
                return;
            }
            move_to(at->first, at->second);
            const unsigned int b = x_button_of(c.button);
            if (c.what == verb::press) {
                button(ButtonPress, b);
            } else if (c.what == verb::release) {
                button(ButtonRelease, b);
            } else {
                const int clicks = c.what == verb::double_click ? 2 : 1;
                for (int i = 0; i < clicks; ++i) {
                    button(ButtonPress, b);
                    button(ButtonRelease, b);
                }
            }
            return;
        }
        case verb::drag: {
            const auto a = resolve(c.from, c.line);
            if (!a) {
                return;
            }
            move_to(a->first, a->second);
            const auto to = resolve(c.to, c.line);
            if (!to) {
                return;
            }
            const unsigned int b = x_button_of(c.button);
            button(ButtonPress, b);
            constexpr int k_steps = 4;
            for (int i = 1; i <= k_steps; ++i) {
                motion(a->first + (to->first - a->first) * i / k_steps, a->second + (to->second - a->second) * i / k_steps);
            }
            button(ButtonRelease, b);
            return;
        }
        case verb::wheel: {
            if (c.from.how != script_command::point::form::none) {
                const auto at = resolve(c.from, c.line);
                if (!at) {
                    return;
                }
                move_to(at->first, at->second);
            }
            for (int i = 0; i < std::abs(c.amount); ++i) {
                XEvent e = base_event(ButtonPress);
                e.xbutton.x = m_last_x;
                e.xbutton.y = m_last_y;
                e.xbutton.button = c.amount > 0 ? Button4 : Button5;
                e.xbutton.state = m_modifiers;
                e.xbutton.same_screen = True;
                e.xbutton.time = ++m_time;
                push_event(e);
            }
            return;
        }
        case verb::key:
        case verb::key_down:
        case verb::key_up: {
            const unsigned long ks = keysym_of_name(c.key);
            if (c.what != verb::key_up && !key(KeyPress, ks, c.line)) {
                return;
            }
            if (c.what != verb::key_down) {
                key(KeyRelease, ks, c.line);
            }
            return;
        }
        case verb::text:
            type_text(c);
            return;
        case verb::wait:
            for (int i = 0; i < c.amount; ++i) {
                m_steps.emplace_back();
            }
            return;
        case verb::resize: {
            pass p;
            p.resize = std::pair{c.amount, c.amount2};
            m_steps.push_back(std::move(p));
            return;
        }
        case verb::screenshot: {
            pass p;
            p.screenshot = c.name;
            m_steps.push_back(std::move(p));
            return;
        }
        case verb::wait_close:
            m_waiting_close = &c;
            return;
        case verb::close: {
            XEvent e = base_event(ClientMessage);
            e.xclient.message_type = static_cast<Atom>(m_wm_protocols);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(m_wm_delete);
            e.xclient.data.l[1] = CurrentTime;
            push_event(e);
            return;
        }
        }
    }

    void type_text(const script_command& c) {
        // UTF-8 to code points; each becomes the key that types it, with Shift when the
        // character is on the key's second level.
        const std::string& s = c.name;
        for (std::size_t i = 0; i < s.size();) {
            char32_t cp = static_cast<unsigned char>(s[i]);
            int extra = 0;
            if (cp >= 0xf0) {
                cp &= 0x07;
                extra = 3;
            } else if (cp >= 0xe0) {
                cp &= 0x0f;
                extra = 2;
            } else if (cp >= 0xc0) {
                cp &= 0x1f;
                extra = 1;
            }
            ++i;
            for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
                cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
            }
            const unsigned long ks = cp < 0x100 ? static_cast<unsigned long>(cp) : 0x01000000UL | cp;
            const KeyCode code = XKeysymToKeycode(m_display, ks);
            if (code == 0) {
                fail(c.line, "no key of this keyboard types U+" + to_hex(cp));
                continue;
            }
            const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != ks &&
                                 XkbKeycodeToKeysym(m_display, code, 0, 1) == ks;
            const unsigned int state = shifted ? ShiftMask : 0;
            key(KeyPress, ks, c.line, state);
            key(KeyRelease, ks, c.line, state);
        }
    }

    const std::vector<script_command>& m_commands;
    script_sink* m_sink;
    dialog_probe* m_probe;
    Display* m_display;
    Window m_window;
    unsigned long m_wm_protocols;
    unsigned long m_wm_delete;
    std::size_t m_index = 0;
    std::deque<pass> m_steps;
    // The wait-close command being played: every pass from now on is an empty one.
    const script_command* m_waiting_close = nullptr;
    int m_last_x;
    int m_last_y;
    unsigned int m_modifiers = 0;
    Time m_time = 0;
    int m_current_line = 0;
    core::utils::dialog_runner m_previous_runner;
};

// --- the run -----------------------------------------------------------------------------

std::vector<std::uint8_t> read_display_profile(Display* display) {
    std::vector<std::uint8_t> bytes;
    const Atom icc = XInternAtom(display, "_ICC_PROFILE", True);
    if (icc == None) {
        return bytes;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), icc, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) {
            bytes.assign(data, data + count);
        }
        XFree(data);
    }
    return bytes;
}

std::vector<std::uint8_t> read_back_buffer(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // OpenGL's rows start at the bottom; the window is opaque whatever the alpha says.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
        std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
                         rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride),
                         rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * stride));
    }
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    return rgba;
}

// Set on the caller's thread when its stop_requested answers true; the loop takes it as a close.
std::atomic<bool> g_stop_requested{false};

// Everything one run makes, released once each in reverse order: the dialog's shutdown,
// the GUI context, the GL context (the thread's previous context comes back), the window,
// the connection.
class dialog_run {
public:
    dialog_run(std::shared_ptr<dialog> d, const dialog_run_options& options) : m_dialog(std::move(d)), m_options(options) {}
    ~dialog_run() { teardown(); }
    dialog_run(const dialog_run&) = delete;
    dialog_run& operator=(const dialog_run&) = delete;

    dialog_end run();
    void teardown() noexcept;
    bool connection_lost() const { return m_connection_lost.load(); }

private:
    bool open_window();
    void drain_events();
    void handle(const XEvent& e, const XEvent* next);
    void loop();
    bool window_gone() const { return m_window_destroyed || (m_errors && m_errors->window_gone()); }

    std::shared_ptr<dialog> m_dialog;
    const dialog_run_options& m_options;
    Display* m_display = nullptr;
    std::optional<error_handler_scope> m_errors;
    std::atomic<bool> m_connection_lost{false};
    Colormap m_colormap = 0;
    Window m_window = 0;
    // Destroyed by another client: nothing more is drawn into it or asked of it.
    bool m_window_destroyed = false;
    Atom m_wm_protocols = None;
    Atom m_wm_delete = None;
    std::unique_ptr<opengl_context_glx> m_context;
    bool m_pushed = false;
    std::shared_ptr<imgui_context> m_gui;
    bool m_dialog_started = false;
    int m_width = 0;
    int m_height = 0;
    std::optional<x_event_translator> m_translator;
    std::optional<script_player> m_player;
};

bool dialog_run::open_window() {
    auto log = core::utils::get_logger();
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) {
        log->error("No X display for the dialog window.");
        return false;
    }
    m_errors.emplace(m_display);
    XSetIOErrorExitHandler(m_display, on_x_io_exit, &m_connection_lost);

    const int screen = DefaultScreen(m_display);
    const Window root = RootWindow(m_display, screen);
    XVisualInfo wanted{};
    wanted.visualid = opengl_context_glx::choose_window_visual(m_display, screen);
    int count = 0;
    XVisualInfo* vi = wanted.visualid == 0 ? nullptr : XGetVisualInfo(m_display, VisualIDMask, &wanted, &count);
    if (vi == nullptr) {
        log->error("Failed to create window: no double-buffered RGBA visual.");
        return false;
    }
    m_width = std::max(1, m_options.width);
    m_height = std::max(1, m_options.height);
    m_colormap = XCreateColormap(m_display, root, vi->visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = m_colormap;
    attrs.background_pixel = BlackPixel(m_display, screen);
    attrs.border_pixel = 0;
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | StructureNotifyMask | FocusChangeMask;
    m_window = XCreateWindow(m_display, root, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 0,
                             vi->depth, InputOutput, vi->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                             &attrs);
    XFree(vi);

    XStoreName(m_display, m_window, m_options.title.c_str());
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(m_options.title.data()),
                    static_cast<int>(m_options.title.size()));
    XClassHint hint{};
    char res_name[] = "huevane";
    char res_class[] = "Huevane";
    hint.res_name = res_name;
    hint.res_class = res_class;
    XSetClassHint(m_display, m_window, &hint);
    m_wm_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_wm_delete = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(m_display, m_window, &m_wm_delete, 1);
    m_errors->watch_window(m_window);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    if (m_connection_lost.load()) {
        core::utils::log_to_file(spdlog::level::err, "Failed to create window: the X connection was lost.");
        return false;
    }
    if (g_run_errors.load() != 0) {
        log->error("Failed to create window.");
        return false;
    }
    return true;
}

void dialog_run::handle(const XEvent& e, const XEvent* next) {
    auto& state = host_state();
    for (const window_message& msg : m_translator->translate(&e, next)) {
        if (msg.kind == message_kind::resize && (msg.x != m_width || msg.y != m_height) && msg.x > 0 && msg.y > 0) {
            m_width = msg.x;
            m_height = msg.y;
            if (auto* os = dynamic_cast<imgui_os_x11*>(m_gui ? m_gui->os() : nullptr)) {
                os->set_display_size(m_width, m_height);
            }
        }
        dispatch_window_message(msg, state);
    }
}

void dialog_run::drain_events() {
    while (!m_connection_lost.load() && XPending(m_display) > 0) {
        XEvent e{};
        XNextEvent(m_display, &e);
        if (e.type == DestroyNotify && e.xdestroywindow.window == m_window) {
            m_window_destroyed = true;
            m_errors->window_destroyed();
            continue;
        }
        XEvent next{};
        const XEvent* peeked = nullptr;
        if (e.type == KeyRelease && XEventsQueued(m_display, QueuedAfterReading) > 0) {
            XPeekEvent(m_display, &next);
            peeked = &next;
        }
        handle(e, peeked);
    }
}

void dialog_run::loop() {
    auto& state = host_state();
    state.running = true;
    int frames = 0;
    while (state.running) {
        drain_events();
        if (m_connection_lost.load()) {
            // Nothing more can be drawn or asked; the caller tells the person.
            core::utils::log_to_file(spdlog::level::err, "The dialog ends: its X connection was lost.");
            state.running = false;
            break;
        }
        if (window_gone()) {
            // Another client destroyed the window (the window manager's close box asks
            // instead): the run ends as a close does, without a pass that would only draw into
            // nothing and fail.
            core::utils::get_logger()->warn("The dialog window was destroyed by another program; the dialog ends as "
                                            "if closed.");
            state.running = false;
            break;
        }
        if (g_stop_requested.load()) {
            core::utils::get_logger()->info("The dialog was asked to stop; it ends as if closed.");
            g_stop_requested.store(false);
            state.running = false;
        }
        std::optional<std::string> screenshot;
        if (m_player) {
            auto step = m_player->next();
            if (step.event) {
                handle(*step.event, nullptr);
            }
            if (step.resize) {
                XResizeWindow(m_display, m_window, static_cast<unsigned>(step.resize->first),
                              static_cast<unsigned>(step.resize->second));
                XSync(m_display, False);
            }
            screenshot = std::move(step.screenshot);
        }
        core::utils::run_main_thread_tasks();
        m_dialog->render(m_width, m_height, 0, &state);
        if (m_dialog->should_close()) {
            state.running = false;
        }
        if (screenshot) {
            const auto rgba = read_back_buffer(m_width, m_height);
            const bool written = m_options.sink != nullptr && m_options.sink->write_image(*screenshot, m_width, m_height, rgba);
            if (!written) {
                core::utils::get_logger()->error("The screenshot {} was not written.", *screenshot);
            }
        }
        glFlush();
        m_context->swap_buffers();
        ++frames;
        if (m_options.max_frames > 0 && frames >= m_options.max_frames) {
            state.running = false;
        }
        if (m_player && m_player->finished()) {
            state.running = false;
        }
    }
    core::utils::get_logger()->debug("The dialog loop ended after {} frames.", frames);
}

dialog_end dialog_run::run() {
    auto log = core::utils::get_logger();
    auto& state = host_state();
    state.display_profile.clear();
    if (!open_window()) {
        return connection_lost() ? dialog_end::display_lost : dialog_end::failed;
    }
    m_context = std::make_unique<opengl_context_glx>();
    // Before create: saves the thread's context only, so pop_current brings it back.
    m_context->push_current();
    m_pushed = true;
    if (!m_context->create_for_window(m_display, m_window)) {
        if (connection_lost()) {
            return dialog_end::display_lost;
        }
        log->error("The dialog window's OpenGL entry points could not be loaded.");
        return dialog_end::failed;
    }

    m_gui = std::make_shared<imgui_context>(std::make_unique<imgui_renderer_gl3>(false),
                                            std::make_unique<imgui_os_x11>(m_window, m_width, m_height));
    if (m_options.script != nullptr) {
        if (auto* os = dynamic_cast<imgui_os_x11*>(m_gui->os())) {
            os->set_fixed_delta_time(1.0f / 60.0f);
        }
    }
    state.running_dialog = m_dialog.get();
    state.gui = m_gui;
    m_translator.emplace(state.last_mouse_x, state.last_mouse_y);
    m_translator->set_close_atoms(m_wm_protocols, m_wm_delete);
    if (m_options.script != nullptr) {
        m_player.emplace(*m_options.script, m_options.sink, m_dialog.get(), m_display, m_window, m_wm_protocols,
                         m_wm_delete, state);
    }

    m_dialog_started = true;
    if (!m_dialog->init(m_gui, m_width, m_height, static_cast<std::uintptr_t>(m_window))) {
        log->warn("The dialog's init reported a failure.");
    }
    if (m_dialog->use_display_profile()) {
        state.display_profile = read_display_profile(m_display);
    }
    loop();
    return connection_lost() ? dialog_end::display_lost : dialog_end::closed;
}

void dialog_run::teardown() noexcept {
    auto log = core::utils::get_logger();
    auto& state = host_state();
    state.running = false;
    // The dialog and the GUI free their GL objects in the window's context, whatever the
    // dialog left current. On a lost connection every X call below returns at once (our
    // handlers keep Xlib from exiting); the teardown still runs on this thread, which holds
    // the lost display's lock, so that nothing is left for the process's exit to trip over.
    if (m_context) {
        m_context->make_current();
    }
    if (m_dialog_started) {
        m_dialog_started = false;
        try {
            m_dialog->shutdown();
        } catch (const std::exception& e) {
            log->error("The dialog's shutdown failed: {}", e.what());
        } catch (...) {
            log->error("The dialog's shutdown failed.");
        }
    }
    m_player.reset();
    m_translator.reset();
    state.running_dialog = nullptr;
    state.gui.reset();
    if (m_gui) {
        // The dialog may keep its copy; the GUI's GL objects go now, while the context is current.
        try {
            if (m_context && m_context->is_current()) {
                m_gui->shutdown();
            }
        } catch (...) {
            log->error("The GUI context's shutdown failed.");
        }
        m_gui.reset();
    }
    if (m_context) {
        if (m_pushed) {
            m_context->pop_current();
        }
        m_pushed = false;
        m_context.reset();
    }
    if (m_display != nullptr) {
        if (m_window != 0 && !window_gone()) {
            XDestroyWindow(m_display, m_window);
        }
        if (m_colormap != 0) {
            XFreeColormap(m_display, m_colormap);
        }
        if (!m_connection_lost.load()) {
            XSync(m_display, False);
        }
        XCloseDisplay(m_display);
        m_window = 0;
        m_colormap = 0;
        m_display = nullptr;
    }
    m_errors.reset();
}

std::mutex g_run_mutex;

} // namespace

dialog_end dialog_thread_main(std::shared_ptr<dialog> d, const dialog_run_options& options) {
    pthread_setname_np(pthread_self(), "huevane-dialog");
    auto log = core::utils::get_logger();
    if (!d) {
        log->error("No dialog to run.");
        return dialog_end::failed;
    }
    dialog_end end = dialog_end::failed;
    {
        dialog_run run(std::move(d), options);
        // What fails after the connection is lost fails because of it: told as that, by the caller.
        auto failed = [&](const std::string& what) {
            if (run.connection_lost()) {
                core::utils::log_to_file(spdlog::level::err, "The dialog run failed after its X connection was lost: {}",
                                         what);
                end = dialog_end::display_lost;
            } else {
                log->error("The dialog run failed: {}", what);
            }
        };
        try {
            end = run.run();
        } catch (const AESDK_OpenGL_Fault& f) {
            if (run.connection_lost()) {
                failed(fmt::format("the OpenGL context could not be made (fault {})", f.code));
            } else {
                log->error("The dialog window's OpenGL context could not be made (fault {}).", f.code);
            }
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("an exception of unknown kind");
        }
        run.teardown();
    }
    return end;
}

namespace {

// Mesa's driver is loaded by reference: the window's X connection takes it along when it
// closes, so every run (and a hidden-context filter run after it) would load it all over
// again, and what it keeps is left unaccounted for. A hidden EGL display, which is never
// closed, holds it for the process.
void keep_gl_driver_loaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            auto context = make_opengl_context();
            context->push_current();
            if (!context->create(nullptr)) {
                core::utils::get_logger()->warn("dialog host: no hidden OpenGL context to hold the driver");
            }
            context->pop_current();
        } catch (const AESDK_OpenGL_Fault&) {
            core::utils::get_logger()->warn("dialog host: no hidden OpenGL context to hold the driver");
        }
    });
}

// Often enough that a stop is seen well within a second, seldom enough that a caller whose
// answer is logged is not flooded.
constexpr std::chrono::milliseconds k_stop_poll{250};

} // namespace

dialog_end run_dialog_to_end(std::shared_ptr<dialog> d, std::uintptr_t /*parent*/, const dialog_run_options& options) {
    // The host state is the process's one: runs from several threads take turns.
    std::lock_guard lock(g_run_mutex);
    keep_gl_driver_loaded();
    g_stop_requested.store(false);
    dialog_end end = dialog_end::failed;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread thread([&, dialog = std::move(d)]() mutable {
        end = dialog_thread_main(std::move(dialog), options);
        std::lock_guard done_lock(done_mutex);
        done = true;
        done_changed.notify_all();
    });
    if (options.stop_requested) {
        // Asked here, on the caller's thread, where the caller's own callbacks belong.
        bool asking = true;
        std::unique_lock done_lock(done_mutex);
        while (asking && !done_changed.wait_for(done_lock, k_stop_poll, [&] { return done; })) {
            done_lock.unlock();
            try {
                if (options.stop_requested()) {
                    g_stop_requested.store(true);
                    asking = false;
                }
            } catch (...) {
                core::utils::get_logger()->error("Asking whether the dialog should stop failed; it is not asked again.");
                asking = false;
            }
            done_lock.lock();
        }
    }
    thread.join();
    g_stop_requested.store(false);
    return end;
}

bool run_dialog(std::shared_ptr<dialog> d, std::uintptr_t parent, const dialog_run_options& options) {
    return run_dialog_to_end(std::move(d), parent, options) == dialog_end::closed;
}

} // namespace fenk::gl
