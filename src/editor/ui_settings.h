#pragma once
// The editor's persisted settings apart from the UI manager's own members: the names the
// Settings window shows for two enumerations, the conversions of the UI mirror,
// and the Settings window's copy of the whole configuration.
#include <string>

#include "src/config/config.h"

namespace zem {

// "None", "75%", "50%", "25%"; empty for any other value.
std::string resize_mode_display_name(ResizeMode mode);
// "CUDA", "OpenCL", "METAL", "OpenGL", "WebGPU", "Auto", "None"; empty for any other value.
std::string gpu_mode_display_name(WindowGpuMode mode);

// "Downscale image for editing": unticking stores DlNone; ticking from DlNone stores
// Dl50percent and keeps any other mode.
ResizeMode downscale_ticked(ResizeMode mode, bool ticked);

// The Settings window's copy: one record for the process, read from the file on first use.
// Used on the editor thread only.
Config& settings_window_config();
// Reads the copy afresh from the file.
void reload_settings_window_config();
// Writes the whole copy, so every key of the file is rewritten from it.
void save_settings_window_config();
// Writes "drag_reduction" into the file as read now, leaving its other keys alone.
void save_drag_reduction(int value);

} // namespace zem
