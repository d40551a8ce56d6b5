#pragma once
// The editor runner: a dialog of the dialog host that forwards to the dialog renderer and
// to the configuration, and the call that runs one editor window with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gl/dialog.h"

namespace zem {

class DialogRenderer;
class RemapData;

class zem_dialog final : public fenk::gl::dialog, public fenk::gl::dialog_probe {
public:
    zem_dialog(std::shared_ptr<DialogRenderer> renderer, std::shared_ptr<RemapData> edit_state);
    ~zem_dialog() override;

    bool init(std::shared_ptr<fenk::gl::imgui_context> gui, int width, int height, std::uintptr_t window) override;
    // A run that ends without a result is a cancel.
    void shutdown() override;
    bool render(int width, int height, int flag, const fenk::gl::dialog_host_state* state) override;
    void mouse_move(int x, int y) override;
    void mouse_down(int x, int y, fenk::gl::mouse_button button) override;
    void mouse_up(int x, int y, fenk::gl::mouse_button button) override;
    void mouse_wheel(int delta, int delta2) override;
    void key_down(fenk::gl::dialog_key key) override;
    void key_up(fenk::gl::dialog_key key) override;
    std::string title() override;
    bool should_close() override;
    bool maximize_on_startup() override;
    std::pair<int, int> window_size() override;
    void save_window_size(int width, int height) override;
    bool platform_check() override;
    bool use_core_profile() override;
    bool use_display_profile() override { return true; }

    std::optional<std::pair<int, int>> locate(std::string_view name) override;
    std::optional<std::string> query(std::string_view name) override;

    // The renderer's set-up failed: the window closes at once and the run is a failure.
    bool init_failed() const { return m_init_failed; }

private:
    std::shared_ptr<DialogRenderer> m_renderer;
    std::shared_ptr<RemapData> m_edit_state;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    bool m_init_failed = false;
};

// Runs the editor on the dialog host and returns when its window has closed: how the host's
// run ended (failed when the editor could not run at all, its set-up included). The
// renderer's m_result tells apply (1) from cancel (2).
fenk::gl::dialog_end run_zem_dialog(std::shared_ptr<DialogRenderer> renderer, std::shared_ptr<RemapData> edit_state,
                    std::uintptr_t hwnd, const fenk::gl::dialog_run_options& options = {});

} // namespace zem
