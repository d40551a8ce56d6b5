// The information windows of the editor: About, History, Keyboard Shortcuts, Preset
// Gallery and Macbeth Virtual Chart; the colour picker overlay, the arrow and caption of a
// colour drag, and the pass that shows the preview through the display profile.
#include <GL/glew.h>

#include "src/editor/ui_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "resources/fonts/icons.h"
#include "src/editor/info_windows.h"
#include "src/editor/ui_settings.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// Kept for the process, like the GUI's own window settings: the gallery's hover zoom with the
// GUI clock of its previous frame (negative before the first), and the History window's row.
GalleryHover g_gallery_hover;
// The gallery's frame step is the current time minus this value. Because it is stored only on
// drawn frames, the first step after reopening spans the whole time the gallery was not drawn.
double g_gallery_previous_time = -1.0;
int g_history_row = 0;

// Packed ImGui colours for the drag caption's text and background, passed to draw_label.
constexpr std::uint32_t caption_text = 0xFF000000u;
constexpr std::uint32_t caption_background = 0xC8FFFFFFu;

ImVec2 to_im(glm::vec2 v) { return {v.x, v.y}; }
// GL texture names are unsigned integers; they are widened through uintptr_t into the
// pointer-sized ImTextureID that Image and AddImage take.
ImTextureID texture_id(unsigned name) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name)); }

// Between the GUI's new frame and its render: the foreground list may be drawn on.
bool within_frame() {
    // False as well when there is no GUI context at all.
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && g->WithinFrameScope;
}

// glGetString returns null without a current context or on an error. The empty string keeps
// CalcTextSize and TextUnformatted from receiving null.
const char* gl_text(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

struct Shortcut {
    const char* key;
    const char* action;
};

// Rows of the Keyboard Shortcuts window. In BackendGridWindow mode draw_keyboard_shortcuts drops
// the first two and the last three rows and shows a "U" row first, so rows meant only for other
// modes must stay at those ends.
constexpr Shortcut window_shortcuts[] = {
    {"Space", "Before / After"},
    {"F", "Fullscreen preview"},
    {"A", "HUE/SAT mode"},
    {"S", "LUM/SAT mode"},
    {"D", "HUE/LUM mode"},
    {"W", "Open/Close adjustments window"},
    {"C", "Show/Hide color picker"},
    {"H", "Horizontal adjustments only"},
    {"V", "Vertical adjustments only"},
    {"Shift+R", "Reset current grid"},
    {"Shift + Mouse Wheel", "Zoom image"},
    {"Middle click + drag", "Reposition zoomed image"},
    {"X", "Reset zoom"},
};

} // namespace

// ListBox item getter: data is the label vector, and each list row is mapped by history_row_label
// to the label it shows. A negative result shows an empty row. It always returns true, so no row
// counts as failed.
bool UiManager::reversed_label_getter(void* data, int index, const char** text) {
    const auto& labels = *static_cast<const std::vector<std::string>*>(data);
    const int label = history_row_label(index, static_cast<int>(labels.size()));
    *text = label < 0 ? "" : labels[static_cast<std::size_t>(label)].c_str();
    return true;
}

// Stores the draw mode and pointer for the one-argument draw_remap_captions, creates the logo
// texture once GL is ready, then draws each information window. Only the History window can report
// a change.
bool UiManager::draw_info_windows(glm::vec2 display, glm::vec2 pointer, int draw_mode) {
    m_last_draw_mode = draw_mode;
    m_last_pointer = pointer;
    // Runs on the first frame GL is ready. The texture is kept afterwards, so the logo is not
    // rebuilt when the colour transform changes later.
    if (m_gl_ready && !m_logo_texture) {
        const auto pixels = make_logo_rgba(color_transform_or_default());
        m_logo_texture = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
        m_logo_texture->upload_u8(logo_size, logo_size, pixels, GL_RGBA);
    }
    draw_about_window(display, pointer, draw_mode);
    draw_macbeth_window(display, pointer, draw_mode);
    // hide_while_pressed is true here, so the picker disc disappears while the left button is
    // held.
    draw_color_info(display, pointer, draw_mode, true);
    draw_keyboard_shortcuts(display, pointer, draw_mode);
    const bool changed = draw_history_window(display);
    draw_preset_gallery(display, pointer, draw_mode);
    return changed;
}

// About window: logo, version and build time, then collapsible OpenGL, platform and credits
// sections. Its width is held between 450 and 600 pixels.
void UiManager::draw_about_window(glm::vec2 display, glm::vec2, int) {
    if (!m_show_about) {
        return;
    }
    const float s = ui_scale();
    constexpr float widest_about = 600.0f;
    ImGui::SetNextWindowSizeConstraints(ImVec2(450.0f, 0.0f), ImVec2(widest_about, 500.0f));
    keep_window_inside("Huevane | About", display);
    if (ImGui::Begin("Huevane | About", &m_show_about, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Fixed column widths; the logo column is 4 pixels wider than the 128-pixel image.
        ImGui::Columns(2, "##AboutColumns", true);
        ImGui::SetColumnWidth(0, 132.0f);
        ImGui::SetColumnWidth(1, 320.0f);
        if (m_logo_texture && !m_logo_texture->empty()) {
            ImGui::Image(texture_id(m_logo_texture->id()), ImVec2(128.0f, 128.0f));
        } else {
            ImGui::Dummy(ImVec2(128.0f, 128.0f));
        }
        ImGui::NextColumn();
        ImGui::TextUnformatted("Huevane");
        // __DATE__ and __TIME__ give the compile time of this translation unit.
        ImGui::Text("Version %d.%d", 1, 94);
        ImGui::Text("Built %s %s", __DATE__, __TIME__);
        ImGui::TextUnformatted("");
        ImGui::Text("Made by the Huevane developers %s %s", ICON_FA_REGISTERED, ICON_FA_COPYRIGHT);
        ImGui::Columns(1);

        const char* gl_header = format_temp("{} OpenGL Info", ICON_FA_COG);
        const bool gl_open = ImGui::CollapsingHeader(gl_header);
        track_item(gl_header);
        if (gl_open) {
            ImGui::Indent();
            const std::pair<const char*, GLenum> lines[] = {
                {"Vendor:", GL_VENDOR}, {"Renderer:", GL_RENDERER}, {"Version:", GL_VERSION}};
            // The values start clear of the widest caption, and no further right than leaves
            // the widest whole inside the window, at every UI scale.
            const ImGuiStyle& style = ImGui::GetStyle();
            // Widest of the three GL strings, used to keep the values inside the 600-pixel cap.
            float widest_value = 0.0f;
            for (const auto& [caption, name] : lines) {
                widest_value = std::max(widest_value, ImGui::CalcTextSize(gl_text(name)).x);
            }
            const float captions = ImGui::GetCursorPosX() + ImGui::CalcTextSize("Renderer:").x + style.ItemSpacing.x;
            // Example at scale 1, with captions ending at 76 and window padding 8: a widest value
            // of 300 gives min(140, 292) = 140, and one of 500 gives min(140, 92) = 92. Either is
            // then raised to 76 if lower.
            const float values =
                std::max(captions, std::min(140.0f * s, widest_about - style.WindowPadding.x - widest_value));
            for (const auto& [caption, name] : lines) {
                ImGui::TextUnformatted(caption);
                ImGui::SameLine(values);
                ImGui::TextUnformatted(gl_text(name));
            }
            ImGui::TextUnformatted("GLSL version:");
            ImGui::SameLine();
            ImGui::TextUnformatted(gl_text(GL_SHADING_LANGUAGE_VERSION));
            ImGui::Unindent();
        }

        // Without m_get_platform, the default value both shows this header and lists the image
        // sizes.
        const PluginPlatform platform = m_get_platform ? m_get_platform() : PluginPlatform::Photoshop;
        if (platform != PluginPlatform::P5) {
            const char* platform_header = format_temp("{} Platform info", ICON_FA_GLOBE);
            const bool platform_open = ImGui::CollapsingHeader(platform_header);
            track_item(platform_header);
            if (platform_open) {
                ImGui::Indent();
                ImGui::TextUnformatted("Platform: Linux");
                if (platform == PluginPlatform::Photoshop || platform == PluginPlatform::P6) {
                    const glm::vec2 image = m_get_image_size ? m_get_image_size() : glm::vec2(0.0f);
                    ImGui::Text("Source Image size: %dx%d", static_cast<int>(image.x), static_cast<int>(image.y));
                    // Reports the main window size less 16 pixels on each axis.
                    ImGui::Text("Displayed Image size: %dx%d", static_cast<int>(m_main_window_size.x - 16.0f),
                                static_cast<int>(m_main_window_size.y - 16.0f));
                }
                const WindowGpuMode mode = m_get_gpu_mode ? m_get_gpu_mode() : WindowGpuMode::None;
                // WindowGpuMode::None is shown as CPU, and any other mode by its display name.
                ImGui::Text("Gpu mode: %s", mode == WindowGpuMode::None ? "CPU" : gpu_mode_display_name(mode).c_str());
                ImGui::Unindent();
            }
        }
        const char* credits_header = format_temp("{} Credits", ICON_FA_STICKY_NOTE);
        const bool credits_open = ImGui::CollapsingHeader(credits_header);
        track_item(credits_header);
        if (credits_open) {
            ImGui::Indent();
            ImGui::TextUnformatted("Dear ImGui by Omar Cornut and contributors, under the MIT License.");
            ImGui::TextUnformatted("Liberation Sans by Red Hat, under the SIL Open Font License 1.1.");
            ImGui::TextUnformatted("Font Awesome Free 5.15.4 icons, under the SIL Open Font License 1.1.");
            ImGui::Unindent();
        }
    }
    ImGui::End();
}

// History window: a list of history labels plus Undo and Redo buttons; choosing a row loads that
// history item. Returns true when a row was loaded, when Undo ran with history present, or when
// Redo found a step.
bool UiManager::draw_history_window(glm::vec2 display) {
    if (!m_show_history) {
        return false;
    }
    const float s = ui_scale();
    bool changed = false;
    // Centred for a 480 × 160 window each time it appears. The size is set only on first use, so a
    // resized window keeps its size.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f - 240.0f, display.y / 2.0f - 80.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(480.0f, 160.0f), ImGuiCond_FirstUseEver);
    // Fetched before Begin so the size constraints can measure the labels, even on frames when the
    // window is collapsed.
    std::vector<std::string> labels;
    if (m_get_history_labels) {
        labels = m_get_history_labels();
    }
    {
        // The buttons' column grows with the UI scale and the labels do not: the window keeps
        // room for the widest label and two rows beside the buttons, as far as the editor
        // window allows.
        const ImGuiStyle& style = ImGui::GetStyle();
        // A sample label sets a floor width when the history is short or empty.
        float widest = ImGui::CalcTextSize("Mouse Action (00:00:00)").x;
        for (const std::string& label : labels) {
            widest = std::max(widest, ImGui::CalcTextSize(label.c_str()).x);
        }
        // List width: the widest label plus frame padding, the scrollbar and 20 pixels of slack.
        const float list = widest + 2.0f * style.FramePadding.x + style.ScrollbarSize + 20.0f;
        const float line = ImGui::GetTextLineHeightWithSpacing();
        // Example at scale 1, with padding 8 and spacing 8: a 200-pixel list gives 200 + 120 + 32
        // = 352 wide. The height leaves room for the title bar and four list rows.
        const ImVec2 least(list + 120.0f * s + 2.0f * (style.WindowPadding.x + style.ItemSpacing.x),
                           ImGui::GetFrameHeight() + 2.0f * style.WindowPadding.y + 4.0f * line);
        const float menu = m_menu_bar_height > 0.0f ? m_menu_bar_height : ImGui::GetFrameHeight();
        // The minimum never exceeds the display, and its height leaves room for the menu bar, so a
        // small display can still hold the window.
        ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(least.x, display.x), std::min(least.y, display.y - menu)),
                                            ImVec2(FLT_MAX, FLT_MAX));
    }
    keep_window_inside("Huevane | History", display);
    if (ImGui::Begin("Huevane | History", &m_show_history)) {
        if (m_get_history_index) {
            // The row follows the history index each frame, so an undo done elsewhere moves the
            // selection.
            g_history_row = static_cast<int>(m_get_history_index());
        }
        const int count = static_cast<int>(labels.size());
        const ImVec2 content = ImGui::GetContentRegionAvail();
        ImGui::Columns(2, "##HistoryColumns", true);
        // The first column takes all but the buttons' 120 scaled pixels, and is at least 1 pixel
        // wide.
        ImGui::SetColumnWidth(0, std::max(1.0f, content.x - 120.0f * s));
        const float line = ImGui::GetTextLineHeightWithSpacing();
        // Rows the list shows: one fewer than fit in the height, and at least 1.
        const int rows = std::max(1, static_cast<int>(content.y / line) - 1);
        ImGui::SetNextItemWidth(content.x - 120.0f * s - 20.0f);
        int row = g_history_row;
        // The getter maps rows to labels, so the value given to history_load_index is the list
        // row, not a label index.
        if (ImGui::ListBox("##History_window", &row, &UiManager::reversed_label_getter, &labels, count, rows)) {
            g_history_row = row;
            if (m_load_history_item) {
                get_logger()->info("{}", history_log_line(row, count));
                m_load_history_item(history_load_index(row, count));
                changed = true;
            }
        }
        track_item("History list");
        ImGui::NextColumn();
        // With an empty history, Undo does nothing and reports no change.
        if (ImGui::Button("Undo", ImVec2(120.0f * s, 0.0f)) && count > 0) {
            if (m_undo) {
                m_undo();
            }
            changed = true;
        }
        track_item("Undo");
        if (ImGui::Button("Redo", ImVec2(120.0f * s, 0.0f))) {
            // history_redo gives the item to load and the row to select; when it gives nothing,
            // Redo does nothing.
            if (const auto redo = history_redo(g_history_row, count)) {
                if (m_load_history_item) {
                    m_load_history_item(redo->first);
                }
                if (m_set_history_index) {
                    m_set_history_index(static_cast<unsigned>(redo->second));
                }
                g_history_row = redo->second;
                changed = true;
            }
        }
        track_item("Redo");
        ImGui::Columns(1);
    }
    ImGui::End();
    return changed;
}

// Keyboard Shortcuts window, hidden in fullscreen preview. Its size is set every frame from the
// texts, so it cannot be resized by hand.
void UiManager::draw_keyboard_shortcuts(glm::vec2 display, glm::vec2, int draw_mode) {
    if (!m_show_shortcuts || m_fullscreen_preview) {
        return;
    }
    const float s = ui_scale();
    // The columns and the window grow with the UI scale, and never below the texts they hold.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Measuring starts from the extra "U" row so the columns also fit it when it is shown.
    float keys = ImGui::CalcTextSize("U").x, actions = ImGui::CalcTextSize("Hide UI").x;
    for (const Shortcut& shortcut : window_shortcuts) {
        keys = std::max(keys, ImGui::CalcTextSize(shortcut.key).x);
        actions = std::max(actions, ImGui::CalcTextSize(shortcut.action).x);
    }
    // Each column takes the larger of its scaled default and its widest text plus two item
    // spacings.
    const float key_column = std::max(180.0f * s, keys + 2.0f * style.ItemSpacing.x);
    const float action_column = std::max(300.0f * s, actions + 2.0f * style.ItemSpacing.x);
    const float rows = static_cast<float>(std::size(window_shortcuts));
    // The height is the larger of 280 scaled pixels and the title bar plus padding plus one line
    // per shortcut.
    ImGui::SetNextWindowSize(
        ImVec2(std::max(480.0f * s, key_column + action_column + 2.0f * style.WindowPadding.x),
               std::max(280.0f * s, ImGui::GetFrameHeight() + 2.0f * style.WindowPadding.y +
                                        rows * ImGui::GetTextLineHeightWithSpacing())));
    keep_window_inside("Keyboard Shortcuts", display);
    if (ImGui::Begin("Keyboard Shortcuts", &m_show_shortcuts)) {
        ImGui::Columns(2, "##ShortcutColumns", true);
        ImGui::SetColumnWidth(0, key_column);
        ImGui::SetColumnWidth(1, action_column);
        const bool backend_grid = draw_mode == static_cast<int>(DrawMode::BackendGridWindow);
        auto row = [](const char* key, const char* action) {
            ImGui::TextUnformatted(key);
            ImGui::NextColumn();
            ImGui::TextUnformatted(action);
            ImGui::NextColumn();
        };
        constexpr std::size_t total = std::size(window_shortcuts);
        if (backend_grid) {
            row("U", "Hide UI");
        }
        // In BackendGridWindow mode, 13 rows give indices 2 to 9: eight rows after the "U" row.
        for (std::size_t i = backend_grid ? 2 : 0; i < (backend_grid ? total - 3 : total); ++i) {
            row(window_shortcuts[i].key, window_shortcuts[i].action);
        }
        ImGui::Columns(1);
    }
    ImGui::End();
}

// Preset gallery: one thumbnail per preset, each rendered from the unremapped source through that
// preset's own grade; clicking one applies the preset. Closing the window frees the thumbnails, so
// they are rebuilt on reopening.
void UiManager::draw_preset_gallery(glm::vec2 display, glm::vec2, int draw_mode) {
    if (!m_show_preset_gallery) {
        m_thumbnails.clear();
        return;
    }
    // On this platform the gallery covers the whole display every frame and closes once a preset
    // is applied.
    const bool whole_display = m_get_platform && m_get_platform() == PluginPlatform::P5;
    if (whole_display) {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(to_im(display));
    } else {
        // Centred; on a display smaller than the window its title bar stays below the menu bar.
        ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, display.x / 2.0f - 400.0f),
                                       std::max(ImGui::GetFrameHeight(), display.y / 2.0f - 300.0f)),
                                ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f), ImGuiCond_FirstUseEver);
        // The maximum never falls below the minimum, even on a display smaller than 400 × 300.
        ImGui::SetNextWindowSizeConstraints(ImVec2(400.0f, 300.0f),
                                            ImVec2(std::max(display.x, 400.0f), std::max(display.y, 300.0f)));
    }
    keep_window_inside("Huevane | Preset Gallery", display);
    if (ImGui::Begin("Huevane | Preset Gallery", &m_show_preset_gallery)) {
        // Clearing makes the thumbnail count differ from the preset count, which triggers the
        // rebuild below.
        if (ImGui::Button("Reload thumbnails...")) {
            m_thumbnails.clear();
        }
        track_item("Reload thumbnails...");
        // 0 when there is no source texture; the thumbnails are then allocated but not rendered.
        const unsigned source = m_get_unremapped_texture ? static_cast<unsigned>(m_get_unremapped_texture()) : 0u;
        const glm::vec2 image = m_get_image_size ? m_get_image_size() : glm::vec2(0.0f);
        const auto [tw, th] =
            gallery_thumbnail_size(image, whole_display || draw_mode == static_cast<int>(DrawMode::BackendGridWindow));
        // A zero size from gallery_thumbnail_size skips the grid and leaves the hover clock
        // unchanged.
        if (tw > 0 && th > 0) {
            const float content_width = ImGui::GetContentRegionAvail().x;
            const int columns = gallery_columns(content_width);

            const double now = ImGui::GetTime();
            // 0 on the first drawn frame.
            const float dt_ms =
                g_gallery_previous_time < 0.0 ? 0.0f : static_cast<float>((now - g_gallery_previous_time) * 1000.0);
            advance_gallery_hover(g_gallery_hover, dt_ms, ImGui::IsMouseDown(ImGuiMouseButton_Left));

            const auto& presets = get_presets();
            // Rebuilt only when the count differs, so a source image that changes while the
            // gallery is open keeps the old thumbnails until Reload.
            if (m_thumbnails.size() != presets.size()) {
                m_thumbnails.resize(presets.size());
                for (std::size_t i = 0; i < presets.size(); ++i) {
                    // Each preset on a default grade of its own, as it would apply to a fresh edit.
                    auto scratch = RemapData::create_default();
                    // The preset is loaded into a default grade, not into the current edit.
                    scratch->load_preset(presets[i].json);
                    scratch->update_all_warp_points();
                    if (!m_thumbnails[i]) {
                        m_thumbnails[i] = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
                    }
                    // Allocated at the thumbnail size on every rebuild, reusing an existing
                    // texture object.
                    m_thumbnails[i]->allocate(tw, th, GL_UNSIGNED_BYTE, GL_RGB);
                    if (m_process_with && source != 0) {
                        m_process_with(static_cast<unsigned>(tw), static_cast<unsigned>(th), source,
                                       m_thumbnails[i]->id(), *scratch);
                    }
                }
            }

            // Example: 800 pixels wide, 4 columns and a 1920 × 1080 image give cells of 200 ×
            // 112.5.
            const float cell_w = content_width / static_cast<float>(columns);
            const float cell_h = content_width * image.y / image.x / static_cast<float>(columns);
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Zero spacing makes the cells abut, so the columns fill the width exactly.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
            for (std::size_t i = 0; i < presets.size(); ++i) {
                const int index = static_cast<int>(i);
                if (index % columns != 0) {
                    ImGui::SameLine(0.0f, 0.0f);
                }
                // The preset's hover amount from advance_gallery_hover. That fraction is cropped
                // from each edge of the texture, zooming in as it grows.
                const float a = g_gallery_hover.amounts[i];
                // Outside the whole-display case the v coordinates are swapped, which flips the
                // picture vertically.
                const ImVec2 uv0 = whole_display ? ImVec2(a, a) : ImVec2(a, 1.0f - a);
                const ImVec2 uv1 = whole_display ? ImVec2(1.0f - a, 1.0f - a) : ImVec2(1.0f - a, a);
                const ImVec2 corner = ImGui::GetCursorScreenPos();
                ImGui::PushID(index);
                // A button under the picture: a click on a thumbnail must not move the window.
                const bool clicked = ImGui::InvisibleButton("##thumbnail", ImVec2(cell_w, cell_h));
                ImGui::PopID();
                if (ImGui::IsItemHovered()) {
                    g_gallery_hover.hovered = index;
                }
                track_item(std::string("thumbnail:") + presets[i].name);
                const ImVec2 far_corner(corner.x + cell_w, corner.y + cell_h);
                if (m_thumbnails[i] && !m_thumbnails[i]->empty()) {
                    list->AddImage(texture_id(m_thumbnails[i]->id()), corner, far_corner, uv0, uv1);
                }
                // The hovered cell gets a taller, differently tinted name strip, with text at the
                // font size instead of 14.
                const bool hovered = index == g_gallery_hover.hovered;
                const float p = hovered ? 16.0f : 10.0f;
                list->AddRectFilled(corner, ImVec2(corner.x + cell_w, corner.y + ImGui::GetFontSize() + p),
                                    hovered ? 0xA0007800u : 0xA0000000u);
                list->AddText(ImGui::GetFont(), hovered ? ImGui::GetFontSize() : 14.0f,
                              ImVec2(corner.x + p / 2.0f, corner.y + p / 2.0f), 0xFFFFFFFFu, presets[i].name);
                if (clicked) {
                    if (m_apply_preset) {
                        m_apply_preset(presets[i].json, presets[i].name);
                    }
                    if (whole_display) {
                        m_show_preset_gallery = false;
                    }
                }
            }
            ImGui::PopStyleVar();
            // Stored only on frames that drew the grid.
            g_gallery_previous_time = now;
        }
    }
    ImGui::End();
}

// Macbeth chart window. It lays out the chart's source and destination patches in the content area
// and fills each destination by mapping its source colour through the hue warp, the four other
// warps and the colour transform. Hovering a patch shows its RGB.
void UiManager::draw_macbeth_window(glm::vec2 display, glm::vec2, int) {
    if (!m_show_macbeth || m_fullscreen_preview) {
        return;
    }
    ImGui::SetNextWindowSize(ImVec2(200.0f, 150.0f), ImGuiCond_FirstUseEver);
    keep_window_inside("Macbeth Virtual Chart", display);
    if (ImGui::Begin("Macbeth Virtual Chart", &m_show_macbeth)) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 area = ImGui::GetContentRegionAvail();
        // Laid out every frame, so the patches follow the window's size.
        layout_virtual_chart(m_virtual_chart, origin.x, origin.y, area.x, area.y);
        const WarpBase* main = nullptr;
        std::array<const ColorMapper*, 4> others{};
        // Destination colours are recomputed only when all five warp getters are set; otherwise
        // they keep their previous colours.
        if (m_get_hue_warp && m_get_cl1_warp && m_get_cl2_warp && m_get_hl1_warp && m_get_hl2_warp) {
            main = m_get_hue_warp();
            others = {m_get_cl1_warp(), m_get_cl2_warp(), m_get_hl1_warp(), m_get_hl2_warp()};
        }
        const auto& transform = color_transform_or_default();
        ImDrawList* list = ImGui::GetWindowDrawList();
        const bool window_hovered = ImGui::IsWindowHovered();
        auto patch = [&](const VirtualChartPatch& p, const char* what) {
            const ImVec2 lo(p.x0, p.y0), hi(p.x1, p.y1);
            list->AddRectFilled(lo, hi, p.color);
            if (window_hovered && ImGui::IsMouseHoveringRect(lo, hi)) {
                // The colour is read the way ImGui packs it: red in the low byte, then green, then
                // blue.
                ImGui::SetTooltip("%s RGB(%d, %d, %d)", what, static_cast<int>(p.color & 0xFFu),
                                  static_cast<int>((p.color >> 8) & 0xFFu), static_cast<int>((p.color >> 16) & 0xFFu));
            }
        };
        // Each destination colour is updated from its source before it is drawn.
        for (int k = 0; k < VirtualChart::patch_count; ++k) {
            const auto i = static_cast<std::size_t>(k);
            patch(m_virtual_chart.source[i], "SRC");
            if (main != nullptr) {
                m_virtual_chart.destination[i].color =
                    chart_destination_color(m_virtual_chart.source[i].color, *main, others, transform);
            }
            patch(m_virtual_chart.destination[i], "DST");
        }
    }
    ImGui::End();
}

// Colour picker overlay at the pointer: a disc of the colour under the pointer, split into
// remapped and source halves when a colour was picked, with a text label beside it. m_picker_label
// holds the label, and it stays empty when nothing is shown.
void UiManager::draw_color_info(glm::vec2, glm::vec2 pointer, int draw_mode, bool hide_while_pressed) {
    m_picker_label.clear();
    if (!m_pick_color_at || !within_frame()) {
        return;
    }
    // uv places the pointer within the image rectangle from m_image_min to m_image_max.
    const glm::vec2 uv = picker_uv(pointer, m_image_min, m_image_max - m_image_min);
    bool on_image = false, picked = false;
    const glm::vec3 source = m_pick_color_at(uv, on_image, picked);
    if (!on_image) {
        return;
    }
    glm::vec3 shown = source;
    // The remapped colour is shown unless the unremapped view is on, no colour was picked, or no
    // remap callback is set.
    if (!m_show_unremapped && picked && m_remap_color) {
        shown = m_remap_color(source);
    }
    // In these two modes the overlay shows whenever the pointer is not over any GUI window; in
    // other modes it shows only while the image is hovered.
    const bool host_overlay = draw_mode == static_cast<int>(DrawMode::BackendGridWindow) ||
                              draw_mode == static_cast<int>(DrawMode::ColorInfoOverlay);
    const bool left_held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    bool visible = m_show_color_picker &&
                   (host_overlay ? !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) : m_image_hovered);
    if (hide_while_pressed && left_held) {
        visible = false;
    }
    // During a drag, when hide_while_pressed is false, host modes take the shown colour from
    // m_get_picked_color. It is clamped to 0..1 and rounded to 8-bit steps: 0.5 becomes 127.5,
    // then 128, then 128/255.
    if (host_overlay && left_held && !hide_while_pressed && m_get_picked_color) {
        const glm::vec3 c = glm::clamp(m_get_picked_color(), glm::vec3(0.0f), glm::vec3(1.0f));
        shown = glm::round(c * 255.0f) / 255.0f;
    }
    // Hidden while any popup tracked in m_popup_open_flags is shown this frame.
    if (!visible || picker_hidden_by_popups(m_popup_open_flags)) {
        return;
    }
    const auto pack = [](glm::vec3 c) {
        const auto b = color_bytes(c);
        return IM_COL32(b[0], b[1], b[2], 255);
    };
    // Drawn on the foreground list, so the disc appears over every window.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const float size = static_cast<float>(m_color_picker_size);
    const ImVec2 p = to_im(pointer);
    list->AddCircleFilled(p, size, IM_COL32(0, 0, 0, 255), 32);
    // Leaves a 2-pixel black ring around the fill.
    const float inner = size - 2.0f;
    if (picked) {
        constexpr float quarter = 3.14159265f / 2.0f;
        // Screen y grows downward, so −90° to 90° is the right half, which shows the remapped
        // colour; the left half shows the source.
        list->PathArcTo(p, inner, -quarter, quarter, 16);
        list->PathFillConvex(pack(shown));
        list->PathArcTo(p, inner, quarter, 3.0f * quarter, 16);
        list->PathFillConvex(pack(source));
    } else {
        list->AddCircleFilled(p, inner, pack(shown), 32);
    }
    m_picker_label = color_info_label(shown, m_color_picker_hsv != 0);
    // The label is passed as the argument of "{}", so it is not itself used as the format.
    const char* label = format_temp("{}", m_picker_label);
    // The label starts just right of the disc, level with its top.
    const ImVec2 at(p.x + 2.0f + size, p.y - size);
    const ImVec2 text = ImGui::CalcTextSize(label);
    list->AddRectFilled(ImVec2(at.x - 3.0f, at.y - 3.0f), ImVec2(at.x + text.x + 3.0f, at.y + text.y + 3.0f),
                        0x80FFFFFFu, 6.0f);
    list->AddText(at, IM_COL32(0, 0, 0, 255), label);
}

// Uses the pointer and draw mode saved by the last draw_info_windows call.
void UiManager::draw_remap_captions(glm::vec2 position) {
    draw_remap_captions(position, m_last_pointer, m_last_draw_mode);
}

// During a colour drag, draws the picker at the drag's start (kept while the button is held), an
// arrow from there to the pointer, and a caption naming the current page's remap.
void UiManager::draw_remap_captions(glm::vec2 drag_start, glm::vec2 pointer, int draw_mode) {
    if (!within_frame()) {
        return;
    }
    const float s = ui_scale();
    draw_color_info({0.0f, 0.0f}, drag_start, draw_mode, false);
    // The arrow is drawn twice, the 4-pixel stroke under the 3-pixel one, so the second shows with
    // a border of the first.
    draw_arrow(drag_start, pointer, 4.0f * s, 0xFF000000u);
    draw_arrow(drag_start, pointer, 3.0f * s, 0xFFFAFAFAu);
    if (m_show_color_drag_captions) {
        draw_label(pointer + glm::vec2(10.0f, 10.0f), m_grid_mode == 0 ? "Hue remap" : "Lum remap", caption_text,
                   caption_background);
    }
}

// Draws text on a rounded box 4 pixels larger on each side, on the foreground list. Does nothing
// outside a frame or for null text.
void UiManager::draw_label(glm::vec2 position, const char* text, std::uint32_t text_color,
                           std::uint32_t background_color) {
    if (!within_frame() || text == nullptr) {
        return;
    }
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const ImVec2 size = ImGui::CalcTextSize(text);
    list->AddRectFilled(ImVec2(position.x - 4.0f, position.y - 4.0f),
                        ImVec2(position.x + size.x + 4.0f, position.y + size.y + 4.0f), background_color, 4.0f);
    list->AddText(to_im(position), text_color, text);
}

void UiManager::draw_arrow(glm::vec2 start, glm::vec2 end, float thickness, std::uint32_t color) {
    // arrow_shape gives no shape for some inputs; then nothing is drawn.
    const auto shape = arrow_shape(start, end);
    if (!shape || !within_frame()) {
        return;
    }
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddLine(to_im(shape->start), to_im(shape->end), color, thickness);
    list->AddTriangle(to_im(shape->end), to_im(shape->left), to_im(shape->right), color, thickness);
}

// Picks the texture shown as the preview: the unremapped or the result texture. It is passed
// through the monitor LUT into m_monitor_texture when a LUT, an image size, a source texture and
// m_monitor_texture all exist; otherwise the source is returned as is. m_monitor_lut_used records
// which happened.
unsigned UiManager::monitor_lut_texture() {
    // Stays false unless the LUT pass below succeeds.
    m_monitor_lut_used = false;
    std::uint64_t t = 0;
    if (m_show_unremapped) {
        if (m_get_unremapped_texture) {
            t = m_get_unremapped_texture();
        }
    } else if (m_get_result_texture) {
        t = m_get_result_texture();
    }
    const auto texture = static_cast<unsigned>(t);
    const int lut = m_get_monitor_lut_texture ? m_get_monitor_lut_texture() : 0;
    const glm::vec2 image = m_get_image_size ? m_get_image_size() : glm::vec2(0.0f);
    const int w = static_cast<int>(image.x), h = static_cast<int>(image.y);
    if (lut == 0 || w <= 0 || h <= 0 || texture == 0 || !m_monitor_texture) {
        return texture;
    }
    // Reallocated as a float BGRA texture only when it is empty or the image size changed.
    if (m_monitor_texture->empty() || m_monitor_texture->width() != w || m_monitor_texture->height() != h) {
        m_monitor_texture->allocate(w, h, GL_FLOAT, GL_BGRA);
    }
    // Without the look-up program the preview is shown as it is.
    if (!m_icc.apply_lut(w, h, texture, m_monitor_texture->id(), static_cast<GLuint>(lut))) {
        return texture;
    }
    m_monitor_lut_used = true;
    return m_monitor_texture->id();
}

} // namespace zem
