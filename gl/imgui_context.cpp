// One GUI context and the order in which it brings up and takes down its two back ends.
#include "gl/imgui_context.h"

#include <imgui.h>

#include <fmt/format.h>

#include "core/log.h"

namespace fenk::gl {

imgui_context::imgui_context(std::unique_ptr<imgui_renderer> renderer, std::unique_ptr<imgui_os> os)
    : m_renderer(std::move(renderer)), m_os(std::move(os)) {}

imgui_context::~imgui_context() {
    shutdown();
    m_os.reset();
    m_renderer.reset();
}

bool imgui_context::init(void* ignored, const std::string& settings_path, const std::string& log_path, bool docking,
                         const void* font1_data, int font1_size, const void* font2_data, int font2_size) {
    if (m_context != nullptr) {
        shutdown();
    }
    // The GUI keeps only pointers to these; they live here until the context is destroyed
    // (destroying it writes the settings file one last time).
    m_settings_path = settings_path;
    m_log_path = log_path;

    IMGUI_CHECKVERSION();
    m_context = ImGui::CreateContext();
    if (m_context == nullptr) {
        return false;
    }
    core::utils::get_logger()->debug("imgui_context init {}", fmt::ptr(m_context));
    ImGui::SetCurrentContext(m_context);

    const bool ok = (m_renderer && m_renderer->init(ignored, m_settings_path, m_log_path, docking, font1_data,
                                                    font1_size, font2_data, font2_size)) &&
                    (m_os && m_os->init());
    if (!ok) {
        shutdown();
        return false;
    }
    return true;
}

void imgui_context::shutdown() {
    if (m_context == nullptr) {
        return;
    }
    ImGui::SetCurrentContext(m_context);
    core::utils::get_logger()->debug("imgui_context shutdown {}", fmt::ptr(m_context));
    // Each back end's shutdown only undoes what its own init did, so a failed init may call
    // both whatever got as far.
    if (m_os) {
        m_os->shutdown();
    }
    if (m_renderer) {
        m_renderer->shutdown();
    }
    ImGui::DestroyContext(m_context);
    m_context = nullptr;
}

bool imgui_context::make_current() {
    if (m_context == nullptr) {
        return false;
    }
    ImGui::SetCurrentContext(m_context);
    return true;
}

bool imgui_context::new_frame() {
    if (!make_current()) {
        return false;
    }
    if (m_os) {
        m_os->new_frame();
    }
    return m_renderer && m_renderer->new_frame();
}

void imgui_context::render() {
    if (!make_current() || !m_renderer) {
        return;
    }
    m_renderer->render_draw_data(nullptr);
}

bool imgui_context::wnd_proc(const window_message& msg) {
    if (!make_current() || !m_os) {
        return false;
    }
    return m_os->wnd_proc(msg);
}

} // namespace fenk::gl
