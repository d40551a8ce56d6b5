#pragma once
// One Dear ImGui context with its two back ends: the OpenGL renderer and the platform layer.
//
// The platform layer is ours and knows nothing of X: the dialog host translates its window's
// events (or a test script's) into `window_message` records and hands them to `wnd_proc`.
// Every call first makes its own GUI context current, so several contexts in one process do
// not disturb each other.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImDrawData;
struct ImFont;

namespace fenk::gl {

class shader;

// What happened in the window, already translated from the native event.
enum class message_kind : std::uint8_t {
    mouse_move,   // x, y
    button_down,  // x, y (the last moved position), button; double_click for the second press
    button_up,    // x, y, button
    wheel,        // wheel_delta: +120 per notch away from the user
    key_down,     // keysym, modifiers, repeat
    key_up,       // keysym, modifiers
    text,         // codepoint (one Unicode character typed)
    focus,        // focused
    resize,       // x = new client width, y = new client height
    close,        // the window manager's close box
};

// Modifier bits of `window_message::modifiers`.
enum modifier_bits : std::uint8_t {
    mod_shift = 1,
    mod_control = 2,
    mod_alt = 4,
    mod_super = 8,
};

struct window_message {
    std::uintptr_t window = 0;  // native window id (0 for a window-less GUI)
    message_kind kind = message_kind::mouse_move;
    int x = 0;
    int y = 0;
    int button = 0;             // fenk::gl::mouse_button value
    int wheel_delta = 0;
    unsigned long keysym = 0;   // X keysym, layout-aware, lower case for letters
    char32_t codepoint = 0;
    std::uint8_t modifiers = 0;
    bool repeat = false;
    bool double_click = false;
    bool focused = true;
};

// The index of a keysym in ImGui 1.86's KeysDown[512]: Latin-1 keysyms as they are, the
// 0xFFxx function keys at 256 + xx, everything else -1.
int imgui_key_index(unsigned long keysym);

class imgui_renderer {
public:
    virtual ~imgui_renderer() = default;
    // Sets up the back end on the current GUI context: the log path, fonts, theme. The GUI
    // keeps a pointer to the log path's text: it must outlive the GUI context. The settings
    // file is the GUI context's own (imgui_context), not the GUI library's.
    virtual bool init(void* ignored, const std::string& settings_path, const std::string& log_path, bool docking,
                      const void* font1_data, int font1_size, const void* font2_data, int font2_size) = 0;
    virtual void shutdown() = 0;
    // False while the GUI program cannot be built (tried again next frame).
    virtual bool new_frame() = 0;
    // Renders `draw_data`, or the current context's draw data when null.
    virtual void render_draw_data(ImDrawData* draw_data) = 0;
};

// Dear ImGui 1.86 over OpenGL 3.3+ (GLSL 3.30 programs) or 2.1 (GLSL 1.20 programs).
class imgui_renderer_gl3 final : public imgui_renderer {
public:
    explicit imgui_renderer_gl3(bool allow_legacy_pipeline = false);
    ~imgui_renderer_gl3() override;
    bool init(void* ignored, const std::string& settings_path, const std::string& log_path, bool docking,
              const void* font1_data, int font1_size, const void* font2_data, int font2_size) override;
    void shutdown() override;
    bool new_frame() override;
    void render_draw_data(ImDrawData* draw_data) override;

    bool initialised() const { return m_initialised; }
    // Draws vertex offsets by moving the attribute pointers even where glDrawElementsBaseVertex
    // exists (the route of drivers without it), for the current GUI context.
    void force_attribute_offsets(bool on);
    // The GUI program of the current GUI context once it linked, else null.
    const shader* program() const;

private:
    bool m_initialised = false;
    bool m_allow_legacy_pipeline = false;
};

// The two further text sizes the renderer loads (38.5 px and 17.5 px), for the current GUI
// context; null before the renderer's init.
ImFont* imgui_large_font();
ImFont* imgui_small_font();

class imgui_os {
public:
    virtual ~imgui_os() = default;
    virtual bool init() = 0;
    virtual void shutdown() = 0;
    // Display size, delta time and modifier state for the frame about to start.
    virtual void new_frame() = 0;
    // Feeds one message to the GUI. Returns true when the GUI consumed it.
    virtual bool wnd_proc(const window_message& msg) = 0;
    virtual int platform_kind() const = 0;
};

// The platform layer fed by the dialog host's translated event stream. It never consumes a
// message: the dialog sees every pointer and key event as well.
class imgui_os_x11 final : public imgui_os {
public:
    explicit imgui_os_x11(std::uintptr_t window, int width = 0, int height = 0);
    bool init() override;
    void shutdown() override;
    void new_frame() override;
    bool wnd_proc(const window_message& msg) override;
    int platform_kind() const override { return 3; }

    void set_display_size(int width, int height);
    // A positive step makes every frame advance the GUI clock by exactly that many seconds
    // (scripted runs); 0 uses the steady clock.
    void set_fixed_delta_time(float seconds) { m_fixed_delta = seconds; }
    std::uintptr_t window() const { return m_window; }
    // Input events received but not yet handed to the GUI (see new_frame).
    std::size_t pending_input() const { return m_queue.size(); }

private:
    // One input change, kept until a frame takes it. A frame takes events in order and stops
    // before the second change of the same button or key, so a press and release that arrive
    // between two frames are seen as a press in one frame and a release in the next.
    struct queued_input {
        enum class type : std::uint8_t { position, button, key, character, wheel, focus };
        type kind = type::position;
        int index = 0;        // button, or KeysDown index
        float x = 0.0f;       // position, wheel steps
        float y = 0.0f;
        bool down = false;    // button and key state, focus state
        std::uint8_t modifiers = 0;
        char32_t codepoint = 0;
    };
    void apply_queued_input();

    std::uintptr_t m_window = 0;
    int m_width = 0;
    int m_height = 0;
    float m_fixed_delta = 0.0f;
    double m_last_time = 0.0;
    bool m_initialised = false;
    std::uint8_t m_modifiers = 0;  // modifier bits after the last key event
    std::vector<queued_input> m_queue;
};

class imgui_context {
public:
    imgui_context(std::unique_ptr<imgui_renderer> renderer, std::unique_ptr<imgui_os> os);
    ~imgui_context();
    imgui_context(const imgui_context&) = delete;
    imgui_context& operator=(const imgui_context&) = delete;

    // Creates the GUI context, then the renderer's and the platform's set-up; on a failure
    // everything made so far is shut down and false is returned. The context keeps its own
    // copies of the paths (the GUI library keeps only pointers to them). The settings file
    // (window places and sizes) is read here and written when the GUI asks (new_frame) and at
    // shutdown by the context itself, never by the GUI library: a file there that is not a
    // regular file is left alone with one warning, and the GUI starts from its defaults.
    bool init(void* ignored, const std::string& settings_path, const std::string& log_path, bool docking,
              const void* font1_data = nullptr, int font1_size = 0, const void* font2_data = nullptr,
              int font2_size = 0);
    // Settings file written, platform shutdown, renderer shutdown, GUI context destroyed. A
    // second call does nothing.
    void shutdown();
    bool make_current();
    // The settings file written when the GUI asked for it in the last frame, then the
    // platform's frame and the renderer's; the caller starts the GUI frame itself.
    bool new_frame();
    // Renders the current context's draw data.
    void render();
    bool wnd_proc(const window_message& msg);

    ImGuiContext* context() const { return m_context; }
    imgui_renderer* renderer() const { return m_renderer.get(); }
    imgui_os* os() const { return m_os.get(); }

private:
    void load_settings_file();
    void save_settings_file();

    std::unique_ptr<imgui_renderer> m_renderer;
    std::unique_ptr<imgui_os> m_os;
    ImGuiContext* m_context = nullptr;
    std::string m_settings_path;
    std::string m_log_path;
    // The settings file may be written (it was read, or is not there yet), and what it holds.
    bool m_settings_writable = false;
    std::string m_settings_text;
};

// Sets the current GUI context's style. The renderer's set-up uses
// (true, 1.0, {0.0, 0.8, 1.0}, false, false).
void apply_imgui_theme(bool dark, float alpha, const float accent[3], bool black_background, bool dark_separator);

} // namespace fenk::gl
