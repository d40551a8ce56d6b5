/*
 * Builds the table of built-in presets from embedded texts and applies a preset's JSON to a grade.
 * get_presets builds the table once, on its first call, by turning each display name into a file
 * name with preset_file_name and finding the embedded text of that name; find_preset then searches
 * the table by display name. load_preset parses the JSON, and if parsing throws it goes on with a
 * default value instead. Each of the five grids is then loaded from its key or given its default,
 * each pair is matched in size, and the scalar settings are read into the grade's record.
 */
#include "src/presets.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <string>

#include "core/debug_assert.h"
#include "core/json.h"
#include "core/log.h"
#include "resources/preset_texts.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

using fenk::core::utils::json_kind;
using fenk::core::utils::json_value;

// Display names in table order. Each one needs an embedded text under the name preset_file_name
// gives it, or build_table asserts.
constexpr const char* k_names[preset_count] = {
    "Autumn Look",   "Bright Skin",   "Cold Feel",     "Contrast Saturate", "Duo Tone",          "Duo Tone Warm",
    "Film Stock 01", "Film Stock 02", "Film Stock 03", "Film Stock 04",     "Film Stock 05",     "Film Stock 06",
    "Film Stock 07", "Golden Look",   "No Cyan And Magenta", "Sunny Teal Orange", "Super Warm", "Teal And Orange",
};

// For each name this does a linear search over the embedded texts; if two texts share a file name,
// find_if takes the first.
std::array<Preset, preset_count> build_table() {
    const auto texts = resources::preset_texts();
    std::array<Preset, preset_count> table{};
    for (std::size_t i = 0; i < preset_count; ++i) {
        const std::string file = preset_file_name(k_names[i]);
        const auto it = std::find_if(texts.begin(), texts.end(),
                                     [&](const resources::EmbeddedText& t) { return file == t.file_name; });
        FENK_ASSERT_MSG(it != texts.end(), "Built-in preset text missing");
        table[i] = Preset{it->text, k_names[i]};
    }
    return table;
}

// Null when doc is not an object or has no such key. The pointer points into doc and is valid only
// while doc lives.
const json_value* member(const json_value& doc, const char* key) {
    if (doc.kind() != json_kind::object)
        return nullptr;
    const auto& obj = doc.as_object();
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

// A non-empty string member's text; empty when the member is absent, empty or not a string.
std::string text_of(const json_value* v) {
    return v && v->kind() == json_kind::string ? v->as_string() : std::string();
}

// "hue", "luma1", "luma2": a non-empty string is loaded; anything else gives the default grid.
void read_grid(WarpBase& warp, const json_value* v) {
    const std::string text = text_of(v);
    if (!text.empty())
        warp.load_from_string(text);
    else
        warp.create();
}

// "hl1", "hl2": as read_grid when present; an absent key puts the grid at rest in its size.
void read_hl_grid(WarpBase& warp, const json_value* v) {
    if (!v)
        warp.reset();
    else
        read_grid(warp, v);
}

// An absent key leaves target as it was. A present value that is not floating-point, such as an
// integer or a string, sets target to 0.
void read_float(float& target, const json_value* v) {
    if (!v)
        return;
    if (v->kind() != json_kind::floating) {
        target = 0.0f;
        return;
    }
    // Doubles beyond the float range have no float value; keep them finite.
    constexpr double limit = std::numeric_limits<float>::max();
    // For example, 1e300 becomes the largest float rather than infinity.
    target = static_cast<float>(std::clamp(v->as_floating(), -limit, limit));
}

// Any value that is not an integer reads as 0.
std::int32_t integer_of(const json_value& v) {
    return v.kind() == json_kind::integral ? v.as_integral() : 0;
}

} // namespace

// Each space becomes '_' and every other byte is lowercased, so "Duo Tone Warm" becomes
// "duo_tone_warm.json".
std::string preset_file_name(std::string_view name) {
    std::string out;
    for (char c : name)
        out += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out + ".json";
}

const std::array<Preset, preset_count>& get_presets() {
    // A function-local static, so the table is built once and its initialisation is thread-safe in
    // C++11 and later.
    static const std::array<Preset, preset_count> table = build_table();
    return table;
}

const Preset* find_preset(std::string_view name) {
    for (const auto& p : get_presets())
        if (name == p.name)
            return &p;
    return nullptr;
}

// Returns false, and changes nothing, if any of the five grids is missing. Otherwise it returns
// true even when the text does not parse; in that case every key is absent and each grid gets its
// default or is put at rest.
bool RemapData::load_preset(const std::string& json) {
    if (!m_warp || !m_cl1_warp || !m_cl2_warp || !m_hl1_warp || !m_hl2_warp)
        return false;
    json_value doc;
    try {
        doc = json_value::load(json);
    } catch (const std::exception& e) {
        // A number the parser cannot convert: the text counts as one that does not parse.
        fenk::core::utils::get_logger()->error("load_preset: {}", e.what());
        doc = json_value();
    }
    read_grid(*m_warp, member(doc, "hue"));
    read_grid(*m_cl1_warp, member(doc, "luma1"));
    read_grid(*m_cl2_warp, member(doc, "luma2"));
    read_hl_grid(*m_hl1_warp, member(doc, "hl1"));
    read_hl_grid(*m_hl2_warp, member(doc, "hl2"));
    // Run only after both grids of a pair are loaded, so the comparison sees the final sizes of
    // both.
    match_pair(m_cl1_warp.get(), m_cl2_warp.get());
    match_pair(m_hl1_warp.get(), m_hl2_warp.get());
    // An absent key keeps the current colour space. A non-integer gives 0, and only the low 8 bits
    // are kept.
    if (const json_value* v = member(doc, "colorspace"))
        m_color_space = static_cast<std::uint8_t>(integer_of(*v) & 0xFF);
    // record() creates a zeroed record if the grade has none, so the fields below always have
    // somewhere to go.
    WarpDataRaw& info = record();
    if (const json_value* v = member(doc, "smoothsat"))
        info.smooth_saturation = integer_of(*v);
    read_float(info.angle_shift, member(doc, "angle_shift"));
    read_float(info.cl_hue, member(doc, "cl_hue"));
    read_float(info.cl_hue_range, member(doc, "cl_hue_range"));
    read_float(info.hl_hue, member(doc, "hl_hue"));
    return true;
}

} // namespace zem
