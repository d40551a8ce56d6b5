#pragma once
// A small dialog for the dialog host: the theme, every editor icon and a few widgets, with the
// probe a scripted run asks (anchors "@button:NAME", "@checkbox:NAME", "@slider:NAME"; queries
// "clicks", "clicks:NAME", "last_down", "last_up", "frames", "size", "checkbox:NAME",
// "slider:NAME", "profile_bytes", "window").
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gl/dialog.h"

namespace huevane::tools {

class demo_dialog final : public fenk::gl::dialog, public fenk::gl::dialog_probe {
public:
    bool init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, std::uintptr_t window) override;
    void shutdown() override;
    bool render(int width, int height, int flag, const fenk::gl::dialog_host_state* state) override;
    void mouse_move(int x, int y) override;
    void mouse_down(int x, int y, fenk::gl::mouse_button button) override;
    void mouse_up(int x, int y, fenk::gl::mouse_button button) override;
    void mouse_wheel(int delta, int delta2) override;
    void key_down(fenk::gl::dialog_key key) override;
    void key_up(fenk::gl::dialog_key key) override;
    std::string title() override { return "Huevane"; }
    bool should_close() override;
    bool maximize_on_startup() override { return false; }
    std::pair<int, int> window_size() override { return {1024, 576}; }
    void save_window_size(int, int) override {}
    bool platform_check() override { return true; }
    bool use_core_profile() override { return false; }
    bool use_display_profile() override { return true; }

    // Thread-safe: a test may ask from its own thread while the dialog runs.
    std::optional<std::pair<int, int>> locate(std::string_view name) override;
    std::optional<std::string> query(std::string_view name) override;

private:
    void draw(int width, int height);
    void note_item(const std::string& anchor);
    bool button(const char* icon, const char* name);

    mutable std::mutex m_mutex;
    std::shared_ptr<fenk::gl::imgui_context> m_gui;
    std::map<std::string, std::pair<int, int>, std::less<>> m_anchors;
    std::map<std::string, int, std::less<>> m_clicks;
    std::uintptr_t m_window = 0;
    int m_total_clicks = 0;
    int m_frames = 0;
    int m_width = 0;
    int m_height = 0;
    std::string m_last_down = "none";
    std::string m_last_up = "none";
    std::string m_last_key = "none";
    int m_wheel = 0;
    std::size_t m_profile_bytes = 0;
    bool m_show_grid = true;
    float m_strength = 0.5f;
    float m_accent[3] = {0.0f, 0.8f, 1.0f};
    int m_space = 0;
    bool m_close = false;
};

} // namespace huevane::tools
