#include "src/config/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <type_traits>

// GCC 12 reports boost::optional's storage as maybe-uninitialized in the stream translator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include "core/file_replace.h"
#include "core/log.h"
#include "core/utils.h"

namespace zem {
namespace {

namespace pt = boost::property_tree;
using fenk::core::utils::get_logger;

// ---- enumeration texts ------------------------------------------------------------------

template <typename E, std::size_t N>
std::string name_of(E v, const char* const (&names)[N]) {
    const auto i = static_cast<int32_t>(v);
    if (i < 0 || static_cast<std::size_t>(i) >= N) return {};
    return names[i];
}

template <typename E, std::size_t N>
bool parse_of(std::string_view text, E& value, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            value = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

constexpr const char* k_plugin_mode_names[] = {"Gpu", "Cpu"};
constexpr const char* k_log_level_names[] = {"Default", "Debug", "Trace"};
constexpr const char* k_grid_size_names[] = {"GridSize8", "GridSize12", "GridSize16", "GridSize32"};
constexpr const char* k_gpu_mode_names[] = {"Cuda", "OpenCL", "Metal", "OpenGL", "WebGPU", "Auto", "None"};
constexpr const char* k_background_color_names[] = {"Grey", "Black"};
constexpr const char* k_resize_mode_names[] = {"DlNone", "Dl75percent", "Dl50percent", "Dl25percent"};
constexpr const char* k_colorpicker_format_names[] = {"RGB", "HSV"};

// ---- the key table ----------------------------------------------------------------------
//
// One visitor drives both the reader and the writer, so the key order is written once.
// Each call gets the field and its default.

#define HUEVANE_SCALAR(key) v.scalar(#key, c.key, d.key)
#define HUEVANE_ENUM(key, names) v.enumeration(#key, c.key, d.key, names)

template <typename V>
void visit_fields(Config& c, const Config& d, V&& v) {
    HUEVANE_SCALAR(show_macbeth);
    HUEVANE_SCALAR(color_picker_area);
    HUEVANE_SCALAR(color_picker_size);
    HUEVANE_SCALAR(show_color_picker);
    HUEVANE_SCALAR(colordist_gain);
    HUEVANE_SCALAR(ui_scaling);
    HUEVANE_SCALAR(ui_scaling_enabled);
    HUEVANE_SCALAR(white_point_snap);
    HUEVANE_SCALAR(use_enhanced_picker);
    HUEVANE_SCALAR(force_cpu);
    HUEVANE_SCALAR(disable_overlay);
    HUEVANE_SCALAR(smooth_saturation);
    HUEVANE_SCALAR(always_reset_to_original);
    HUEVANE_SCALAR(skip_overlay_keys);
    HUEVANE_SCALAR(grid_desat);
    HUEVANE_SCALAR(opencl_device);
    HUEVANE_SCALAR(drag_reduction);
    HUEVANE_SCALAR(window_mode_grid_size);
    HUEVANE_SCALAR(fetch_rgba_fbo);
    HUEVANE_SCALAR(use_shift_zoom);
    HUEVANE_SCALAR(use_gpu_lut);
    HUEVANE_SCALAR(editor_window_w);
    HUEVANE_SCALAR(editor_window_h);
    HUEVANE_SCALAR(fcpx_editor_window_w);
    HUEVANE_SCALAR(fcpx_editor_window_h);
    HUEVANE_SCALAR(pp_editor_window_h);
    HUEVANE_SCALAR(show_color_drag_captions);
    HUEVANE_SCALAR(adjustments_floating);
    HUEVANE_SCALAR(angle_shift);
    HUEVANE_SCALAR(force_angle_shift_value);
    HUEVANE_SCALAR(force_angle_shift);
    HUEVANE_SCALAR(show_skin_line);
    HUEVANE_SCALAR(direct_frame_access);
    HUEVANE_SCALAR(maximize_on_startup);
    HUEVANE_SCALAR(old_button_pos);
    HUEVANE_SCALAR(transparent_grid);
    HUEVANE_SCALAR(pp_serializers_num);
    HUEVANE_SCALAR(pp_pbo_queue_size);
    HUEVANE_SCALAR(colordist_scaling_fcpx);
    HUEVANE_SCALAR(retina_scaling_fcpx);
    HUEVANE_SCALAR(remote_core_profile);
    HUEVANE_SCALAR(window_core_profile);
    HUEVANE_ENUM(plugin_mode, k_plugin_mode_names);
    HUEVANE_ENUM(log_level, k_log_level_names);
    HUEVANE_ENUM(hue_grid_size, k_grid_size_names);
    HUEVANE_ENUM(luma_grid_size, k_grid_size_names);
    HUEVANE_ENUM(gpu_mode, k_gpu_mode_names);
    HUEVANE_ENUM(background_color, k_background_color_names);
    HUEVANE_ENUM(resize_mode, k_resize_mode_names);
    HUEVANE_ENUM(colorpicker_format, k_colorpicker_format_names);
}

#undef HUEVANE_SCALAR
#undef HUEVANE_ENUM

// The tree's own text conversions, pinned to the classic locale so a program that changes
// the global locale still reads and writes "0.125".
template <typename T>
using translator = pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

template <typename T>
translator<T> classic() {
    return translator<T>(std::locale::classic());
}

struct tree_reader {
    const pt::ptree& tree;

    template <typename T>
    void scalar(const char* key, T& field, const T& fallback) {
        field = fallback;
        const auto text = tree.get_optional<std::string>(key);
        if (!text) return;
        if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
            // The stream reads "-1" into an unsigned as 4294967295; that is not a count.
            if (text->find('-') != std::string::npos) return;
        }
        if (auto value = classic<T>().get_value(*text)) field = *value;
    }

    template <typename E, std::size_t N>
    void enumeration(const char* key, E& field, const E& fallback, const char* const (&names)[N]) {
        const std::string text = tree.get<std::string>(key, name_of(fallback, names));
        if (!parse_of(text, field, names))
            get_logger()->error("Wrong configuration option for field {} = {}", key, text);
    }
};

struct tree_writer {
    pt::ptree& tree;

    template <typename T>
    void scalar(const char* key, const T& field, const T&) {
        tree.put(key, field, classic<T>());
    }

    template <typename E, std::size_t N>
    void enumeration(const char* key, const E& field, const E&, const char* const (&names)[N]) {
        tree.put(key, name_of(field, names));
    }
};

// The process-wide record: the defaults until the first read of an existing file.
std::mutex g_config_mutex;
Config g_config;

// Why the last read of config.json fell back to the defaults; guarded by g_config_mutex.
std::string g_read_error;

// Whether the file at path exists but is no JSON the reader takes; `why` says how.
bool unreadable(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        pt::ptree tree;
        pt::read_json(path, tree);
        return false;
    } catch (const std::exception& e) {
        why = e.what();
        return true;
    }
}

}  // namespace

std::string plugin_mode_name(PluginMode v) { return name_of(v, k_plugin_mode_names); }
std::string log_level_name(LogLevel v) { return name_of(v, k_log_level_names); }
std::string grid_size_name(GridSize v) { return name_of(v, k_grid_size_names); }
std::string gpu_mode_name(WindowGpuMode v) { return name_of(v, k_gpu_mode_names); }
std::string background_color_name(BackgroundColor v) { return name_of(v, k_background_color_names); }
std::string resize_mode_name(ResizeMode v) { return name_of(v, k_resize_mode_names); }
std::string colorpicker_format_name(ColorPickerFormat v) { return name_of(v, k_colorpicker_format_names); }

bool parse_plugin_mode(std::string_view t, PluginMode& v) { return parse_of(t, v, k_plugin_mode_names); }
bool parse_log_level(std::string_view t, LogLevel& v) { return parse_of(t, v, k_log_level_names); }
bool parse_grid_size(std::string_view t, GridSize& v) { return parse_of(t, v, k_grid_size_names); }
bool parse_gpu_mode(std::string_view t, WindowGpuMode& v) { return parse_of(t, v, k_gpu_mode_names); }
bool parse_background_color(std::string_view t, BackgroundColor& v) {
    return parse_of(t, v, k_background_color_names);
}
bool parse_resize_mode(std::string_view t, ResizeMode& v) { return parse_of(t, v, k_resize_mode_names); }
bool parse_colorpicker_format(std::string_view t, ColorPickerFormat& v) {
    return parse_of(t, v, k_colorpicker_format_names);
}

int grid_size_cells(GridSize v) {
    switch (v) {
        case GridSize::GridSize12: return 12;
        case GridSize::GridSize16: return 16;
        case GridSize::GridSize32: return 32;
        default: return 8;
    }
}

GridSize grid_size_from_cells(int cells) {
    switch (cells) {
        case 12: return GridSize::GridSize12;
        case 16: return GridSize::GridSize16;
        case 32: return GridSize::GridSize32;
        default: return GridSize::GridSize8;
    }
}

int to_logging_level(LogLevel v) {
    switch (v) {
        case LogLevel::Debug: return 1;
        case LogLevel::Trace: return 2;
        default: return 0;
    }
}

std::string zem_config_path() {
    static const std::string path = fenk::core::utils::join_path(
        fenk::core::utils::app_data_dir(false), "Huevane", "config.json");
    return path;
}

Config read_zem_config(const std::string& /*path*/, bool /*force*/) {
    const std::string path = zem_config_path();
    if (!fenk::core::utils::file_exists(path)) {
        get_logger()->warn("read_zem_config: could not open a config file at {}", path);
        std::lock_guard lock(g_config_mutex);
        g_read_error.clear();
        return Config{};
    }

    pt::ptree tree;
    std::string error;
    try {
        pt::read_json(path, tree);
    } catch (const std::exception& e) {
        get_logger()->error("read_zem_config exception {}", e.what());
        error = e.what();
        tree.clear();
    }

    std::lock_guard lock(g_config_mutex);
    g_read_error = error;
    static const Config defaults{};
    try {
        visit_fields(g_config, defaults, tree_reader{tree});
    } catch (const std::exception& e) {
        get_logger()->error("Utils::read_ofx_config exception {}", e.what());
    }
    return g_config;
}

Config get_zem_config(bool force) { return read_zem_config(zem_config_path(), force); }

Config clamped_to_ranges(Config c) {
    static const Config defaults{};
    auto clamp_or_default = [](float v, float lo, float hi, float fallback) {
        return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
    };
    auto turns = [](float v, float fallback) {
        if (!std::isfinite(v)) return fallback;
        const float wrapped = v - std::floor(v);
        return wrapped < 1.0f ? wrapped : 0.0f;  // -1e-9 wraps to 1 in float
    };
    c.color_picker_area = std::min(c.color_picker_area, k_color_picker_area_max);
    c.color_picker_size = std::clamp(c.color_picker_size, k_color_picker_size_min, k_color_picker_size_max);
    c.colordist_gain = std::min(c.colordist_gain, k_colordist_gain_max);
    c.ui_scaling = clamp_or_default(c.ui_scaling, k_ui_scaling_min, k_ui_scaling_max, defaults.ui_scaling);
    c.grid_desat = clamp_or_default(c.grid_desat, 0.0f, k_grid_desat_max, defaults.grid_desat);
    c.drag_reduction = std::clamp(c.drag_reduction, k_drag_reduction_min, k_drag_reduction_max);
    c.angle_shift = turns(c.angle_shift, defaults.angle_shift);
    c.force_angle_shift_value = turns(c.force_angle_shift_value, defaults.force_angle_shift_value);
    // A panel narrower than its minimum cannot be dragged wider by a person who does not see
    // it: such a width is kept as the minimum. The minimum of scale 1: the layout widens the
    // panel for a larger UI scale, and the width comes back when the scale does.
    const float width = c.window_mode_grid_size;
    c.window_mode_grid_size = std::isfinite(width) && width > 0.0f ? std::max(width, k_grid_panel_min_width) : 0.0f;
    return c;
}

std::string zem_config_read_error() {
    std::lock_guard lock(g_config_mutex);
    return g_read_error;
}

void save_zem_config(const Config& config) { Utils::save_ofx_config_in(config, zem_config_path()); }

std::optional<std::string> config_field_text(const Config& config, std::string_view key) {
    // The writer's own texts, so a probe reads what the file would hold.
    pt::ptree tree;
    Config copy = config;
    visit_fields(copy, copy, tree_writer{tree});
    const auto found = tree.find(std::string(key));
    if (found == tree.not_found()) return std::nullopt;
    return found->second.data();
}

namespace Utils {

void save_ofx_config_in(const Config& config, const std::string& path) {
    try {
        get_logger()->debug("Utils::save_ofx_config_in file({})", path);
        pt::ptree tree;
        Config copy = clamped_to_ranges(config);
        if (!(copy == config)) {
            get_logger()->info("Utils::save_ofx_config_in: values outside their ranges were brought into them");
        }
        visit_fields(copy, copy, tree_writer{tree});
        std::ostringstream out;
        pt::write_json(out, tree, true);
        // A file the person edited by hand and broke still holds their settings: it goes
        // aside, never under the new record. When it cannot go aside, nothing is saved.
        std::string why;
        if (unreadable(path, why)) {
            const std::string aside = path + ".bad";
            if (::rename(path.c_str(), aside.c_str()) != 0)
                throw std::runtime_error(path + " could not be read (" + why + ") and not be kept as " + aside + " (" +
                                         std::strerror(errno) + "); not saved");
            get_logger()->warn("Utils::save_ofx_config_in: {} could not be read ({}); kept as {}", path, why, aside);
        }
        std::string error;
        if (!fenk::core::utils::replace_file(path, out.str(), &error)) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        get_logger()->error("Utils::save_ofx_config_in exception {}", e.what());
    } catch (...) {
        get_logger()->error("Utils::save_ofx_config_in unknown exception");
    }
}

}  // namespace Utils
}  // namespace zem
