// The editor runner over the dialog host.
#include "src/editor/zem_dialog.h"

#include "core/log.h"
#include "core/utils.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

} // namespace

// Both pointers may be null: without a renderer, init fails, and without an edit state, none is
// set on the renderer.
zem_dialog::zem_dialog(std::shared_ptr<DialogRenderer> renderer, std::shared_ptr<RemapData> edit_state)
    : m_renderer(std::move(renderer)), m_edit_state(std::move(edit_state)) {}

zem_dialog::~zem_dialog() = default;

bool zem_dialog::init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, std::uintptr_t window) {
    // Marking the failure lets should_close close the window, and lets run_zem_dialog report a
    // failure rather than a normal end.
    if (!m_renderer || !m_renderer->init(std::move(gui), width, height, DrawMode::Window, true)) {
        // An editor that cannot draw closes at once and its run is a failure, not a cancel.
        m_init_failed = true;
        return false;
    }
    // A zero handle leaves the renderer's native window as it was.
    if (window != 0) {
        m_renderer->m_native_window = reinterpret_cast<void*>(window);
    }
    if (m_edit_state) {
        m_renderer->set_remap_data(m_edit_state, false);
    }
    return true;
}

void zem_dialog::shutdown() {
    if (!m_renderer) {
        return;
    }
    // A run ending with no result gets 2 before the renderer shuts down. A run whose init failed
    // keeps 0.
    if (m_renderer->m_result == 0 && !m_init_failed) {
        m_renderer->m_result = 2;
    }
    m_renderer->shutdown(true);
}

bool zem_dialog::render(int width, int height, int flag, const fenk::gl::dialog_host_state* state) {
    if (!m_renderer) {
        return false;
    }
    // A non-zero host flag turns on the UI's half scale for this frame.
    m_renderer->m_ui.m_half_scale = flag != 0;
    return m_renderer->render(width, height, DrawMode::Window, state, true);
}

// These input calls forward to the renderer unchanged, apart from converting the host's mouse
// button to int.
void zem_dialog::mouse_move(int x, int y) { m_renderer->mouse_move(x, y); }
void zem_dialog::mouse_down(int x, int y, fenk::gl::mouse_button b) { m_renderer->mouse_down(x, y, static_cast<int>(b)); }
void zem_dialog::mouse_up(int x, int y, fenk::gl::mouse_button b) { m_renderer->mouse_up(x, y, static_cast<int>(b)); }
void zem_dialog::mouse_wheel(int delta, int delta2) { m_renderer->mouse_wheel(delta, delta2); }
void zem_dialog::key_down(fenk::gl::dialog_key key) { m_renderer->key_down(key); }
void zem_dialog::key_up(fenk::gl::dialog_key key) { m_renderer->key_up(key); }

std::string zem_dialog::title() {
    return fenk::core::utils::ring_format("%s %d.%d | %s | %d", "Huevane", 1, 94, "huevane.example", 2020);
}

// The window closes after a failed init, or once the renderer has set a non-zero result.
bool zem_dialog::should_close() { return m_init_failed || (m_renderer && m_renderer->m_result != 0); }

bool zem_dialog::maximize_on_startup() { return get_zem_config(false).maximize_on_startup; }

std::pair<int, int> zem_dialog::window_size() {
    // The size is read from the configuration only while it is unset. A stored zero falls back to
    // 600 by 500.
    if (m_width == 0 || m_height == 0) {
        const Config c = get_zem_config(false);
        m_width = c.editor_window_w != 0 ? static_cast<std::int32_t>(c.editor_window_w) : 600;
        m_height = c.editor_window_h != 0 ? static_cast<std::int32_t>(c.editor_window_h) : 500;
    }
    return {m_width, m_height};
}

void zem_dialog::save_window_size(int width, int height) {
    get_logger()->debug("DialogRunner::save_window_size({}, {})", width, height);
    // Reads the configuration afresh, so that only the two window keys change. A negative size is
    // stored as 0, which window_size then reads as the default.
    Config c = get_zem_config(false);
    c.editor_window_w = static_cast<std::uint32_t>(std::max(width, 0));
    c.editor_window_h = static_cast<std::uint32_t>(std::max(height, 0));
    save_zem_config(c);
}

bool zem_dialog::platform_check() { return m_renderer && m_renderer->m_platform == PluginPlatform::P2; }

bool zem_dialog::use_core_profile() {
    // Read once per process: later changes to the configuration take effect only after a restart.
    static const bool core = get_zem_config(false).window_core_profile;
    return core;
}

std::optional<std::pair<int, int>> zem_dialog::locate(std::string_view name) {
    return m_renderer ? m_renderer->locate(name) : std::nullopt;
}

std::optional<std::string> zem_dialog::query(std::string_view name) {
    return m_renderer ? m_renderer->query(name) : std::nullopt;
}

fenk::gl::dialog_end run_zem_dialog(std::shared_ptr<DialogRenderer> renderer, std::shared_ptr<RemapData> edit_state,
                                    std::uintptr_t hwnd, const fenk::gl::dialog_run_options& options) {
    auto dialog = std::make_shared<zem_dialog>(std::move(renderer), std::move(edit_state));
    const fenk::gl::dialog_end end = fenk::gl::run_dialog_to_end(dialog, hwnd, options);
    // A lost display is passed on as it is, even after a failed init. Any other end of a run whose
    // init failed becomes dialog_end::failed.
    if (dialog->init_failed() && end != fenk::gl::dialog_end::display_lost) {
        get_logger()->error("The editor could not be set up; its window closed");
        return fenk::gl::dialog_end::failed;
    }
    return end;
}

} // namespace zem
