// The GUI's platform layer on Linux: turns the dialog host's translated window events into
// Dear ImGui 1.86 input (pointer, buttons, wheel, KeysDown/KeyMap, characters), and gives
// each frame its display size and delta time. It never talks to X itself.
#include <X11/keysym.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "gl/imgui_context.h"

namespace fenk::gl {

namespace {

// A frame that never comes must not let the queue grow without end.
constexpr std::size_t max_queued_input = 4096;

// Seconds on the steady clock. Only the difference between two readings is used, so the clock's
// epoch does not matter.
double seconds_now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The modifier bit a modifier key itself stands for, 0 for other keys.
std::uint8_t modifier_of(unsigned long keysym) {
    // The left and right keys give the same bit, and Meta counts as Alt.
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return mod_shift;
    case XK_Control_L:
    case XK_Control_R:
        return mod_control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return mod_alt;
    case XK_Super_L:
    case XK_Super_R:
        return mod_super;
    default:
        return 0;
    }
}

} // namespace

// Worked cases: 0x61 gives 97, and 0xFF51 gives 256 + 0x51 = 337. The largest index is 256 + 0xFF
// = 511, so every index but -1 fits KeysDown[512].
int imgui_key_index(unsigned long keysym) {
    if (keysym < 0x100) {
        return static_cast<int>(keysym);
    }
    // Masking off the low byte leaves 0xFF00 only for keysyms 0xFF00 to 0xFFFF.
    if ((keysym & ~0xFFUL) == 0xFF00UL) {
        return 0x100 + static_cast<int>(keysym & 0xFF);
    }
    return -1;
}

imgui_os_x11::imgui_os_x11(std::uintptr_t window, int width, int height)
    : m_window(window), m_width(width), m_height(height) {}

// Every io field set here belongs to the current GUI context, so init fails without one. A
// successful init starts the clock, the modifier state and the queue afresh.
bool imgui_os_x11::init() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "imgui_os_x11";
    // KeyMap tells the GUI which KeysDown index each of its named keys reads. It must use the same
    // imgui_key_index mapping that wnd_proc applies to incoming keysyms.
    const auto map = [&](ImGuiKey key, unsigned long keysym) { io.KeyMap[key] = imgui_key_index(keysym); };
    map(ImGuiKey_Tab, XK_Tab);
    map(ImGuiKey_LeftArrow, XK_Left);
    map(ImGuiKey_RightArrow, XK_Right);
    map(ImGuiKey_UpArrow, XK_Up);
    map(ImGuiKey_DownArrow, XK_Down);
    map(ImGuiKey_PageUp, XK_Page_Up);
    map(ImGuiKey_PageDown, XK_Page_Down);
    map(ImGuiKey_Home, XK_Home);
    map(ImGuiKey_End, XK_End);
    map(ImGuiKey_Insert, XK_Insert);
    map(ImGuiKey_Delete, XK_Delete);
    map(ImGuiKey_Backspace, XK_BackSpace);
    map(ImGuiKey_Space, XK_space);
    map(ImGuiKey_Enter, XK_Return);
    map(ImGuiKey_Escape, XK_Escape);
    map(ImGuiKey_KeyPadEnter, XK_KP_Enter);
    map(ImGuiKey_A, XK_a);
    map(ImGuiKey_C, XK_c);
    map(ImGuiKey_V, XK_v);
    map(ImGuiKey_X, XK_x);
    map(ImGuiKey_Y, XK_y);
    map(ImGuiKey_Z, XK_z);
    m_last_time = 0.0;
    m_modifiers = 0;
    m_queue.clear();
    m_initialised = true;
    return true;
}

// Only undoes a successful init. Events still queued are dropped, not handed to the GUI.
void imgui_os_x11::shutdown() {
    if (!m_initialised) {
        return;
    }
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui::GetIO().BackendPlatformName = nullptr;
    }
    m_queue.clear();
    m_initialised = false;
}

void imgui_os_x11::set_display_size(int width, int height) {
    // Negative sizes from a resize message are clamped to 0.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
}

void imgui_os_x11::new_frame() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(m_width), static_cast<float>(m_height));
    // The framebuffer scale stays 1, so GUI units are window pixels.
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);

    // With a fixed step the steady clock is not read, and m_last_time keeps its old value.
    if (m_fixed_delta > 0.0f) {
        io.DeltaTime = m_fixed_delta;
    } else {
        const double now = seconds_now();
        // The GUI wants a strictly positive step, also for two frames within one clock tick.
        io.DeltaTime = m_last_time > 0.0 ? std::max(static_cast<float>(now - m_last_time), 1e-6f) : 1.0f / 60.0f;
        m_last_time = now;
    }
    // Queued input is applied last, so it lands in the frame that is starting.
    apply_queued_input();
}

void imgui_os_x11::apply_queued_input() {
    ImGuiIO& io = ImGui::GetIO();
    // These flags are fresh on each call, so the one-change-per-button-or-key rule holds within
    // one frame only.
    bool button_changed[IM_ARRAYSIZE(io.MouseDown)] = {};
    bool key_changed[IM_ARRAYSIZE(io.KeysDown)] = {};
    std::size_t taken = 0;
    // `taken` counts the events consumed. After a break the rest stays queued: a queue of button 0
    // down, button 0 up, move gives this frame only the press, and the next frame gets the release
    // and the move.
    for (; taken < m_queue.size(); ++taken) {
        const queued_input& e = m_queue[taken];
        if (e.kind == queued_input::type::button) {
            if (button_changed[e.index]) {
                break;
            }
            button_changed[e.index] = true;
            io.MouseDown[e.index] = e.down;
        } else if (e.kind == queued_input::type::key && e.index >= 0) {
            if (key_changed[e.index]) {
                break;
            }
            key_changed[e.index] = true;
            io.KeysDown[e.index] = e.down;
        }
        switch (e.kind) {
        case queued_input::type::position:
            io.MousePos = ImVec2(e.x, e.y);
            break;
        case queued_input::type::button:
            io.MousePos = ImVec2(e.x, e.y);
            break;
        case queued_input::type::key:
            // The flags come from the event itself, so the last key event taken in a frame sets
            // the modifier state.
            io.KeyShift = (e.modifiers & mod_shift) != 0;
            io.KeyCtrl = (e.modifiers & mod_control) != 0;
            io.KeyAlt = (e.modifiers & mod_alt) != 0;
            io.KeySuper = (e.modifiers & mod_super) != 0;
            break;
        case queued_input::type::character:
            io.AddInputCharacter(static_cast<unsigned int>(e.codepoint));
            break;
        case queued_input::type::wheel:
            // Wheel steps taken in one frame add up.
            io.MouseWheel += e.y;
            break;
        case queued_input::type::focus:
            // Losing focus releases every key and button the GUI still thinks is held.
            io.AddFocusEvent(e.down);
            if (!e.down) {
                std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
            }
            break;
        }
    }
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
}

bool imgui_os_x11::wnd_proc(const window_message& msg) {
    // Before init every message is ignored. After it, messages are only queued here, and the GUI
    // sees them at the next new_frame.
    if (!m_initialised) {
        return false;
    }
    using type = queued_input::type;
    queued_input e;
    switch (msg.kind) {
    case message_kind::mouse_move:
        e.kind = type::position;
        e.x = static_cast<float>(msg.x);
        e.y = static_cast<float>(msg.y);
        break;
    case message_kind::button_down:
    case message_kind::button_up:
        // Buttons outside 0 to 4 are dropped, which keeps the index inside io.MouseDown and
        // button_changed.
        if (msg.button < 0 || msg.button >= 5) {
            return false;
        }
        e.kind = type::button;
        e.index = msg.button;
        e.down = msg.kind == message_kind::button_down;
        e.x = static_cast<float>(msg.x);
        e.y = static_cast<float>(msg.y);
        break;
    case message_kind::wheel:
        e.kind = type::wheel;
        // Each notch of 120 is one step: 240 gives 2 and -60 gives -0.5.
        e.y = static_cast<float>(msg.wheel_delta) / 120.0f;
        break;
    case message_kind::key_down:
    case message_kind::key_up: {
        const bool down = msg.kind == message_kind::key_down;
        // The event's modifier state is the one before this key; a modifier key changes its own bit.
        m_modifiers = msg.modifiers;
        if (const std::uint8_t bit = modifier_of(msg.keysym); bit != 0) {
            m_modifiers = down ? (m_modifiers | bit) : (m_modifiers & ~bit);
        }
        // A key outside KeysDown (index -1) still carries the modifier state.
        e.kind = type::key;
        e.index = imgui_key_index(msg.keysym);
        e.down = down;
        e.modifiers = m_modifiers;
        break;
    }
    case message_kind::text:
        e.kind = type::character;
        e.codepoint = msg.codepoint;
        break;
    case message_kind::focus:
        e.kind = type::focus;
        e.down = msg.focused;
        if (!msg.focused) {
            m_modifiers = 0;
        }
        break;
    case message_kind::resize:
        // A resize takes effect at once, outside the queue, and is not passed to the GUI as input.
        set_display_size(msg.x, msg.y);
        return false;
    case message_kind::close:
        return false;
    }
    m_queue.push_back(e);
    // Past 4096 events the queue is drained the way a frame would drain it, without waiting for a
    // frame. This needs a current context, because apply_queued_input writes through
    // ImGui::GetIO().
    if (m_queue.size() > max_queued_input && ImGui::GetCurrentContext() != nullptr) {
        apply_queued_input();
    }
    return false;
}

} // namespace fenk::gl
