// X11 events as window messages, and the one dispatch of those messages to the GUI context and
// the running dialog. Everything here but lookup_x_key is pure: tests feed synthetic events.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "gl/dialog.h"
#include "gl/imgui_context.h"

namespace fenk::gl {

namespace {

// Only these four masks are read; Lock and the other modifier bits set nothing, so Caps Lock does
// not add mod_shift.
std::uint8_t modifiers_of(unsigned int state) {
    std::uint8_t m = 0;
    if ((state & ShiftMask) != 0) {
        m |= mod_shift;
    }
    if ((state & ControlMask) != 0) {
        m |= mod_control;
    }
    if ((state & Mod1Mask) != 0) {
        m |= mod_alt;
    }
    if ((state & Mod4Mask) != 0) {
        m |= mod_super;
    }
    return m;
}

// Keysyms without case come back unchanged; XK_A becomes XK_a.
unsigned long lower_case(unsigned long keysym) {
    KeySym lower = 0;
    KeySym upper = 0;
    XConvertCase(keysym, &lower, &upper);
    return lower;
}

// X buttons 1/2/3 are left/middle/right; 8/9 the two extra buttons; 4/5 the wheel.
int button_of(unsigned int x_button) {
    // Any other number, including 6 and 7, gives -1, and translate drops the event.
    switch (x_button) {
    case Button1:
        return static_cast<int>(mouse_button::left);
    case Button2:
        return static_cast<int>(mouse_button::middle);
    case Button3:
        return static_cast<int>(mouse_button::right);
    case 8:
        return static_cast<int>(mouse_button::x1);
    case 9:
        return static_cast<int>(mouse_button::x2);
    default:
        return -1;
    }
}

// One wheel press is one notch: positive for Button4, negative for Button5.
constexpr int k_wheel_notch = 120;

} // namespace

// Letters of either case map by offset from 'a', so XK_c gives the value 2, which needs
// dialog_key's first 26 values to be the letters in order. Anything unlisted is other.
dialog_key to_dialog_key(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) {
        return static_cast<dialog_key>(keysym - XK_a);
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        return static_cast<dialog_key>(keysym - XK_A);
    }
    switch (keysym) {
    case XK_space:
        return dialog_key::space;
    case XK_Control_L:
    case XK_Control_R:
        return dialog_key::control;
    case XK_Shift_L:
    case XK_Shift_R:
        return dialog_key::shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return dialog_key::alt;
    default:
        return dialog_key::other;
    }
}

// Returns an empty meaning for a null event, a non-key event or an event without a display. Text
// is filled only on a press; a release carries just the keysym.
x_key_meaning lookup_x_key(const void* event) {
    x_key_meaning m;
    const auto* e = static_cast<const XEvent*>(event);
    if (e == nullptr || (e->type != KeyPress && e->type != KeyRelease) || e->xkey.display == nullptr) {
        return m;
    }
    XKeyEvent key = e->xkey;
    // The unshifted keysym of the active group: the same letter whatever the modifiers.
    m.keysym = XkbKeycodeToKeysym(key.display, static_cast<KeyCode>(key.keycode), XkbGroupForCoreState(key.state), 0);
    if (e->type == KeyPress) {
        char buffer[32];
        KeySym typed = NoSymbol;
        const int n = XLookupString(&key, buffer, sizeof buffer, &typed, nullptr);
        for (int i = 0; i < n; ++i) {
            // XLookupString gives Latin-1.
            m.text.push_back(static_cast<char32_t>(static_cast<unsigned char>(buffer[i])));
        }
        // Keysyms of other scripts carry their code point.
        if (n == 0 && (typed & 0xff000000UL) == 0x01000000UL) {
            // The low 24 bits are the code point, so a typed keysym of 0x01000416 yields 0x416.
            m.text.push_back(static_cast<char32_t>(typed & 0x00ffffffUL));
        }
    }
    return m;
}

// last_x and last_y are the caller's variables, shared across translators and updated on motion;
// they must outlive this object. An empty lookup leaves keysyms at 0.
x_event_translator::x_event_translator(int& last_x, int& last_y, x_key_lookup lookup)
    : m_last_x(last_x), m_last_y(last_y), m_lookup(std::move(lookup)) {}

// Until this is called with a non-zero protocols atom, ClientMessage events produce no close
// message.
void x_event_translator::set_close_atoms(unsigned long wm_protocols, unsigned long wm_delete_window) {
    m_wm_protocols = wm_protocols;
    m_wm_delete_window = wm_delete_window;
}

// Returns zero or more messages per event. next is the event that follows, used only to recognise
// X auto-repeat.
std::vector<window_message> x_event_translator::translate(const void* event, const void* next) {
    std::vector<window_message> out;
    const auto* e = static_cast<const XEvent*>(event);
    if (e == nullptr) {
        return out;
    }
    window_message msg;
    msg.window = static_cast<std::uintptr_t>(e->xany.window);
    switch (e->type) {
    case MotionNotify:
        m_last_x = e->xmotion.x;
        m_last_y = e->xmotion.y;
        msg.kind = message_kind::mouse_move;
        msg.x = m_last_x;
        msg.y = m_last_y;
        msg.modifiers = modifiers_of(e->xmotion.state);
        out.push_back(msg);
        break;
    case ButtonPress:
    case ButtonRelease: {
        const unsigned int b = e->xbutton.button;
        // Button messages carry the last motion position, not the button event's own coordinates.
        msg.x = m_last_x;
        msg.y = m_last_y;
        msg.modifiers = modifiers_of(e->xbutton.state);
        if (b == Button4 || b == Button5) {
            // The wheel is a press (and a release that means nothing).
            if (e->type == ButtonPress) {
                msg.kind = message_kind::wheel;
                msg.wheel_delta = b == Button4 ? k_wheel_notch : -k_wheel_notch;
                out.push_back(msg);
            }
            break;
        }
        const int button = button_of(b);
        if (button < 0) {
            break;
        }
        msg.kind = e->type == ButtonPress ? message_kind::button_down : message_kind::button_up;
        msg.button = button;
        out.push_back(msg);
        break;
    }
    case KeyPress:
    case KeyRelease: {
        // X auto-repeat shows up as a release followed by a press with the same keycode and time.
        // That release produces no message and flags the coming press as a repeat.
        if (e->type == KeyRelease && next != nullptr) {
            const auto* n = static_cast<const XEvent*>(next);
            if (n->type == KeyPress && n->xkey.keycode == e->xkey.keycode && n->xkey.time == e->xkey.time) {
                m_repeat_pending = true;
                m_repeat_keycode = e->xkey.keycode;
                break;
            }
        }
        const x_key_meaning meaning = m_lookup ? m_lookup(e) : x_key_meaning{};
        msg.kind = e->type == KeyPress ? message_kind::key_down : message_kind::key_up;
        msg.keysym = lower_case(meaning.keysym);
        msg.modifiers = modifiers_of(e->xkey.state);
        if (e->type == KeyPress) {
            // The flag counts only for the same keycode and is cleared after any reported key
            // event, press or release.
            msg.repeat = m_repeat_pending && m_repeat_keycode == e->xkey.keycode;
        }
        m_repeat_pending = false;
        out.push_back(msg);
        if (e->type == KeyPress) {
            // Text messages follow the key_down message in the same vector, one per code point,
            // and carry its modifiers.
            for (char32_t c : meaning.text) {
                // Control characters (Ctrl+letter, Return, Tab) are keys, not text.
                if (c < 0x20 || c == 0x7f) {
                    continue;
                }
                window_message t;
                t.window = msg.window;
                t.kind = message_kind::text;
                t.codepoint = c;
                t.modifiers = msg.modifiers;
                out.push_back(t);
            }
        }
        break;
    }
    case FocusIn:
    case FocusOut:
        msg.kind = message_kind::focus;
        msg.focused = e->type == FocusIn;
        out.push_back(msg);
        break;
    case ConfigureNotify:
        msg.kind = message_kind::resize;
        // A resize reuses x and y for the new width and height.
        msg.x = e->xconfigure.width;
        msg.y = e->xconfigure.height;
        out.push_back(msg);
        break;
    case ClientMessage:
        // A close needs format 32, atoms already set, the protocols atom as message type and the
        // delete atom as the first datum.
        if (e->xclient.format == 32 && m_wm_protocols != 0 &&
            static_cast<unsigned long>(e->xclient.message_type) == m_wm_protocols &&
            static_cast<unsigned long>(e->xclient.data.l[0]) == m_wm_delete_window) {
            msg.kind = message_kind::close;
            out.push_back(msg);
        }
        break;
    default:
        break;
    }
    return out;
}

// The translator lives for one call: with no next event every release is reported and no press is
// marked as a repeat, and with no close atoms ClientMessage yields nothing.
std::vector<window_message> translate_x_event(const void* event, int& last_x, int& last_y) {
    x_event_translator t(last_x, last_y);
    return t.translate(event);
}

// The GUI context sees every message first and consumes it by returning true. Close and mouse
// motion are handled even without a running dialog. Focus, resize and text messages never reach
// the dialog here. Wheel passes the same delta for both arguments, and keys arrive already
// lower-cased by translate.
void dispatch_window_message(const window_message& msg, dialog_host_state& state) {
    if (state.gui && state.gui->wnd_proc(msg)) {
        return;
    }
    dialog* d = state.running_dialog;
    switch (msg.kind) {
    case message_kind::close:
        state.running = false;
        return;
    case message_kind::mouse_move:
        state.last_mouse_x = msg.x;
        state.last_mouse_y = msg.y;
        if (d != nullptr) {
            d->mouse_move(msg.x, msg.y);
        }
        return;
    default:
        break;
    }
    if (d == nullptr) {
        return;
    }
    switch (msg.kind) {
    case message_kind::button_down:
        d->mouse_down(msg.x, msg.y, static_cast<mouse_button>(msg.button));
        break;
    case message_kind::button_up:
        d->mouse_up(msg.x, msg.y, static_cast<mouse_button>(msg.button));
        break;
    case message_kind::wheel:
        d->mouse_wheel(msg.wheel_delta, msg.wheel_delta);
        break;
    case message_kind::key_down:
        d->key_down(to_dialog_key(msg.keysym));
        break;
    case message_kind::key_up:
        d->key_up(to_dialog_key(msg.keysym));
        break;
    default:
        break;
    }
}

} // namespace fenk::gl
