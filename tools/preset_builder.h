#pragma once
// Builds the 18 built-in presets through the warp API and writes their JSON texts in the
// layout of resources/presets: keys in alphabetical order, one per line, two spaces of
// indent, " : " between key and value, floats with six decimals, a line break at the end.
#include <string>
#include <vector>

namespace huevane::tools {

struct BuiltPreset {
    std::string name;      // display name, e.g. "Film Stock 01"
    std::string file_name; // e.g. "film_stock_01.json"
    std::string json;
};

// The presets in table order (sorted by name). Throws std::runtime_error when a grid does not
// come out with the pin count its preset must have.
std::vector<BuiltPreset> build_presets();

} // namespace huevane::tools
