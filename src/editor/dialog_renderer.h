#pragma once
// One run of the grade editor: the grade being edited, the preview with its remap pass, the
// UI manager and the display look-up table. The editor runner drives it on the editor
// thread: init once the window's context exists, render every frame, the pointer and key
// operations on input, shutdown when the window closes. The host adapter creates it, hands
// it the preview and the document's profile, and reads the result afterwards.
#include <array>
#include <atomic>
#include <cstdint>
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

#include "color/icc_profile.h"
#include "color/icc_transform.h"
#include "color/lut.h"
#include "gl/dialog.h"
#include "gl/texture.h"
#include "src/editor/draw_layer_cache.h"
#include "src/editor/frame_display.h"
#include "src/editor/grid_geometry.h"
#include "src/editor/image_ops.h"
#include "src/editor/ui_manager.h"
#include "src/warp_base.h"

namespace fenk::gl {
class imgui_context;
}

namespace zem {

class GpuBridge;
struct HistoryItem;
class RemapData;
struct ReferenceData;
class ColorDistGraph;
class HueColorDistGraph;
class ClColorDistGraph;
class HlColorDistGraph;
class ColorSpaceCanvas;
class WarpRendererBase;

class DialogRenderer {
public:
    DialogRenderer(PluginPlatform platform, std::shared_ptr<GpuBridge> bridge, std::string hue, std::string cl1,
                   std::string cl2, std::string hl1, std::string hl2, std::uint8_t color_space_id);
    // The host adapter's form: five empty warp strings and colour-space id 3.
    DialogRenderer(PluginPlatform platform, std::shared_ptr<GpuBridge> bridge);
    ~DialogRenderer();
    DialogRenderer(const DialogRenderer&) = delete;
    DialogRenderer& operator=(const DialogRenderer&) = delete;

    // On the editor thread with the window's context current.
    bool init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, DrawMode mode, bool with_gui);
    // One frame; true when the UI reported a change. Nothing is drawn (false) until init
    // succeeded and after shutdown.
    bool render(int width, int height, DrawMode mode, const fenk::gl::dialog_host_state* host, bool with_gui);
    void shutdown(bool release_gui);

    void set_remap_data(std::shared_ptr<RemapData> data, bool keep_bypass);
    // Copies the pixels; caps the size by the "resize_mode" setting.
    void set_source_image(unsigned width, unsigned height, const std::uint8_t* pixels, int channels, bool flip_rows,
                          bool swap_red_blue);

    // Reads a .cube file and bakes it into the grids as the history item "Import 3D LUT".
    // False, with the grade untouched, when the file is not a readable 3D table. Editor
    // thread; takes the remap data's mutex.
    bool import_lut(const std::string& path);

    WarpBase* get_warp(WarpType type) const;
    void replace_hue_warp(int kind);
    // New renderers for the five warps (the main one of the main warp's kind).
    void rebuild_warp_renderers();
    // Draws the visible page's canvases, graphs and grids into the grid panel.
    void update_grid_views();

    // Edit history of the remap data (editor thread; push, undo, revert and load take its
    // mutex). Every restore also brings the UI's hue mirrors back to the grids'.
    void push_history(const std::string& label);
    void undo();
    void revert_history();
    void load_history_item(int index);
    // Oldest first, each as "label (HH:MM:SS)".
    std::vector<std::string> get_history_labels() const;

    // Which half of a two-grid page holds a window point.
    bool hit_test_left(glm::vec2 p) const;
    bool hit_test_right(glm::vec2 p) const;
    // Whether a hue lies nearer the second slice pair of the luminosity pages.
    bool is_nearer_second_slice(float hue);
    void reset_gl_state(int width, int height);

    // Pointer and keys (window pixels). Nothing happens before init or after shutdown.
    void mouse_move(int x, int y);
    void mouse_down(int x, int y, int button);
    void mouse_up(int x, int y, int button);
    void mouse_wheel(int delta, int delta2);
    void key_down(fenk::gl::dialog_key key);
    void key_up(fenk::gl::dialog_key key);
    float update_zoom_window(float cx, float cy);

    // Scripted runs: `item:LABEL`, `image:U:V`; queries `result`, `color-space`, `zoom`,
    // `show-unremapped` ("1"/"0"), `preview:U:V` and `source:U:V` ("R,G,B", 0-255, U and V
    // from the image's top left corner), `notifications` (the texts pushed so far, each on
    // one line without its tabs and line ends, joined by " | "), `export-running` ("1"/"0").
    std::optional<std::pair<int, int>> locate(std::string_view name);
    std::optional<std::string> query(std::string_view name);
    // The preview as shown (the remapped result when it applies), read back from its texture.
    std::optional<std::array<int, 3>> preview_pixel(float u, float v);
    std::optional<std::array<int, 3>> source_pixel(float u, float v) const;

    // --- grids under the pointer (grid_pointer.cpp, history.cpp) ---------------------------
    // The grid panel's layout as the UI last drew it.
    GridGeometry grid_geometry() const;
    // Grid g: 0 main, 1 cl1, 2 cl2, 3 hl1, 4 hl2; null without remap data.
    WarpBase* grid_warp(int g) const;
    // The preview texture coordinates of an image fraction, through the shown rectangle
    // (m_uv_min, m_uv_max): clicks, the pick under the cursor and the colour picker share it.
    glm::vec2 fraction_to_uv(glm::vec2 fraction) const;
    // The same for a window point; none off the drawn image.
    std::optional<glm::vec2> image_uv(glm::vec2 window_point) const;
    // A colour's grid on the current page and its position there.
    struct GridPick {
        int grid = 0;
        glm::vec2 position{0.0f, 0.0f};
    };
    std::optional<GridPick> grid_pick_of(const glm::vec3& colour);
    // Places the current page's grid cursor on the preview colour under the pointer.
    void pick_color_under_cursor();
    void set_grid_cursor(int g, glm::vec2 window_point);
    // After a restore or a preset: the UI's hue mirrors, its transform's hues, the record and
    // the hue setters' other targets follow the grids again.
    void refresh_hue_mirrors();
    // Where each grid's cursor is shown (window pixels), by grid number; also handed to the
    // grid's renderer.
    std::array<glm::vec2, 5> m_grid_cursors{};
    // Pointer helpers: the modifier mask and axis lock handed to the warps, the popups that
    // keep the pointer off the grids, the start of an image drag, and a history push through
    // the UI's member when there is one.
    int modifier_mask() const;
    int axis_lock() const;
    bool grid_input_blocked() const;
    void start_color_drag(const glm::vec3& colour, glm::vec2 window_point);
    void record_history(const std::string& label);
    // Restores an item with the remap data's mutex held; true when the main warp changed kind.
    bool restore_history_item(const HistoryItem& item);
    // After the mutex is released: renderers for a new main warp, the UI's mirrors, a redraw.
    void finish_restore(bool kind_changed);

    bool initialized() const { return m_initialized; }
    bool shutting_down() const { return m_shutting_down; }

    std::shared_ptr<GpuBridge> m_bridge;
    std::shared_ptr<GpuBridge> m_gl_bridge;
    MouseState m_mouse;
    FrameDisplay m_frame_display;
    // The grid panel's views, made by init and released by shutdown; the renderers are made
    // with the grade (rebuild_warp_renderers).
    std::unique_ptr<HueColorDistGraph> m_hue_graph;
    std::unique_ptr<ClColorDistGraph> m_cl_graph;
    std::unique_ptr<HlColorDistGraph> m_hl_graph;
    std::unique_ptr<ColorSpaceCanvas> m_hue_canvas;
    std::unique_ptr<ColorSpaceCanvas> m_cl_canvas;
    std::unique_ptr<ColorSpaceCanvas> m_hl_canvas;
    // Each grid's canvas with its distribution overlay (0 main, 1 cl1, 2 cl2, 3 hl1, 4 hl2).
    std::array<DrawLayerCache, 5> m_grid_layers;
    std::unique_ptr<WarpRendererBase> m_hue_renderer;
    std::unique_ptr<WarpRendererBase> m_cl1_renderer;
    std::unique_ptr<WarpRendererBase> m_cl2_renderer;
    std::unique_ptr<WarpRendererBase> m_hl1_renderer;
    std::unique_ptr<WarpRendererBase> m_hl2_renderer;
    // The image panel was hovered last frame (it is drawn after the grid views).
    bool m_image_hovered_last = false;
    std::shared_ptr<RemapData> m_remap_data;
    int m_frame_time_ms = 0;
    bool m_dirty = true;
    UiManager m_ui;
    bool m_show_unremapped = false;
    int m_result = 0;
    std::array<std::string, 5> m_warp_strings;
    std::array<bool, 5> m_color_drag{};
    glm::vec2 m_color_drag_offset{0.0f, 0.0f};
    glm::vec2 m_color_drag_start{0.0f, 0.0f};
    glm::vec2 m_pick_position{0.0f, 0.0f};
    bool m_shutting_down = false;
    bool m_gui_ready = false;
    std::uint8_t m_color_space_id = 3;
    bool m_ctrl_down = false;
    bool m_alt_down = false;
    bool m_shift_down = false;
    // Letters and Space whose press went to the GUI (a text field, a file chooser): their
    // release goes there too.
    std::array<bool, 26 + 1> m_keys_for_gui{};
    // Buttons whose press went to the GUI (a window, a popup's button): their release is not
    // the page's grids' either. A grid's release refits its free points, which would change a
    // grade a popup over the grid (Contrast) is showing.
    std::array<bool, 3> m_press_for_gui{};
    std::mutex m_mutex;
    bool m_initialized = false;
    struct HostColor {
        std::array<std::uint8_t, 3> rgb{};
        bool valid = false;
        bool picked = false;
    } m_host_color;
    DrawMode m_draw_mode = DrawMode::Window;
    Lut m_lut;
    std::array<bool, 5> m_dragging{};
    glm::vec3 m_picked_color{0.0f, 0.0f, 0.0f};
    std::vector<std::shared_ptr<ReferenceData>>* m_references = nullptr;
    glm::vec2 m_zoom_center{0.0f, 0.0f};
    glm::vec2 m_uv_min{0.0f, 1.0f};
    glm::vec2 m_uv_max{1.0f, 0.0f};
    glm::vec2 m_pan_anchor{0.0f, 0.0f};
    bool m_panning = false;
    PluginPlatform m_platform = PluginPlatform::Photoshop;
    bool m_horizontal_only = false;
    bool m_vertical_only = false;
    unsigned m_texture_override = 0;
    glm::vec4 m_background_color{0.0f, 0.0f, 0.0f, 1.0f};
    fenk::gl::texture_3d m_monitor_lut;
    bool m_monitor_lut_ready = false;
    // One attempt per run at the display look-up table.
    bool m_monitor_lut_tried = false;
    fenk::color::icc_transform m_monitor_transform;
    fenk::color::icc_profile m_document_profile;
    std::shared_ptr<fenk::gl::imgui_context> m_gui_context;
    void* m_native_window = nullptr;
    // The framebuffer the frame is drawn into: the window's (0), or a test's own.
    unsigned m_output_framebuffer = 0;
    // .cube exports started and not yet finished (any thread).
    std::atomic<int> m_exports_running{0};

private:
    // Probe words of the grid pages, the settings and the information windows; each gives
    // nullopt for a name it does not know.
    std::optional<std::pair<int, int>> locate_grids(std::string_view name);
    std::optional<std::string> query_grids(std::string_view name);
    std::optional<std::string> query_settings(std::string_view name);
    std::optional<std::string> query_info(std::string_view name);

    void connect_callbacks();
    // The letters and Space belong to the GUI now: a text field has the keyboard, or a popup
    // is open.
    bool keys_for_gui() const;
    void install_ui_mirrors(bool fire_callbacks);
    void build_monitor_lut(const std::vector<std::uint8_t>& display_profile);
    // Image fraction (from the image's top left) of a window point.
    glm::vec2 image_fraction(glm::vec2 window_point) const;
    void release_gl_objects();
};

} // namespace zem
