#pragma once
// The pieces of the scripting and registry parameters that work without the host: how a
// warp string travels as six scripting strings, the colour-space enumeration, and bounded
// reads and writes of the parameter block's string slots.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HuevanePS/plugin/filter_blocks.h"
#include "host/filter_api.h"
#include "src/warp_strings.h"

namespace huevane::ps {

inline constexpr std::size_t kScriptPieceSize = 254;  // characters per recorded piece
inline constexpr int kScriptPieceCount = 6;
// Longest warp string an action can carry whole.
inline constexpr std::size_t kScriptWarpMax = kScriptPieceSize * kScriptPieceCount;
// Longest warp string a slot holds (its last byte is the terminating zero).
inline constexpr std::size_t kSlotTextMax = kWarpSlotSize - 1;
// The editor offers only the grid sizes that fit these bounds.
static_assert(kSlotTextMax == zem::warp_slot_text_max && kScriptWarpMax == zem::warp_action_text_max);
// Enumeration type of the colour space in the registry entry ('Md  ').
inline constexpr uint32 kRegistryColorSpaceType = 0x4D642020;

// The five slots in their order (main, cl1, cl2, hl1, hl2): their names for the log, and the
// grids' names a person reads.
inline constexpr const char* kSlotNames[5] = {"hue", "luma1", "luma2", "hl1", "hl2"};
inline constexpr const char* kGridNames[5] = {"the main hue/saturation grid", "the luminosity/saturation grid 1",
                                              "the luminosity/saturation grid 2", "the hue/luminosity grid 1",
                                              "the hue/luminosity grid 2"};
char (&Slot(FilterParameters& p, int index))[kWarpSlotSize];
const char (&Slot(const FilterParameters& p, int index))[kWarpSlotSize];

// The text of a slot up to its terminating zero; a slot without one ends at its last byte.
std::string_view SlotText(const char (&slot)[kWarpSlotSize]);
// Stores text and its terminating zero. Text longer than a slot holds is refused with a log
// line naming `what`; the slot then keeps what it held, and the caller tells the person.
bool StoreSlot(char (&slot)[kWarpSlotSize], std::string_view text, std::string_view what);

// Pieces of at most piece_size characters from the start, the last one shorter, then empty
// pieces up to min_count.
std::vector<std::string> SplitScriptString(std::string_view text, std::size_t piece_size, std::size_t min_count);
// Length byte and characters; text beyond 255 characters is not stored.
std::array<uint8, 256> ToPascalString(std::string_view text);

// Each of the nine models has its enumerator; an id outside them is written as HSP, and an
// enumerator this filter does not know reads as HSP.
uint32 ColorSpaceToClrS(int color_space);
int ClrSToColorSpace(uint32 enumerator);

// A recorded hue shift (a double) as the block's float, the same angle within one turn;
// nothing when it is not a number (NaN or infinite).
std::optional<float> HueShiftOf(double value);

// A recorded enable mask as the block's: the five grids' bits; others are dropped. The
// registry keeps it as a float: a whole number keeps its low five bits as well, any other
// value gives nothing.
int32 EnableMaskOf(int32 value);
std::optional<int32> EnableMaskOf(double value);

// One warp's pieces while a scripting descriptor is read.
struct ScriptWarpState {
    std::string pieces[kScriptPieceCount];
    unsigned received = 0;  // bit i: piece i arrived
};
// Takes piece `index` from a length-prefixed buffer (then cleared); once all six pieces
// have arrived, their concatenation goes into the slot. A concatenation holding a NUL is
// damaged: the slot gets a text that no warp reader takes.
void AppendScriptChunk(uint8 (&buffer)[256], int index, ScriptWarpState& state, char (&slot)[kWarpSlotSize],
                       std::string_view what);

} // namespace huevane::ps
