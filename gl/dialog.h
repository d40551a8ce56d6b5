#pragma once
// The dialog host: runs one dialog in a top-level X11 window of its own, with a GLX context
// and a GUI context, on a thread of its own, and returns when the dialog is over.
//
// Scripted runs replace the person: an input script is played one event per loop pass
// through the same translation and dispatch as X events, and what the script asks to see
// goes to a sink the caller gives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenk::gl {

class imgui_context;
struct window_message;

enum class mouse_button : int { left = 0, right = 1, middle = 2, x1 = 3, x2 = 4 };

// Letters 0–25, space 26, control 27, shift 28, alt 29, anything else 255.
enum class dialog_key : std::uint8_t {
    a = 0, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    space = 26,
    control = 27,
    shift = 28,
    alt = 29,
    other = 255,
};

// The dialog key of an X keysym (either Control, Shift or Alt key; letters in either case).
dialog_key to_dialog_key(unsigned long keysym);

class dialog;

// The one process-wide record of the running window, handed to dialog::render.
struct dialog_host_state {
    std::vector<std::uint8_t> display_profile;  // the root window's _ICC_PROFILE, this run's only
    dialog* running_dialog = nullptr;
    std::shared_ptr<imgui_context> gui;
    bool running = false;
    int last_mouse_x = 0;
    int last_mouse_y = 0;
};

class dialog {
public:
    virtual ~dialog() = default;
    virtual bool init(std::shared_ptr<imgui_context> gui, int width, int height, std::uintptr_t window) = 0;
    virtual void shutdown() = 0;
    virtual bool render(int width, int height, int flag, const dialog_host_state* state) = 0;
    virtual void mouse_move(int x, int y) = 0;
    virtual void mouse_down(int x, int y, mouse_button button) = 0;
    virtual void mouse_up(int x, int y, mouse_button button) = 0;
    virtual void mouse_wheel(int delta, int delta2) = 0;
    virtual void key_down(dialog_key key) = 0;
    virtual void key_up(dialog_key key) = 0;
    virtual std::string title() = 0;
    virtual bool should_close() = 0;
    virtual bool maximize_on_startup() = 0;
    virtual std::pair<int, int> window_size() = 0;
    virtual void save_window_size(int width, int height) = 0;
    virtual bool platform_check() = 0;
    virtual bool use_core_profile() = 0;
    virtual bool use_display_profile() = 0;
};

// What a scripted run can ask a dialog; a dialog that also derives from this answers
// anchors (`@NAME`) and queries (`expect`, `print`). Both run on the dialog thread between
// frames, with the dialog's GL context current.
class dialog_probe {
public:
    virtual ~dialog_probe() = default;
    // Client-area pixel of an anchor, or nothing when the dialog does not know the name.
    virtual std::optional<std::pair<int, int>> locate(std::string_view name) = 0;
    // A value as text, or nothing when the dialog does not know the name.
    virtual std::optional<std::string> query(std::string_view name) = 0;
};

// Where a scripted run's results go.
class script_sink {
public:
    virtual ~script_sink() = default;
    // `print NAME`: the value, or an error text when the name is unknown.
    virtual void print(const std::string& name, const std::string& value) = 0;
    // A failed `expect`, an unknown anchor or a malformed line; `line` is 1-based.
    virtual void fail(int line, const std::string& message) = 0;
    // `screenshot FILE`: the back buffer before the swap, RGBA rows from the top.
    virtual bool write_image(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) = 0;
};

// One parsed script line.
struct script_command {
    enum class verb : std::uint8_t {
        move, press, release, click, double_click, drag, wheel, key, key_down, key_up, text,
        wait, resize, screenshot, expect, print, close,
    };
    verb what = verb::wait;
    int line = 0;
    // Up to two points: absolute pixels, "+dx,+dy" from the last point, or an anchor.
    struct point {
        enum class form : std::uint8_t { none, absolute, relative, anchor };
        form how = form::none;
        int x = 0;
        int y = 0;
        std::string anchor;  // without the '@'
    };
    point from;
    point to;
    int button = 0;         // press/release/click/double-click/drag: mouse_button
    int amount = 0;         // wheel notches (signed), wait frames, resize width
    int amount2 = 0;        // resize height
    std::string key;        // key names: "a".."z", "space", "ctrl", "shift", "alt", X keysym names
    std::string name;       // expect/print name, screenshot file, text to type
    std::string value;      // expect value
    std::optional<double> tolerance;
};

// Parses a script; a malformed line gives an error naming its line number.
struct script_parse_result {
    std::vector<script_command> commands;
    std::string error;  // empty when the whole script parsed
};
script_parse_result parse_input_script(std::string_view text);

struct dialog_run_options {
    std::string title = "Huevane";
    int width = 1024;
    int height = 576;
    // Scripted run: played one event per loop pass at a fixed 1/60 s clock; the window is
    // closed when the script ends. Null for a person at the keyboard.
    const std::vector<script_command>* script = nullptr;
    script_sink* sink = nullptr;
    // Test seam: an upper bound on loop passes (0 = none).
    int max_frames = 0;
};

// Runs the dialog on a new thread and waits for it. True when the run went through; false
// (with a log line) when no display, window or context could be had, or anything failed on
// the dialog thread. The parent window is accepted and not used.
bool run_dialog(std::shared_ptr<dialog> d, std::uintptr_t parent = 0, const dialog_run_options& options = {});

// The host state of the process (the running window's, or an idle one between runs).
dialog_host_state& host_state();

// The X11 translation of one event into window messages (pure; the dialog host and the
// script player both use it). Declared here for tests; `event` is an XEvent*.
std::vector<window_message> translate_x_event(const void* event, int& last_x, int& last_y);

} // namespace fenk::gl
