#pragma once
// The built-in presets: a JSON text with five warp strings and the grade's scalar settings,
// and the name shown in the editor. Applied with RemapData::load_preset.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

struct Preset {
    const char* json; // the preset's JSON text
    const char* name; // display name
};

inline constexpr std::size_t preset_count = 18;

// The table, sorted by name. Its texts are built into the library; the table is complete
// before the first call returns.
const std::array<Preset, preset_count>& get_presets();

// The preset of that display name, or null.
const Preset* find_preset(std::string_view name);

// File name of a preset's text in resources/presets ("Film Stock 01" -> "film_stock_01.json").
std::string preset_file_name(std::string_view name);

} // namespace zem
