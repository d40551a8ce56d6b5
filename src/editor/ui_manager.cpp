// The UI manager: frame, layout, main menu and the small windows (Stats, GPU status, 3D
// Color Cube, Reset All, Notification); the label ring.
#include "src/editor/ui_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/log.h"
#include "gl/imgui_context.h"
#include "resources/fonts/icons.h"
#include "src/config/config.h"
#include "src/editor/widgets.h"
#include "src/presets.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

constexpr const char* icon_trash = ICON_FA_TRASH;
constexpr const char* icon_ban = ICON_FA_BAN;
constexpr const char* icon_save = ICON_FA_SAVE;
constexpr const char* icon_clock = ICON_FA_CLOCK;

// Each label gets a fixed 1024-byte slot; the ring holds 1024 of them, so a pointer returned by
// format_temp stays intact only until 1024 more calls have wrapped the ring back onto its slot.
constexpr std::size_t ring_slot = 1024;
constexpr std::size_t ring_bytes = 1024 * ring_slot;
char g_label_ring[ring_bytes];
// Counts bytes, not slots: each call adds one slot's size, and the low 20 bits of the count pick
// the slot. 2^32 is a multiple of 2^20, so the wrap of the 32-bit counter lands back on slot 0
// with no jump.
std::atomic<std::uint32_t> g_label_counter{0};

ImVec2 to_im(glm::vec2 v) { return {v.x, v.y}; }
glm::vec2 to_glm(ImVec2 v) { return {v.x, v.y}; }

// At the end of a frame: a popup of the GUI's popup stack was drawn in it, or was opened in it
// to be drawn from the next (the grid's menu opened by a right click on the grid). One left in
// the stack but no longer drawn is nothing the person sees or can answer.
bool any_popup_shown() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData& popup : g.OpenPopupStack) {
        // A null Window is a popup opened this frame that the GUI has not drawn yet; it counts as
        // shown because it is drawn from the next frame.
        if (popup.Window == nullptr || popup.Window->Active) {
            return true;
        }
    }
    return false;
}

} // namespace

const char* format_temp(const char* format, std::string_view argument) {
    // The mask keeps the offset below 1048576 (ring_bytes) and, since the step is 1024, always on
    // a slot boundary. For example, the 1025th call (count 1048576) gets offset 0 again. fetch_add
    // gives concurrent callers distinct slots.
    const std::uint32_t offset = g_label_counter.fetch_add(static_cast<std::uint32_t>(ring_slot)) & 0xFFFFFu;
    char* slot = g_label_ring + offset;
    std::size_t length = 0;
    try {
        // format_to_n writes at most 1023 bytes, keeping the last byte of the slot for the
        // terminator. Its .size is the length the whole output would have, which can exceed what
        // was written.
        length = fmt::format_to_n(slot, ring_slot - 1, fmt::runtime(format != nullptr ? format : ""), argument).size;
    } catch (const fmt::format_error&) {
        // A malformed format is shown as it is.
        const std::string_view text = format != nullptr ? format : "";
        length = std::min(text.size(), ring_slot - 1);
        std::memcpy(slot, text.data(), length);
    }
    // The min is needed because a truncated format reports its full size. For example, a
    // 2000-character result has size 2000, and the terminator goes at index 1023.
    slot[std::min(length, ring_slot - 1)] = '\0';
    return slot;
}

// Returns the grid panel's width. A stored width of 0 or less means none was chosen, so half the
// content width is used. Otherwise the width is kept between the panel's minimum and the widest
// that leaves 120 of height and the splitter plus the image panel's least width. Example: stored
// 0, content 1000x700, scale 1, least_image 300, with a minimum at most 300: wanted 500, widest
// min(580, 694) = 580, result 500.
float layout_splitter(float stored, float content_width, float content_height, float ui_scale, float least_image) {
    const float wanted = stored > 0.0f ? stored : content_width / 2.0f;
    const float min_panel = k_grid_panel_min_width * ui_scale;
    const float splitter = 6.0f * ui_scale;
    // The panel is kept no wider than the content height minus 120, besides the width limit. The
    // image panel's side reserves the larger of the grid minimum and the buttons' least width.
    const float widest = std::min(content_height - 120.0f, content_width - splitter - std::max(min_panel, least_image));
    if (widest >= min_panel) {
        return std::clamp(wanted, min_panel, widest);
    }
    // Too small for both panels: what the height leaves, and what the image panel's buttons
    // leave. A larger window brings the panel back to at least its minimum.
    return std::max(std::min({wanted, content_height - 120.0f, content_width - splitter - least_image}), 1.0f);
}

// Chooses, for the three bottom-row buttons in order, a width and whether each shows its whole
// label. room is the width shared evenly, and tight_room is the most the row may take. Each step k
// turns one more button, from the left, to its icon alone until the row fits.
std::array<RowFit, 3> fit_bottom_row(float room, float tight_room, float cap,
                                     const std::array<RowButton, 3>& buttons) {
    std::array<RowFit, 3> fit{};
    // Reset All gives way first, then Cancel, then Apply: k buttons show their icon alone.
    float icons = 0.0f;
    for (std::size_t k = 0; k < 3; ++k) {
        // The whole labels take their share up to the cap, each never less than it needs (the
        // cap shrinks with the UI scale, the text does not).
        const float share = std::min(cap, (room - icons) / static_cast<float>(3 - k));
        // Starts from the icon widths already given way, because the inner loop adds nothing for
        // buttons below k. Example: room 250, tight 270, cap 180, whole widths 100/120/110, icons
        // 30 each. k=0: share 83.3, used 330 > 270. k=1: share 110, widths 30/120/110, used 260,
        // which fits.
        float used = icons;
        for (std::size_t i = 0; i < 3; ++i) {
            fit[i] = i < k ? RowFit{buttons[i].icon, false} : RowFit{std::max(share, buttons[i].whole), true};
            used += i < k ? 0.0f : fit[i].width;
        }
        if (used <= tight_room) {
            return fit;
        }
        icons += buttons[k].icon;
    }
    // Reached only when even Apply's whole label does not fit. All three show icons, sharing the
    // room evenly up to the cap, and each is at least its icon's width.
    const float share = std::min(cap, room / 3.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        fit[i] = {std::max(share, buttons[i].icon), false};
    }
    return fit;
}

// Reduces a GUI label to the text a person reads, which is how track_item stores items and how
// item_center must be asked. Everything from "##" on is dropped, which also covers "###" ids. One
// leading private-use icon is dropped, then spaces on both ends.
std::string plain_label(std::string_view label) {
    if (const auto hash = label.find("##"); hash != std::string_view::npos) {
        label = label.substr(0, hash);
    }
    // A leading icon: a three-byte UTF-8 character of the private-use area (U+E000-U+F8FF).
    if (label.size() >= 3) {
        const auto b0 = static_cast<unsigned char>(label[0]), b1 = static_cast<unsigned char>(label[1]);
        // Lead byte 0xEE covers U+E000 to U+EFFF. 0xEF followed by a byte below 0xA4 covers U+F000
        // to U+F8FF, because U+F900 starts with EF A4. The third byte is not checked.
        if (b0 == 0xEE || (b0 == 0xEF && b1 < 0xA4)) {
            label.remove_prefix(3);
        }
    }
    while (!label.empty() && label.front() == ' ') {
        label.remove_prefix(1);
    }
    while (!label.empty() && label.back() == ' ') {
        label.remove_suffix(1);
    }
    return std::string(label);
}

UiManager::UiManager() {
    m_color_transform = fenk::color::create_color_transform(fenk::color::color_space::hsp, 0.0f, 0.0f, 0.25f, true,
                                                            0.125f);
}

UiManager::~UiManager() = default;

// Creates the monitor texture and two spare textures. Only after this does m_gl_ready turn true,
// and release_gl turns it back to false.
void UiManager::init_renderer(std::shared_ptr<fenk::gl::imgui_context> gui) {
    m_icc.init();
    m_gui_context = std::move(gui);
    m_monitor_texture = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
    m_spare_textures[0] = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
    m_spare_textures[1] = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
    m_gl_ready = true;
}

// Releases every GL object the manager holds. This must run while the GL context is still current.
// The reference texture map is emptied, so its textures are recreated on demand rather than reused
// after release.
void UiManager::release_gl() {
    for (auto& t : m_spare_textures) {
        if (t) {
            t->release();
        }
    }
    m_fbo_color.release();
    for (auto& [key, texture] : m_reference_textures) {
        if (texture) {
            texture->release();
        }
    }
    m_reference_textures.clear();
    m_icc.release();
    for (auto* t : {m_lut_preview.get(), m_cpu_preview.get()}) {
        if (t != nullptr) {
            t->release();
        }
    }
    if (m_monitor_texture) {
        m_monitor_texture->release();
    }
    if (m_logo_texture) {
        m_logo_texture->release();
    }
    for (auto& t : m_thumbnails) {
        if (t) {
            t->release();
        }
    }
    m_gl_ready = false;
}

void UiManager::set_frame_stats(std::uint32_t total_ms, std::uint32_t warp_us, std::uint32_t fd_ms,
                                std::uint32_t fd_2d_ms, std::uint32_t fd_gpu_ms, std::uint32_t fd_upload_ms,
                                std::uint32_t canvas_us, std::uint32_t colordist_us) {
    // The order of the arguments is the order draw_stats reads them by index: 0 is the frame
    // total, and 7 is the color-distribution time.
    m_frame_stats = {total_ms, warp_us, fd_ms, fd_2d_ms, fd_gpu_ms, fd_upload_ms, canvas_us, colordist_us};
}

// May be called from any thread. The mutex guards both the queue and the shown flag, and
// draw_notification copies them under the same lock before drawing.
void UiManager::push_notification(const std::string& message) {
    std::lock_guard lock(m_notification_mutex);
    m_notifications.push_back(message);
    m_show_notification = true;
}

bool UiManager::notification_open() const {
    std::lock_guard lock(m_notification_mutex);
    return m_show_notification;
}

std::vector<std::string> UiManager::notifications() const {
    std::lock_guard lock(m_notification_mutex);
    // Returns a copy, so the caller never holds a reference into the queue while another thread
    // pushes.
    return m_notifications;
}

// The transform is rebuilt rather than changed: the current color space is kept (hsp when none
// exists yet), together with the stored hue settings and the two new options.
void UiManager::set_color_transform_options(bool smooth_saturation, float angle_shift) {
    const auto id = m_color_transform ? m_color_transform->get_color_space() : fenk::color::color_space::hsp;
    m_color_transform = fenk::color::create_color_transform(id, m_cl_hue, m_hl_hue, m_cl_hue_range, smooth_saturation,
                                                            angle_shift);
}

// Creates a transform on first use, so the returned reference is never to a null pointer.
const fenk::color::color_transform& UiManager::color_transform_or_default() {
    if (!m_color_transform) {
        set_color_space(3);
    }
    return *m_color_transform;
}

void UiManager::set_zoom(float zoom) {
    // Clamped to [0.05, 0.5]; for example, 2.0 becomes 0.5 and 0 becomes 0.05. The zoom window's
    // callback runs after each call, even when the value did not change.
    m_zoom = std::max(0.05f, std::min(zoom, 0.5f));
    if (m_update_zoom_window) {
        m_update_zoom_window();
    }
}

// Looks in the previous frame's list, because the current frame's list is still being built while
// windows draw. Pass the plain label: "Reset All", not the button's "###" form.
std::optional<glm::vec2> UiManager::item_center(std::string_view label) const {
    // The last one drawn wins: popups and menus are drawn over the windows.
    for (auto it = m_items_last.rbegin(); it != m_items_last.rend(); ++it) {
        if (it->label == label) {
            return (it->min + it->max) * 0.5f;
        }
    }
    return std::nullopt;
}

void UiManager::track_item(std::string_view label) {
    // Must follow the item it records straight away, because the rectangle is the GUI's last item.
    m_items_current.push_back({plain_label(label), to_glm(ImGui::GetItemRectMin()), to_glm(ImGui::GetItemRectMax())});
}

bool UiManager::keyboard_taken() const {
    // Set for the frame in which a LUT import or export was started from the menu, and cleared at
    // the start of each draw.
    if (m_keys_for_chooser) {
        return true;
    }
    // A text field (also a slider's Control+click entry) has the keyboard while it is active.
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && g->ActiveId != 0 && g->ActiveId == g->InputTextState.ID;
}

bool UiManager::grid_right_click_allowed() const {
    // Asked in the window that holds the grid panel. A tool popup is modal: it blocks the
    // hover, and opening the menu would close it with neither Save nor Cancel. The grid menu
    // itself does not block: a right click elsewhere on the grid moves it there.
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup);
}

// Runs one GUI frame: the menu bar, settings, the main window in Window mode, the floating Adjust
// window and the small windows. It returns whether any of them changed the edit. The per-frame
// hover and keyboard flags are reset before the context check, so they read false even when
// nothing could be drawn.
bool UiManager::draw(glm::vec2 display_size, const MouseState& mouse, int draw_mode) {
    m_keys_for_chooser = false;
    m_mouse_position = mouse.position;
    m_display_size = display_size;
    m_grid_hovered = false;
    m_image_hovered = false;
    if (ImGui::GetCurrentContext() == nullptr) {
        get_logger()->error("UiManager::draw called without a current ImGui context");
        return false;
    }
    // Rebuilt every frame; item_center reads the previous frame's list, which is swapped in at the
    // end.
    m_items_current.clear();
    bool changed = false;
    if (ImGui::BeginMainMenuBar()) {
        // Kept for draw_main_window, which places the main window below the bar.
        m_menu_bar_height = ImGui::GetWindowHeight();
        changed |= draw_main_menu(draw_mode);
        ImGui::EndMainMenuBar();
    }
    changed |= draw_settings_window(display_size, mouse.position, draw_mode);
    // About, Macbeth, Reference and Intermediate windows come with their own parts.
    draw_stats(display_size);
    if (draw_mode == static_cast<int>(DrawMode::Window)) {
        changed |= draw_main_window(display_size, draw_mode);
    }
    if (draw_mode == static_cast<int>(DrawMode::Window) && m_adjustments_floating && m_show_adjust &&
        !m_fullscreen_preview) {
        ImGui::SetNextWindowPos(ImVec2(display_size.x - 340.0f, 30.0f), ImGuiCond_FirstUseEver);
        keep_window_inside("Huevane | Adjust", display_size);
        // End is called whatever Begin returns, as the GUI library requires. The same holds for
        // every Begin in this file.
        if (ImGui::Begin("Huevane | Adjust", &m_show_adjust, ImGuiWindowFlags_AlwaysAutoResize)) {
            changed |= draw_adjust_window(true);
        }
        ImGui::End();
    }
    draw_gpu_status(display_size, draw_mode);
    draw_notification(display_size);
    draw_color_cube(display_size);
    // About, chart, picker overlay, shortcuts, History (a change) and the Preset Gallery.
    changed |= draw_info_windows(display_size, mouse.position, draw_mode);
    // Runs after all windows are drawn, so m_image_hovered, set inside the image panel, is final
    // when the picker is asked.
    keep_own_places_saved();
    if (draw_mode == static_cast<int>(DrawMode::Window) && m_image_hovered && m_pick_color_under_cursor) {
        m_pick_color_under_cursor();
    }
    m_any_window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
    m_popup_shown = any_popup_shown();
    // The moved-from vector is cleared so that its state is defined as empty for the next frame.
    m_items_last = std::move(m_items_current);
    m_items_current.clear();
    return changed;
}

bool UiManager::draw_main_menu(int draw_mode) {
    bool changed = false;
    const bool window_mode = draw_mode == static_cast<int>(DrawMode::Window);
    // The result is held so that track_item runs right after the menu header, whether or not the
    // menu is open.
    const bool file_open = ImGui::BeginMenu("File");
    track_item("File");
    if (file_open) {
        if (ImGui::MenuItem("About")) {
            m_show_about = !m_show_about;
        }
        track_item("About");
        ImGui::EndMenu();
    }
    const bool edit_open = ImGui::BeginMenu("Edit");
    track_item("Edit");
    if (edit_open) {
        // Undo is shown only while the history reports at least one entry.
        if (m_get_history_labels && !m_get_history_labels().empty()) {
            if (ImGui::MenuItem("Undo") && m_undo) {
                m_undo();
                changed = true;
            }
            track_item("Undo");
            ImGui::Separator();
        }
        if (ImGui::MenuItem("History...")) {
            m_show_history = !m_show_history;
        }
        track_item("History...");
        ImGui::EndMenu();
    }
    const bool options_open = ImGui::BeginMenu("Options");
    track_item("Options");
    if (options_open) {
        auto toggle = [this](const char* label, bool& flag) {
            if (ImGui::MenuItem(label)) {
                flag = !flag;
            }
            track_item(label);
        };
        toggle("Settings", m_show_settings);
        if (window_mode) {
            toggle("Adjust", m_show_adjust);
            if (m_get_reference_count && m_get_reference_count() != 0) {
                toggle("Reference", m_show_reference);
            }
            // The two background items act as a radio pair, each showing the check that matches
            // m_gray_background.
            if (ImGui::MenuItem("Gray background", nullptr, m_gray_background)) {
                m_gray_background = true;
            }
            track_item("Gray background");
            if (ImGui::MenuItem("Black background", nullptr, !m_gray_background)) {
                m_gray_background = false;
            }
            track_item("Black background");
            ImGui::Separator();
        }
        toggle("Stats", m_show_stats);
        toggle("Macbeth", m_show_macbeth);
        if (draw_mode != static_cast<int>(DrawMode::BackendGridWindow)) {
            toggle("Color Cube...", m_show_color_cube);
        }
        toggle("Keyboard Shortcuts", m_show_shortcuts);
        if (m_get_platform && m_get_platform() == PluginPlatform::Photoshop) {
            ImGui::Separator();
            // Passed to the import and export callbacks as a parent for their file chooser. It is
            // null when no native-window callback is set.
            void* parent = m_get_native_window ? m_get_native_window() : nullptr;
            if (ImGui::MenuItem("Import 3D LUT") && m_import_lut) {
                m_import_lut(parent);
                m_keys_for_chooser = true;
            }
            track_item("Import 3D LUT");
            if (ImGui::MenuItem("Export 3D LUT") && m_export_lut) {
                m_export_lut(parent);
                m_keys_for_chooser = true;
            }
            track_item("Export 3D LUT");
        }
        ImGui::EndMenu();
    }
    const bool presets_open = ImGui::BeginMenu("Presets");
    track_item("Presets");
    if (presets_open) {
        if (draw_mode != static_cast<int>(DrawMode::BackendGridWindow)) {
            if (ImGui::MenuItem("Preset Gallery...")) {
                m_show_preset_gallery = !m_show_preset_gallery;
            }
            track_item("Preset Gallery...");
            ImGui::Separator();
        }
        for (const Preset& preset : get_presets()) {
            if (ImGui::MenuItem(preset.name)) {
                if (m_apply_preset) {
                    m_apply_preset(preset.json, preset.name);
                }
                // The preset counts as a change even when no apply callback is set.
                changed = true;
            }
            track_item(preset.name);
        }
        ImGui::EndMenu();
    }
    return changed;
}

bool UiManager::draw_main_window(glm::vec2 display, int draw_mode) {
    const float s = ui_scale();
    bool changed = false;
    glm::vec4 background{0.0f, 0.0f, 0.0f, 1.0f};
    if (m_get_background_color) {
        background = m_get_background_color();
    }
    // Maps 0..1 to 0..255 by truncation; for example, 0.5 gives 127. Values outside the range are
    // clamped first.
    const auto byte = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    ImGui::PushStyleColor(ImGuiCol_ChildBg,
                          IM_COL32(byte(background.r), byte(background.g), byte(background.b), byte(background.a)));
    // Below the menu bar by the side margin: the bar keeps its height at every UI scale.
    const float menu_bar = m_menu_bar_height > 0.0f ? m_menu_bar_height : ImGui::GetFrameHeight();
    // The window sits 10*s below the bar and 10*s from the left, and leaves 10*s at the right and
    // 20*s at the bottom.
    const float top = menu_bar + 10.0f * s;
    ImGui::SetNextWindowSize(ImVec2(display.x - 20.0f * s, display.y - top - 20.0f * s));
    ImGui::SetNextWindowPos(ImVec2(10.0f * s, top));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse;
    ImGui::Begin(k_main_window, nullptr, flags);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float H = avail.y;
    // The image panel keeps the room its buttons need (when they sit at the bottom).
    const float least_image = !m_old_button_pos ? bottom_row_least_width() : 0.0f;
    m_splitter = layout_splitter(m_splitter_wanted, avail.x, H, s, least_image);
    if (!m_fullscreen_preview) {
        const float min_panel = k_grid_panel_min_width * s;
        // The width left for the image panel after the grid panel.
        const float R = display.x - 20.0f * s - m_splitter;

        ImGui::BeginChild("1", ImVec2(m_splitter, H), false, ImGuiWindowFlags_NoScrollbar);
        // The page's sliders and checkbox below the grid keep their room when the row above
        // grows with the UI scale: the grid gives way.
        const float below = 2.0f * ImGui::GetFrameHeightWithSpacing() + 2.0f * ImGui::GetStyle().ItemSpacing.y;
        // Example: frame height with spacing 26 and item spacing 4 give below = 52 + 8 = 60. With
        // H 700 and a grid row of 40, the grid side is at most 600 and never above the splitter or
        // below 1.
        const float side = std::max(1.0f, std::min(m_splitter, H - m_grid_row_height - below));
        changed |= draw_grid_widget(side, m_mouse_position, draw_mode);
        // The main window's right click on the grid area, opened in the panel's scope where
        // the popup is drawn (the panel may have opened it already this frame).
        if (m_grid_size.x > 0.0f && grid_area_contains(m_grid_origin, m_grid_size.x, m_mouse_position) &&
            ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !ImGui::IsPopupOpen("GridRightClickPopup") &&
            grid_right_click_allowed()) {
            open_grid_context_menu();
        }
        if (!m_adjustments_floating) {
            changed |= draw_adjust_window(true);
        }
        ImGui::EndChild();

        ImGui::SameLine(0.0f, 0.0f);
        ImGui::InvisibleButton("##Splitter", ImVec2(6.0f * s, H));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0.0f) {
            // The drag is clamped so that both panels keep their minimum. layout_splitter then
            // applies the height and the image buttons' least width. Example: splitter 400, drag
            // +15, wanted 415.
            m_splitter_wanted = std::max(min_panel, std::min(m_splitter + ImGui::GetIO().MouseDelta.x,
                                                             avail.x - 6.0f * s - min_panel));
            m_splitter = layout_splitter(m_splitter_wanted, avail.x, H, s, least_image);
        }
        ImGui::SameLine(0.0f, 0.0f);
        // A size of 0 or less would mean "the rest of the window" to the GUI library.
        const float width = std::max(std::min(R, ImGui::GetContentRegionAvail().x), 1.0f);
        ImGui::BeginChild("2", ImVec2(width, H), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_image_panel(width, H);
        ImGui::EndChild();
    } else {
        // When the preview turns fullscreen, the grid size is dropped, and the grid scale callback
        // hears of it once, on the frame it changes.
        if (m_grid_size != glm::vec2(0.0f, 0.0f)) {
            m_grid_size = {0.0f, 0.0f};
            if (m_set_grid_scale) {
                m_set_grid_scale(glm::vec2(0.0f, 0.0f));
            }
        } else {
            m_grid_size = {0.0f, 0.0f};
        }
        draw_image_panel(avail.x, H);
    }
    ImGui::End();
    // Drawn after End, so the modal is a top-level popup and not a child of the main window.
    changed |= draw_reset_all();
    // Pops the child background pushed above, which both panels used.
    ImGui::PopStyleColor();
    return changed;
}

// Draws the result or unremapped texture fitted to the panel, on a rounded backdrop, and the
// bottom row. It records where the image and the window lie for hit tests. It is called inside
// panel "2", or in the main window itself when the preview is fullscreen, and the window fields
// describe whichever of these it is.
void UiManager::draw_image_panel(float panel_width, float panel_height) {
    const float s = ui_scale();
    if (m_get_image_size) {
        m_image_size = m_get_image_size();
    }
    m_main_window_size = to_glm(ImGui::GetWindowSize());
    m_main_window_pos = to_glm(ImGui::GetWindowPos());
    m_main_window_appearing = ImGui::IsWindowAppearing();
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        m_image_hovered = true;
    }
    const bool buttons_at_bottom = !m_old_button_pos && !m_fullscreen_preview;
    const ImVec2 cursor = ImGui::GetCursorPos();
    const ImVec2 content = ImGui::GetContentRegionAvail();

    std::uint64_t texture = 0;
    if (m_show_unremapped) {
        if (m_get_unremapped_texture) {
            texture = m_get_unremapped_texture();
        }
    } else if (m_get_result_texture) {
        texture = m_get_result_texture();
    }
    // Reset each frame, so that when no texture or size is known, no stale image rectangle is
    // used.
    m_image_min = m_image_max = {0.0f, 0.0f};
    m_monitor_lut_used = false;
    if (texture != 0 && m_image_size.x > 0.0f && m_image_size.y > 0.0f) {
        // The fit keeps the image's aspect. Example: image 2000x1000 in an 832x600 area without
        // buttons gives 800x400. An image of 1000x2000 gives 800x1600 first, taller than 590, so
        // it becomes 295x590.
        const float area_w = content.x - 32.0f;
        const float area_h = content.y - 10.0f - (buttons_at_bottom ? 40.0f * s : 0.0f);
        glm::vec2 size{area_w, area_w * m_image_size.y / m_image_size.x};
        if (size.y > area_h) {
            size = {area_h * m_image_size.x / m_image_size.y, area_h};
        }
        size = glm::max(size, glm::vec2(1.0f, 1.0f));
        const ImVec2 screen = ImGui::GetCursorScreenPos();
        // The backdrop starts 2*s into the panel and is 6*s larger than the image, while the image
        // starts at 5*s. This leaves a 3*s border on each side.
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(screen.x + 2.0f * s, screen.y + 2.0f * s),
                                                  ImVec2(screen.x + 2.0f * s + size.x + 6.0f * s,
                                                         screen.y + 2.0f * s + size.y + 6.0f * s),
                                                  IM_COL32(45, 45, 45, 255), 5.0f);
        ImGui::SetCursorPos(ImVec2(cursor.x + 5.0f * s, cursor.y + 5.0f * s));
        unsigned shown = static_cast<unsigned>(texture);
        if (m_use_monitor_icc) {
            shown = monitor_lut_texture();
        }
        // The default UVs run from bottom to top, because a GL texture's first row is its bottom.
        // A flipped texture swaps them back.
        glm::vec2 uv0{0.0f, 1.0f}, uv1{1.0f, 0.0f};
        if (m_get_uv_rect) {
            std::tie(uv0, uv1) = m_get_uv_rect();
        }
        if (m_is_texture_flipped && m_is_texture_flipped()) {
            std::swap(uv0.y, uv1.y);
        }
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(shown)), to_im(size), to_im(uv0),
                     to_im(uv1));
        m_image_min = to_glm(ImGui::GetItemRectMin());
        m_image_max = to_glm(ImGui::GetItemRectMax());
        m_displayed_image_size = size;
    }
    // Cleared every frame and filled only while the buttons sit at the bottom, so it lists only
    // the buttons drawn this frame.
    m_bottom_row.clear();
    if (buttons_at_bottom) {
        draw_bottom_row(panel_width, panel_height);
    }
}

namespace {

// The bottom row's labels: the whole one and the icon alone share the button's identity.
struct RowLabel {
    const char* name;
    const char* icon;
};
constexpr RowLabel k_row_labels[3] = {
    {"Reset All", icon_trash}, {"Cancel changes", icon_ban}, {"Apply changes", icon_save}};

// "###" makes the button's id the name alone, so switching between the whole label and the icon
// keeps the same button for the GUI's hover and active state.
std::string whole_label(const RowLabel& l) { return fmt::format("{} {}###{}", l.icon, l.name, l.name); }
std::string icon_label(const RowLabel& l) { return fmt::format("{}###{}", l.icon, l.name); }

// Reset All 3 s from the left edge, Cancel and Apply ending 33 s before the right one: the
// room the three buttons share in a panel `width` wide. Where whole labels need more, the
// right margin gives way to one as narrow as the left before a label does (tight).
float bottom_row_room(float width, float s) { return width - 36.0f * s - ImGui::GetStyle().ItemSpacing.x; }
float bottom_row_tight_room(float width, float s) { return width - 6.0f * s - 2.0f * ImGui::GetStyle().ItemSpacing.x; }

} // namespace

// Measures each button with its whole label and with its icon alone, in the row's order.
std::array<RowButton, 3> UiManager::bottom_row_buttons() const {
    std::array<RowButton, 3> buttons{};
    for (std::size_t i = 0; i < 3; ++i) {
        const RowLabel& l = k_row_labels[i];
        buttons[i] = {button_fit(whole_label(l).c_str()).x, button_fit(icon_label(l).c_str()).x};
    }
    return buttons;
}

float UiManager::bottom_row_least_width() const {
    // The width whose room is what the three icons need.
    float icons = 0.0f;
    for (const RowButton& b : bottom_row_buttons()) {
        icons += b.icon;
    }
    // tight_room(0) is -6*s - 2*gap, so the result is the width whose tight room equals the icons'
    // sum. Example: three 30-wide icons, s 1, gap 8: 90 + 6 + 16 = 112.
    return icons - bottom_row_tight_room(0.0f, ui_scale());
}

void UiManager::draw_bottom_row(float panel_width, float panel_height) {
    const float s = ui_scale();
    // The text keeps its size at every UI scale: a label that does not fit its share of the
    // row gives way to its icon (and says itself as a tooltip), and the three share one line.
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const auto fit = fit_bottom_row(bottom_row_room(panel_width, s), bottom_row_tight_room(panel_width, s), 180.0f * s,
                                    bottom_row_buttons());
    // At least 22*s high, and taller if the icon's font needs it.
    const float bh = std::max(22.0f * s, button_fit(icon_trash).y);
    // The row sits 2*s above the panel's bottom.
    const float y = panel_height - 2.0f * s - bh;
    auto row_button = [&](std::size_t i) {
        const RowLabel& l = k_row_labels[i];
        // When only the icon shows, the tooltip below gives the name.
        const std::string text = fit[i].whole ? whole_label(l) : icon_label(l);
        const bool pressed = ImGui::Button(text.c_str(), ImVec2(fit[i].width, bh));
        if (!fit[i].whole && ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", l.name);
        }
        track_item(l.name);
        // Kept beside the tracked items, so the row's rectangles are known apart from the item
        // list.
        m_bottom_row.push_back({l.name, to_glm(ImGui::GetItemRectMin()), to_glm(ImGui::GetItemRectMax())});
        return pressed;
    };
    ImGui::SetCursorPos(ImVec2(3.0f * s, y));
    if (row_button(0)) {
        // Only raises the flag; draw_reset_all opens the modal after the main window ends.
        m_reset_all_open = true;
    }
    // On P6 only Reset All is shown.
    if (!m_get_platform || m_get_platform() != PluginPlatform::P6) {
        const float cancel_x = panel_width - 33.0f * s - fit[1].width - fit[2].width;
        // Cancel and Apply end 33*s before the right edge, but Cancel never starts left of Reset
        // All's end plus one gap.
        ImGui::SetCursorPos(ImVec2(std::max(cancel_x, 3.0f * s + fit[0].width + gap), y));
        if (row_button(1) && m_cancel) {
            m_cancel();
        }
        ImGui::SameLine();
        if (row_button(2) && m_apply) {
            m_apply();
        }
    }
}

bool UiManager::draw_reset_all() {
    // Opens the popup once. The flag stays true while it is open, and IsPopupOpen keeps it from
    // being reopened each frame.
    if (m_reset_all_open && !ImGui::IsPopupOpen("Reset All")) {
        ImGui::OpenPopup("Reset All");
    }
    return draw_reset_all_confirmation("This operation can be undone in Edit / Undo.\n\n", &m_reset_all_open);
}

bool UiManager::draw_reset_all_confirmation(const char* note, bool* open) {
    const float s = ui_scale();
    bool changed = false;
    keep_popup_inside("Reset All");
    // The open pointer gives the modal a close button, which sets the flag to false.
    if (ImGui::BeginPopupModal("Reset All", open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Are you sure you want to reset the grid?");
        ImGui::TextUnformatted(note);
        ImGui::Separator();
        if (ImGui::Button("Yes", fitted_button_size("Yes", ImVec2(120.0f * s, 0.0f)))) {
            if (m_reset_grid) {
                // All five surfaces are reset, then one history entry covers them, so a single
                // Undo brings them all back.
                for (const WarpType t : {WarpType::Surface, WarpType::Cl1Surface, WarpType::Cl2Surface,
                                         WarpType::Hl1Surface, WarpType::Hl2Surface}) {
                    m_reset_grid(t);
                }
                if (m_push_history) {
                    m_push_history("Reset all");
                }
            }
            ImGui::CloseCurrentPopup();
            changed = true;
        }
        track_item("Yes");
        ImGui::SameLine();
        if (ImGui::Button("Cancel", fitted_button_size("Cancel", ImVec2(120.0f * s, 0.0f)))) {
            ImGui::CloseCurrentPopup();
            // Cancel also reports a change, as Yes does.
            changed = true;
        }
        track_item("Cancel");
        // Either button clears the flag, so draw_reset_all does not open the modal again on the
        // next frame.
        if (changed && open != nullptr) {
            *open = false;
        }
        ImGui::EndPopup();
    }
    return changed;
}

// (600, 600) on first use, pulled in so that a window smaller than that still shows it.
ImVec2 first_use_position(glm::vec2 display, glm::vec2 size) {
    // Example: display 800x500 and size 260x230 give (540, 270). Where the display is smaller than
    // the size, the position is 0.
    return ImVec2(std::max(0.0f, std::min(600.0f, display.x - size.x)), std::max(0.0f, std::min(600.0f, display.y - size.y)));
}

void UiManager::draw_stats(glm::vec2 display) {
    if (!m_show_stats) {
        return;
    }
    ImGui::SetNextWindowPos(first_use_position(display, {260.0f, 230.0f}), ImGuiCond_FirstUseEver);
    keep_window_inside("Stats", display);
    if (ImGui::Begin("Stats", &m_show_stats, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Numbers of a fixed width: the window sizes itself to them, and a digit more in one
        // frame would push it past the display's edge until the next.
        const auto& f = m_frame_stats;
        // The indices follow set_frame_stats: ms for the frame and the FD stages, and us for the
        // warp, CS and CD.
        ImGui::Text("%s Frame total: %6dms", icon_clock, static_cast<int>(f[0]));
        ImGui::Text("%s Warp Renderer: %6dus", icon_clock, static_cast<int>(f[1]));
        ImGui::Text("%s FD: %6dms", icon_clock, static_cast<int>(f[2]));
        ImGui::Text("%s FD T2d: %6dms", icon_clock, static_cast<int>(f[3]));
        ImGui::Text("%s FD GPU: %6dms", icon_clock, static_cast<int>(f[4]));
        ImGui::Text("%s FD GPU upload: %6dms", icon_clock, static_cast<int>(f[5]));
        ImGui::Text("%s CS: %6dus", icon_clock, static_cast<int>(f[6]));
        ImGui::Text("%s CD: %6dus", icon_clock, static_cast<int>(f[7]));
    }
    ImGui::End();
}

void UiManager::draw_gpu_status(glm::vec2 display, int draw_mode) {
    if (draw_mode != static_cast<int>(DrawMode::Window) || !m_show_gpu_status) {
        return;
    }
    // Placed by its default size's half (150, 200) about the display's center. Appearing
    // re-centers it each time it is shown again.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f - 150.0f, display.y / 2.0f - 200.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(300.0f, 400.0f), ImGuiCond_FirstUseEver);
    keep_window_inside("Huevane | GPU status", display);
    if (ImGui::Begin("Huevane | GPU status", &m_show_gpu_status, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::BeginGroup();
        ImGui::TextUnformatted("GPU error");
        ImGui::Separator();
        ImGui::Indent(20.0f);
        ImGui::Text("Error %s", m_gpu_error.c_str());
        ImGui::Unindent(20.0f);
        ImGui::Separator();
        ImGui::TextUnformatted("");
        ImGui::TextUnformatted("Make sure you have the latest GPU drivers installed.");
        ImGui::TextUnformatted("You can also try changing the GPU mode in the Settings (Options menu).");
        ImGui::TextUnformatted("");
        ImGui::EndGroup();
    }
    ImGui::End();
}

void UiManager::draw_notification(glm::vec2 display) {
    bool open = false;
    std::vector<std::string> messages;
    {
        std::lock_guard lock(m_notification_mutex);
        // While the window is closed, the queue is emptied, so messages from before a close are
        // not shown again. A push sets the flag, and its message is kept.
        if (!m_show_notification) {
            m_notifications.clear();
            return;
        }
        open = true;
        // Drawn from a copy, so the lock is not held while the GUI draws and another thread can
        // push meanwhile.
        messages = m_notifications;
    }
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f - 150.0f, display.y / 2.0f - 200.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(300.0f, 400.0f), ImGuiCond_FirstUseEver);
    keep_window_inside("Huevane | Notification", display);
    if (ImGui::Begin("Huevane | Notification", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::BeginGroup();
        ImGui::Indent(20.0f);
        ImGui::TextUnformatted("");
        for (const auto& m : messages) {
            // A "-" message is drawn as a separator between blank lines.
            if (m == "-") {
                ImGui::TextUnformatted("");
                ImGui::Separator();
                ImGui::TextUnformatted("");
            } else {
                ImGui::TextUnformatted(m.c_str());
            }
        }
        ImGui::TextUnformatted("");
        ImGui::Unindent(20.0f);
        ImGui::EndGroup();
    }
    ImGui::End();
    // The close button clears the local flag; the shared one is then cleared under the lock.
    if (!open) {
        std::lock_guard lock(m_notification_mutex);
        m_show_notification = false;
    }
}

void UiManager::draw_color_cube(glm::vec2 display) {
    if (!m_show_color_cube) {
        return;
    }
    ImGui::SetNextWindowPos(first_use_position(display, {420.0f, 100.0f}), ImGuiCond_FirstUseEver);
    keep_window_inside("3D Color Cube", display);
    if (ImGui::Begin("3D Color Cube", &m_show_color_cube)) {
        // The window only shows text; no cube is drawn.
        ImGui::TextUnformatted("3D Color Cube is disabled in the system-only build.");
        ImGui::TextUnformatted("TODO: re-enable with a WebGPU/Metal point cloud renderer.");
    }
    ImGui::End();
}

} // namespace zem
