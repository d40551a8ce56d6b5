#pragma once
// A built-in preset as the parameter block that an editor run accepting it would leave.
#include <string_view>

#include "HuevanePS/plugin/filter_blocks.h"

namespace huevane::ps {

// Fills every field of `params` (the padding with zeros) from the preset of that display
// name: its five grids as warp strings, its colour model, smooth-saturation flag and hue
// shift, and the full enable mask. False for an unknown name or a grid whose warp string a
// slot cannot hold.
bool ParametersFromPreset(std::string_view preset_name, FilterParameters& params);

} // namespace huevane::ps
