// One GUI context and the order in which it brings up and takes down its two back ends.
#include "gl/imgui_context.h"

#include <imgui.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/file_replace.h"
#include "core/log.h"

namespace fenk::gl {

namespace {

// A layout file holds a few kilobytes; one far larger is not ours to read.
constexpr std::uint64_t k_settings_max_bytes = 1u << 20;

} // namespace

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
    load_settings_file();
    return true;
}

void imgui_context::load_settings_file() {
    // The GUI library would open the file itself with a read that blocks on a FIFO for ever.
    ImGui::GetIO().IniFilename = nullptr;
    m_settings_writable = false;
    m_settings_text.clear();
    if (m_settings_path.empty()) {
        return;
    }
    const auto log = core::utils::get_logger();
    const std::string& path = m_settings_path;
    const char* defaults = "it is left as it is, and the editor opens with its default window layout";
    // The kind is known before anything is opened (a link is followed to its file).
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            // Not there yet (or a link to a file not there yet): written at the first save.
            m_settings_writable = true;
        } else {
            log->warn("The editor's window layout file {} cannot be read ({}); {}.", path, std::strerror(errno),
                      defaults);
        }
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        log->warn("The editor's window layout file {} is {}; {}.", path, core::utils::not_a_regular_file(st.st_mode),
                  defaults);
        return;
    }
    std::string text, why;
    switch (core::utils::read_regular_file(path, text, &why, k_settings_max_bytes)) {
    case core::utils::read_status::ok:
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
        m_settings_text = std::move(text);
        m_settings_writable = true;
        return;
    case core::utils::read_status::too_large:
        log->warn("The editor's window layout file {} is larger than a layout ever is ({} bytes); {}.", path,
                  static_cast<std::uint64_t>(st.st_size), defaults);
        return;
    case core::utils::read_status::cannot_read:
        log->warn("The editor's window layout file {} cannot be read ({}); {}.", path, why, defaults);
        return;
    }
}

void imgui_context::save_settings_file() {
    ImGuiIO& io = ImGui::GetIO();
    io.WantSaveIniSettings = false;
    if (!m_settings_writable) {
        return;
    }
    std::size_t size = 0;
    const char* data = ImGui::SaveIniSettingsToMemory(&size);
    const std::string_view text(data, size);
    if (text == m_settings_text) {
        return;
    }
    std::string error;
    if (core::utils::replace_file(m_settings_path, text, &error)) {
        m_settings_text = text;
        return;
    }
    // Once: the GUI asks again after every change.
    m_settings_writable = false;
    core::utils::get_logger()->warn("The editor's window layout was not saved: {}.", error);
}

void imgui_context::shutdown() {
    if (m_context == nullptr) {
        return;
    }
    ImGui::SetCurrentContext(m_context);
    core::utils::get_logger()->debug("imgui_context shutdown {}", fmt::ptr(m_context));
    save_settings_file();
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
    if (ImGui::GetIO().WantSaveIniSettings) {
        save_settings_file();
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
