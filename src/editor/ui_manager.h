#pragma once
// The editor's UI: every window, menu and popup, drawn with Dear ImGui once per frame on
// the editor thread. The UI owns view state only; whatever a widget does to the grade, the
// preview or the history goes through one of the callback members, which the dialog
// renderer fills with closures over itself.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "color/color_transform.h"
#include "gl/framebuffer.h"
#include "gl/icc_utils.h"
#include "gl/texture.h"
#include "src/config/config.h"
#include "src/editor/virtual_chart.h"
#include "src/warp_base.h"

namespace fenk::gl {
class imgui_context;
}

namespace zem {

class ClSurfaceWarp;
class HlSurfaceWarp;
class RemapData;
class WarpCombiner;
struct ReferenceData;

// The kind of host the editor serves (this system passes 4).
enum class PluginPlatform : int { P0 = 0, P1 = 1, P2 = 2, P3 = 3, Photoshop = 4, P5 = 5, P6 = 6 };

// The layout of one frame (this system renders Window).
enum class DrawMode : int { Window = 0, BackendGridWindow = 1, GridWindow = 2, ColorInfoOverlay = 3, Docked = 4 };

// The pointer as the dialog renderer last saw it.
struct MouseState {
    glm::vec2 position{0.0f, 0.0f};
    std::array<int, 3> down{};  // left, right, middle
};

// The grids behind the Adjust panel's Bypass boxes "Hue/Sat", "Lum/Sat" and "Hue/Lum", as
// enable-mask bits (1 main, 2 and 4 the luminosity/saturation pair, 8 and 16 the
// hue/luminosity pair).
inline constexpr std::array<unsigned, 3> bypass_box_bits = {1u, 2u | 4u, 8u | 16u};

// A box whose pair the mask applies in part, one grid of the two, shows a mixed mark: an
// action may bypass single grids, which the boxes cannot set.
constexpr bool bypass_box_mixed(unsigned mask, std::size_t box) {
    const unsigned on = mask & bypass_box_bits[box];
    return on != 0 && on != bypass_box_bits[box];
}

// Formats a label with one "{}" into a slot of a process-wide ring of 1,024 slots of 1,024
// bytes (at most 1,023 characters). The text stays valid for 1,023 further labels.
const char* format_temp(const char* format, std::string_view argument);

// Width of the grid panel: a stored width of 0 is half the content width. In a window with
// room for both panels' narrowest width (250 x UI scale) beside the splitter and for the
// rows under the grid (120 pixels of the content height) it lies between the two; in a
// smaller window it is what the height leaves, at least a pixel.
// The image panel never becomes narrower than `least_image` (its bottom row's buttons) where
// the window is that wide.
float layout_splitter(float stored, float content_width, float content_height, float ui_scale = 1.0f,
                      float least_image = 0.0f);

// A button of the image panel's bottom row: the widths its whole label and its icon alone
// need in their frame.
struct RowButton {
    float whole = 0.0f;
    float icon = 0.0f;
};
struct RowFit {
    float width = 0.0f;
    bool whole = true;  // the whole label shows (else its icon alone)
};
// The bottom row's buttons (Reset All, Cancel changes, Apply changes) share `room` pixels
// (the panel's width less its margins and spacing) in equal shares of at most `cap`, none
// narrower than its whole label. Where the whole labels need more than `tight_room` (the
// width less the narrowest margins), one shows its icon alone and takes only what that
// needs, leaving the rest to the others: Reset All gives way first, then Cancel, then Apply.
// In less room than the three icons need, each is as wide as its icon.
std::array<RowFit, 3> fit_bottom_row(float room, float tight_room, float cap,
                                     const std::array<RowButton, 3>& buttons);

// The window that holds the grid panel and the preview.
inline constexpr const char* k_main_window = "##HuevaneMainWindow";

// An item drawn last frame, with its label as the user reads it.
struct DrawnItem {
    std::string label;
    glm::vec2 min{0.0f, 0.0f};
    glm::vec2 max{0.0f, 0.0f};
};

// A label without its leading icon glyph and without a "##" suffix.
std::string plain_label(std::string_view label);

// The grid panel: an integer slider's position over a float value (rounded to nearest),
// and whether a window point lies strictly inside the grid area of a panel side.
int slider_steps(float value, float steps_per_unit);
bool grid_area_contains(glm::vec2 origin, float side, glm::vec2 p);

class UiManager {
public:
    UiManager();
    ~UiManager();
    UiManager(const UiManager&) = delete;
    UiManager& operator=(const UiManager&) = delete;

    // With the editor's GL and GUI contexts current.
    void init_renderer(std::shared_ptr<fenk::gl::imgui_context> gui);
    // One frame of UI; true when an action changed the grade.
    bool draw(glm::vec2 display_size, const MouseState& mouse, int draw_mode);
    void set_frame_stats(std::uint32_t total_ms, std::uint32_t warp_us, std::uint32_t fd_ms, std::uint32_t fd_2d_ms,
                         std::uint32_t fd_gpu_ms, std::uint32_t fd_upload_ms, std::uint32_t canvas_us,
                         std::uint32_t colordist_us);
    // While a colour is dragged on the image, after draw: the picker at the drag start, an
    // arrow to the pointer and the caption (the pointer and draw mode of the last frame).
    void draw_remap_captions(glm::vec2 position);
    // Any thread.
    void push_notification(const std::string& message);
    bool notification_open() const;
    std::vector<std::string> notifications() const;
    // With the editor's GL context current.
    void release_gl();

    void load_settings(int draw_mode);
    void save_settings();
    // The 24 mirrored keys of `config` replaced by the mirror's values.
    void mirror_into(Config& config) const;

    const fenk::color::color_transform* get_color_transform() const { return m_color_transform.get(); }
    // The transform, made for colour space 3 first when there is none.
    const fenk::color::color_transform* get_color_transform();
    // A new transform of `id` with the UI's hues, smoothing and shift.
    void set_color_space(int id);
    void set_color_transform(std::unique_ptr<fenk::color::color_transform> transform);
    // The transform of its current colour space with the smoothing flag and the hue shift.
    void set_color_transform_options(bool smooth_saturation, float angle_shift);
    // The UI's transform, made for colour space 3 first when it has none.
    const fenk::color::color_transform& color_transform_or_default();

    void set_zoom(float zoom);
    float ui_scale() const { return m_ui_scaling_enabled ? m_ui_scaling : 1.0f; }

    // Scripted runs: where an item or the preview image was drawn last frame.
    const std::vector<DrawnItem>& drawn_items() const { return m_items_last; }
    std::optional<glm::vec2> item_center(std::string_view label) const;
    // "X,Y,W,H" of the GUI window `name` as drawn last frame; empty when it was not shown.
    std::optional<std::string> window_rect(std::string_view name) const;
    // Whether the window lying topmost at window point p last frame is one of the GUI's own
    // (a floating window, a menu, a popup) rather than the main window of the grids and the
    // preview: a pointer event there is the GUI's alone.
    bool gui_window_at(glm::vec2 p) const;
    // Whether keys now belong to a text field of the GUI, or to a file chooser that has just
    // closed (what was typed while it was opening was meant for it): not to the editor.
    bool keyboard_taken() const;
    // Set when a file chooser returns; the next frame clears it.
    bool m_keys_for_chooser = false;
    // Whether a popup of the GUI was shown last frame: a question (Reset All, the grid type,
    // Change Grid Size), a tool's popup, the grid's menu, a menu of the menu bar or a list.
    // Until it is answered or dismissed the editor's keys are its own: nothing changes behind
    // it, so that what a tool saves is what its preview showed and a question answers for the
    // state it asked about.
    bool popup_open() const { return m_popup_shown; }
    // Whether a right click on the grid area is the grid's (not a window's or a popup's over it).
    bool grid_right_click_allowed() const;
    // The rectangle the preview image was drawn in (size 0 when none).
    glm::vec2 image_min() const { return m_image_min; }
    glm::vec2 image_max() const { return m_image_max; }

    // --- view state (read and written by the dialog renderer) ---------------------------
    bool m_fullscreen_preview = false;
    bool m_grid_hovered = false;
    bool m_grid_child_hovered = false;
    std::uint32_t m_grid_mode = 0;
    bool m_image_hovered = false;
    bool m_show_adjust = true;
    bool m_show_reference = false;
    bool m_show_unremapped = false;
    bool m_bypass_hue_sat_flag = false;
    bool m_bypass_lum_sat_flag = false;
    bool m_bypass_hue_lum_flag = false;
    bool m_show_color_distribution_flag = true;
    bool m_show_about = false;
    bool m_show_macbeth = false;
    bool m_show_intermediate = false;
    bool m_gray_background = true;
    bool m_show_stats = false;
    std::array<bool, 4> m_tool_requests{};
    bool m_show_color_picker = false;
    bool m_show_shortcuts = false;
    bool m_show_color_cube = false;
    bool m_show_settings = false;
    bool m_reset_all_open = false;
    std::array<bool, 6> m_popup_open_flags{};
    bool m_show_lut_preview = false;
    bool m_show_cpu_preview = false;
    bool m_force_cpu = false;
    bool m_show_history = false;
    bool m_show_preset_gallery = false;
    bool m_any_window_hovered = false;
    int m_reference_still = 1;
    std::uint32_t m_color_picker_area = 5;
    std::uint32_t m_color_picker_size = 14;
    std::uint32_t m_color_picker_hsv = 0;
    std::int32_t m_drag_reduction = 2;
    bool m_fetch_rgba_fbo = false;
    bool m_transparent_grid = false;
    bool m_direct_frame_access = false;
    int m_popup_grid = 0;
    glm::vec2 m_grid_size{0.0f, 0.0f};
    glm::vec2 m_grid_origin{0.0f, 0.0f};
    bool m_grid_appearing = false;
    glm::vec2 m_main_window_size{0.0f, 0.0f};
    glm::vec2 m_main_window_pos{0.0f, 0.0f};
    bool m_main_window_appearing = false;
    float m_splitter = 0.0f;
    // The grid panel's width as the person left it (0: half the window), what the settings
    // keep; m_splitter is the width this frame's window and UI scale allow.
    float m_splitter_wanted = 0.0f;
    int m_hue_grid_kind = 0;
    glm::vec2 m_image_size{0.0f, 0.0f};
    glm::vec2 m_displayed_image_size{0.0f, 0.0f};
    std::array<std::uint32_t, 8> m_frame_stats{};
    float m_cl_hue = 0.0f;
    float m_hl_hue = 0.0f;
    bool m_pin_neutral = false;
    float m_cl_hue_range = 0.25f;
    int m_colordist_gain = 0;
    int m_hue_grid_cells = 8;
    int m_luma_grid_cells = 8;
    float m_ui_scaling = 1.0f;
    bool m_ui_scaling_enabled = false;
    bool m_always_reset = false;
    bool m_white_point_snap = false;
    float m_grid_desat = 0.0f;
    bool m_show_color_drag_captions = true;
    bool m_adjustments_floating = false;
    bool m_show_skin_line = true;
    bool m_show_gpu_status = false;
    bool m_use_monitor_icc = true;
    std::string m_gpu_error;
    bool m_use_enhanced_picker = false;
    float m_zoom = 0.5f;
    std::unique_ptr<fenk::color::color_transform> m_color_transform;
    std::shared_ptr<fenk::gl::texture_2d> m_lut_preview;
    std::shared_ptr<fenk::gl::texture_2d> m_cpu_preview;
    std::unique_ptr<fenk::gl::texture_2d> m_logo_texture;
    std::vector<std::unique_ptr<fenk::gl::texture_2d>> m_thumbnails;
    std::mutex m_settings_mutex;
    mutable std::mutex m_notification_mutex;
    std::vector<std::string> m_notifications;  // guarded by m_notification_mutex
    bool m_show_notification = false;          // guarded by m_notification_mutex
    float m_size_scaling = 1.0f;
    std::unique_ptr<fenk::gl::texture_2d_gl> m_monitor_texture;
    fenk::gl::icc_utils m_icc;
    std::map<const ReferenceData*, std::unique_ptr<fenk::gl::texture_2d>> m_reference_textures;
    std::shared_ptr<fenk::gl::imgui_context> m_gui_context;
    fenk::gl::framebuffer m_fbo_color{"fbo_color"};
    // The dialog renderer's half-scale flag (the host's render flag).
    bool m_half_scale = false;

    // --- callbacks, in declaration order --------------------------------------------------
    std::function<void(bool)> m_bypass_all;
    std::function<void(bool)> m_bypass_hue_sat;
    std::function<void(bool)> m_bypass_lum_sat;
    std::function<void(bool)> m_bypass_hue_lum;
    // The grade's enable mask, grid for grid (the Bypass boxes mark a pair bypassed in part).
    std::function<unsigned()> m_get_enable_mask;
    std::function<void(bool)> m_show_color_distribution;
    std::function<void(float)> m_request_refresh;
    std::function<void(WarpType)> m_average_selection;
    std::function<void(WarpType)> m_reset_selection;
    std::function<void(WarpType)> m_pin_all_points;
    std::function<void(bool)> m_pin_neutral_cl;
    std::function<void(bool)> m_pin_neutral_hl;
    std::function<void(WarpType)> m_rotate_selection_pos;
    std::function<void(WarpType)> m_rotate_selection_neg;
    std::function<void(WarpType)> m_reset_grid;
    std::function<void(WarpType, int, bool, bool, bool)> m_smooth;
    std::function<void(WarpType, int, bool, bool, bool)> m_contrast;
    std::function<void(WarpType, int, bool, bool, bool)> m_saturate;
    std::function<void(WarpType)> m_select_all;
    std::function<void(WarpType)> m_select_none;
    std::function<void(WarpType)> m_invert_selection;
    std::function<void()> m_pick_color_under_cursor;
    std::function<void(const std::string&)> m_push_history;
    std::function<void()> m_undo;
    std::function<void()> m_revert_history;
    std::function<void(int)> m_load_history_item;
    std::function<unsigned()> m_get_history_index;
    std::function<void(unsigned)> m_set_history_index;
    std::function<std::vector<std::string>()> m_get_history_labels;
    std::function<void(bool)> m_set_rectangular_hue_grid;
    std::function<void(bool)> m_set_circular_hue_grid;
    std::function<void()> m_reserved_callback_1;  // never filled
    std::function<void(bool)> m_set_renderer_flag;
    std::function<void()> m_update_zoom_window;
    std::function<void(const glm::vec2&)> m_set_grid_scale;
    std::function<void(bool)> m_set_white_point_snap;
    std::function<void(bool)> m_set_always_reset;
    std::function<void(bool)> m_set_show_skin_line;
    std::function<void(float)> m_set_angle_shift;
    std::function<glm::vec2()> m_get_image_size;
    std::function<std::uint64_t()> m_get_result_texture;
    std::function<void()> m_reserved_callback_2;  // never filled
    std::function<std::uint64_t()> m_get_unremapped_texture;
    std::function<void(float)> m_set_vectorscope_gain;
    std::function<void()> m_reserved_callback_3;  // never filled
    std::function<void()> m_update_grid_views;
    std::function<unsigned()> m_get_selected_count;
    std::function<WarpBase*()> m_get_hue_warp;
    std::function<ClSurfaceWarp*()> m_get_cl1_warp;
    std::function<ClSurfaceWarp*()> m_get_cl2_warp;
    std::function<HlSurfaceWarp*()> m_get_hl1_warp;
    std::function<HlSurfaceWarp*()> m_get_hl2_warp;
    std::function<void(int, int, bool)> m_change_grid_size;
    std::function<void(unsigned&, unsigned&)> m_get_grid_size;
    std::function<glm::vec3(const glm::vec3&)> m_remap_color;
    std::function<glm::vec2(const glm::vec3&)> m_color_to_grid;
    std::function<glm::vec3(const glm::vec2&)> m_grid_to_color;
    std::function<glm::vec3(const glm::vec2&, bool&, bool&)> m_pick_color_at;
    std::function<void()> m_apply;
    std::function<void()> m_cancel;
    std::function<std::shared_ptr<WarpCombiner>()> m_get_warp_combiner;
    std::function<void(WarpMixFunc)> m_set_warp_mix_func;
    std::function<WarpBase*()> m_get_main_warp;
    std::function<void(float)> m_set_cl_hue;
    std::function<void(float)> m_set_hl_hue;
    std::function<void(float)> m_set_cl_hue_range;
    std::function<void(float, bool, bool)> m_rotate_grid;
    std::function<std::shared_ptr<fenk::gl::texture_2d>()> m_make_lut_preview;
    std::function<std::shared_ptr<fenk::gl::texture_2d>(bool, bool, bool, bool, bool, int)> m_make_cpu_preview;
    std::function<std::shared_ptr<fenk::gl::texture_2d>(int)> m_make_export_lut_preview;
    std::function<WindowGpuMode()> m_get_gpu_mode;
    std::function<glm::vec3()> m_get_picked_color;
    std::function<std::uint16_t()> m_get_reference_count;
    std::function<std::shared_ptr<ReferenceData>(std::uint16_t)> m_get_reference;
    std::function<std::pair<glm::vec2, glm::vec2>()> m_get_uv_rect;
    std::function<bool()> m_is_texture_flipped;
    std::function<void(bool)> m_set_smooth_saturation;
    std::function<void(void*)> m_import_lut;
    std::function<void(void*)> m_export_lut;
    std::function<void()> m_draw_debug_info;  // never filled
    std::function<std::uint64_t()> m_get_frame_texture;
    std::function<glm::vec4()> m_get_background_color;
    std::function<PluginPlatform()> m_get_platform;
    std::function<void(const std::string&, const std::string&)> m_apply_preset;
    std::function<void(unsigned, unsigned, unsigned, unsigned, RemapData&)> m_process_with;
    std::function<void(unsigned, unsigned, unsigned, unsigned)> m_process;
    std::function<void(unsigned)> m_set_aces_mode;
    std::function<int()> m_get_monitor_lut_texture;
    std::function<void*()> m_get_native_window;

    // The grid panel: page buttons, the grid area and the page sliders; true when it changed
    // the grade.
    bool draw_grid_widget(float side, glm::vec2 mouse, int draw_mode);
    // The grid tools on the panel's button row after the page buttons (grid type, grid size,
    // option icons) and their popups, drawn in the panel window's ID scope; true when they
    // changed the grade.
    bool draw_grid_tools(float side, int draw_mode);
    // The side of the buttons of that row: 22 s, or less in a panel too narrow for the row's
    // five buttons, its gaps and two option icons side by side; never less than its icons
    // need in their frame.
    float row_button_side(float side) const;
    // The Adjust panel: inside the grid panel's child unless it floats in a window of its own;
    // true when it changed the grade.
    bool draw_adjust_window(bool with_buttons);

    // --- information windows, the picker overlay and the display-profile pass -------------
    // Each draws only while its flag is set; sizes are GUI pixels.
    bool draw_info_windows(glm::vec2 display, glm::vec2 pointer, int draw_mode);
    void draw_about_window(glm::vec2 display, glm::vec2 pointer, int draw_mode);
    // True when it moved in the history.
    bool draw_history_window(glm::vec2 display);
    void draw_keyboard_shortcuts(glm::vec2 display, glm::vec2 pointer, int draw_mode);
    void draw_preset_gallery(glm::vec2 display, glm::vec2 pointer, int draw_mode);
    void draw_macbeth_window(glm::vec2 display, glm::vec2 pointer, int draw_mode);
    void draw_color_info(glm::vec2 display, glm::vec2 pointer, int draw_mode, bool hide_while_pressed);
    void draw_remap_captions(glm::vec2 drag_start, glm::vec2 pointer, int draw_mode);
    // On the foreground draw list; colours packed as the GUI packs them.
    void draw_label(glm::vec2 position, const char* text, std::uint32_t text_color, std::uint32_t background_color);
    void draw_arrow(glm::vec2 start, glm::vec2 end, float thickness, std::uint32_t color);
    // The texture the image panel shows: the preview, drawn through the display look-up table
    // when there is one.
    unsigned monitor_lut_texture();
    // The History list's rows: newest first, an empty text outside the list; `data` is the
    // vector of labels, oldest first.
    static bool reversed_label_getter(void* data, int index, const char** text);

    VirtualChart m_virtual_chart = make_virtual_chart();
    // What the last frame showed, for scripted runs: the picker's label (empty when hidden)
    // and whether the image went through the display look-up table.
    std::string m_picker_label;
    bool m_monitor_lut_used = false;
    // "Huevane | Settings" while m_show_settings is set; true when the default of "Tone down
    // saturation" changed this frame.
    bool draw_settings_window(glm::vec2 display_size, glm::vec2 mouse, int draw_mode);

private:
    // Popups of the grid tools, drawn in the grid panel's ID scope; each true when it changed
    // the grade.
    bool draw_grid_type_confirm();
    bool draw_change_grid_size_popup();
    bool draw_grid_context_popup();
    bool draw_smooth_popup();
    bool draw_saturate_popup();
    bool draw_contrast_popup();
    bool draw_rotate_popup();
    // The context menu of the shown page's grid under the pointer (the page's first grid
    // when no grid is under it).
    void open_grid_context_menu();
    // Selected points of grid g (0 main, 1-4 the luminosity grids).
    unsigned selected_count(int grid) const;
    // The Smooth, Saturate and Contrast popups share one form (0, 1, 2 as GridTool).
    bool draw_strength_popup(int tool);
    // The Adjust panel's own Reset All confirmation.
    bool draw_adjust_reset_all();

    bool draw_main_menu(int draw_mode);
    bool draw_main_window(glm::vec2 display, int draw_mode);
    void draw_image_panel(float panel_width, float panel_height);
    // The bottom row's buttons as fit_bottom_row takes them, and the narrowest image panel that
    // shows them whole.
    std::array<RowButton, 3> bottom_row_buttons() const;
    float bottom_row_least_width() const;
    // Reset All, Cancel changes and Apply changes along the image panel's bottom edge.
    void draw_bottom_row(float panel_width, float panel_height);
    bool draw_reset_all();
    // The "Reset All" confirmation with its note; `open` (may be null) is cleared when it closes.
    bool draw_reset_all_confirmation(const char* note, bool* open);
    void draw_stats(glm::vec2 display);
    void draw_gpu_status(glm::vec2 display, int draw_mode);
    void draw_notification(glm::vec2 display);
    void draw_color_cube(glm::vec2 display);
    // Before the Begin of floating window `name`: shows it (shrinking one the person sizes)
    // inside the display below the menu bar, where its own place (the caller's next position,
    // the person's, or imgui.ini's) does not lie there. Only for the showing: once the display
    // has room again the window is back at its own place and size. In its first frames it is
    // moved up off the bottom row's buttons where it covers them and there is room above.
    void keep_window_inside(const char* name, glm::vec2 display);
    // Before the Begin of the modal popup `title`, in the scope it is opened in: while it is
    // open it is kept inside the display as a floating window is, so that its buttons stay in
    // reach in a window made smaller under it.
    void keep_popup_inside(const char* title);
    // After the frame's windows: imgui.ini keeps the own place and size of every window that
    // is shown smaller or elsewhere.
    void keep_own_places_saved();
    // The place of the window of `size` at `pos` moved up off the bottom row's buttons, where
    // it covers one and fits between `top` and them; else `pos`.
    glm::vec2 clear_of_bottom_row(glm::vec2 pos, glm::vec2 size, float top) const;
    // Records the last item under `label` for scripted runs.
    void track_item(std::string_view label);

    bool m_old_button_pos = false;
    // The settings out of their ranges that the person was last told of (load_settings).
    std::string m_out_of_range_told;
    // A popup was shown in the last frame (popup_open).
    bool m_popup_shown = false;
    float m_menu_bar_height = 0.0f;
    // Height of the grid panel's row of page and tool buttons, as drawn last frame.
    float m_grid_row_height = 0.0f;
    // A floating window's own place and size and how it was shown last frame.
    struct FloatingPlace {
        glm::vec2 own_pos{0.0f, 0.0f};
        glm::vec2 own_size{0.0f, 0.0f};
        glm::vec2 shown_pos{0.0f, 0.0f};
        glm::vec2 shown_size{0.0f, 0.0f};
        bool known = false;
        bool squeezed = false;  // shown elsewhere or smaller than its own
        int settling = 0;       // frames left of its first place
    };
    std::map<std::string, FloatingPlace, std::less<>> m_floating;
    // The bottom row's buttons (Reset All, Cancel, Apply) as last drawn; none when hidden.
    std::vector<DrawnItem> m_bottom_row;
    // The pointer of the current frame, as the dialog renderer saw it, and the display's size.
    glm::vec2 m_mouse_position{0.0f, 0.0f};
    glm::vec2 m_display_size{0.0f, 0.0f};
    std::vector<DrawnItem> m_items_current;
    std::vector<DrawnItem> m_items_last;
    glm::vec2 m_image_min{0.0f, 0.0f};
    glm::vec2 m_image_max{0.0f, 0.0f};
    std::unique_ptr<fenk::gl::texture_2d_gl> m_spare_textures[2];
    bool m_gl_ready = false;
    int m_last_draw_mode = 0;
    glm::vec2 m_last_pointer{0.0f, 0.0f};
};

} // namespace zem
