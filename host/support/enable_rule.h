#pragma once
// The enable rule of a plug-in's property list: an expression over the document's mode and
// depth that says whether the host offers the filter, e.g.
//   in (PSHOP_ImageMode, RGBMode, GrayScaleMode) || PSHOP_ImageDepth == 16
// Operators: || && ! == != < <= > >=, parentheses, in (value, candidates...); operands are
// integers, true, false, the mode names (BitmapMode ... Gray32Mode) and the variables
// PSHOP_ImageMode and PSHOP_ImageDepth.
#include <optional>
#include <string>
#include <string_view>

#include "host/filter_api.h"

namespace huevane::host {

struct enable_context {
    int16 image_mode = plugInModeRGBColor;
    int depth = 8;  // bits per sample
};

// True or false; nothing when the rule does not parse (the reason in *error).
std::optional<bool> evaluate_enable_rule(std::string_view rule, const enable_context& ctx, std::string* error);

// "RGBMode" and so on; nothing for an unknown mode.
std::optional<int16> image_mode_from_name(std::string_view name);
std::string image_mode_name(int16 mode);

} // namespace huevane::host
