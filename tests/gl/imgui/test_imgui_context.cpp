// The GUI context's lifecycle over fake back ends: order of calls, failures, repeated calls.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "gl/imgui_context.h"

using namespace fenk::gl;

namespace {

// Both fakes write to one log, so the order of calls across the renderer and the platform layer is
// recorded in a single sequence.
struct call_log {
    std::vector<std::string> calls;
    ImGuiContext* renderer_context = nullptr;  // current when the renderer's init ran
};

class fake_renderer final : public imgui_renderer {
public:
    fake_renderer(call_log& log, bool ok) : m_log(log), m_ok(ok) {}
    // Records which GUI context was current during init and points the library's file names at the
    // strings passed in, so a later test can see whether the context kept copies of its own.
    bool init(void*, const std::string& settings_path, const std::string& log_path, bool, const void*, int,
              const void*, int) override {
        m_log.calls.push_back("renderer.init");
        m_log.renderer_context = ImGui::GetCurrentContext();
        ImGui::GetIO().IniFilename = settings_path.c_str();
        ImGui::GetIO().LogFilename = log_path.c_str();
        // m_ok chooses the result, so a test can drive either failure path.
        return m_ok;
    }
    void shutdown() override { m_log.calls.push_back("renderer.shutdown"); }
    bool new_frame() override {
        m_log.calls.push_back("renderer.new_frame");
        return true;
    }
    void render_draw_data(ImDrawData* dd) override {
        // Logs null draw data separately, so a test can see when render ran with no ImGui::Render
        // before it.
        m_log.calls.push_back(dd == nullptr ? "renderer.render(null)" : "renderer.render");
    }

private:
    call_log& m_log;
    bool m_ok;
};

class fake_os final : public imgui_os {
public:
    fake_os(call_log& log, bool ok) : m_log(log), m_ok(ok) {}
    bool init() override {
        m_log.calls.push_back("os.init");
        return m_ok;
    }
    void shutdown() override { m_log.calls.push_back("os.shutdown"); }
    void new_frame() override { m_log.calls.push_back("os.new_frame"); }
    bool wnd_proc(const window_message&) override {
        m_log.calls.push_back("os.wnd_proc");
        return true;
    }
    int platform_kind() const override { return 3; }

private:
    call_log& m_log;
    bool m_ok;
};

using calls = std::vector<std::string>;

// Both fakes share the log; the flags decide whether each init succeeds.
std::unique_ptr<imgui_context> make_context(call_log& log, bool renderer_ok = true, bool os_ok = true) {
    return std::make_unique<imgui_context>(std::make_unique<fake_renderer>(log, renderer_ok),
                                           std::make_unique<fake_os>(log, os_ok));
}

} // namespace

TEST(ImguiContext, InitRunsRendererThenPlatformOnItsOwnContext) {
    call_log log;
    auto gui = make_context(log);
    // The renderer initialises before the platform layer.
    ASSERT_TRUE(gui->init(nullptr, "a.ini", "a.log", false));
    EXPECT_EQ(log.calls, (calls{"renderer.init", "os.init"}));
    ASSERT_NE(gui->context(), nullptr);
    // The renderer's init ran with the new context already current.
    EXPECT_EQ(log.renderer_context, gui->context());
    gui.reset();
    // Destruction shuts down in reverse order: platform first, then renderer.
    EXPECT_EQ(log.calls, (calls{"renderer.init", "os.init", "os.shutdown", "renderer.shutdown"}));
}

TEST(ImguiContext, EitherInitFailureShutsBothDown) {
    struct Case {
        bool renderer_ok;
        bool os_ok;
        calls expected;
    };
    // When the renderer fails, os.init never runs, yet both shutdowns still run, platform first.
    for (const Case& c : {Case{false, true, {"renderer.init", "os.shutdown", "renderer.shutdown"}},
                          Case{true, false, {"renderer.init", "os.init", "os.shutdown", "renderer.shutdown"}}}) {
        call_log log;
        auto gui = make_context(log, c.renderer_ok, c.os_ok);
        EXPECT_FALSE(gui->init(nullptr, "", "", false));
        EXPECT_EQ(log.calls, c.expected);
        // After a failed init no context remains, so make_current has nothing to select.
        EXPECT_EQ(gui->context(), nullptr);
        EXPECT_FALSE(gui->make_current());
        // Nothing is left to shut down when the object goes.
        gui.reset();
        EXPECT_EQ(log.calls, c.expected);
    }
}

TEST(ImguiContext, ShutdownTwiceAndNeverInitialisedAreHarmless) {
    call_log log;
    {
        // Shutting down a context that was never initialised logs nothing, and neither does its
        // destruction.
        auto never = make_context(log);
        never->shutdown();
    }
    EXPECT_TRUE(log.calls.empty());

    auto gui = make_context(log);
    ASSERT_TRUE(gui->init(nullptr, "", "", false));
    // The second shutdown and the destructor add no calls.
    gui->shutdown();
    gui->shutdown();
    gui.reset();
    EXPECT_EQ(log.calls, (calls{"renderer.init", "os.init", "os.shutdown", "renderer.shutdown"}));
}

TEST(ImguiContext, CallsWithoutAContextDoNothing) {
    call_log log;
    auto gui = make_context(log);
    EXPECT_FALSE(gui->new_frame());
    gui->render();
    EXPECT_FALSE(gui->wnd_proc(window_message{}));
    EXPECT_FALSE(gui->make_current());
    ASSERT_TRUE(gui->init(nullptr, "", "", false));
    gui->shutdown();
    // Cleared, so only calls made after shutdown count.
    log.calls.clear();
    EXPECT_FALSE(gui->new_frame());
    gui->render();
    EXPECT_FALSE(gui->wnd_proc(window_message{}));
    EXPECT_TRUE(log.calls.empty());
}

TEST(ImguiContext, FrameCallsForwardInOrderOnTheirOwnContext) {
    call_log log_a;
    call_log log_b;
    auto a = make_context(log_a);
    auto b = make_context(log_b);
    ASSERT_TRUE(a->init(nullptr, "", "", false));
    // b is initialised last, so its context is current; a's init calls are dropped from the log.
    ASSERT_TRUE(b->init(nullptr, "", "", false));
    log_a.calls.clear();
    ASSERT_EQ(ImGui::GetCurrentContext(), b->context());

    // new_frame makes a's context current and calls the platform layer before the renderer.
    EXPECT_TRUE(a->new_frame());
    EXPECT_EQ(ImGui::GetCurrentContext(), a->context());
    // With b current again, each call on a must switch back to a's context. No ImGui::Render ran
    // for a, so render passes null draw data.
    b->make_current();
    a->render();
    EXPECT_EQ(ImGui::GetCurrentContext(), a->context());
    b->make_current();
    EXPECT_TRUE(a->wnd_proc(window_message{}));
    EXPECT_EQ(ImGui::GetCurrentContext(), a->context());
    EXPECT_EQ(log_a.calls, (calls{"os.new_frame", "renderer.new_frame", "renderer.render(null)", "os.wnd_proc"}));
}

TEST(ImguiContext, KeepsItsOwnCopiesOfThePaths) {
    call_log log;
    auto gui = make_context(log);
    {
        // Longer than the fixed buffers such paths once had.
        const std::string settings(1500, 's');
        const std::string log_path = std::string(1200, 'l') + ".log";
        // The strings are destroyed at the end of this block, before the checks below.
        ASSERT_TRUE(gui->init(nullptr, settings, log_path, false));
    }
    // The settings file is the context's to read and write, never the GUI library's.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    // Still readable after the caller's string is gone, so it points at storage the context owns.
    EXPECT_EQ(std::string(ImGui::GetIO().LogFilename), std::string(1200, 'l') + ".log");
}
