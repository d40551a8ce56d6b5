// The platform layer: window messages into Dear ImGui input, frame by frame.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <imgui.h>

#include <vector>

#include "gl/imgui_context.h"

using namespace fenk::gl;

TEST(ImguiKeyIndex, Table) {
    struct Case {
        unsigned long keysym;
        int index;
    };
    // Each case pairs a keysym with the index the key arrays use; the last four must give -1.
    for (const Case& c : {Case{XK_a, 'a'}, Case{XK_space, ' '}, Case{XK_ydiaeresis, 0xFF}, Case{XK_Tab, 0x109},
                          Case{XK_Return, 0x10D}, Case{XK_Left, 0x151}, Case{XK_Delete, 0x1FF},
                          Case{XK_KP_Enter, 0x18D}, Case{XK_Control_L, 0x1E3},
                          // Outside both ranges: no index.
                          Case{XK_Greek_alpha, -1}, Case{0x1000105, -1}, Case{0xFE03, -1}, Case{0x10000FF0A, -1}}) {
        // std::hex makes a failing keysym print in hexadecimal.
        EXPECT_EQ(imgui_key_index(c.keysym), c.index) << std::hex << c.keysym;
    }
}

namespace {

// Messages carry only the fields a test sets; the rest keep their defaults.
window_message message(message_kind kind) {
    window_message m;
    m.kind = kind;
    return m;
}

// Also used for resize messages, where x and y carry the new width and height.
window_message button(message_kind kind, int b, int x, int y) {
    window_message m = message(kind);
    m.button = b;
    m.x = x;
    m.y = y;
    return m;
}

window_message key(message_kind kind, unsigned long keysym, std::uint8_t modifiers = 0) {
    window_message m = message(kind);
    m.keysym = keysym;
    m.modifiers = modifiers;
    return m;
}

class ImguiOsX11 : public ::testing::Test {
protected:
    // A bare context per test: the font atlas is built so NewFrame can run, and IniFilename is
    // null so no settings file is written. init runs after the context exists, since it writes
    // into that context's IO.
    void SetUp() override {
        m_context = ImGui::CreateContext();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(m_os.init());
        m_os.set_fixed_delta_time(0.25f);
    }
    void TearDown() override {
        // Shutdown runs before DestroyContext, while the IO it clears still exists.
        m_os.shutdown();
        ImGui::DestroyContext(m_context);
    }
    // wnd_proc returns false for every message here, even those it records.
    void send(const window_message& m) { EXPECT_FALSE(m_os.wnd_proc(m)) << "never consumed"; }
    // One GUI frame with a button at the top left; true when it was clicked.
    bool gui_frame() {
        m_os.new_frame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        const bool clicked = ImGui::Button("b", ImVec2(100, 50));
        ImGui::End();
        ImGui::Render();
        return clicked;
    }

    ImGuiContext* m_context = nullptr;
    // The display is 640 x 480 until a resize message arrives.
    imgui_os_x11 m_os{0, 640, 480};
};

} // namespace

TEST_F(ImguiOsX11, InitMapsTheKeysAndNamesTheBackEnd) {
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_STREQ(io.BackendPlatformName, "imgui_os_x11");
    EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], imgui_key_index(XK_Tab));
    EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], imgui_key_index(XK_Return));
    EXPECT_EQ(io.KeyMap[ImGuiKey_Delete], imgui_key_index(XK_Delete));
    EXPECT_EQ(io.KeyMap[ImGuiKey_A], 'a');
    EXPECT_EQ(io.KeyMap[ImGuiKey_Z], 'z');
    EXPECT_EQ(m_os.platform_kind(), 3);
}

TEST_F(ImguiOsX11, FrameGetsDisplaySizeAndDeltaTime) {
    ImGuiIO& io = ImGui::GetIO();
    m_os.new_frame();
    EXPECT_EQ(io.DisplaySize.x, 640.0f);
    EXPECT_EQ(io.DisplaySize.y, 480.0f);
    EXPECT_EQ(io.DeltaTime, 0.25f);
    // The new size takes effect at the next new_frame, not when the message arrives.
    send(button(message_kind::resize, 0, 300, 200));
    m_os.new_frame();
    EXPECT_EQ(io.DisplaySize.x, 300.0f);
    EXPECT_EQ(io.DisplaySize.y, 200.0f);

    // On the clock, every step is positive, also for two frames at once.
    m_os.set_fixed_delta_time(0.0f);
    m_os.new_frame();
    EXPECT_GT(io.DeltaTime, 0.0f);
    m_os.new_frame();
    EXPECT_GT(io.DeltaTime, 0.0f);
    // Two back-to-back frames are far less than a second apart.
    EXPECT_LT(io.DeltaTime, 1.0f);
}

TEST_F(ImguiOsX11, PointerWheelAndCharacters) {
    ImGuiIO& io = ImGui::GetIO();
    window_message move = message(message_kind::mouse_move);
    move.x = 12;
    move.y = 34;
    send(move);
    window_message wheel = message(message_kind::wheel);
    // 240 then -120 nets 120, which gives io.MouseWheel 1.0, so 120 units make one step.
    wheel.wheel_delta = 240;
    send(wheel);
    wheel.wheel_delta = -120;
    send(wheel);
    // Characters queue in order; U+0105 arrives unchanged as 0x105.
    for (const char32_t ch : {U'h', U'\u0105'}) {
        window_message text = message(message_kind::text);
        text.codepoint = ch;
        send(text);
    }
    m_os.new_frame();
    EXPECT_EQ(io.MousePos.x, 12.0f);
    EXPECT_EQ(io.MousePos.y, 34.0f);
    EXPECT_EQ(io.MouseWheel, 1.0f);
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[0], 'h');
    EXPECT_EQ(io.InputQueueCharacters[1], 0x105);
}

TEST_F(ImguiOsX11, KeysAndModifiers) {
    ImGuiIO& io = ImGui::GetIO();
    // The event's state is the one before the key: Control's own press sets its bit.
    send(key(message_kind::key_down, XK_Control_L, 0));
    // z's press carries mod_control from the earlier Control press.
    send(key(message_kind::key_down, XK_z, mod_control));
    m_os.new_frame();
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    EXPECT_TRUE(io.KeysDown[imgui_key_index(XK_z)]);
    EXPECT_TRUE(io.KeysDown[imgui_key_index(XK_Control_L)]);

    send(key(message_kind::key_up, XK_z, mod_control));
    // Control's release still carries mod_control, yet KeyCtrl ends false, so the key itself
    // updates its modifier.
    send(key(message_kind::key_up, XK_Control_L, mod_control));
    // A key with no index still carries the modifier state.
    send(key(message_kind::key_down, XK_Greek_alpha, mod_shift | mod_alt));
    m_os.new_frame();
    EXPECT_FALSE(io.KeysDown[imgui_key_index(XK_z)]);
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_TRUE(io.KeyAlt);
}

// Press and release arrive before any frame, yet the library must see the button down for one
// frame and up the next, giving exactly one click.
TEST_F(ImguiOsX11, PressAndReleaseBetweenTwoFramesIsOneClick) {
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_FALSE(gui_frame());
    send(button(message_kind::button_down, 0, 20, 20));
    send(button(message_kind::button_up, 0, 20, 20));
    std::vector<bool> down;
    int clicks = 0;
    for (int frame = 0; frame < 3; ++frame) {
        clicks += gui_frame() ? 1 : 0;
        down.push_back(io.MouseDown[0]);
    }
    EXPECT_EQ(down, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(clicks, 1);
    // Nothing is left queued once the release has been delivered.
    EXPECT_EQ(m_os.pending_input(), 0u);
}

TEST_F(ImguiOsX11, KeyTappedBetweenTwoFramesIsSeenDown) {
    ImGuiIO& io = ImGui::GetIO();
    const int index = imgui_key_index(XK_Return);
    send(key(message_kind::key_down, XK_Return));
    send(key(message_kind::key_up, XK_Return));
    // A key pressed and released between frames reads down for one frame, then up on the next.
    m_os.new_frame();
    EXPECT_TRUE(io.KeysDown[index]);
    m_os.new_frame();
    EXPECT_FALSE(io.KeysDown[index]);
}

TEST_F(ImguiOsX11, LosingFocusReleasesEverything) {
    ImGuiIO& io = ImGui::GetIO();
    // Button 1, Shift and a are all down before focus is lost.
    send(button(message_kind::button_down, 1, 5, 5));
    send(key(message_kind::key_down, XK_Shift_L));
    send(key(message_kind::key_down, XK_a, mod_shift));
    m_os.new_frame();
    ASSERT_TRUE(io.MouseDown[1]);
    ASSERT_TRUE(io.KeyShift);
    window_message focus = message(message_kind::focus);
    focus.focused = false;
    send(focus);
    // Losing focus releases the mouse button and modifiers by the next new_frame.
    m_os.new_frame();
    ImGui::NewFrame();  // the library clears its keys on the next frame
    ImGui::EndFrame();
    EXPECT_FALSE(io.MouseDown[1]);
    EXPECT_FALSE(io.KeysDown['a']);
    EXPECT_FALSE(io.KeyShift);
}

TEST_F(ImguiOsX11, IgnoresWhatItCannotUse) {
    ImGuiIO& io = ImGui::GetIO();
    // Buttons 7 and -1 are dropped, as is the close message.
    send(button(message_kind::button_down, 7, 1, 1));
    send(button(message_kind::button_down, -1, 1, 1));
    send(message(message_kind::close));
    m_os.new_frame();
    for (const bool b : io.MouseDown) {
        EXPECT_FALSE(b);
    }
    // Before init and after shutdown nothing is taken.
    imgui_os_x11 other(0);
    EXPECT_FALSE(other.wnd_proc(button(message_kind::button_down, 0, 1, 1)));
    EXPECT_EQ(other.pending_input(), 0u);
    m_os.shutdown();
    // Shutting down twice is allowed, and shutdown clears the back-end name it set.
    m_os.shutdown();
    EXPECT_EQ(io.BackendPlatformName, nullptr);
}
