#pragma once
// Warp strings: the base64 text form of one warp. The record (little-endian, packed) is
//   tag 0xFC, warp type, two size bytes, a kind header, then 12 bytes per point
//   (dst_x, dst_y, pinned as 1.0 or 0.0).
// Size bytes: cells across and down; for the circular grid spokes, then rings. Kind header:
// none (Surface), the m_inv_w float (Circular), hue and hue range (luminosity/saturation
// grids), hue and an unused float (hue/luminosity grids).
// save_to_string / load_from_string are members of each warp kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/warp_base.h"

namespace zem {

inline constexpr std::uint8_t warp_string_tag = 0xFC;
inline constexpr std::size_t warp_string_entry_size = 12;

// Offset of the first point entry of a record of `type` (0 for Undefined).
std::size_t warp_string_header_size(WarpType type);

// Characters of the warp string of a grid of `type` with the given counts (cells across and
// down; rings and spokes for the circular grid), from its record length; 0 for Undefined.
std::size_t warp_string_length(WarpType type, int size1, int size2);

// A parameter slot holds a warp string of at most 2,999 characters and its terminating zero.
inline constexpr std::size_t warp_slot_text_max = 2999;
// A recorded action carries a warp string in six pieces of 254 characters.
inline constexpr std::size_t warp_action_text_max = 6 * 254;
// Whether a warp string of `characters` fits a parameter slot: the one rule the editor's grid
// sizes and the write-back of a grade share.
constexpr bool warp_string_fits_slot(std::size_t characters) { return characters <= warp_slot_text_max; }
constexpr bool warp_string_fits_action(std::size_t characters) { return characters <= warp_action_text_max; }

// Kind of a warp string without loading it: Undefined for an empty text or a record that
// does not start with the tag; a type byte above 6 reads as Undefined.
WarpType get_serialized_warp_type(const std::string& text);

// Whether a warp string's point entries fill exactly the grid its header names. A reader
// given one that does not still succeeds, with that grid at rest; a grade leaves such a grid
// out rather than let its size stand for the pair.
bool warp_string_complete(const std::string& text);

} // namespace zem
