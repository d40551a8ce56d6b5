/*
 * Draws a demo dialog as one full-window ImGui panel and records input and widget state, so that
 * another thread can probe it by name. render clears the viewport and runs one ImGui frame through
 * draw. draw lays out the widgets, stores each tracked widget's centre in m_anchors through
 * note_item, and counts button presses. The input callbacks store the last press, release and key
 * as text, plus the wheel total. render, the input handlers, locate and query each take m_mutex;
 * init must supply the imgui context before render can draw, and shutdown releases it.
 */
#include "tools/demo_dialog.h"

#include <GL/glew.h>
#include <imgui.h>

#include <cstdio>

#include "gl/imgui_context.h"
#include "resources/fonts/icons.h"

namespace huevane::tools {

namespace {

// Formats as "x,y,button": (10, 20, button value 1) gives "10,20,1".
std::string point_text(int x, int y, fenk::gl::mouse_button b) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(static_cast<int>(b));
}

} // namespace

bool demo_dialog::init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, std::uintptr_t window) {
    std::lock_guard lock(m_mutex);
    m_gui = std::move(gui);
    m_window = window;
    m_width = width;
    m_height = height;
    // No settings or log files: the demo leaves nothing behind.
    return m_gui && m_gui->init(nullptr, "", "", false);
}

void demo_dialog::shutdown() {
    std::lock_guard lock(m_mutex);
    if (m_gui) {
        m_gui->shutdown();
        // After the reset, render still clears the viewport but returns false.
        m_gui.reset();
    }
}

bool demo_dialog::render(int width, int height, int, const fenk::gl::dialog_host_state* state) {
    std::lock_guard lock(m_mutex);
    ++m_frames;
    m_width = width;
    m_height = height;
    // With no host state, the profile size is recorded as 0.
    m_profile_bytes = state != nullptr ? state->display_profile.size() : 0;
    glViewport(0, 0, width, height);
    glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The checks short-circuit: no context switch or frame happens without a gui, and new_frame
    // only runs after make_current succeeds.
    if (!m_gui || !m_gui->make_current() || !m_gui->new_frame()) {
        return false;
    }
    // ImGui::NewFrame follows the backend's new_frame, and ImGui::Render comes before the backend
    // draws the resulting data.
    ImGui::NewFrame();
    draw(width, height);
    ImGui::Render();
    m_gui->render();
    return true;
}

// Takes the last submitted item, so it must be called right after its widget. It does not lock; it
// relies on render holding m_mutex. Example: min (10,20), max (160,44) gives the centre (85,32),
// truncated to int.
void demo_dialog::note_item(const std::string& anchor) {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    m_anchors[anchor] = {static_cast<int>((a.x + b.x) / 2), static_cast<int>((a.y + b.y) / 2)};
}

bool demo_dialog::button(const char* icon, const char* name) {
    // "###name" makes the ImGui ID depend on the name alone, while the visible label shows the
    // icon and the name.
    const std::string label = std::string(icon) + " " + name + "###" + name;
    const bool pressed = ImGui::Button(label.c_str(), ImVec2(150, 0));
    // Registered as "button:NAME", the anchor that locate answers.
    note_item(std::string("button:") + name);
    if (pressed) {
        ++m_clicks[name];
        ++m_total_clicks;
    }
    return pressed;
}

void demo_dialog::draw(int width, int height) {
    // The window covers the whole client area and cannot be moved or resized, so anchor positions
    // are in window pixels.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    ImGui::Begin("Huevane demo", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (ImFont* large = fenk::gl::imgui_large_font()) {
        ImGui::PushFont(large);
        ImGui::TextUnformatted("Huevane");
        ImGui::PopFont();
    } else {
        ImGui::TextUnformatted("Huevane");
    }
    ImGui::SameLine();
    ImGui::TextDisabled("dialog host demo");
    ImGui::Separator();

    ImGui::TextUnformatted("Editor icons");
    constexpr int k_columns = 4;
    if (ImGui::BeginTable("icons", k_columns, ImGuiTableFlags_SizingStretchSame)) {
        for (const auto& icon : zem::resources::icons) {
            ImGui::TableNextColumn();
            ImGui::Text("%s", icon.utf8);
            ImGui::SameLine();
            if (ImFont* small = fenk::gl::imgui_small_font()) {
                ImGui::PushFont(small);
                ImGui::TextDisabled("%s", icon.name + 8);  // without "ICON_FA_"
                ImGui::PopFont();
            } else {
                ImGui::TextDisabled("%s", icon.name + 8);
            }
        }
        ImGui::EndTable();
    }
    ImGui::Separator();

    ImGui::Checkbox("Show grid", &m_show_grid);
    // Only the checkbox and slider get anchors; the colour editor and combo cannot be located.
    note_item("checkbox:Show grid");
    ImGui::SetNextItemWidth(300);
    ImGui::SliderFloat("Strength", &m_strength, 0.0f, 1.0f, "%.2f");
    note_item("slider:Strength");
    ImGui::SetNextItemWidth(300);
    ImGui::ColorEdit3("Accent", m_accent);
    static const char* k_spaces[] = {"HSV", "HSL", "Lab", "LCh"};
    ImGui::SetNextItemWidth(300);
    ImGui::Combo("Colour space", &m_space, k_spaces, IM_ARRAYSIZE(k_spaces));

    button(ICON_FA_SAVE, "Apply");
    ImGui::SameLine();
    button(ICON_FA_REDO, "Reset");
    ImGui::SameLine();
    if (button(ICON_FA_WINDOW_CLOSE, "Close")) {
        // Latched until should_close reads it; nothing here clears it.
        m_close = true;
    }
    ImGui::Text("Clicks %d   last press %s   last release %s   key %s   wheel %d", m_total_clicks, m_last_down.c_str(),
                m_last_up.c_str(), m_last_key.c_str(), m_wheel);
    ImGui::End();
}

void demo_dialog::mouse_move(int, int) {}

void demo_dialog::mouse_down(int x, int y, fenk::gl::mouse_button b) {
    std::lock_guard lock(m_mutex);
    m_last_down = point_text(x, y, b);
}

void demo_dialog::mouse_up(int x, int y, fenk::gl::mouse_button b) {
    std::lock_guard lock(m_mutex);
    m_last_up = point_text(x, y, b);
}

void demo_dialog::mouse_wheel(int delta, int) {
    std::lock_guard lock(m_mutex);
    m_wheel += delta;
}

void demo_dialog::key_down(fenk::gl::dialog_key key) {
    std::lock_guard lock(m_mutex);
    m_last_key = std::to_string(static_cast<int>(key));
}

void demo_dialog::key_up(fenk::gl::dialog_key) {}

bool demo_dialog::should_close() {
    std::lock_guard lock(m_mutex);
    return m_close;
}

std::optional<std::pair<int, int>> demo_dialog::locate(std::string_view name) {
    std::lock_guard lock(m_mutex);
    // The std::less<> comparator lets the string_view be looked up without building a string.
    // Before the first frame draws an item, there is no anchor.
    if (auto it = m_anchors.find(name); it != m_anchors.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> demo_dialog::query(std::string_view name) {
    std::lock_guard lock(m_mutex);
    if (name == "clicks") {
        return std::to_string(m_total_clicks);
    }
    if (name.starts_with("clicks:")) {
        // "clicks:Apply" drops its 7-character prefix to look up "Apply". A button never pressed
        // reports "0".
        auto it = m_clicks.find(name.substr(7));
        return std::to_string(it == m_clicks.end() ? 0 : it->second);
    }
    if (name == "last_down") {
        return m_last_down;
    }
    if (name == "last_up") {
        return m_last_up;
    }
    if (name == "last_key") {
        return m_last_key;
    }
    if (name == "wheel") {
        return std::to_string(m_wheel);
    }
    if (name == "frames") {
        return std::to_string(m_frames);
    }
    if (name == "size") {
        return std::to_string(m_width) + "x" + std::to_string(m_height);
    }
    if (name == "checkbox:Show grid") {
        return m_show_grid ? "true" : "false";
    }
    if (name == "slider:Strength") {
        char text[32];
        // Four decimals: the default strength 0.5 reads "0.5000".
        std::snprintf(text, sizeof text, "%.4f", static_cast<double>(m_strength));
        return std::string(text);
    }
    if (name == "window") {
        return std::to_string(m_window);
    }
    if (name == "profile_bytes") {
        return std::to_string(m_profile_bytes);
    }
    // Names it does not know give no value.
    return std::nullopt;
}

} // namespace huevane::tools
