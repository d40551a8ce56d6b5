// The dialog renderer: construction, init, the frame, shutdown, the grade and the preview
// it edits, and the small operations the UI and the runner call.
#include "src/editor/dialog_renderer.h"

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/utils.h"
#include "gl/imgui_context.h"
#include "src/circular_warp.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/warp_renderer.h"
#include "src/config/config.h"
#include "src/eval/gpu_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "system/gl_context_state.h"
#include "system/resource_system.h"
#include "system/system.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// The settings and log files of the GUI library, in the product folder (joined once).
const std::string& imgui_settings_path() {
    // The path is joined only on the first call and kept in a function-local static, so every
    // later call returns that same string and reads product_dir no more.
    static const std::string path = fenk::core::utils::join_path(fenk::core::utils::product_dir(), "imgui.ini");
    return path;
}
const std::string& imgui_log_path() {
    static const std::string path = fenk::core::utils::join_path(fenk::core::utils::product_dir(), "imgui.log");
    return path;
}

// glewInit loads the OpenGL entry points for the current context and must run before any other gl
// call, including the glGetString logging in init. Only GLEW_OK and the no-GLX-display code count
// as loaded; any other result makes init fail.
bool glew_ready() {
    const GLenum err = glewInit();
    // Debian's GLEW is built for GLX: under EGL it reports the missing GLX display after
    // loading the entry points.
    return err == GLEW_OK || err == GLEW_ERROR_NO_GLX_DISPLAY;
}

// glGetString gives null when it has nothing to report, for example without a current context;
// returning an empty string instead keeps the log lines from formatting a null pointer.
const char* gl_string(GLenum what) {
    const auto* s = reinterpret_cast<const char*>(glGetString(what));
    return s != nullptr ? s : "";
}

// Parses "A:B" of two floats.
std::optional<std::pair<float, float>> parse_pair(std::string_view text) {
    // Both halves must parse in full as finite floats. "0.25:0.75" gives (0.25, 0.75); "0.25:"
    // fails on the empty half, "1:2x" fails because the parse stops before the end, "1:2:3" fails
    // because the second half stops at its colon, and "nan:1" or "inf:1" fail the finiteness test.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    float a = 0.0f, b = 0.0f;
    const auto pa = text.substr(0, colon), pb = text.substr(colon + 1);
    const auto ra = std::from_chars(pa.data(), pa.data() + pa.size(), a);
    const auto rb = std::from_chars(pb.data(), pb.data() + pb.size(), b);
    if (ra.ec != std::errc() || ra.ptr != pa.data() + pa.size() || rb.ec != std::errc() ||
        rb.ptr != pb.data() + pb.size() || !std::isfinite(a) || !std::isfinite(b)) {
        return std::nullopt;
    }
    return std::pair{a, b};
}

// Formats the three channels with commas and no spaces, so {255, 0, 12} becomes "255,0,12"; the
// query answers for pixels use this form.
std::string rgb_text(const std::array<int, 3>& c) { return fmt::format("{},{},{}", c[0], c[1], c[2]); }

} // namespace

// Only stores its arguments and touches no GL. The five warp strings are kept in the order hue,
// cl1, cl2, hl1, hl2; init reads them by that index when it builds the remap data.
DialogRenderer::DialogRenderer(PluginPlatform platform, std::shared_ptr<GpuBridge> bridge, std::string hue,
                               std::string cl1, std::string cl2, std::string hl1, std::string hl2,
                               std::uint8_t color_space_id)
    : m_bridge(std::move(bridge)),
      m_warp_strings{std::move(hue), std::move(cl1), std::move(cl2), std::move(hl1), std::move(hl2)},
      m_color_space_id(color_space_id),
      m_platform(platform) {}

// Delegates with five empty warp strings and colour space id 3, the same value the canvases start
// with in m_color_space.
DialogRenderer::DialogRenderer(PluginPlatform platform, std::shared_ptr<GpuBridge> bridge)
    : DialogRenderer(platform, std::move(bridge), "", "", "", "", "", 3) {}

DialogRenderer::~DialogRenderer() = default;

// The draw mode and GUI context are stored before the m_initialized check, so a repeat call swaps
// in a new context and returns true at once without redoing any other step.
bool DialogRenderer::init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, DrawMode mode,
                          bool with_gui) {
    m_draw_mode = mode;
    m_gui_context = std::move(gui);
    if (m_initialized) {
        return true;
    }
    if (!glew_ready()) {
        get_logger()->error("Fatal error: Cannot init GLEW");
        return false;
    }
    get_logger()->info("OpenGL information: VENDOR:       {}", gl_string(GL_VENDOR));
    get_logger()->info("                    RENDERDER:    {}", gl_string(GL_RENDERER));
    get_logger()->info("                    VERSION:      {}", gl_string(GL_VERSION));
    get_logger()->info("                    GLSL VERSION: {}", gl_string(GL_SHADING_LANGUAGE_VERSION));
    // On the first GUI init the product folder is created so the GUI can write its settings and
    // log files there. Once m_gui_ready is set (it stays set after shutdown(false)), later inits
    // only make the existing context current.
    if (with_gui) {
        if (!m_gui_ready) {
            fenk::core::utils::create_directories(fenk::core::utils::product_dir());
            if (!m_gui_context || !m_gui_context->init(nullptr, imgui_settings_path(), imgui_log_path(), false)) {
                get_logger()->error("DialogRenderer::init failed to initialize ImGui");
                return false;
            }
            m_gui_ready = true;
        } else if (!m_gui_context || !m_gui_context->make_current()) {
            get_logger()->error("DialogRenderer::init has no valid ImGui context");
            return false;
        }
        get_logger()->debug("ImGui loaded OK!");
        // On these two host platforms the GUI font is drawn at half its size.
        if (m_platform == PluginPlatform::Photoshop || m_platform == PluginPlatform::P2) {
            ImGui::GetIO().FontGlobalScale = 0.5f;
        }
    }
    // The UI gets the context even when with_gui is false, in which case it may be null.
    m_ui.init_renderer(m_gui_context);
    // The render system must be up before the bridge and the renderers, canvases and graphs below,
    // which create resources through it.
    if (!ensure_fenk_system_initialized()) {
        get_logger()->error("DialogRenderer::init failed to initialize fenk::system");
        return false;
    }
    // A missing bridge or a failed bridge init fails the whole init; m_initialized stays false, so
    // render and every input handler return at once.
    if (!m_bridge || !m_bridge->init(width, height)) {
        get_logger()->error("DialogRenderer::init failed to initialize GPU bridge");
        return false;
    }
    // Remap data is built from the warp strings only when none is held, so data given earlier
    // through set_remap_data or made by an earlier init is kept. rebuild_warp_renderers needs
    // m_remap_data set, and the hue grid kind mirrors the type of the main warp.
    if (!m_remap_data) {
        m_remap_data = RemapData::create(m_warp_strings[0], m_warp_strings[1], m_warp_strings[2], m_warp_strings[3],
                                         m_warp_strings[4]);
        rebuild_warp_renderers();
        m_ui.m_hue_grid_kind = static_cast<int>(m_remap_data->m_warp->get_type());
    }
    // Negative sizes are clamped to 0 before the unsigned cast, so -1 becomes 0 rather than a huge
    // width.
    m_frame_display.init(static_cast<unsigned>(std::max(width, 0)), static_cast<unsigned>(std::max(height, 0)),
                         m_remap_data, *m_bridge);
    // The full image with V flipped: u runs 0 to 1 and v runs 1 to 0. Key X restores the same
    // window.
    m_uv_min = {0.0f, 1.0f};
    m_uv_max = {1.0f, 0.0f};
    const glm::vec2 window_size{static_cast<float>(width), static_cast<float>(height)};
    // Canvases and graphs are made anew on every full init; release_gl_objects resets them all at
    // shutdown.
    m_hue_canvas = std::make_unique<HueColorSpaceCanvas>();
    m_cl_canvas = std::make_unique<ClColorSpaceCanvas>();
    m_hl_canvas = std::make_unique<HlColorSpaceCanvas>();
    m_hue_canvas->init({0.0f, 0.0f}, window_size);
    m_cl_canvas->init({10.0f, 30.0f}, window_size);
    m_hl_canvas->init({10.0f, 30.0f}, window_size);
    m_hue_graph = std::make_unique<HueColorDistGraph>();
    m_cl_graph = std::make_unique<ClColorDistGraph>();
    m_hl_graph = std::make_unique<HlColorDistGraph>();
    for (ColorDistGraph* graph : {static_cast<ColorDistGraph*>(m_hue_graph.get()),
                                  static_cast<ColorDistGraph*>(m_cl_graph.get()),
                                  static_cast<ColorDistGraph*>(m_hl_graph.get())}) {
        graph->create({10.0f, 30.0f}, window_size);
    }
    // The graph hues start at 0 here; install_ui_mirrors below passes the stored hues to the UI,
    // and through its callbacks onward, once the callbacks are connected.
    m_cl_graph->m_hue = 0.0f;
    m_cl_graph->m_hue_range = 0.25f;
    m_hl_graph->m_hue = 0.0f;
    // Callbacks are connected before the settings are loaded and the mirrors installed, so the
    // changes those make reach the callbacks.
    connect_callbacks();
    m_ui.load_settings(static_cast<int>(m_draw_mode));
    // The settings start from their defaults; the person learns why, and where their file is
    // now (it was moved aside when it was read).
    if (const auto damage = take_zem_config_damage()) {
        const std::string& kept = damage->kept_as;
        m_ui.push_notification("The settings file could not be read:\n" + damage->why + "\nThe defaults are used; " +
                               (kept.empty() ? std::string("the file could not be moved aside and is left as it is")
                                             : "the file is kept as " + kept.substr(kept.rfind('/') + 1)) +
                               ".\n\n");
    }
    // Callbacks fire here so the first frame starts from the stored hues. m_initialized is set
    // only after every step above has succeeded.
    install_ui_mirrors(true);
    m_initialized = true;
    m_shutting_down = false;
    return true;
}

// The warp data is copied under the remap mutex into a local, so the callbacks below run without
// the lock held. Without warp data the defaults of WarpDataRaw are used.
void DialogRenderer::install_ui_mirrors(bool fire_callbacks) {
    m_ui.set_color_space(m_remap_data->m_color_space);
    WarpDataRaw info;
    {
        std::lock_guard lock(m_remap_data->m_mutex);
        if (m_remap_data->m_warp_data) {
            info = *m_remap_data->m_warp_data;
        }
    }
    const float cl_hue = info.cl_hue, cl_range = info.cl_hue_range, hl_hue = info.hl_hue;
    // A callback fires only when its value differs from the UI's, so an unchanged hue triggers
    // nothing. With fire_callbacks false only the colour space and the transform options are set;
    // set_remap_data has already written the hue fields.
    if (fire_callbacks) {
        if (m_ui.m_cl_hue != cl_hue) {
            m_ui.m_cl_hue = cl_hue;
            if (m_ui.m_set_cl_hue) {
                m_ui.m_set_cl_hue(cl_hue);
            }
        }
        if (m_ui.m_cl_hue_range != cl_range) {
            m_ui.m_cl_hue_range = cl_range;
            if (m_ui.m_set_cl_hue_range) {
                m_ui.m_set_cl_hue_range(cl_range);
            }
        }
        if (m_ui.m_hl_hue != hl_hue) {
            m_ui.m_hl_hue = hl_hue;
            if (m_ui.m_set_hl_hue) {
                m_ui.m_set_hl_hue(hl_hue);
            }
        }
    }
    // The transform carries the hues too, so it is made after them.
    m_ui.set_color_transform_options(info.smooth_saturation != 0, info.angle_shift);
}

// Binds the output framebuffer (0 is the default one) and puts back the state that the GUI
// renderer and the preview pass may leave changed, with the viewport over the whole width x
// height.
void DialogRenderer::reset_gl_state(int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_output_framebuffer);
    // For the default framebuffer the draw buffer is queried first, and back-buffer drawing and
    // reading are selected only when it is not GL_NONE.
    if (m_output_framebuffer == 0) {
        // A window-less context has no back buffer to draw to.
        GLint draw_buffer = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
        if (draw_buffer != GL_NONE) {
            glDrawBuffer(GL_BACK);
            glReadBuffer(GL_BACK);
        }
    } else {
        // An own framebuffer draws to and reads from its first colour attachment.
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    // glClear honours the colour mask and the scissor test, so these make the clear in render
    // cover every pixel; depth and stencil tests and culling stay off for the 2D drawing that
    // follows.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
}

// The tried flag is set first so that a profile that fails at any step is not attempted again on
// every frame; nothing in the code shown resets it.
void DialogRenderer::build_monitor_lut(const std::vector<std::uint8_t>& display_profile) {
    m_monitor_lut_tried = true;
    const fenk::color::icc_profile display = fenk::color::load_icc_profile(display_profile);
    if (display.empty()) {
        get_logger()->warn("DialogRenderer: the display profile cannot be read; the preview is shown without it");
        return;
    }
    // A document without a profile is taken as sRGB.
    const fenk::color::icc_profile source = m_document_profile.empty()
                                                ? fenk::color::get_icc_profile(fenk::color::icc_profile_id::srgb)
                                                : m_document_profile;
    // An empty transform leaves the preview without display conversion, and m_monitor_lut_ready
    // stays false.
    m_monitor_transform = fenk::color::create_icc_transform(source, display, fenk::color::icc_format::rgb_float);
    if (m_monitor_transform.empty()) {
        return;
    }
    // Only a LUT texture that was made marks the conversion as ready.
    if (fenk::gl::icc_utils::make_lut_texture(m_monitor_lut, m_monitor_transform, 65)) {
        m_monitor_lut_ready = true;
    }
}

// Returns false when the renderer is not initialised or is shutting down, and on any failed GUI
// step; otherwise it returns whether the UI reported a change this frame.
bool DialogRenderer::render(int width, int height, DrawMode mode, const fenk::gl::dialog_host_state* host,
                            bool with_gui) {
    if (!m_initialized || m_shutting_down) {
        return false;
    }
    // The display LUT is built once, on the first frame whose host carries a display profile.
    if (host != nullptr && !host->display_profile.empty() && !m_monitor_lut_ready && !m_monitor_lut_tried) {
        build_monitor_lut(host->display_profile);
    }
    m_draw_mode = mode;
    fenk::core::utils::scoped_timer_ms frame_timer(m_frame_time_ms);
    // Only Window and Docked clear the frame, remap the preview and reset GL state around the
    // passes; the other modes set the viewport alone.
    const bool window_like = mode == DrawMode::Window || mode == DrawMode::Docked;
    if (with_gui) {
        if (window_like) {
            reset_gl_state(width, height);
            // The background is a mid grey of 0.3 when the UI asks for it, black otherwise.
            if (m_ui.m_gray_background) {
                glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
            } else {
                glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            }
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // The window's clear goes to the driver before the preview pass renders elsewhere;
            // with the wait after that pass (below), a frame that remaps the preview takes a
            // fifth of the time on llvmpipe (measured by the editor's frame-time benchmark).
            glFlush();
        } else {
            glViewport(0, 0, width, height);
        }
        // The GUI frame needs both new_frame and make_current to succeed before ImGui::NewFrame; a
        // failure ends the frame with false and nothing is drawn.
        if (!m_gui_context || !m_gui_context->new_frame() || !m_gui_context->make_current()) {
            get_logger()->error("DialogRenderer::render failed to start ImGui frame");
            return false;
        }
        ImGui::NewFrame();
        if (ImGui::GetCurrentContext() == nullptr) {
            get_logger()->error("DialogRenderer::render lost ImGui context after NewFrame");
            return false;
        }
    }
    // The stats show the timings of the active page only: page 0 the hue renderer, pages 1 and 2
    // the sum of their two renderers. A missing view counts as 0, and u clamps negatives to 0
    // before the unsigned cast, so -5 shows as 0.
    if (m_ui.m_show_stats) {
        const auto& t = m_frame_display.m_timings;
        const auto u = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
        const auto time_of = [](const auto& view) { return view ? view->render_time_us() : 0; };
        const auto field_of = [](const auto& view) { return view ? view->m_render_time_us : 0; };
        int warp_us = 0, canvas_us = 0, graph_us = 0;
        switch (m_ui.m_grid_mode) {
        case 0:
            warp_us = time_of(m_hue_renderer);
            canvas_us = field_of(m_hue_canvas);
            graph_us = field_of(m_hue_graph);
            break;
        case 1:
            warp_us = time_of(m_cl1_renderer) + time_of(m_cl2_renderer);
            canvas_us = field_of(m_cl_canvas);
            graph_us = field_of(m_cl_graph);
            break;
        case 2:
            warp_us = time_of(m_hl1_renderer) + time_of(m_hl2_renderer);
            canvas_us = field_of(m_hl_canvas);
            graph_us = field_of(m_hl_graph);
            break;
        default: break;
        }
        m_ui.set_frame_stats(u(m_frame_time_ms), u(warp_us), u(t[0]), u(t[1]), u(t[2]), u(t[3]), u(canvas_us),
                             u(graph_us));
    }
    // With half scale the UI is laid out at half the window: a 1600 x 900 window gives a UI size
    // of 800 x 450.
    glm::vec2 ui_size{static_cast<float>(width), static_cast<float>(height)};
    if (m_ui.m_half_scale) {
        ui_size *= 0.5f;
    }
    // The UI draw needs a current GUI context, so it is checked again right before m_ui.draw.
    if (with_gui && (!m_gui_context || !m_gui_context->make_current() || ImGui::GetCurrentContext() == nullptr)) {
        get_logger()->error("DialogRenderer::render missing ImGui context before UI draw");
        return false;
    }
    // A change reported by the UI marks the preview dirty only in the window-like modes.
    const bool changed = m_ui.draw(ui_size, m_mouse, static_cast<int>(m_draw_mode));
    m_image_hovered_last = m_ui.m_image_hovered;
    if (window_like && changed) {
        m_dirty = true;
    }
    // Nothing is remapped while the main window is appearing. The dirty flag survives the
    // full-screen preview and is applied on the first frame after it closes, then cleared so the
    // next frame does not repeat it.
    if (window_like && !m_ui.m_main_window_appearing) {
        if (!m_ui.m_fullscreen_preview && m_dirty && m_remap_data) {
            m_remap_data->update_all_warp_points();
            m_frame_display.invalidate();
            m_dirty = false;
        }
        // The preview area is the main window less 16 pixels on each axis: a window of 816 x 616
        // gives 800 x 600.
        const glm::vec2 preview_size = m_ui.m_main_window_size - glm::vec2(16.0f, 16.0f);
        // A failed preview pass shows the GPU status with the display's error text; the frame
        // still goes on to draw the UI.
        if (!m_frame_display.process(m_ui.color_transform_or_default(), *m_bridge, preview_size, m_uv_min, m_uv_max,
                                     m_draw_mode == DrawMode::BackendGridWindow)) {
            m_ui.m_gpu_error = m_frame_display.m_error;
            m_ui.m_show_gpu_status = true;
        }
        // The preview is remapped in full before the interface that draws it is.
        glFinish();
        if (with_gui) {
            reset_gl_state(width, height);
        }
    }
    // The remap captions are drawn at the pick point while any drag started from the image is
    // running.
    if (std::any_of(m_color_drag.begin(), m_color_drag.end(), [](bool b) { return b; })) {
        m_ui.draw_remap_captions(m_pick_position);
    }
    // The context is made current again, and in window-like modes the GL state reset, after the
    // preview pass; ImGui::Render closes the frame's draw data and the context's render then
    // issues it.
    if (with_gui) {
        m_gui_context->make_current();
        if (window_like) {
            reset_gl_state(width, height);
        }
        ImGui::Render();
        m_gui_context->render();
    }
    // Waits for every GL command of the frame to complete before returning.
    glFlush();
    glFinish();
    return changed;
}

// Releases in order: the UI's GL objects, the monitor LUT, the frame display, both bridges, the
// five warp renderers, the three canvases, the grid layers and the three graphs. The GL bridge
// pointer is dropped here, while m_bridge is released but kept.
void DialogRenderer::release_gl_objects() {
    m_ui.release_gl();
    get_logger()->debug("Releasing frame display...");
    m_monitor_lut.release();
    m_frame_display.release();
    // The loop runs over the addresses of the two bridge pointers, so one body releases both and
    // skips an empty one.
    for (auto* bridge : {&m_gl_bridge, &m_bridge}) {
        if (*bridge) {
            (*bridge)->release();
        }
    }
    m_gl_bridge.reset();
    get_logger()->debug("Releasing warp resources...");
    // Each renderer and canvas is released and then reset, so a later call finds a null pointer
    // and skips it.
    for (auto* renderer : {&m_hue_renderer, &m_cl1_renderer, &m_cl2_renderer, &m_hl1_renderer, &m_hl2_renderer}) {
        if (*renderer) {
            (*renderer)->release();
            renderer->reset();
        }
    }
    get_logger()->debug("Releasing colorSpaceCanvas resources...");
    for (auto* canvas : {&m_hue_canvas, &m_cl_canvas, &m_hl_canvas}) {
        if (*canvas) {
            (*canvas)->release();
            canvas->reset();
        }
    }
    for (auto& layer : m_grid_layers) {
        layer.release();
    }
    get_logger()->debug("Releasing colorDistGraph resources...");
    for (ColorDistGraph* graph : {static_cast<ColorDistGraph*>(m_hue_graph.get()),
                                  static_cast<ColorDistGraph*>(m_cl_graph.get()),
                                  static_cast<ColorDistGraph*>(m_hl_graph.get())}) {
        if (graph != nullptr) {
            graph->release();
        }
    }
    m_hue_graph.reset();
    m_cl_graph.reset();
    m_hl_graph.reset();
}

// The mutex and m_shutting_down make any repeat call return at once; render and the input handlers
// also check m_shutting_down, and only a later successful init clears it.
void DialogRenderer::shutdown(bool release_gui) {
    std::lock_guard lock(m_mutex);
    if (m_shutting_down) {
        return;
    }
    m_shutting_down = true;
    get_logger()->debug("OpenGL engine shutdown signalled...");
    release_gl_objects();
    // The bridge pointer goes as well; a failed init may have left a bridge never started.
    m_bridge.reset();
    // The GUI context is shut down only when asked; with release_gui false it is kept, and the
    // next init only makes it current again.
    if (release_gui && m_gui_ready && m_gui_context) {
        get_logger()->debug("Releasing ImgUi...");
        m_gui_context->shutdown();
        m_gui_ready = false;
    }
    // The render system's framebuffers, vertex arrays and programs of this context die with
    // it: free them while it is still current.
    if (fenk::system::get_resource_system() != nullptr) {
        fenk::system::release_context_objects();
    }
    get_logger()->debug("OpenGL engine shutdown done.");
    // Settings are saved only after a completed init. The colour space id is taken from the live
    // transform so that the "color-space" query can still report it once m_initialized is false.
    if (m_initialized) {
        m_color_space_id = static_cast<std::uint8_t>(m_ui.color_transform_or_default().get_color_space());
        m_ui.save_settings();
    }
    m_initialized = false;
}

// Null data is ignored. Under the data's own lock the UI's hue fields and grid kind are copied
// from it; when it is the data already held the call ends there, with no dirty flag and no reload
// of settings.
void DialogRenderer::set_remap_data(std::shared_ptr<RemapData> data, bool keep_bypass) {
    if (!data) {
        return;
    }
    {
        std::unique_lock lock(data->m_mutex);
        if (data->m_warp_data) {
            const WarpDataRaw& info = *data->m_warp_data;
            if (!keep_bypass) {
                // A box ticks when its whole pair is bypassed (one grid of a pair bypassed
                // shows as mixed); the preview takes the mask grid for grid, as the filter does.
                const auto mask = static_cast<unsigned>(info.enable_mask);
                // A box ticks only when none of its grids is enabled: with enable_main set and
                // just one of enable_cl1 and enable_cl2 set, neither the hue/saturation box nor
                // the luminosity/saturation box ticks.
                m_ui.m_bypass_hue_sat_flag = (mask & enable_main) == 0;
                m_ui.m_bypass_lum_sat_flag = (mask & (enable_cl1 | enable_cl2)) == 0;
                m_ui.m_bypass_hue_lum_flag = (mask & (enable_hl1 | enable_hl2)) == 0;
                m_frame_display.set_enable_mask(mask);
            }
            m_ui.m_cl_hue = info.cl_hue;
            m_ui.m_hl_hue = info.hl_hue;
            m_ui.m_cl_hue_range = info.cl_hue_range;
        }
        if (data->m_warp) {
            m_ui.m_hue_grid_kind = static_cast<int>(data->m_warp->get_type());
        }
        if (data == m_remap_data) {
            return;
        }
        // The lock block ends before install_ui_mirrors, which locks this same mutex again.
        m_remap_data = data;
        m_frame_display.set_remap_data(data);
        rebuild_warp_renderers();
    }
    m_dirty = true;
    install_ui_mirrors(false);
    m_ui.load_settings(static_cast<int>(m_draw_mode));
}

// Ignored during shutdown; an empty or missing image clears the source. capped_preview_size picks
// the preview size for the configured resize mode.
void DialogRenderer::set_source_image(unsigned width, unsigned height, const std::uint8_t* pixels, int channels,
                                      bool flip_rows, bool swap_red_blue) {
    if (m_shutting_down) {
        return;
    }
    if (pixels == nullptr || width == 0 || height == 0 || channels < 1) {
        m_frame_display.set_source_shared(0, 0, nullptr, channels, flip_rows, swap_red_blue);
        return;
    }
    const int mode = static_cast<int>(get_zem_config(false).resize_mode);
    const auto [w, h] = capped_preview_size(mode, width, height);
    // When the size is unchanged the caller's pixels go to set_source_shared as they are;
    // otherwise a bilinear resample at the capped size is moved into set_source_copy.
    if (w == width && h == height) {
        m_frame_display.set_source_shared(width, height, pixels, channels, flip_rows, swap_red_blue);
        return;
    }
    get_logger()->debug("DialogRenderer resize [{}x{}] => [{}x{}]", width, height, w, h);
    auto scaled = resample_bilinear_rgb8(pixels, width, height, channels, w, h);
    m_frame_display.set_source_copy(w, h, std::move(*scaled), channels, flip_rows, swap_red_blue);
}

// Any type other than the four surface types, the hue type among them, maps to the main warp; null
// before any remap data exists.
WarpBase* DialogRenderer::get_warp(WarpType type) const {
    if (!m_remap_data) {
        return nullptr;
    }
    switch (type) {
    case WarpType::Cl1Surface: return m_remap_data->m_cl1_warp.get();
    case WarpType::Cl2Surface: return m_remap_data->m_cl2_warp.get();
    case WarpType::Hl1Surface: return m_remap_data->m_hl1_warp.get();
    case WarpType::Hl2Surface: return m_remap_data->m_hl2_warp.get();
    default: return m_remap_data->m_warp.get();
    }
}

// Kind 1 makes a circular warp and kind 0 a surface warp, each with a renderer of its own kind;
// any other kind, or no remap data, leaves everything as it is.
void DialogRenderer::replace_hue_warp(int kind) {
    if (!m_remap_data || (kind != 0 && kind != 1)) {
        return;
    }
    if (kind == 1) {
        m_remap_data->m_warp = std::make_shared<CircularWarp>();
        m_remap_data->m_warp->create();
        m_hue_renderer = std::make_unique<CircularWarpRenderer>(m_remap_data->m_warp);
    } else {
        m_remap_data->m_warp = std::make_shared<SurfaceWarp>();
        m_remap_data->m_warp->create();
        m_hue_renderer = std::make_unique<SurfaceWarpRenderer>(m_remap_data->m_warp);
    }
    // The new warp starts with its kind's defaults; the editor's grid settings carry over.
    WarpBase& warp = *m_remap_data->m_warp;
    // A grid size of 8 gives a point scale of 0.125; a zero or negative width keeps the new warp's
    // default scale.
    if (m_ui.m_grid_size.x > 0.0f) {
        warp.set_point_scale(1.0f / m_ui.m_grid_size.x);
    }
    warp.set_white_point_snap(m_ui.m_white_point_snap);
    warp.set_always_reset(m_ui.m_always_reset);
}

// --- pointer and keys ------------------------------------------------------------------------

namespace {

// Labels of the drag items, by grid.
constexpr std::array<const char*, 5> drag_labels = {"HUE/SAT Mouse Action", "LUM/SAT1 Mouse Action",
                                                     "LUM/SAT2 Mouse Action", "HUE/LUM1 Mouse Action",
                                                     "HUE/LUM2 Mouse Action"};

} // namespace

// Maps a window point to fractions of the drawn image, 0 at its minimum corner and 1 at its
// maximum. An image with no area, or NaN sizes, gives (2, 2), outside [0, 1] on both axes.
glm::vec2 DialogRenderer::image_fraction(glm::vec2 p) const {
    const glm::vec2 origin = m_ui.image_min();
    const glm::vec2 size = m_ui.image_max() - origin;
    if (!(size.x > 0.0f) || !(size.y > 0.0f)) {
        return {2.0f, 2.0f};
    }
    return (p - origin) / size;
}

// Combines the held modifier keys into the flags passed to the warps' mouse calls.
int DialogRenderer::modifier_mask() const {
    return (m_ctrl_down ? pointer_control : 0) | (m_shift_down ? pointer_shift : 0) | (m_alt_down ? pointer_alt : 0);
}

// With both H and V held, the vertical-only lock wins and axis_keep_x is returned.
int DialogRenderer::axis_lock() const {
    if (m_vertical_only) {
        return axis_keep_x;
    }
    return m_horizontal_only ? axis_keep_y : 0;
}

bool DialogRenderer::grid_input_blocked() const {
    // The context, Saturate, Smooth and Rotate popups own the pointer; Contrast and Change
    // Grid Size do not.
    const auto& f = m_ui.m_popup_open_flags;
    return f[0] || f[1] || f[3] || f[4];
}

// The UI's history callback is used when one is connected; otherwise the renderer's own
// push_history records the item.
void DialogRenderer::record_history(const std::string& label) {
    if (m_ui.m_push_history) {
        m_ui.m_push_history(label);
    } else {
        push_history(label);
    }
}

// grid_pick_of finds which grid holds the colour and where. Grid 0 is handled without the remap
// mutex and grids 1 to 4 under it, as in the other pointer handlers.
void DialogRenderer::start_color_drag(const glm::vec3& colour, glm::vec2 window_point) {
    const auto pick = grid_pick_of(colour);
    WarpBase* warp = pick ? grid_warp(pick->grid) : nullptr;
    if (warp == nullptr) {
        return;
    }
    const int g = pick->grid;
    std::unique_lock lock(m_remap_data->m_mutex, std::defer_lock);
    if (g != 0) {
        lock.lock();
    }
    const glm::vec2 p = warp->get_nearest_point_position(pick->position);
    const auto at = grid_geometry().to_window(grid_slot(g), p);
    if (!at) {
        // No grid laid out (the full-screen preview): nothing to drag on.
        return;
    }
    // The offset from the grabbed point to the pointer keeps the point from jumping to the pointer
    // on the first move. The colour-drag flag is set even when the warp refuses the press, but
    // only an accepted press marks the grid as dragging, which is what later records history.
    m_color_drag[static_cast<std::size_t>(g)] = true;
    m_color_drag_offset = window_point - *at;
    m_color_drag_start = window_point;
    if (warp->mouse_down(p, button_left, 0)) {
        m_dragging[static_cast<std::size_t>(g)] = true;
    }
}

void DialogRenderer::mouse_move(int x, int y) {
    if (!m_initialized || m_shutting_down) {
        return;
    }
    m_mouse.position = {static_cast<float>(x), static_cast<float>(y)};
    const glm::vec2 pos = m_mouse.position;
    // With Shift held the moves are scaled by 1 / (reduction + 1): a drag reduction of 3 gives a
    // quarter, and a negative setting counts as 0, giving 1.
    const float reduction = m_shift_down ? 1.0f / static_cast<float>(std::max(m_ui.m_drag_reduction, 0) + 1) : 1.0f;
    if (!grid_input_blocked() && m_remap_data) {
        const GridGeometry geometry = grid_geometry();
        const int mask = modifier_mask();
        const std::uint32_t mode = m_ui.m_grid_mode;
        // On page 0 the hover move goes to the main warp over the full slot, unless that grid is
        // being dragged from the image.
        if (mode == 0 && !m_color_drag[0]) {
            if (const auto q = geometry.to_grid(GridSlot::full, pos)) {
                m_remap_data->m_warp->mouse_move(*q, mask, reduction, 0);
                set_grid_cursor(0, pos);
            }
        } else if (mode == 1 || mode == 2) {
            // Pages 1 and 2 each hold two grids, a on the left and a + 1 on the right. Both warps
            // move only when the pointer maps onto both slots; their cursors are set either way.
            const int a = first_grid_of_page(mode);
            if (!m_color_drag[static_cast<std::size_t>(a)] && !m_color_drag[static_cast<std::size_t>(a + 1)]) {
                const auto left = geometry.to_grid(GridSlot::left, pos);
                const auto right = geometry.to_grid(GridSlot::right, pos);
                if (left && right) {
                    std::lock_guard lock(m_remap_data->m_mutex);
                    grid_warp(a)->mouse_move(*left, mask, reduction, axis_lock());
                    grid_warp(a + 1)->mouse_move(*right, mask, reduction, axis_lock());
                }
                set_grid_cursor(a, pos);
                set_grid_cursor(a + 1, pos);
            }
        }
        // The image drag places the point at start + (pos - start) * reduction - offset: start
        // (100, 100), pointer (140, 100), reduction 0.25 and offset (5, 0) give (105, 100). The
        // reduction is already applied, so the warps get 1, and grid 0 gets no axis lock.
        if (m_mouse.down[0] != 0) {
            const glm::vec2 d = m_color_drag_start + (pos - m_color_drag_start) * reduction - m_color_drag_offset;
            for (int g = 0; g < 5; ++g) {
                if (!m_color_drag[static_cast<std::size_t>(g)]) {
                    continue;
                }
                const auto q = geometry.to_grid(grid_slot(g), d);
                if (!q) {
                    continue;
                }
                std::unique_lock lock(m_remap_data->m_mutex, std::defer_lock);
                if (g != 0) {
                    lock.lock();
                }
                grid_warp(g)->mouse_move(*q, mask, 1.0f, g == 0 ? 0 : axis_lock());
                set_grid_cursor(g, d);
            }
        }
    }
    // Panning moves the zoom centre against the drag, scaled by 2 x zoom: at zoom 0.25 a drag of
    // 10 pixels to the right moves the centre 5 pixels left; update_zoom_window then clamps it.
    if (m_panning) {
        const glm::vec2 d = pos - m_pan_anchor;
        m_zoom_center -= glm::vec2(2.0f * d.x * m_ui.m_zoom, 2.0f * d.y * m_ui.m_zoom);
        m_pan_anchor = pos;
        update_zoom_window(m_zoom_center.x, m_zoom_center.y);
        m_dirty = true;
    }
    // Any move with the left button held marks the frame dirty, whether or not a grid took it.
    if (m_mouse.down[0] != 0) {
        m_dirty = true;
    }
}

// Only buttons 0 to 2 are tracked; the position is stored before that check, so every press still
// moves the pointer.
void DialogRenderer::mouse_down(int x, int y, int button) {
    if (!m_initialized || m_shutting_down) {
        return;
    }
    m_mouse.position = {static_cast<float>(x), static_cast<float>(y)};
    // The extra buttons (3 and 4) have no use here.
    if (button < 0 || button > 2) {
        return;
    }
    const glm::vec2 pos = m_mouse.position;
    m_mouse.down[static_cast<std::size_t>(button)] = 1;
    // A press on a floating window, a menu or a popup is the GUI's: the hover flags are those
    // of the last frame, which may not have seen the pointer arrive there.
    m_press_for_gui[static_cast<std::size_t>(button)] = m_ui.gui_window_at(pos);
    // A press the GUI takes marks the frame dirty and reaches no grid; the remembered flag makes
    // mouse_up skip the grid release for the same button.
    if (m_press_for_gui[static_cast<std::size_t>(button)]) {
        m_dirty = true;
        return;
    }
    // A middle press over the image starts panning and then goes on to the grids like any other
    // press.
    if (button == button_middle && m_ui.m_image_hovered) {
        m_pan_anchor = pos;
        m_panning = true;
    }
    if (!grid_input_blocked() && m_remap_data) {
        const GridGeometry geometry = grid_geometry();
        const int mask = modifier_mask();
        const std::uint32_t mode = m_ui.m_grid_mode;
        // Grids get the press only while the grid child is hovered. On pages 1 and 2 both halves
        // are tried under one lock, so a press that passes both hit tests reaches both warps.
        if (m_ui.m_grid_child_hovered) {
            if (mode == 0) {
                if (const auto q = geometry.to_grid(GridSlot::full, pos);
                    q && m_remap_data->m_warp->mouse_down(*q, button, mask)) {
                    m_dragging[0] = true;
                }
            } else if (mode == 1 || mode == 2) {
                const int a = first_grid_of_page(mode);
                std::lock_guard lock(m_remap_data->m_mutex);
                if (hit_test_left(pos)) {
                    if (const auto q = geometry.to_grid(GridSlot::left, pos);
                        q && grid_warp(a)->mouse_down(*q, button, mask)) {
                        m_dragging[static_cast<std::size_t>(a)] = true;
                    }
                }
                if (hit_test_right(pos)) {
                    if (const auto q = geometry.to_grid(GridSlot::right, pos);
                        q && grid_warp(a + 1)->mouse_down(*q, button, mask)) {
                        m_dragging[static_cast<std::size_t>(a + 1)] = true;
                    }
                }
            }
        }
        // A left press on the image picks the colour under the pointer: in the backend grid and
        // overlay modes it is the host's colour, scaled from 0..255 to 0..1 and used only when
        // valid; otherwise it is the preview's pixel at the image UV.
        if (button == button_left && m_ui.m_image_hovered) {
            std::optional<glm::vec3> colour;
            if (m_draw_mode == DrawMode::BackendGridWindow || m_draw_mode == DrawMode::ColorInfoOverlay) {
                if (m_host_color.valid) {
                    colour = glm::vec3(m_host_color.rgb[0], m_host_color.rgb[1], m_host_color.rgb[2]) / 255.0f;
                }
            } else if (const auto uv = image_uv(pos)) {
                colour = m_frame_display.pixel_at(uv->x, uv->y);
            }
            if (colour) {
                m_picked_color = *colour;
                m_pick_position = pos;
                start_color_drag(*colour, pos);
            }
        }
    }
    m_dirty = true;
}

// The position is stored and buttons beyond 2 ignored, as in mouse_down; a middle release always
// ends panning.
void DialogRenderer::mouse_up(int x, int y, int button) {
    if (!m_initialized || m_shutting_down) {
        return;
    }
    m_mouse.position = {static_cast<float>(x), static_cast<float>(y)};
    if (button < 0 || button > 2) {
        return;
    }
    const glm::vec2 pos = m_mouse.position;
    if (button == button_middle) {
        m_panning = false;
    }
    m_mouse.down[static_cast<std::size_t>(button)] = 0;
    if (!m_remap_data) {
        m_dirty = true;
        return;
    }
    const GridGeometry geometry = grid_geometry();
    const int mask = modifier_mask();
    // A release always reaches a warp that is dragging, so that it never drags on without a
    // button; without a grid layout it is released where the drag began.
    const auto release = [&](int g, std::optional<glm::vec2> q, int b, int flags) {
        WarpBase* warp = grid_warp(g);
        warp->mouse_up(q.value_or(warp->get_selection_rect().start), b, flags);
    };
    // Grids released by the page path are marked here so that the loops below do not release them
    // a second time.
    std::array<bool, 5> released{};
    // Reads and clears the GUI-press flag in one step, so it never carries over to the next press.
    const bool press_for_gui = std::exchange(m_press_for_gui[static_cast<std::size_t>(button)], false);
    if (!grid_input_blocked() && !press_for_gui) {
        const std::uint32_t mode = m_ui.m_grid_mode;
        if (mode == 0 && !m_color_drag[0]) {
            release(0, geometry.to_grid(GridSlot::full, pos), button, mask);
            released[0] = true;
        } else if (mode == 1 || mode == 2) {
            const int a = first_grid_of_page(mode);
            if (!m_color_drag[static_cast<std::size_t>(a)] && !m_color_drag[static_cast<std::size_t>(a + 1)]) {
                std::lock_guard lock(m_remap_data->m_mutex);
                release(a, geometry.to_grid(GridSlot::left, pos), button, mask);
                release(a + 1, geometry.to_grid(GridSlot::right, pos), button, mask);
                released[static_cast<std::size_t>(a)] = released[static_cast<std::size_t>(a + 1)] = true;
            }
        }
    }
    if (button == button_left) {
        // A grid whose page was left (or that a popup now covers) while it was dragged still
        // ends its drag here: otherwise it would follow the pointer with no button held, its
        // history item already pushed.
        for (int g = 0; g < 5; ++g) {
            const auto i = static_cast<std::size_t>(g);
            if (!m_dragging[i] || released[i] || m_color_drag[i]) {
                continue;
            }
            std::unique_lock lock(m_remap_data->m_mutex, std::defer_lock);
            if (g != 0) {
                lock.lock();
            }
            release(g, geometry.to_grid(grid_slot(g), pos), button_left, mask);
        }
        // Where the image drag put the point, with the Shift reduction of the moves.
        const float reduction = m_shift_down ? 1.0f / static_cast<float>(std::max(m_ui.m_drag_reduction, 0) + 1) : 1.0f;
        const glm::vec2 d = m_color_drag_start + (pos - m_color_drag_start) * reduction - m_color_drag_offset;
        for (int g = 0; g < 5; ++g) {
            auto& flag = m_color_drag[static_cast<std::size_t>(g)];
            if (!flag) {
                continue;
            }
            // The flag is cleared before the release, and the release passes no modifier flags, so
            // keys held at the drop do not change it.
            flag = false;
            std::unique_lock lock(m_remap_data->m_mutex, std::defer_lock);
            if (g != 0) {
                lock.lock();
            }
            release(g, geometry.to_grid(grid_slot(g), d), button_left, 0);
        }
        // One item per dragged grid, once every warp has finished its drag.
        for (int g = 0; g < 5; ++g) {
            auto& dragging = m_dragging[static_cast<std::size_t>(g)];
            if (dragging) {
                dragging = false;
                record_history(drag_labels[static_cast<std::size_t>(g)]);
            }
        }
    }
    m_dirty = true;
}

// The wheel zooms only over the image and outside any GUI window. With shift zoom configured it
// acts only while Shift is held and uses the second delta. The first zoom centres on the pointer
// while the centre is still at (0, 0).
void DialogRenderer::mouse_wheel(int delta, int delta2) {
    if (!m_initialized || m_shutting_down || !m_ui.m_image_hovered || m_ui.gui_window_at(m_mouse.position)) {
        return;
    }
    const bool shift_zoom = get_zem_config(false).use_shift_zoom;
    if (shift_zoom && !m_shift_down) {
        return;
    }
    const int d = shift_zoom ? delta2 : delta;
    if (m_zoom_center == glm::vec2(0.0f, 0.0f)) {
        m_zoom_center = m_mouse.position;
    }
    // update_zoom_window takes m_zoom as the half-width of the visible window, so a delta of 120
    // takes 0.025 off it, from 0.5 to 0.475, showing less of the image.
    m_ui.set_zoom(m_ui.m_zoom - static_cast<float>(d) / 4800.0f);
    m_dirty = true;
}

// Returns the visible window's top V and leaves everything unchanged when the image has no area or
// the centre is not finite. With z 0.25 and the centre at fractions (0.1, 0.5), a is clamped to
// 0.25, giving u 0 to 0.5, v min 0.75 and v max 0.25.
float DialogRenderer::update_zoom_window(float cx, float cy) {
    const float z = std::clamp(m_ui.m_zoom, 0.05f, 0.5f);
    const glm::vec2 origin = m_ui.image_min();
    const glm::vec2 size = m_ui.m_displayed_image_size;
    if (!(size.x > 0.0f) || !(size.y > 0.0f) || !std::isfinite(cx) || !std::isfinite(cy)) {
        return m_uv_max.y;
    }
    const float a = std::clamp((cx - origin.x) / size.x, z, 1.0f - z);
    const float b = std::clamp((cy - origin.y) / size.y, z, 1.0f - z);
    m_zoom_center = {a * size.x + origin.x, b * size.y + origin.y};
    m_uv_min.x = std::clamp(a - z, 0.0f, 1.0f);
    m_uv_max.x = std::clamp(a + z, 0.0f, 1.0f);
    m_uv_min.y = std::clamp(1.0f - std::clamp(b - z, 0.0f, 1.0f), 0.0f, 1.0f);
    m_uv_max.y = std::clamp(1.0f - std::clamp(b + z, 0.0f, 1.0f), 0.0f, 1.0f);
    return m_uv_max.y;
}

// Keys belong to the GUI while it takes keyboard input or while any popup is open.
bool DialogRenderer::keys_for_gui() const { return m_ui.keyboard_taken() || m_ui.popup_open(); }

void DialogRenderer::key_down(fenk::gl::dialog_key key) {
    if (!m_initialized || m_shutting_down) {
        return;
    }
    using K = fenk::gl::dialog_key;
    // While the person types into a field the letters and Space are the field's, and while a
    // popup is open (a question, a tool, a menu) they are nobody's: an undo or a page switch
    // behind a tool's popup would leave its Save to record over a state it never showed, and
    // a question would answer for a state it did not ask about. The modifiers are followed
    // still, so that they are right once the field or the popup closes.
    if (const auto k = static_cast<std::size_t>(key); k < m_keys_for_gui.size() && keys_for_gui()) {
        // The press is remembered so that its release is swallowed as well, even when the field or
        // popup has closed by then.
        m_keys_for_gui[k] = true;
        return;
    }
    switch (key) {
    case K::b:
        // B toggles the unremapped view, while Space shows it only for as long as it is held.
        m_show_unremapped = !m_show_unremapped;
        m_ui.m_show_unremapped = m_show_unremapped;
        break;
    case K::c: m_ui.m_show_color_picker = !m_ui.m_show_color_picker; break;
    case K::e:
        // The main warp keeps its source while E is held; key_up clears it again.
        if (m_remap_data && m_remap_data->m_warp) {
            m_remap_data->m_warp->set_keep_source(true);
        }
        break;
    case K::f: m_ui.m_fullscreen_preview = true; break;
    case K::h: m_horizontal_only = true; break;
    case K::r:
        // Shift+R resets both grids of pages 1 and 2, or the one hue grid on page 0, with one
        // history item; R alone toggles the reference view.
        if (m_shift_down && m_remap_data) {
            const char* label = nullptr;
            if (m_ui.m_grid_mode == 0) {
                m_remap_data->m_warp->reset();
                label = "Reset Hue grid";
            } else if (m_ui.m_grid_mode == 1) {
                m_remap_data->m_cl1_warp->reset();
                m_remap_data->m_cl2_warp->reset();
                label = "Reset Luma grids";
            } else {
                m_remap_data->m_hl1_warp->reset();
                m_remap_data->m_hl2_warp->reset();
                label = "Reset HueLum grids";
            }
            record_history(label);
            m_dirty = true;
        } else if (!m_shift_down) {
            m_ui.m_show_reference = !m_ui.m_show_reference;
        }
        break;
    case K::v: m_vertical_only = true; break;
    case K::w: m_ui.m_show_adjust = !m_ui.m_show_adjust; break;
    case K::x:
        // X shows the whole image again at zoom 0.5 and lets the UI recompute its zoom window.
        m_uv_min = {0.0f, 1.0f};
        m_uv_max = {1.0f, 0.0f};
        m_ui.m_zoom = 0.5f;
        if (m_ui.m_update_zoom_window) {
            m_ui.m_update_zoom_window();
        }
        m_dirty = true;
        break;
    case K::z:
        // Ctrl+Z undoes through the UI's callback when one is connected, and redraws in any case.
        if (m_ctrl_down) {
            if (m_ui.m_undo) {
                m_ui.m_undo();
            }
            m_dirty = true;
        }
        break;
    case K::space:
        m_show_unremapped = true;
        m_ui.m_show_unremapped = true;
        break;
    case K::control: m_ctrl_down = true; break;
    case K::shift: m_shift_down = true; break;
    case K::alt: m_alt_down = true; break;
    default: break;
    }
}

void DialogRenderer::key_up(fenk::gl::dialog_key key) {
    if (!m_initialized || m_shutting_down) {
        return;
    }
    using K = fenk::gl::dialog_key;
    // A release whose press went to the GUI is swallowed here and clears that mark.
    if (const auto k = static_cast<std::size_t>(key); k < m_keys_for_gui.size() && m_keys_for_gui[k]) {
        m_keys_for_gui[k] = false;
        return;
    }
    // A page key pressed before the popup opened acts on its release: not behind the popup.
    // The other releases only end what their press began (the source view of Space, say).
    if ((key == K::a || key == K::s || key == K::d) && keys_for_gui()) {
        return;
    }
    switch (key) {
    // The page keys act on release: A the hue page, S the luminosity/saturation page, D the
    // hue/luminosity page.
    case K::a: m_ui.m_grid_mode = 0; break;
    case K::d: m_ui.m_grid_mode = 2; break;
    case K::s: m_ui.m_grid_mode = 1; break;
    case K::e:
        if (m_remap_data && m_remap_data->m_warp) {
            m_remap_data->m_warp->set_keep_source(false);
        }
        break;
    case K::f: m_ui.m_fullscreen_preview = false; break;
    case K::h: m_horizontal_only = false; break;
    case K::v: m_vertical_only = false; break;
    case K::space:
        m_show_unremapped = false;
        m_ui.m_show_unremapped = false;
        break;
    case K::control: m_ctrl_down = false; break;
    case K::shift: m_shift_down = false; break;
    case K::alt: m_alt_down = false; break;
    default: break;
    }
}

// --- scripted runs ---------------------------------------------------------------------------

std::optional<std::array<int, 3>> DialogRenderer::source_pixel(float u, float v) const {
    // Needs a source buffer of at least w x h x 4 bytes and u, v in [0, 1]; the negated range
    // tests also reject NaN.
    const unsigned w = m_frame_display.width(), h = m_frame_display.height();
    const auto& rgba = m_frame_display.source_rgba8();
    if (w == 0 || h == 0 || rgba.size() < static_cast<std::size_t>(w) * h * 4 || !(u >= 0.0f && u <= 1.0f) ||
        !(v >= 0.0f && v <= 1.0f)) {
        return std::nullopt;
    }
    // The rows are stored bottom row first; V counts from the top.
    const unsigned x = std::min(static_cast<unsigned>(u * static_cast<float>(w)), w - 1);
    // u or v of 1 would index one past the edge and is clamped to the last column or row. With h 4
    // and v 0, row 0 is stored at index 3, so i is (3 * w + x) * 4.
    const unsigned row = std::min(static_cast<unsigned>(v * static_cast<float>(h)), h - 1);
    const std::size_t i = (static_cast<std::size_t>(h - 1 - row) * w + x) * 4;
    return std::array<int, 3>{rgba[i], rgba[i + 1], rgba[i + 2]};
}

// Reads one texel of the result texture through a temporary framebuffer, then restores the
// previous read binding and deletes that framebuffer; an incomplete framebuffer gives no answer.
std::optional<std::array<int, 3>> DialogRenderer::preview_pixel(float u, float v) {
    const unsigned w = m_frame_display.width(), h = m_frame_display.height();
    if (!m_initialized || w == 0 || h == 0 || !(u >= 0.0f && u <= 1.0f) || !(v >= 0.0f && v <= 1.0f)) {
        return std::nullopt;
    }
    const unsigned texture = m_frame_display.result_texture();
    if (texture == 0) {
        return std::nullopt;
    }
    const int x = static_cast<int>(std::min(static_cast<unsigned>(u * static_cast<float>(w)), w - 1));
    const unsigned row = std::min(static_cast<unsigned>(v * static_cast<float>(h)), h - 1);
    const int y = static_cast<int>(h - 1 - row);
    GLint previous_read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::array<float, 4> px{};
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, px.data());
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
    glDeleteFramebuffers(1, &fbo);
    if (!complete) {
        return std::nullopt;
    }
    std::array<int, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        // Each channel is clamped and rounded to 0..255: 0.5 gives 127.5, which lround makes 128.
        out[c] = static_cast<int>(std::lround(std::clamp(px[c], 0.0f, 1.0f) * 255.0f));
    }
    return out;
}

// "item:" names give the rounded centre of a drawn item, "image:U:V" a pixel of the drawn image,
// and any other name is passed to locate_grids.
std::optional<std::pair<int, int>> DialogRenderer::locate(std::string_view name) {
    if (name.starts_with("item:")) {
        if (const auto c = m_ui.item_center(name.substr(5))) {
            return std::pair{static_cast<int>(std::lround(c->x)), static_cast<int>(std::lround(c->y))};
        }
        return std::nullopt;
    }
    if (name.starts_with("image:")) {
        const auto uv = parse_pair(name.substr(6));
        const glm::vec2 lo = m_ui.image_min(), hi = m_ui.image_max();
        if (!uv || hi.x <= lo.x || hi.y <= lo.y) {
            return std::nullopt;
        }
        // Inside the drawn image, also for U or V of 1.
        const glm::vec2 p = lo + (hi - lo - glm::vec2(1.0f, 1.0f)) *
                                     glm::clamp(glm::vec2(uv->first, uv->second), glm::vec2(0.0f), glm::vec2(1.0f));
        // With the image from (10, 20) to (110, 70), UV (1, 1) gives (109, 69), the last pixel
        // still inside it.
        return std::pair{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))};
    }
    return locate_grids(name);
}

// Names are matched in order and the first match answers; names nothing matches go to the grid,
// settings and info queries in that order, and nullopt means no query knew the name.
std::optional<std::string> DialogRenderer::query(std::string_view name) {
    if (name == "result") {
        return std::to_string(m_result);
    }
    if (name == "color-space") {
        // While initialised the live transform is asked; otherwise the id given at construction or
        // saved at shutdown is reported.
        if (m_initialized && m_ui.get_color_transform() != nullptr) {
            return std::to_string(static_cast<int>(m_ui.get_color_transform()->get_color_space()));
        }
        return std::to_string(static_cast<int>(m_color_space_id));
    }
    if (name == "zoom") {
        return fmt::format("{}", m_ui.m_zoom);
    }
    if (name == "show-unremapped") {
        return m_show_unremapped ? "1" : "0";
    }
    if (name.starts_with("window:")) {
        return m_ui.window_rect(name.substr(7));
    }
    if (name.starts_with("item:")) {
        // Where a person finds the item: "X,Y" of its centre, empty when it was not drawn.
        const auto at = locate(name);
        return at ? fmt::format("{},{}", at->first, at->second) : std::string{};
    }
    if (name == "export-running") {
        return m_exports_running.load() > 0 ? "1" : "0";
    }
    // Each notification becomes one line: every newline, tab or carriage return becomes a space
    // unless one is already there, trailing spaces are dropped, and the lines are joined with " |
    // ". "A\n\nB\n" becomes "A B".
    if (name == "notifications") {
        std::string all;
        for (const std::string& text : m_ui.notifications()) {
            std::string one;
            for (const char c : text) {
                if (c == '\n' || c == '\t' || c == '\r') {
                    if (!one.empty() && one.back() != ' ') {
                        one += ' ';
                    }
                } else {
                    one += c;
                }
            }
            while (!one.empty() && one.back() == ' ') {
                one.pop_back();
            }
            all += (all.empty() ? "" : " | ") + one;
        }
        return all;
    }
    for (const std::string_view prefix : {"preview:", "source:"}) {
        if (name.starts_with(prefix)) {
            // A malformed pair gives no answer; a pixel outside the image or a missing texture
            // also gives none.
            const auto uv = parse_pair(name.substr(prefix.size()));
            if (!uv) {
                return std::nullopt;
            }
            const auto c = prefix == "preview:" ? preview_pixel(uv->first, uv->second)
                                                : source_pixel(uv->first, uv->second);
            return c ? std::optional<std::string>(rgb_text(*c)) : std::nullopt;
        }
    }
    // Pointers to members let the three partial queries be tried in turn; the first answer is
    // returned.
    for (auto part : {&DialogRenderer::query_grids, &DialogRenderer::query_settings, &DialogRenderer::query_info}) {
        if (auto answer = (this->*part)(name)) {
            return answer;
        }
    }
    return std::nullopt;
}

} // namespace zem
