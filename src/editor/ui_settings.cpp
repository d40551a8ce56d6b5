// The persisted UI settings: the UI mirror of config.json (load and save), the Settings
// window with the write rule of each control, the display names, and the UI's colour
// transform.
#include "src/editor/ui_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "core/log.h"
#include "resources/fonts/icons.h"
#include "src/editor/grid_tools.h"
#include "src/editor/ui_manager.h"
#include "src/editor/widgets.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// The keys of config.json that bringing a record into range may change, and of those the
// ones whose values differ between `a` and `b`, as the file names them ("values" when none
// of them does: another key was brought into range).
std::string changed_keys(const Config& a, const Config& b) {
    // Each field is compared as its text, so two records differ on a key exactly when
    // config_field_text renders them differently.
    static constexpr const char* ranged[] = {"color_picker_area", "color_picker_size", "colordist_gain",
                                             "ui_scaling",        "grid_desat",        "drag_reduction",
                                             "angle_shift",       "force_angle_shift_value", "window_mode_grid_size"};
    std::string keys;
    for (const char* key : ranged) {
        if (config_field_text(a, key) != config_field_text(b, key)) {
            // The first key is added bare and later ones after ", ", so a differing ui_scaling and
            // grid_desat give "ui_scaling, grid_desat".
            keys += keys.empty() ? key : std::string(", ") + key;
        }
    }
    return keys.empty() ? "values" : keys;
}

// The Settings window's copy; nullopt until the window is first drawn in the process.
std::optional<Config>& window_copy() {
    // A function-local static gives one copy per process, shared by every caller of window_copy.
    static std::optional<Config> copy;
    return copy;
}

} // namespace

// Names shown for each resize mode in the Settings combo.
std::string resize_mode_display_name(ResizeMode mode) {
    switch (mode) {
        case ResizeMode::DlNone: return "None";
        case ResizeMode::Dl75percent: return "75%";
        case ResizeMode::Dl50percent: return "50%";
        case ResizeMode::Dl25percent: return "25%";
    }
    // Reached only when `mode` holds a value that is not one of the listed enumerators, which
    // yields an empty name.
    return {};
}

std::string gpu_mode_display_name(WindowGpuMode mode) {
    switch (mode) {
        case WindowGpuMode::Cuda: return "CUDA";
        case WindowGpuMode::OpenCL: return "OpenCL";
        case WindowGpuMode::Metal: return "METAL";
        case WindowGpuMode::OpenGL: return "OpenGL";
        case WindowGpuMode::WebGPU: return "WebGPU";
        case WindowGpuMode::Auto: return "Auto";
        case WindowGpuMode::None: return "None";
    }
    return {};
}

// Unticking always gives DlNone; ticking keeps the current mode unless it is DlNone, which becomes
// 50%.
ResizeMode downscale_ticked(ResizeMode mode, bool ticked) {
    if (!ticked) {
        return ResizeMode::DlNone;
    }
    return mode == ResizeMode::DlNone ? ResizeMode::Dl50percent : mode;
}

// The copy is read with false on first use only, and is then reused until
// reload_settings_window_config replaces it.
Config& settings_window_config() {
    auto& copy = window_copy();
    if (!copy) {
        copy = get_zem_config(false);
    }
    return *copy;
}

// Replaces the whole copy with a read made with true.
void reload_settings_window_config() { window_copy() = get_zem_config(true); }

void save_settings_window_config() { save_zem_config(settings_window_config()); }

void save_drag_reduction(int value) {
    // Starting from a fresh read means only drag_reduction differs from what the file already
    // holds.
    Config fresh = get_zem_config(false);
    fresh.drag_reduction = value;
    save_zem_config(fresh);
}

// ---- the UI mirror ------------------------------------------------------------------------

void UiManager::load_settings(int) {
    // The same mutex is taken by save_settings, so a load and a save never interleave their reads
    // of config.json.
    std::lock_guard lock(m_settings_mutex);
    const Config read = get_zem_config(true);
    // The mirror is filled from the clamped record `c`, while `read` is kept only to find which
    // keys were moved into range.
    const Config c = clamped_to_ranges(read);
    // Told once for what the file holds: the settings are loaded again when the grade is set.
    const std::string keys = c == read ? std::string() : changed_keys(read, c);
    // The warning fires only when the set of moved keys differs from the last one told; loading
    // twice with the same out-of-range ui_scaling warns once.
    if (!keys.empty() && keys != m_out_of_range_told) {
        fenk::core::utils::log_to_file(spdlog::level::info, "UiManager::load_settings: brought into range: {}", keys);
        get_logger()->warn("Some settings in {} lie outside what the editor accepts ({}); the editor uses the nearest "
                           "values it accepts.",
                           zem_config_path(), keys);
    }
    // Stored even when empty, so after an in-range load a later out-of-range value is told again.
    m_out_of_range_told = keys;
    m_show_macbeth = c.show_macbeth;
    m_color_picker_area = c.color_picker_area;
    m_color_picker_size = c.color_picker_size;
    m_show_color_picker = c.show_color_picker;
    m_colordist_gain = static_cast<int>(c.colordist_gain);
    // Each of these callbacks may be unset, so every push to it is guarded; the member is filled
    // either way.
    if (m_set_vectorscope_gain) {
        m_set_vectorscope_gain(thousandths_to_gain(m_colordist_gain));
    }
    m_transparent_grid = c.transparent_grid;
    // The file stores grid sizes in its own form, and mirror_into turns the cell counts back with
    // grid_size_from_cells.
    m_hue_grid_cells = grid_size_cells(c.hue_grid_size);
    m_luma_grid_cells = grid_size_cells(c.luma_grid_size);
    m_ui_scaling = c.ui_scaling;
    m_ui_scaling_enabled = c.ui_scaling_enabled;
    m_white_point_snap = c.white_point_snap;
    if (m_set_white_point_snap) {
        m_set_white_point_snap(m_white_point_snap);
    }
    m_use_enhanced_picker = c.use_enhanced_picker;
    m_force_cpu = c.force_cpu;
    m_gray_background = c.background_color == BackgroundColor::Grey;
    m_always_reset = c.always_reset_to_original;
    if (m_set_always_reset) {
        m_set_always_reset(m_always_reset);
    }
    m_grid_desat = c.grid_desat;
    m_drag_reduction = c.drag_reduction;
    // Both the live splitter and the wanted one start from the file, but mirror_into saves only
    // the wanted one.
    m_splitter = m_splitter_wanted = c.window_mode_grid_size;
    m_fetch_rgba_fbo = c.fetch_rgba_fbo;
    m_show_color_drag_captions = c.show_color_drag_captions;
    m_adjustments_floating = c.adjustments_floating;
    m_show_skin_line = c.show_skin_line;
    if (m_set_show_skin_line) {
        m_set_show_skin_line(m_show_skin_line);
    }
    m_direct_frame_access = c.direct_frame_access;
    // HSV maps to 1 and any other format to 0, the same encoding the Settings combo indexes.
    m_color_picker_hsv = c.colorpicker_format == ColorPickerFormat::HSV ? 1u : 0u;
    // Not mirrored: the main window's button row follows the file's choice.
    m_old_button_pos = c.old_button_pos;
}

// Only the mirrored fields are overwritten; fields such as old_button_pos, angle_shift,
// smooth_saturation, resize_mode and use_shift_zoom keep whatever `c` already held.
void UiManager::mirror_into(Config& c) const {
    c.show_macbeth = m_show_macbeth;
    c.color_picker_area = m_color_picker_area;
    c.color_picker_size = m_color_picker_size;
    c.show_color_picker = m_show_color_picker;
    // A negative gain is floored at 0 before the unsigned cast, so -5 is written as 0 rather than
    // wrapping to a huge value.
    c.colordist_gain = static_cast<std::uint32_t>(std::max(m_colordist_gain, 0));
    c.transparent_grid = m_transparent_grid;
    c.hue_grid_size = grid_size_from_cells(m_hue_grid_cells);
    c.luma_grid_size = grid_size_from_cells(m_luma_grid_cells);
    c.ui_scaling = m_ui_scaling;
    c.ui_scaling_enabled = m_ui_scaling_enabled;
    c.white_point_snap = m_white_point_snap;
    c.use_enhanced_picker = m_use_enhanced_picker;
    c.force_cpu = m_force_cpu;
    c.background_color = m_gray_background ? BackgroundColor::Grey : BackgroundColor::Black;
    c.always_reset_to_original = m_always_reset;
    c.grid_desat = m_grid_desat;
    c.drag_reduction = m_drag_reduction;
    c.window_mode_grid_size = m_splitter_wanted;
    c.fetch_rgba_fbo = m_fetch_rgba_fbo;
    c.show_color_drag_captions = m_show_color_drag_captions;
    c.adjustments_floating = m_adjustments_floating;
    c.show_skin_line = m_show_skin_line;
    c.direct_frame_access = m_direct_frame_access;
    c.colorpicker_format = m_color_picker_hsv != 0 ? ColorPickerFormat::HSV : ColorPickerFormat::RGB;
}

void UiManager::save_settings() {
    std::lock_guard lock(m_settings_mutex);
    // Reading the file first lets fields the mirror does not hold keep their saved values; the
    // mirror is then laid over them.
    Config c = get_zem_config(true);
    mirror_into(c);
    save_zem_config(c);
}

// ---- the colour transform -------------------------------------------------------------------

const fenk::color::color_transform* UiManager::get_color_transform() {
    // The transform is created lazily on first request with id 3; later calls return the same
    // object until set_color_space or set_color_transform replaces it.
    if (!m_color_transform) {
        set_color_space(3);
    }
    return m_color_transform.get();
}

void UiManager::set_color_space(int id) {
    bool smooth = true;
    float shift = 0.125f;
    // An existing transform passes its smoothing and angle shift on, so switching colour space
    // keeps them; config.json supplies them only when no transform exists yet.
    if (m_color_transform) {
        smooth = m_color_transform->m_smooth_saturation;
        shift = m_color_transform->m_angle_shift;
    } else {
        const Config c = get_zem_config(false);
        smooth = c.smooth_saturation;
        shift = c.angle_shift;
    }
    // Made before the old one goes, which it takes its options from.
    auto next = fenk::color::create_color_transform(static_cast<fenk::color::color_space>(id), m_cl_hue, m_hl_hue,
                                                    m_cl_hue_range, smooth, shift);
    // The previous transform is destroyed here, after `next` has been built from its options.
    m_color_transform = std::move(next);
}

void UiManager::set_color_transform(std::unique_ptr<fenk::color::color_transform> transform) {
    // A null transform is ignored and the current one stays.
    if (!transform) {
        return;
    }
    m_color_transform = std::move(transform);
    // The hue fields are copied back so that a later set_color_space builds with the same hues.
    m_cl_hue = m_color_transform->m_cl_hue;
    m_hl_hue = m_color_transform->m_hl_hue;
    m_cl_hue_range = m_color_transform->m_cl_hue_range;
}

// ---- the Settings window ---------------------------------------------------------------------

bool UiManager::draw_settings_window(glm::vec2 display, glm::vec2, int draw_mode) {
    // Returns false when the window is hidden, without touching the window copy.
    if (!m_show_settings) {
        return false;
    }
    Config& copy = settings_window_config();
    const float s = ui_scale();
    // Tooltips are suppressed only when a platform callback exists and reports P3.
    const bool tooltips = !m_get_platform || m_get_platform() != PluginPlatform::P3;
    auto tooltip = [&](const char* text) {
        if (tooltips && ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", text);
        }
    };
    auto double_clicked = [] { return ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0); };
    auto heading = [](const char* format, const char* icon) {
        ImGui::Text(format, icon);
        ImGui::Separator();
    };
    bool changed = false;

    // The 300 by 400 window is centred each time it appears; a 1920 by 1080 display places it at
    // (810, 340).
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f - 150.0f, display.y / 2.0f - 200.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(300.0f, 400.0f), ImGuiCond_FirstUseEver);
    // Below the main menu bar it scrolls when the editor is too low for the whole of it.
    const float menu_height = ImGui::GetFrameHeight();
    // Height is capped below the menu bar but never under 100, so a display 80 high still allows
    // 100.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, std::max(display.y - menu_height, 100.0f)));
    // The title must match the Begin title exactly for the window to be kept inside the display.
    keep_window_inside("Huevane | Settings", display);
    if (ImGui::Begin("Huevane | Settings", &m_show_settings, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Interface.
        heading("%s Interface", ICON_FA_SLIDERS_H);
        ImGui::Indent();
        // Each frame scaling is off, the in-memory factor is forced to 1.0, so re-ticking the box
        // starts from 1.0.
        if (!m_ui_scaling_enabled) {
            m_ui_scaling = 1.0f;
        }
        if (ImGui::Checkbox("Custom UI scaling", &m_ui_scaling_enabled)) {
            save_settings();
        }
        track_item("Custom UI scaling");
        if (m_ui_scaling_enabled) {
            if (slider_float("Scale factor", &m_ui_scaling, k_ui_scaling_min, k_ui_scaling_max, "%.1f")) {
                save_settings();
            }
            track_item("Scale factor");
            // Double-clicking the slider resets the factor to 1.0 and saves it at once.
            if (double_clicked()) {
                m_ui_scaling = 1.0f;
                save_settings();
            }
        }
        if (ImGui::Checkbox("Transparent Grid", &m_transparent_grid)) {
            save_settings();
        }
        track_item("Transparent Grid");
        if (ImGui::Checkbox("White point snap", &m_white_point_snap)) {
            // The callback is pushed before saving here, whereas the reset-points checkbox below
            // saves first and then pushes.
            if (m_set_white_point_snap) {
                m_set_white_point_snap(m_white_point_snap);
            }
            save_settings();
        }
        track_item("White point snap");
        if (ImGui::Checkbox("Always reset points to original position", &m_always_reset)) {
            save_settings();
            if (m_set_always_reset) {
                m_set_always_reset(m_always_reset);
            }
        }
        track_item("Always reset points to original position");
        // This field lives only in the window copy, because mirror_into never writes
        // old_button_pos, so the member is updated by hand and the copy is saved.
        if (ImGui::Checkbox("Apply and Cancel buttons in the Adjustment window", &copy.old_button_pos)) {
            m_old_button_pos = copy.old_button_pos;
            // This saves every field of the window copy, not only the one just edited.
            save_settings_window_config();
        }
        track_item("Apply and Cancel buttons in the Adjustment window");
        // Neither a slider change nor the double-click reset is saved here; the value reaches
        // config.json the next time save_settings runs, through mirror_into.
        slider_float("Grid desaturation", &m_grid_desat, 0.0f, k_grid_desat_max, "%.1f");
        track_item("Grid desaturation");
        if (double_clicked()) {
            m_grid_desat = 0.0f;
        }
        if (slider_int("Drag reduction", &m_drag_reduction, k_drag_reduction_min, k_drag_reduction_max, "%d")) {
            // Only drag_reduction is written, onto a fresh read of the file, leaving the window
            // copy and the other fields alone.
            save_drag_reduction(m_drag_reduction);
        }
        track_item("Drag reduction");
        if (double_clicked()) {
            // The double-click reset to 2 is not saved by itself.
            m_drag_reduction = 2;
        }
        // The tooltip attaches to the last item drawn, the drag reduction slider.
        tooltip("Use Shift key to activate drag reduction\nwhen dragging directly in the image.");
        if (ImGui::Checkbox("Use shift key with a mouse wheel to zoom", &copy.use_shift_zoom)) {
            save_settings_window_config();
        }
        track_item("Use shift key with a mouse wheel to zoom");
        // Degrees are recomputed from angle_shift every frame, and a slider change is converted
        // back before saving.
        int degrees = angle_shift_to_degrees(copy.angle_shift);
        if (slider_int("Hue shift (default)", &degrees, 0, 359, "%d")) {
            copy.angle_shift = degrees_to_angle_shift(degrees);
            save_settings_window_config();
        }
        track_item("Hue shift (default)");
        if (double_clicked()) {
            // The reset value 0.125 matches the default shift set_color_space uses when nothing
            // else supplies one.
            copy.angle_shift = 0.125f;
            save_settings_window_config();
        }
        tooltip("Adjust the HUE angle\nin the first grid.");
        // The checkbox is always drawn first; the callback runs only if it changed and is set, and
        // nothing is saved here.
        if (ImGui::Checkbox("Show Skin Line", &m_show_skin_line) && m_set_show_skin_line) {
            m_set_show_skin_line(m_show_skin_line);
        }
        track_item("Show Skin Line");
        if (ImGui::Checkbox("Show color-drag captions", &m_show_color_drag_captions)) {
            save_settings();
        }
        track_item("Show color-drag captions");
        ImGui::Unindent();

        // Color Picker.
        heading("%s Color Picker", ICON_FA_EYE_DROPPER);
        ImGui::Indent();
        // The sampled window is the centre pixel plus `area` pixels on each side; area 3 gives 7
        // by 7.
        const int side = 2 * static_cast<int>(m_color_picker_area) + 1;
        ImGui::Text("Color picker area (window %d by %d pixels)", side, side);
        constexpr int picker_area_max = static_cast<int>(k_color_picker_area_max);
        constexpr int picker_size_min = static_cast<int>(k_color_picker_size_min);
        constexpr int picker_size_max = static_cast<int>(k_color_picker_size_max);
        int area = static_cast<int>(m_color_picker_area);
        int size = static_cast<int>(m_color_picker_size);
        bool picker_changed = false;
        // The sliders edit int copies, which are stored back into the unsigned members only when
        // the slider reports a change.
        if (slider_int("##cp_area", &area, 0, picker_area_max)) {
            m_color_picker_area = static_cast<std::uint32_t>(area);
            picker_changed = true;
        }
        track_item("cp_area");
        ImGui::TextUnformatted("Color picker size");
        if (slider_int("##cp_size", &size, picker_size_min, picker_size_max)) {
            m_color_picker_size = static_cast<std::uint32_t>(size);
            picker_changed = true;
        }
        track_item("cp_size");
        ImGui::TextUnformatted("Color picker format");
        int format = m_color_picker_hsv != 0 ? 1 : 0;
        const char* formats[] = {"RGB", "HSV"};
        // A format change is not saved by itself; it travels with the next save_settings.
        if (ImGui::Combo("##cp_format", &format, formats, 2)) {
            m_color_picker_hsv = static_cast<std::uint32_t>(format);
        }
        track_item("cp_format");
        ImGui::Unindent();
        // A single save covers both picker sliders, even if both changed in one frame.
        if (picker_changed) {
            save_settings();
        }

        // Graphics.
        heading("%s Graphics", ICON_FA_BUILDING);
        ImGui::Indent();
        // This is the only control that sets the return value to true.
        if (ImGui::Checkbox("Tone down saturation (Default)", &copy.smooth_saturation)) {
            save_settings_window_config();
            changed = true;
        }
        track_item("Tone down saturation (Default)");
        // The checkbox state is derived from resize_mode every frame; unticking stores DlNone, and
        // ticking from DlNone stores 50%.
        bool downscale = copy.resize_mode != ResizeMode::DlNone;
        if (ImGui::Checkbox("Downscale image for editing", &downscale)) {
            copy.resize_mode = downscale_ticked(copy.resize_mode, downscale);
            save_settings_window_config();
        }
        track_item("Downscale image for editing");
        // The combo offers only the three percentages, so None can be reached only through the
        // checkbox.
        if (downscale) {
            const std::string shown = resize_mode_display_name(copy.resize_mode);
            const bool open = ImGui::BeginCombo("##resize_mode", shown.c_str());
            // The combo is tracked whether or not its popup is open.
            track_item("resize_mode");
            if (open) {
                for (const ResizeMode mode : {ResizeMode::Dl75percent, ResizeMode::Dl50percent, ResizeMode::Dl25percent}) {
                    const bool selected = copy.resize_mode == mode;
                    const std::string name = resize_mode_display_name(mode);
                    if (ImGui::Selectable(name.c_str(), selected)) {
                        copy.resize_mode = mode;
                        save_settings_window_config();
                    }
                    track_item(name);
                    if (selected) {
                        ImGui::SetItemDefaultFocus();
                    }
                }
                ImGui::EndCombo();
            }
        }
        // The ICC option appears only when the callback exists and returns a non-zero texture, and
        // it is not saved.
        if (m_get_monitor_lut_texture && m_get_monitor_lut_texture() != 0) {
            ImGui::Checkbox("Use Monitor ICC", &m_use_monitor_icc);
            track_item("Use Monitor ICC");
        }
        ImGui::Unindent();

        // GPU.
        heading("%s GPU", ICON_FA_COG);
        ImGui::Indent();
        if (ImGui::Checkbox("Force CPU render", &m_force_cpu)) {
            // Force CPU is kept in both the member and the window copy, so either save path writes
            // the same value.
            copy.force_cpu = m_force_cpu;
            save_settings_window_config();
        }
        track_item("Force CPU render");
        tooltip("You need to close & reopen\n\nthe plugin window to take the effect.");
        ImGui::Unindent();

        ImGui::Separator();
        ImGui::TextUnformatted("");
        const char* reload = format_temp("{} Reload config file", ICON_FA_SYNC);
        if (ImGui::Button(reload, fitted_button_size(reload, ImVec2(200.0f * s, 20.0f * s)))) {
            get_logger()->debug("Settings: reloading {}", zem_config_path());
            // The mirror is reloaded and clamped, then the window copy takes the file as read, so
            // both follow config.json.
            load_settings(draw_mode);
            copy = get_zem_config(true);
        }
        track_item(reload);
    }
    // End is called whether or not Begin returned true, as ImGui requires.
    ImGui::End();
    return changed;
}

} // namespace zem
