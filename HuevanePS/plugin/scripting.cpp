// Scripting descriptor and descriptor-registry parameters. Finish records the grade in the
// scripting descriptor (so actions replay it) and in the registry (so the next new run
// starts from it); Start reads the registry first and the descriptor second, so a recorded
// action wins over the registry and both win over the defaults.
#include "HuevanePS/plugin/scripting.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/resources.h"
#include "color/color_transform.h"
#include "core/log.h"
#include "src/circular_warp.h"
#include "src/config/config.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace huevane::ps {

using fenk::core::utils::get_logger;
using fenk::core::utils::log_to_file;

char (&Slot(FilterParameters& p, int index))[kWarpSlotSize] {
    switch (index) {
    case 0: return p.hue;
    case 1: return p.luma1;
    case 2: return p.luma2;
    case 3: return p.hl1;
    default: return p.hl2;
    }
}

const char (&Slot(const FilterParameters& p, int index))[kWarpSlotSize] {
    return Slot(const_cast<FilterParameters&>(p), index);
}

std::string_view SlotText(const char (&slot)[kWarpSlotSize]) {
    return std::string_view(slot, strnlen(slot, kWarpSlotSize));
}

bool StoreSlot(char (&slot)[kWarpSlotSize], std::string_view text, std::string_view what) {
    if (text.size() > kSlotTextMax) {
        log_to_file(spdlog::level::err, "{}: warp string of {} characters refused, a slot holds {}", what,
                    text.size(), kSlotTextMax);
        return false;
    }
    std::memcpy(slot, text.data(), text.size());
    slot[text.size()] = '\0';
    return true;
}

std::vector<std::string> SplitScriptString(std::string_view text, std::size_t piece_size, std::size_t min_count) {
    std::vector<std::string> pieces;
    if (piece_size > 0)
        for (std::size_t at = 0; at < text.size(); at += piece_size) pieces.emplace_back(text.substr(at, piece_size));
    while (pieces.size() < min_count) pieces.emplace_back();
    return pieces;
}

std::array<uint8, 256> ToPascalString(std::string_view text) {
    std::array<uint8, 256> out{};
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out[0] = static_cast<uint8>(n);
    std::memcpy(out.data() + 1, text.data(), n);
    return out;
}

uint32 ColorSpaceToClrS(int color_space) {
    if (color_space < 0 || color_space >= int(std::size(kColorSpaceEnumerators))) return FourCC("hsp0");
    return kColorSpaceEnumerators[color_space].code;
}

int ClrSToColorSpace(uint32 enumerator) {
    for (std::size_t id = 0; id < std::size(kColorSpaceEnumerators); ++id)
        if (kColorSpaceEnumerators[id].code == enumerator) return static_cast<int>(id);
    return 3;  // HSP, as actions of versions that knew fewer models read it
}

std::optional<float> HueShiftOf(double value) {
    // Not a number grades every pixel black. A finite one is an angle: the evaluators add it
    // to every hue in float, where 1e7 would leave no fraction and collapse the hues.
    if (!std::isfinite(value)) return std::nullopt;
    return fenk::color::wrap_turns(value);
}

int32 EnableMaskOf(int32 value) {
    const int32 mask = value & static_cast<int32>(zem::enable_all);
    if (mask != value)
        log_to_file(spdlog::level::warn, "EnableMaskOf: the enable mask {} names grids this filter lacks; {} used",
                    value, mask);
    return mask;
}

std::optional<int32> EnableMaskOf(double value) {
    if (!std::isfinite(value) || value != std::floor(value)) return std::nullopt;
    // The low five bits of the whole number, as of an action's integer (two's complement
    // for a negative one); exact for every whole double.
    double low = std::fmod(value, 32.0);
    if (low < 0.0) low += 32.0;
    const auto mask = static_cast<int32>(low);
    if (low != value)
        log_to_file(spdlog::level::warn, "EnableMaskOf: the enable mask {} names grids this filter lacks; {} used",
                    value, mask);
    return mask;
}

// Six pieces of a scripting string's 255 characters always fit a slot.
static_assert(kScriptPieceCount * 255 <= kSlotTextMax);

void AppendScriptChunk(uint8 (&buffer)[256], int index, ScriptWarpState& state, char (&slot)[kWarpSlotSize],
                       std::string_view what) {
    if (index < 0 || index >= kScriptPieceCount) return;
    state.pieces[index].assign(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
    std::memset(buffer, 0, sizeof buffer);
    constexpr unsigned all = (1u << kScriptPieceCount) - 1;
    const bool was_complete = state.received == all;
    state.received |= 1u << index;
    if (state.received != all || was_complete) return;
    std::string joined;
    for (const auto& piece : state.pieces) joined += piece;
    // A slot's text ends at its first NUL: one in the first byte would leave the slot empty and
    // grade the default grid in silence, one after a whole grid would pass unseen. No grid's
    // text holds one, so the grid is damaged: it goes into the slot marked so that no reader
    // takes it (a warp string never starts with "!"), and the grade leaves it out and says so,
    // as for any other damaged grid.
    if (const std::size_t nul = joined.find('\0'); nul != std::string::npos) {
        log_to_file(spdlog::level::warn, "AppendScriptChunk: {} warp string holds a NUL at character {}; damaged",
                    what, nul + 1);
        std::replace(joined.begin(), joined.end(), '\0', '?');
        joined.insert(joined.begin(), '!');
    }
    StoreSlot(slot, joined, what);
}

} // namespace huevane::ps

using namespace huevane::ps;

namespace {

// The scripting keys of the warp pieces: warp index and piece index, or false.
bool PieceKey(DescriptorKeyID key, int& warp, int& piece) {
    for (warp = 0; warp < 5; ++warp)
        for (piece = 0; piece < kScriptPieceCount; ++piece)
            if (kWarpPieceKeys[warp][piece] == key) return true;
    return false;
}

// A key as its four characters in quotes, or in hexadecimal when they are not all printable.
std::string KeyText(DescriptorKeyID key) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((key >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return fmt::format("0x{:08X}", key);
        text += c;
    }
    return text + "'";
}

// What a value of the descriptor is, in a person's words.
std::string KindText(DescType type) {
    switch (type) {
    case typeChar: return "text";
    case typeBoolean: return "true or false";
    case typeFloat: return "a floating-point number";
    case typeInteger: return "an integer";
    case typeEnumerated: return "an enumerated value";
    default: return "a value of the type " + KeyText(type);
    }
}

// Unknown keys named one by one; the rest are counted in one line, so that an action of
// thousands of foreign keys cannot flood the terminal.
constexpr int kForeignKeysNamed = 3;

// Tells the person about the keys of the action being played that the filter cannot use
// (the host does not say which action it plays). Each key is named once.
class ActionKeyNotes {
public:
    void WrongType(DescriptorKeyID key, DescType held, const std::string& expected, const std::string& instead) {
        if (!FirstTime(key)) return;
        log_to_file(spdlog::level::warn, "ReadScriptParameters: key {} of type {}, expected {}; left out",
                    KeyText(key), KeyText(held), expected);
        get_logger()->warn("the action being played holds the key {} as {}, where the filter expects {}; {}",
                           KeyText(key), KindText(held), expected, instead);
    }
    void Foreign(DescriptorKeyID key) {
        if (!FirstTime(key)) return;
        log_to_file(spdlog::level::warn, "ReadScriptParameters: foreign key {}; left out", KeyText(key));
        if (m_foreign++ < kForeignKeysNamed)
            get_logger()->warn("the action being played holds the key {}, which this filter does not know; it is "
                               "left out",
                               KeyText(key));
    }
    // The count of foreign keys that were not named.
    void Finish() const {
        if (m_foreign > kForeignKeysNamed)
            get_logger()->warn("the action being played holds {} more keys that this filter does not know; they are "
                               "left out",
                               m_foreign - kForeignKeysNamed);
    }

private:
    bool FirstTime(DescriptorKeyID key) {
        if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end()) return false;
        m_seen.push_back(key);
        return true;
    }
    std::vector<DescriptorKeyID> m_seen;
    int m_foreign = 0;
};

// The colour model an enumerator names; nothing for one this filter does not know (the
// reading mapping gives HSP for it).
std::optional<int> KnownColorSpace(DescriptorEnumID value) {
    const int id = ClrSToColorSpace(value);
    if (id == 3 && value != kColorSpaceEnumerators[3].code) return std::nullopt;
    return id;
}

void DisposeHandle(Handle h) {
    const HandleProcs* procs = gFilterRecord->handleProcs;
    if (h && procs && procs->disposeProc) procs->disposeProc(h);
}

// A suite acquired through the basic suite, released when it goes out of scope.
template <typename Procs>
class AcquiredSuite {
public:
    AcquiredSuite(const char* name, int32 version) : m_name(name), m_version(version) {
        const void* suite = nullptr;
        m_error = sSPBasic->AcquireSuite(name, version, &suite);
        if (m_error == 0 && !suite) {
            sSPBasic->ReleaseSuite(name, version);
            m_error = errPlugInHostInsufficient;
        }
        if (m_error == 0) m_procs = static_cast<const Procs*>(suite);
    }
    ~AcquiredSuite() {
        if (m_procs) sSPBasic->ReleaseSuite(m_name, m_version);
    }
    AcquiredSuite(const AcquiredSuite&) = delete;
    AcquiredSuite& operator=(const AcquiredSuite&) = delete;

    SPErr error() const { return m_error; }
    const Procs* operator->() const { return m_procs; }

private:
    const char* m_name;
    int32 m_version;
    SPErr m_error = 0;
    const Procs* m_procs = nullptr;
};

// An action descriptor freed when it goes out of scope.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(const PSActionDescriptorProcs* procs) : m_procs(procs) {}
    ~OwnedDescriptor() {
        if (m_descriptor) m_procs->Free(m_descriptor);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    PIActionDescriptor* out() { return &m_descriptor; }
    PIActionDescriptor get() const { return m_descriptor; }

private:
    const PSActionDescriptorProcs* m_procs;
    PIActionDescriptor m_descriptor = nullptr;
};

// Results of the suites are 32-bit; the selector's result is 16-bit. Codes that do not fit
// (the suites' four-character errors) are reported as the host lacking the service.
OSErr ToOSErr(SPErr e) {
    if (e >= INT16_MIN && e <= INT16_MAX) return static_cast<OSErr>(e);
    return errPlugInHostInsufficient;
}

// The hue shift a new run starts from (the settings' default).
float DefaultHueShift() { return zem::get_zem_config(false).angle_shift; }

// The block's hue shift as it may be stored: one that is not finite is stored as the default.
// Finish has already replaced such a shift (and said so), so this is for the log only.
double StorableHueShift(const char* writer) {
    if (std::isfinite(gParams->angle_shift)) return gParams->angle_shift;
    const float fallback = DefaultHueShift();
    log_to_file(spdlog::level::warn, "{}: the hue shift {} is not a finite float; {} stored instead", writer,
                gParams->angle_shift, fallback);
    return fallback;
}

// Whether a run's fresh grade takes the warp string of a slot (the filter makes a fresh one
// each run): of the slot's kind, whole, and accepted by its reader. A grade leaves any other
// out as damaged, and says so.
bool WarpStringLoads(int slot, const std::string& text) {
    using zem::WarpType;
    const WarpType type = zem::get_serialized_warp_type(text);
    std::unique_ptr<zem::WarpBase> warp;
    const auto index = static_cast<std::uint8_t>(slot <= 2 ? slot - 1 : slot - 3);
    if (slot == 0 && type == WarpType::Surface) warp = std::make_unique<zem::SurfaceWarp>();
    if (slot == 0 && type == WarpType::Circular) warp = std::make_unique<zem::CircularWarp>();
    if ((slot == 1 || slot == 2) && type == static_cast<WarpType>(int(WarpType::Cl1Surface) + index))
        warp = std::make_unique<zem::ClSurfaceWarp>(index);
    if ((slot == 3 || slot == 4) && type == static_cast<WarpType>(int(WarpType::Hl1Surface) + index))
        warp = std::make_unique<zem::HlSurfaceWarp>(index);
    return warp && zem::warp_string_complete(text) && warp->load_from_string(text);
}

// "a", "a and b", "a, b and c".
std::string JoinedList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// The name a person knows a colour model by.
std::string ColorModelName(int color_space) {
    if (color_space >= 0 && color_space < int(std::size(kColorSpaceEnumerators)))
        return std::string(kColorSpaceEnumerators[color_space].name);
    return "number " + std::to_string(color_space);
}

// What an action that lacks some of the grade's keys grades with: the value the filter
// held for each, from the last grade or the defaults. A host plays an action with the keys
// it holds and relies on the others keeping their values, so they are kept; the person is
// told which, in one line.
struct LackedKeys {
    bool color_space = false;
    bool smooth_saturation = false;
    bool hue_shift = false;
    bool grid[5] = {};

    void Tell() const {
        std::vector<std::string> keys;
        std::vector<std::string> kept;
        if (color_space) {
            keys.push_back(KeyText(kKeyColorSpace));
            kept.push_back("the colour model " + ColorModelName(gParams->color_space));
        }
        if (smooth_saturation) {
            keys.push_back(KeyText(kKeySmoothSaturation));
            kept.push_back(std::string("smooth saturation ") + (gParams->smooth_saturation ? "on" : "off"));
        }
        if (hue_shift) {
            keys.push_back(KeyText(kKeyHueShift));
            kept.push_back(fmt::format("the hue shift {}", gParams->angle_shift));
        }
        bool grids = false;  // six keys each
        for (int warp = 0; warp < 5; ++warp) {
            if (!grid[warp]) continue;
            grids = true;
            keys.push_back(KeyText(kWarpPieceKeys[warp][0]) + " to " +
                           KeyText(kWarpPieceKeys[warp][kScriptPieceCount - 1]));
            // An empty slot grades with the grid's default ("the default main hue/saturation grid").
            const std::string name = kGridNames[warp];
            kept.push_back(SlotText(Slot(*gParams, warp)).empty() ? "the default " + name.substr(name.find(' ') + 1)
                                                                  : name + " it held before");
        }
        if (keys.empty()) return;
        const std::string line = fmt::format("the action being played lacks {} {}; the grade keeps {}",
                                             keys.size() == 1 && !grids ? "the key" : "the keys", JoinedList(keys),
                                             JoinedList(kept));
        log_to_file(spdlog::level::warn, "ReadScriptParameters: {}", line.substr(4));
        get_logger()->warn("{}", line);
    }
};

const uint32 kRegistryStringKeys[5] = {FourCC("wrp0"), FourCC("cl10"), FourCC("cl20"), FourCC("hl10"),
                                       FourCC("hl20")};

} // namespace

OSErr ReadScriptParameters(bool* show_dialog) {
    if (!show_dialog) return errMissingParameter;
    *show_dialog = gData->query_for_parameters != 0;

    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->readDescriptorProcs || !dp->descriptor) return noErr;
    const ReadDescriptorProcs* procs = dp->readDescriptorProcs;

    DescriptorKeyID keys[5 * kScriptPieceCount + 5];
    std::size_t n = 0;
    for (const auto& warp : kWarpPieceKeys)
        for (uint32 key : warp) keys[n++] = key;
    keys[n++] = kKeyColorSpace;
    keys[n++] = kKeySmoothSaturation;
    keys[n++] = kKeyHueShift;
    keys[n++] = kKeyEnableMask;
    keys[n] = 0;

    OSErr result = noErr;
    PIReadDescriptor token = procs->openReadDescriptorProc(dp->descriptor, keys);
    if (token) {
        ScriptWarpState warps[5];
        bool refused[5] = {};  // a piece of the grid cannot be used: the grid is left out
        bool mask_read = false;
        // The keys met, of whatever type; the grids' pieces are counted apart.
        bool color_space_met = false, smooth_met = false, shift_met = false;
        ActionKeyNotes notes;
        uint8 buffer[256] = {};
        OSErr error = noErr;
        DescriptorKeyID key = 0;
        DescType type = 0;
        int32 flags = 0;
        // A key the filter cannot use (of another type, or unknown) is named and passed over,
        // so that the grade is the action's own: the keys after it are still read.
        while (error == noErr && procs->getKeyProc(token, &key, &type, &flags)) {
            int warp = 0, piece = 0;
            if (PieceKey(key, warp, piece)) {
                if (type != typeChar) {
                    notes.WrongType(key, type, fmt::format("text (a piece of {})", kGridNames[warp]),
                                    fmt::format("{} is left out", kGridNames[warp]));
                    refused[warp] = true;
                    continue;
                }
                std::memset(buffer, 0, sizeof buffer);
                error = procs->getStringProc(token, buffer);
                if (error == noErr)
                    AppendScriptChunk(buffer, piece, warps[warp], Slot(*gParams, warp), kSlotNames[warp]);
            } else if (key == kKeyColorSpace) {
                color_space_met = true;
                if (type != typeEnumerated) {
                    notes.WrongType(key, type, "a colour model", "the grade uses HSP");
                    gParams->color_space = 3;
                    continue;
                }
                DescriptorEnumID value = 0;
                error = procs->getEnumeratedProc(token, &value);
                if (error == noErr) {
                    gParams->color_space = ClrSToColorSpace(value);
                    if (!KnownColorSpace(value)) {
                        log_to_file(spdlog::level::warn, "ReadScriptParameters: unknown colour model {}; HSP",
                                    KeyText(value));
                        get_logger()->warn("the action being played holds the colour model {}, which this filter "
                                           "does not know; the grade uses HSP",
                                           KeyText(value));
                    }
                }
            } else if (key == kKeySmoothSaturation) {
                smooth_met = true;
                if (type != typeBoolean) {
                    gParams->smooth_saturation = zem::get_zem_config(false).smooth_saturation ? 1 : 0;
                    notes.WrongType(key, type, "true or false (smooth saturation)",
                                    fmt::format("the grade uses smooth saturation {}, the default",
                                                gParams->smooth_saturation ? "on" : "off"));
                    continue;
                }
                Boolean value = 0;
                error = procs->getBooleanProc(token, &value);
                if (error == noErr) gParams->smooth_saturation = value ? 1 : 0;
            } else if (key == kKeyHueShift) {
                shift_met = true;
                if (type != typeFloat) {
                    gParams->angle_shift = DefaultHueShift();
                    notes.WrongType(key, type, "a floating-point number (the hue shift)",
                                    fmt::format("the grade uses the hue shift {}, the default", gParams->angle_shift));
                    continue;
                }
                double value = 0.0;
                error = procs->getFloatProc(token, &value);
                if (error == noErr) {
                    if (const auto shift = HueShiftOf(value)) {
                        gParams->angle_shift = *shift;
                    } else {
                        // As a value of another type: the default, never what another grade left.
                        gParams->angle_shift = DefaultHueShift();
                        log_to_file(spdlog::level::warn,
                                    "ReadScriptParameters: the action's hue shift {} is not a finite number; the "
                                    "default {} is used",
                                    value, gParams->angle_shift);
                        get_logger()->warn("the action being played holds the hue shift {}, which the filter cannot "
                                           "use; the grade uses the hue shift {}, the default",
                                           value, gParams->angle_shift);
                    }
                }
            } else if (key == kKeyEnableMask) {
                if (type != typeInteger) {
                    // As an action without the key: every grid on.
                    notes.WrongType(key, type, "an integer (which grids are on)", "the grade has every grid on");
                    continue;
                }
                int32 value = 0;
                error = procs->getIntegerProc(token, &value);
                if (error == noErr) {
                    gParams->enable_mask = EnableMaskOf(value);
                    mask_read = true;
                }
            } else {
                notes.Foreign(key);
            }
            if (error != noErr) {
                // The host could not hand over a value of the right type: nothing after it
                // can be trusted to come, and the grade is partial.
                log_to_file(spdlog::level::warn, "ReadScriptParameters: reading {} failed ({}); reading stops",
                            KeyText(key), error);
                get_logger()->warn("the key {} of the action being played could not be read; the keys after it are "
                                   "not read, so the grade is partial",
                                   KeyText(key));
            }
        }
        notes.Finish();
        for (int warp = 0; warp < 5; ++warp) {
            // A grid of which only some pieces came is damaged like one with a piece that
            // cannot be used: either would leave the slot with the last grade's grid.
            const bool partial = warps[warp].received != 0 && warps[warp].received != (1u << kScriptPieceCount) - 1;
            if (!refused[warp] && !partial) continue;
            if (partial && !refused[warp]) {
                log_to_file(spdlog::level::warn, "ReadScriptParameters: {} has {} of {} pieces; left out",
                            kSlotNames[warp], std::popcount(warps[warp].received), kScriptPieceCount);
                get_logger()->warn("the action being played holds only {} of the {} pieces of {}; the grid is left "
                                   "out",
                                   std::popcount(warps[warp].received), kScriptPieceCount, kGridNames[warp]);
            }
            StoreSlot(Slot(*gParams, warp), "", kSlotNames[warp]);
        }
        // After a failed read the keys not read were said to be so.
        if (error == noErr) {
            LackedKeys lacked;
            lacked.color_space = !color_space_met;
            lacked.smooth_saturation = !smooth_met;
            lacked.hue_shift = !shift_met;
            for (int warp = 0; warp < 5; ++warp) lacked.grid[warp] = warps[warp].received == 0 && !refused[warp];
            lacked.Tell();
        }
        // An action recorded before the bypasses were recorded grades with every grid on.
        if (!mask_read) gParams->enable_mask = static_cast<int32>(zem::enable_all);
        const OSErr close = procs->closeReadDescriptorProc(token);
        result = error != noErr ? error : close;
        DisposeHandle(dp->descriptor);
        dp->descriptor = nullptr;
    }
    *show_dialog = dp->playInfo == plugInDialogDisplay;
    return result;
}

void ReadKeptHueShift() {
    const float kept = gParams->angle_shift;
    if (const auto shift = HueShiftOf(kept)) {
        gParams->angle_shift = *shift;
        return;
    }
    // The block is the host's copy of the last run's: refused as the registry's is, so it
    // neither grades black nor goes back into the block.
    gParams->angle_shift = DefaultHueShift();
    get_logger()->warn("the hue shift {} kept from the last run is not a number; the default {} is used", kept,
                       gParams->angle_shift);
}

OSErr WriteScriptParameters() {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->writeDescriptorProcs) return noErr;
    const WriteDescriptorProcs* procs = dp->writeDescriptorProcs;

    PIWriteDescriptor token = procs->openWriteDescriptorProc();
    if (!token) return errMissingParameter;

    OSErr first = noErr;
    auto keep = [&first](OSErr e) {
        if (first == noErr) first = e;
    };
    for (int warp = 0; warp < 5; ++warp) {
        const std::string_view text = SlotText(Slot(*gParams, warp));
        if (text.size() > kScriptWarpMax) {
            // Cut short it would still load, as another grade: leave it out of the action. The
            // image is graded with it and the registry keeps it: a warning, not an error.
            log_to_file(spdlog::level::warn,
                        "WriteScriptParameters: {} warp string of {} characters not recorded, an action holds {}",
                        kSlotNames[warp], text.size(), kScriptWarpMax);
            // A damaged one was left out of the image, and the person told so already.
            if (!WarpStringLoads(warp, std::string(text))) continue;
            get_logger()->warn("{} is not recorded in the action: its {} characters are more than an action holds "
                               "({}); the image itself is graded with it",
                               kGridNames[warp], text.size(), kScriptWarpMax);
            continue;
        }
        const auto pieces = SplitScriptString(text, kScriptPieceSize, kScriptPieceCount);
        for (int piece = 0; piece < kScriptPieceCount; ++piece) {
            const auto pascal = ToPascalString(pieces[static_cast<std::size_t>(piece)]);
            keep(procs->putStringProc(token, kWarpPieceKeys[warp][piece], pascal.data()));
        }
    }
    keep(procs->putEnumeratedProc(token, kKeyColorSpace, kKeyColorSpace,
                                  ColorSpaceToClrS(static_cast<int16>(gParams->color_space & 0xFFFF))));
    keep(procs->putBooleanProc(token, kKeySmoothSaturation, gParams->smooth_saturation));
    const double hue_shift = StorableHueShift("WriteScriptParameters");
    keep(procs->putFloatProc(token, kKeyHueShift, &hue_shift));
    keep(procs->putIntegerProc(token, kKeyEnableMask, EnableMaskOf(gParams->enable_mask)));

    DisposeHandle(dp->descriptor);
    dp->descriptor = nullptr;
    PIDescriptorHandle recorded = nullptr;
    keep(procs->closeWriteDescriptorProc(token, &recorded));
    dp->descriptor = recorded;
    dp->recordInfo = plugInDialogOptional;
    return first;
}

OSErr ReadRegistryParameters() {
    if (!sSPBasic) return errPlugInHostInsufficient;
    AcquiredSuite<PSDescriptorRegistryProcs> registry(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion);
    if (registry.error()) return ToOSErr(registry.error());
    AcquiredSuite<PSActionDescriptorProcs> descriptors(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    if (descriptors.error()) return ToOSErr(descriptors.error());

    const std::string key(kPluginUniqueId);
    OwnedDescriptor entry(descriptors.operator->());
    SPErr e = registry->Get(key.c_str(), entry.out());
    if (e != 0) return ToOSErr(e);
    if (!entry.get()) return noErr;

    DescriptorEnumID clrs = 0;
    e = descriptors->GetEnumerated(entry.get(), kKeyColorSpace, &clrs);
    if (e != 0) return ToOSErr(e);
    gParams->color_space = ClrSToColorSpace(clrs);
    if (!KnownColorSpace(clrs)) {
        log_to_file(spdlog::level::warn, "ReadRegistryParameters: unknown colour model {}; HSP", KeyText(clrs));
        get_logger()->warn("the grade last applied holds the colour model {}, which this filter does not know; this "
                           "run starts from HSP",
                           KeyText(clrs));
    }

    Boolean smooth = 0;
    e = descriptors->GetBoolean(entry.get(), kKeySmoothSaturation, &smooth);
    if (e != 0) return ToOSErr(e);
    gParams->smooth_saturation = smooth ? 1 : 0;

    double hue_shift = 0.0;
    e = descriptors->GetFloat(entry.get(), kKeyHueShift, &hue_shift);
    if (e != 0) return ToOSErr(e);
    if (const auto shift = HueShiftOf(hue_shift)) {
        gParams->angle_shift = *shift;
    } else {
        // Stored by an earlier version: the new run starts from the default instead.
        gParams->angle_shift = DefaultHueShift();
        log_to_file(spdlog::level::warn,
                    "ReadRegistryParameters: the last hue shift {} is not a number; the default {} is used", hue_shift,
                    gParams->angle_shift);
        get_logger()->warn("the hue shift {} of the grade last applied is not a number; this run starts from the "
                           "default {}",
                           hue_shift, gParams->angle_shift);
    }

    for (int warp = 0; warp < 5; ++warp) {
        // One byte more than a slot, so a string the slot cannot hold shows as too long
        // instead of arriving cut short.
        char text[kWarpSlotSize + 1] = {};
        e = descriptors->GetString(entry.get(), kRegistryStringKeys[warp], text, sizeof text);
        if (e != 0) return ToOSErr(e);
        const std::string_view whole(text, strnlen(text, sizeof text));
        if (!StoreSlot(Slot(*gParams, warp), whole, kSlotNames[warp]))
            get_logger()->warn("{} of the grade last applied is {} characters long, more than the filter holds ({}); "
                               "this run keeps the grid it had",
                               kGridNames[warp], whole.size(), kSlotTextMax);
    }
    // Kept after the strings; an entry written before the bypasses were kept has every grid on.
    gParams->enable_mask = static_cast<int32>(zem::enable_all);
    double mask = 0.0;
    if (descriptors->GetFloat(entry.get(), kKeyEnableMask, &mask) == 0) {
        if (const auto kept = EnableMaskOf(mask))
            gParams->enable_mask = *kept;
        else
            log_to_file(spdlog::level::warn, "ReadRegistryParameters: the enable mask {} is not one; every grid on",
                        mask);
    }
    return noErr;
}

OSErr WriteRegistryParameters() {
    if (!sSPBasic) return errPlugInHostInsufficient;
    AcquiredSuite<PSDescriptorRegistryProcs> registry(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion);
    if (registry.error()) return ToOSErr(registry.error());
    AcquiredSuite<PSActionDescriptorProcs> descriptors(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    if (descriptors.error()) return ToOSErr(descriptors.error());

    OwnedDescriptor entry(descriptors.operator->());
    SPErr e = descriptors->Make(entry.out());
    if (e != 0) return ToOSErr(e);
    if (!entry.get()) return errPlugInHostInsufficient;

    e = descriptors->PutEnumerated(entry.get(), kKeyColorSpace, kRegistryColorSpaceType,
                                   ColorSpaceToClrS(static_cast<int16>(gParams->color_space & 0xFFFF)));
    if (e == 0) e = descriptors->PutBoolean(entry.get(), kKeySmoothSaturation, gParams->smooth_saturation);
    if (e == 0) e = descriptors->PutFloat(entry.get(), kKeyHueShift, StorableHueShift("WriteRegistryParameters"));
    for (int warp = 0; warp < 5 && e == 0; ++warp) {
        const std::string text(SlotText(Slot(*gParams, warp)));
        e = descriptors->PutString(entry.get(), kRegistryStringKeys[warp], text.c_str());
    }
    // The descriptor suite has no integers: the mask goes as a float.
    if (e == 0) e = descriptors->PutFloat(entry.get(), kKeyEnableMask, double(EnableMaskOf(gParams->enable_mask)));
    if (e == 0) {
        const std::string key(kPluginUniqueId);
        e = registry->Register(key.c_str(), entry.get(), 1);
    }
    return ToOSErr(e);
}
