#pragma once
// The program's start: single-instance guard, application object, main window, event loop.
#include <QString>
#include <Qt>

namespace zem::config_app {

// The key of the single-instance guard.
inline constexpr const char* k_instance_key = "ZEM_config_app_instance";

// Dialog with a title bar and a close button, no minimise or maximise button (0x0A001003).
inline constexpr Qt::WindowFlags k_main_window_flags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

// True when the first argument is exactly "check_updates".
bool wants_update_check(int argc, const char* const* argv);

// Registers the compiled-in images (":/Huevane/...").
void init_resources();

// The whole program; 0 without a window when another instance runs.
int run(int argc, char** argv);

} // namespace zem::config_app
