#pragma once

// The user settings record and its file, config.json in the product folder.
// Every get_zem_config() reads the file afresh; save_zem_config() replaces it atomically. A
// file that was read and is no settings file (not JSON, nested too deep, far too large) is
// moved aside (config.json.bad, or the next free name) by the read or the save that finds it;
// one that cannot be opened (no permission, not a regular file) stays as it is and is never
// saved over. Either way the defaults are used and the person is told once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

enum class PluginMode : int32_t { Gpu = 0, Cpu = 1 };
enum class LogLevel : int32_t { Default = 0, Debug = 1, Trace = 2 };
enum class GridSize : int32_t { GridSize8 = 0, GridSize12 = 1, GridSize16 = 2, GridSize32 = 3 };
enum class WindowGpuMode : int32_t {
    Cuda = 0,
    OpenCL = 1,
    Metal = 2,
    OpenGL = 3,
    WebGPU = 4,
    Auto = 5,
    None = 6
};
enum class BackgroundColor : int32_t { Grey = 0, Black = 1 };
enum class ResizeMode : int32_t { DlNone = 0, Dl75percent = 1, Dl50percent = 2, Dl25percent = 3 };
enum class ColorPickerFormat : int32_t { RGB = 0, HSV = 1 };

// Field order is the key order of the file.
struct Config {
    bool show_macbeth = false;
    uint32_t color_picker_area = 5;
    uint32_t color_picker_size = 14;
    bool show_color_picker = false;
    uint32_t colordist_gain = 0;  // the editor divides by 1000
    float ui_scaling = 1.0f;
    bool ui_scaling_enabled = false;
    bool white_point_snap = false;
    bool use_enhanced_picker = false;
    bool force_cpu = false;
    bool disable_overlay = false;
    bool smooth_saturation = true;
    bool always_reset_to_original = false;
    bool skip_overlay_keys = false;
    float grid_desat = 0.0f;
    int32_t opencl_device = -1;
    int32_t drag_reduction = 2;
    float window_mode_grid_size = 0.0f;
    bool fetch_rgba_fbo = false;
    bool use_shift_zoom = true;
    bool use_gpu_lut = false;
    uint32_t editor_window_w = 800;
    uint32_t editor_window_h = 600;
    uint32_t fcpx_editor_window_w = 500;
    uint32_t fcpx_editor_window_h = 400;
    uint32_t pp_editor_window_h = 560;
    bool show_color_drag_captions = true;
    bool adjustments_floating = true;
    float angle_shift = 0.125f;  // default hue shift, in turns
    float force_angle_shift_value = 0.125f;
    bool force_angle_shift = false;
    bool show_skin_line = true;
    bool direct_frame_access = false;
    bool maximize_on_startup = true;
    bool old_button_pos = false;
    bool transparent_grid = false;
    uint32_t pp_serializers_num = 1;
    uint32_t pp_pbo_queue_size = 3;
    uint32_t colordist_scaling_fcpx = 4;
    bool retina_scaling_fcpx = false;
    bool remote_core_profile = false;
    bool window_core_profile = false;
    PluginMode plugin_mode = PluginMode::Gpu;
    LogLevel log_level = LogLevel::Default;
    GridSize hue_grid_size = GridSize::GridSize8;
    GridSize luma_grid_size = GridSize::GridSize8;
    WindowGpuMode gpu_mode = WindowGpuMode::OpenGL;
    BackgroundColor background_color = BackgroundColor::Grey;
    ResizeMode resize_mode = ResizeMode::Dl50percent;
    ColorPickerFormat colorpicker_format = ColorPickerFormat::RGB;

    bool operator==(const Config&) const = default;
};

// The ranges of the keys the editor's controls edit; the writer brings every record into them.
inline constexpr uint32_t k_color_picker_area_max = 32;
inline constexpr uint32_t k_color_picker_size_min = 10;
inline constexpr uint32_t k_color_picker_size_max = 32;
inline constexpr uint32_t k_colordist_gain_max = 100;
inline constexpr float k_ui_scaling_min = 0.5f;
inline constexpr float k_ui_scaling_max = 4.0f;
inline constexpr float k_grid_desat_max = 0.7f;
inline constexpr int32_t k_drag_reduction_min = 1;
inline constexpr int32_t k_drag_reduction_max = 10;
// The grid panel's narrowest width at UI scale 1 ("window_mode_grid_size"; 0 asks for half
// the window).
inline constexpr float k_grid_panel_min_width = 250.0f;

// The record with every ranged key brought into its range: counts and scales clamped, hue
// shifts (in turns) wrapped into [0, 1), a grid panel width other than 0 at least the
// narrowest panel of UI scale 1, and a float that is not a number replaced by its default.
// Other keys, enumerations included, are left as they are.
Config clamped_to_ranges(Config config);

// Value -> its text in the file; "" for a value outside the enumeration.
std::string plugin_mode_name(PluginMode v);
std::string log_level_name(LogLevel v);
std::string grid_size_name(GridSize v);
std::string gpu_mode_name(WindowGpuMode v);
std::string background_color_name(BackgroundColor v);
std::string resize_mode_name(ResizeMode v);
std::string colorpicker_format_name(ColorPickerFormat v);

// Text -> value, exact and case-sensitive. On no match returns false and leaves value alone.
bool parse_plugin_mode(std::string_view text, PluginMode& value);
bool parse_log_level(std::string_view text, LogLevel& value);
bool parse_grid_size(std::string_view text, GridSize& value);
bool parse_gpu_mode(std::string_view text, WindowGpuMode& value);
bool parse_background_color(std::string_view text, BackgroundColor& value);
bool parse_resize_mode(std::string_view text, ResizeMode& value);
bool parse_colorpicker_format(std::string_view text, ColorPickerFormat& value);

// Cells per side: 12, 16, 32, else 8.
int grid_size_cells(GridSize v);
// 12, 16, 32 map to their size; any other number gives GridSize8.
GridSize grid_size_from_cells(int cells);
// Level argument of fenk::core::utils::init_logging: Debug 1, Trace 2, else 0.
int to_logging_level(LogLevel v);

// <app data>/Huevane/config.json, computed once per process.
std::string zem_config_path();

// Reads the file at zem_config_path() (the path argument and force do not change that:
// every call reads afresh). Missing file gives the defaults.
Config read_zem_config(const std::string& path, bool force);

// The read every caller uses; force is accepted for the reload button and changes nothing.
Config get_zem_config(bool force = false);

// Why the last read took the defaults for a file that is there: the parser's message, with
// the file and line, or the system's reason it cannot be opened; empty when it was read or
// there is none.
std::string zem_config_read_error();

// A config.json that could not be read is moved aside as soon as a read finds it, under the
// first free name of config.json.bad, config.json.2.bad, ...; the one found last waits here
// until the person is told.
struct ConfigDamage {
    std::string why;      // the reader's message, with the file and line
    std::string kept_as;  // the path the file was moved to; empty when it could not be moved
};
// The damaged file moved aside last, once: the call forgets it.
std::optional<ConfigDamage> take_zem_config_damage();
// A read that finds a damaged file before the program has set up its logger keeps what it
// has to say; this logs it once a logger is there (every read does so too).
void log_unlogged_config_messages();

// Writes the record to zem_config_path(). Never throws; failures are logged.
void save_zem_config(const Config& config);

// The text one key of the record has in the file ("0.125", "true", "Grey"); nullopt for a
// name that is not a key.
std::optional<std::string> config_field_text(const Config& config, std::string_view key);

namespace Utils {
// Writes the record as JSON (50 string members in field order) to path, through a temporary
// file in the same folder renamed over the old one (through links, to the file they lead
// to). A file there that is no JSON is never written over: it is kept beside as PATH.bad (or
// PATH.N.bad, the first free name) first, or, failing that, nothing is saved. Nor is anything
// saved over a file that cannot be read or is not a regular file.
// Never throws; failures are logged and leave any previous file whole.
void save_ofx_config_in(const Config& config, const std::string& path);
}  // namespace Utils

}  // namespace zem
