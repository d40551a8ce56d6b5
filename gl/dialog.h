#pragma once
// The dialog host: runs one dialog in a top-level X11 window of its own, with a GLX context
// and a GUI context, on a thread of its own, and returns when the dialog is over.
//
// Scripted runs replace the person: an input script is played one event per loop pass
// through the same translation and dispatch as X events, and what the script asks to see
// goes to a sink the caller gives.
#include <cstdint>
#include <functional>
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
        wait, resize, screenshot, expect, print, close, answer_dialog, wait_close,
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
    std::string key;        // key names: "a".."z", "space", "ctrl", "shift", "alt", X keysym names;
                            // answer-dialog: "open", "save" or "cancel"
    std::string name;       // expect/print name, screenshot file, text to type, answered path
    std::string value;      // expect value
    std::vector<std::string> names;  // wait-close: printed after every pass
    std::optional<double> tolerance;
};

// Parses a script; a malformed line gives an error naming its line number.
//
// The script grammar: one command per line; blank lines and lines whose first non-blank
// character is '#' are skipped; words are separated by blanks. Every command takes one loop
// pass (one frame) unless said otherwise; `expect` and `print` take none (they run between
// frames, before the next pass's event). A word with blanks in it is put in double quotes
// ("@checkbox:Show grid").
//
//   POINT   X,Y        client pixels from the top-left ("120,40")
//           +DX,-DY    from the last point; both parts carry a sign ("+10,+0", "-5,+20")
//           @NAME      an anchor the dialog locates (dialog_probe::locate), e.g. @button:Apply
//   BUTTON  left | right | middle | x1 | x2   (default left)
//   KEY     a..z | space | ctrl | shift | alt | an X keysym name (F1, Return, Escape, ...)
//
//   move POINT                   the pointer moves there
//   press [POINT] [BUTTON]       a button goes down (at POINT: a move first, one pass more)
//   release [POINT] [BUTTON]     a button comes up
//   click [POINT] [BUTTON]       press and release over two passes (after a move when POINT differs)
//   double-click [POINT] [BUTTON] two clicks, four passes
//   drag POINT POINT [BUTTON]    move to the first, press, four moves to the second, release
//   wheel N [POINT]              N notches (positive away from the user), one per pass
//   key KEY                      key down and key up over two passes
//   key-down KEY | key-up KEY    one of the two
//   text STRING                  the rest of the line typed key by key (press and release
//                                each); "quotes" around it are dropped
//   wait N                       N passes without an event (N >= 0)
//   wait-close [NAME...]         passes without an event until the window is closed by someone
//                                else (a person, the dialog itself), each NAME printed after
//                                every pass; what follows never plays. For a person acting on
//                                the wall clock, who may be slower or faster than any count.
//   resize W H                   the window is resized through the X server
//   screenshot FILE              this pass's frame, read from the back buffer before the swap
//   expect NAME VALUE [TOL]      dialog_probe::query(NAME) equals VALUE ("quoted" for blanks);
//                                with TOL, both are numbers within TOL of each other
//   print NAME                   the value goes to the sink
//   close                        the window manager's close box
//   answer-dialog open|save PATH the next file dialog (of that kind) returns PATH without
//                                showing anything; takes no pass
//   answer-dialog cancel         the next file dialog is cancelled; takes no pass
//
// During a scripted run a file dialog without an answer fails the script and returns the
// error result, so that no chooser ever waits for a person.
//
// The window closes after the pass of the last command (with wait-close, when it is closed).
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
    // Asked on the caller's thread about four times a second while the dialog runs; once it
    // answers true the run ends as the close box ends it (a host's abort request, a Ctrl-C at
    // its terminal). Empty: never asked.
    std::function<bool()> stop_requested;
};

// How a run ended: it went through (whoever closed the window), it failed (no display,
// window or context could be had, or anything failed on the dialog thread; with a log line),
// or the X connection was lost under it. The last is only logged to the log file: the caller
// tells the person, in its own words.
enum class dialog_end : std::uint8_t { closed, failed, display_lost };

// Runs the dialog on a new thread and waits for it; how it ended. The parent window is
// accepted and not used.
dialog_end run_dialog_to_end(std::shared_ptr<dialog> d, std::uintptr_t parent = 0,
                             const dialog_run_options& options = {});

// run_dialog_to_end, true when the run went through.
bool run_dialog(std::shared_ptr<dialog> d, std::uintptr_t parent = 0, const dialog_run_options& options = {});

// The host state of the process (the running window's, or an idle one between runs).
dialog_host_state& host_state();

// The X11 translation of one event into window messages (pure; the dialog host and the
// script player both use it). Declared here for tests; `event` is an XEvent*.
std::vector<window_message> translate_x_event(const void* event, int& last_x, int& last_y);

// What a key event's keycode means in the current layout: its keysym (as the layout gives
// it; the translation lower-cases letters) and the characters it types.
struct x_key_meaning {
    unsigned long keysym = 0;
    std::u32string text;
};
using x_key_lookup = std::function<x_key_meaning(const void* event)>;

// The layout-aware meaning of a key event through its display (XkbKeycodeToKeysym with the
// event's group, XLookupString for the text); nothing without a display.
x_key_meaning lookup_x_key(const void* event);

// The translation with the state it needs across events: the last pointer position (presses
// and releases report it, not their own), auto-repeat and the close-box atoms.
class x_event_translator {
public:
    explicit x_event_translator(int& last_x, int& last_y, x_key_lookup lookup = lookup_x_key);
    // The atoms WM_PROTOCOLS and WM_DELETE_WINDOW of the window's connection; a ClientMessage
    // carrying them is the close box.
    void set_close_atoms(unsigned long wm_protocols, unsigned long wm_delete_window);
    // `next` is the event queued right after `event`, when the caller has one: X reports an
    // auto-repeated key as a release and a press of the same keycode at the same time; that
    // release gives nothing and the press becomes a key_down marked repeat.
    std::vector<window_message> translate(const void* event, const void* next = nullptr);

private:
    int& m_last_x;
    int& m_last_y;
    x_key_lookup m_lookup;
    unsigned long m_wm_protocols = 0;
    unsigned long m_wm_delete_window = 0;
    bool m_repeat_pending = false;
    unsigned int m_repeat_keycode = 0;
};

// Hands one message to the GUI context's wnd_proc first and, unless it consumed it, to the
// running dialog's operations: the one path of X events and script events alike. A close
// message clears `state.running`; pointer positions are stored as the last mouse position.
void dispatch_window_message(const window_message& msg, dialog_host_state& state);

// The body of the dialog thread: one whole run. Nothing escapes it: a failure is logged,
// whatever was made is torn down, and the result says how the run ended.
dialog_end dialog_thread_main(std::shared_ptr<dialog> d, const dialog_run_options& options);

} // namespace fenk::gl
