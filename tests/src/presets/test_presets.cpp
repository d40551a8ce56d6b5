// Built-in presets: the table and its texts, what each preset holds, how it changes colours,
// and the loader's key handling and fall-backs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"
#include "tools/preset_builder.h"

using fenk::core::utils::json_kind;
using fenk::core::utils::json_value;
using zem::RemapData;
using zem::WarpType;

namespace {

// A row of the preset table: 0 pins means an empty string.
struct Row {
    const char* name;
    // Expected integral value of the "smoothsat" key, and of smooth_saturation once the preset is
    // loaded.
    int smoothsat;
    // Expected pinned-point counts of the hue, luma1, luma2, hl1 and hl2 strings. A 0 means the
    // string is empty, so loading leaves that grid at its default pin count: 9 for hue, 13 for
    // luma1, 4 for hl2.
    int hue, luma1, luma2, hl1, hl2;
};

// Rows must follow the order of zem::get_presets(), because the table test compares names by index
// and also requires strictly ascending strcmp order. A new preset therefore needs a row at its
// sorted place, plus an entry in k_far.
const Row k_rows[] = {
    {"Autumn Look", 0, 10, 15, 15, 0, 0},       {"Bright Skin", 1, 0, 14, 0, 6, 0},
    {"Cold Feel", 1, 9, 0, 0, 9, 0},            {"Contrast Saturate", 1, 0, 81, 81, 81, 81},
    {"Duo Tone", 0, 10, 0, 0, 0, 0},            {"Duo Tone Warm", 0, 25, 0, 0, 0, 0},
    {"Film Stock 01", 1, 40, 81, 81, 7, 0},     {"Film Stock 02", 1, 41, 75, 75, 0, 0},
    {"Film Stock 03", 1, 41, 75, 75, 0, 0},     {"Film Stock 04", 1, 41, 81, 81, 0, 0},
    {"Film Stock 05", 1, 41, 75, 75, 0, 0},     {"Film Stock 06", 1, 41, 75, 75, 0, 0},
    {"Film Stock 07", 1, 41, 75, 75, 0, 0},     {"Golden Look", 0, 9, 14, 13, 6, 0},
    {"No Cyan And Magenta", 0, 9, 0, 0, 0, 0},  {"Sunny Teal Orange", 1, 11, 15, 0, 0, 0},
    {"Super Warm", 0, 9, 13, 13, 6, 0},         {"Teal And Orange", 1, 14, 15, 0, 0, 0},
};

struct Probe {
    const char* name;
    glm::vec3 rgb;
};

// Names are matched by exact strcmp in probe(), so a name in k_far or a test that is missing here
// is reported as a failure rather than silently skipped.
const Probe k_probes[] = {
    {"grey20", {0.2f, 0.2f, 0.2f}},     {"grey50", {0.5f, 0.5f, 0.5f}},      {"grey80", {0.8f, 0.8f, 0.8f}},
    {"red", {0.9f, 0.1f, 0.1f}},        {"orange", {0.9f, 0.5f, 0.1f}},      {"yellow", {0.9f, 0.85f, 0.1f}},
    {"chartreuse", {0.5f, 0.9f, 0.1f}}, {"green", {0.1f, 0.8f, 0.1f}},       {"spring", {0.1f, 0.8f, 0.5f}},
    {"cyan", {0.1f, 0.8f, 0.8f}},       {"azure", {0.1f, 0.5f, 0.9f}},       {"blue", {0.1f, 0.1f, 0.9f}},
    {"violet", {0.5f, 0.1f, 0.9f}},     {"magenta", {0.8f, 0.1f, 0.8f}},     {"rose", {0.9f, 0.1f, 0.5f}},
    {"skin", {0.85f, 0.6f, 0.45f}},     {"dark red", {0.4f, 0.05f, 0.05f}},  {"light blue", {0.7f, 0.8f, 0.95f}},
};

// Linear search of k_probes by exact name.
glm::vec3 probe(const char* name) {
    for (const auto& p : k_probes)
        if (std::strcmp(p.name, name) == 0)
            return p.rgb;
    // The failure is non-fatal, so the test continues and later checks run on black (0, 0, 0).
    ADD_FAILURE() << "no probe " << name;
    return {};
}

// Colours that lie away from what a preset edits: hues whose wheel sectors it leaves at rest,
// greys where it keeps the neutral axis, lightness where its planes do not reach.
struct FarColours {
    const char* preset;
    std::vector<const char*> probes;
};

// EveryPresetLoadsAndChangesColours asserts that each row has an entry here, and each listed probe
// may move by less than 0.02 in any channel. "Contrast Saturate" lists only mid grey, because its
// planes push darker and lighter greys apart.
const FarColours k_far[] = {
    {"Autumn Look", {"grey20", "grey50", "grey80", "azure", "blue", "violet", "magenta", "rose", "dark red"}},
    {"Bright Skin", {"grey20", "grey50", "grey80", "green", "spring", "cyan", "azure", "blue", "light blue"}},
    {"Cold Feel", {"grey20", "spring", "cyan", "violet", "dark red"}},
    {"Contrast Saturate", {"grey50"}},
    {"Duo Tone", {"grey20", "grey50", "grey80"}},
    {"Duo Tone Warm", {"grey20", "grey50", "grey80"}},
    {"Film Stock 01", {"grey20", "grey50", "grey80"}},
    {"Film Stock 02", {"grey20", "grey50", "grey80"}},
    {"Film Stock 03", {"grey20", "grey50", "grey80"}},
    {"Film Stock 04", {"grey20", "grey50", "grey80"}},
    {"Film Stock 05", {"grey20", "grey50", "grey80"}},
    {"Film Stock 06", {"grey20", "grey50", "grey80", "red", "green", "magenta"}},
    {"Film Stock 07", {"grey20", "grey50", "grey80"}},
    {"Golden Look", {"grey20", "red", "spring", "cyan", "dark red"}},
    {"No Cyan And Magenta", {"grey20", "grey50", "grey80", "red", "orange", "yellow", "chartreuse", "green", "skin"}},
    {"Sunny Teal Orange", {"grey20", "grey50", "grey80", "red", "blue", "violet", "magenta", "rose", "dark red"}},
    {"Super Warm", {"red", "orange", "yellow", "chartreuse", "dark red"}},
    {"Teal And Orange", {"grey20", "grey50", "grey80", "red", "orange", "violet", "magenta", "rose", "dark red"}},
};

// A remap data with a preset applied and its point buffers refreshed.
std::shared_ptr<RemapData> with_preset(const char* json) {
    // load_preset's result is checked non-fatally, so a refused text still yields data and the
    // caller's own checks report what went wrong.
    auto data = RemapData::create_default();
    EXPECT_TRUE(data->load_preset(json));
    // Refreshes m_warp_data from the grids, which the pinned counts and LUT checks read.
    // GridHuesWinOverTheScalarKeys shows this call also replaces the loaded cl_hue and hl_hue with
    // the grids' own hues.
    data->update_all_warp_points();
    return data;
}

// The grade's colour mapping through the CPU combiner, all five warps in order. Keeps the
// remap data alive: the combiner does not own the warps.
class Grade {
public:
    // Members initialise in declaration order, so m_data is set before create_color_transform is
    // called through it. Destruction runs in reverse: the combiner goes first, then the transform,
    // and the warps it points into go last.
    explicit Grade(std::shared_ptr<const RemapData> keep) : m_data(std::move(keep)), m_transform(m_data->create_color_transform()) {
        const RemapData& data = *m_data;
        // Mappers are added in the order main, cl1, cl2, hl1, hl2. map_color and get_lut_data
        // therefore apply them in that order.
        for (const zem::ColorMapper* w :
             {static_cast<const zem::ColorMapper*>(data.m_warp.get()),
              static_cast<const zem::ColorMapper*>(data.m_cl1_warp.get()),
              static_cast<const zem::ColorMapper*>(data.m_cl2_warp.get()),
              static_cast<const zem::ColorMapper*>(data.m_hl1_warp.get()),
              static_cast<const zem::ColorMapper*>(data.m_hl2_warp.get())})
            m_combiner.add_mapper(w);
    }
    // Maps a single colour through all five mappers under the remap data's colour transform.
    glm::vec3 operator()(glm::vec3 c) const { return m_combiner.map_color(c, *m_transform); }
    // Fills a LUT with n samples per axis, sized by lut_data_size. Tests compare two LUTs element
    // by element, so both must use the same n.
    std::vector<float> lut(unsigned n) const {
        std::vector<float> out(zem::lut_data_size(n));
        EXPECT_TRUE(m_combiner.get_lut_data(out.data(), n, *m_transform));
        return out;
    }

private:
    std::shared_ptr<const RemapData> m_data;
    std::unique_ptr<fenk::color::color_transform> m_transform;
    zem::WarpCombiner m_combiner;
};

// Largest per-channel absolute difference. For example, (0.5, 0.5, 0.5) against (0.52, 0.49, 0.5)
// gives 0.02.
float max_change(glm::vec3 a, glm::vec3 b) {
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

// HSV hue (turns) and saturation, for checks of a look's direction.
float hsv_hue(glm::vec3 c) {
    // Hue in turns from the standard HSV sector formula. Red (0.9, 0.1, 0.1) gives 0, orange (0.9,
    // 0.5, 0.1) gives 0.5 / 6 ≈ 0.083, and green (0.1, 0.8, 0.1) gives 2 / 6 ≈ 0.333.
    const float mx = std::max({c.r, c.g, c.b});
    const float mn = std::min({c.r, c.g, c.b});
    const float d = mx - mn;
    // Greys have no hue, so they report 0, the same as red.
    if (d <= 0.0f)
        return 0.0f;
    float h;
    // Ties go to red first, then green. Adding 6 before fmod wraps negative sectors: magenta (0.8,
    // 0.1, 0.8) gives -1 + 6 = 5, so 5 / 6 ≈ 0.833.
    if (mx == c.r)
        h = std::fmod((c.g - c.b) / d + 6.0f, 6.0f);
    else if (mx == c.g)
        h = (c.b - c.r) / d + 2.0f;
    else
        h = (c.r - c.g) / d + 4.0f;
    return h / 6.0f;
}

// (max - min) / max, with black reported as 0. Cyan (0.1, 0.8, 0.8) gives 0.7 / 0.8 = 0.875.
float hsv_sat(glm::vec3 c) {
    const float mx = std::max({c.r, c.g, c.b});
    return mx <= 0.0f ? 0.0f : (mx - std::min({c.r, c.g, c.b})) / mx;
}

// Distance around the hue circle, at most 0.5. For 0.95 and 0.1, d = 0.85, so the result is 0.15.
float hue_distance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// Looks up one member of an object document and returns a shared default json_value when the key
// is absent. The document must be an object, since as_object is called unconditionally.
const json_value& key(const json_value& doc, const char* name) {
    static const json_value null;
    const auto& obj = doc.as_object();
    const auto it = obj.find(name);
    return it == obj.end() ? null : it->second;
}

// Creates an empty warp of the serialized type so a grid string can be loaded into it. The surface
// kinds take 0 or 1 for the first or second grid of their pair, and any other type falls back to a
// plain SurfaceWarp.
std::unique_ptr<zem::WarpBase> make_warp(WarpType type) {
    switch (type) {
    case WarpType::Circular: return std::make_unique<zem::CircularWarp>();
    case WarpType::Cl1Surface: return std::make_unique<zem::ClSurfaceWarp>(0);
    case WarpType::Cl2Surface: return std::make_unique<zem::ClSurfaceWarp>(1);
    case WarpType::Hl1Surface: return std::make_unique<zem::HlSurfaceWarp>(0);
    case WarpType::Hl2Surface: return std::make_unique<zem::HlSurfaceWarp>(1);
    default: return std::make_unique<zem::SurfaceWarp>();
    }
}

// Replaces (or adds) one line `"key" : value` of a preset text.
std::string with_value(std::string json, const std::string& name, const std::string& value) {
    // The quoted key plus " : " is matched, so "hue" does not match inside "cl_hue". The first
    // match is edited: its value runs up to the next comma or newline, so the last key, which has
    // no comma, is handled too. With a missing key, the text after the leading "{\n" is kept and a
    // new first line ending in ",\n" is prepended.
    const std::string start = "\"" + name + "\" : ";
    const auto at = json.find(start);
    if (at == std::string::npos)
        return "{\n  " + start + value + ",\n" + json.substr(2);
    const auto end = json.find_first_of(",\n", at + start.size());
    return json.replace(at + start.size(), end - at - start.size(), value);
}

// Removes the key's whole line, its newline included. The pattern carries the two-space indent of
// the built-in layout.
std::string without_key(std::string json, const std::string& name) {
    const auto at = json.find("  \"" + name + "\" : ");
    const auto end = json.find('\n', at);
    return json.erase(at, end - at + 1);
}

} // namespace

// Beyond order and lookups, find_preset must return a pointer into the table itself, not a copy.
// Unknown names give nullptr, and file names are lower case with underscores plus ".json".
TEST(PresetTable, EighteenPresetsSortedByName) {
    const auto& table = zem::get_presets();
    ASSERT_EQ(table.size(), std::size(k_rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].name, k_rows[i].name);
        ASSERT_NE(table[i].json, nullptr);
        EXPECT_EQ(zem::find_preset(k_rows[i].name), &table[i]);
        if (i > 0) {
            EXPECT_LT(std::strcmp(table[i - 1].name, table[i].name), 0);
        }
    }
    EXPECT_EQ(zem::find_preset("Film Stock 08"), nullptr);
    EXPECT_EQ(zem::preset_file_name("No Cyan And Magenta"), "no_cyan_and_magenta.json");
}

// The compiled-in texts must equal what build_presets generates now, so editing the generator
// without regenerating the texts fails here.
TEST(PresetTable, BuiltInTextsAreWhatTheGeneratorMakes) {
    const auto built = huevane::tools::build_presets();
    const auto& table = zem::get_presets();
    ASSERT_EQ(built.size(), table.size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        EXPECT_EQ(built[i].name, table[i].name);
        EXPECT_EQ(built[i].json, table[i].json) << built[i].file_name << " is stale: run make_presets";
    }
}

// The layout is exact: "{", then the eleven keys in alphabetical order, one per line with a
// two-space indent, then "}" and a final newline. Floats are written with six decimals.
TEST(PresetTable, TextLayout) {
    const char* keys[] = {"angle_shift", "cl_hue", "cl_hue_range", "colorspace", "hl1",      "hl2",
                          "hl_hue",      "hue",    "luma1",        "luma2",      "smoothsat"};
    for (const auto& preset : zem::get_presets()) {
        SCOPED_TRACE(preset.name);
        const std::string text = preset.json;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "{");
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            ASSERT_TRUE(std::getline(in, line));
            const std::string start = std::string("  \"") + keys[i] + "\" : ";
            EXPECT_EQ(line.rfind(start, 0), 0u) << line.substr(0, 40);
            // A comma must follow every key line except the last.
            EXPECT_EQ(line.back() == ',', i + 1 < std::size(keys));
        }
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "}");
        EXPECT_NE(text.find("\"angle_shift\" : 0.125000,"), std::string::npos);
        EXPECT_NE(text.find("\"cl_hue_range\" : 0.250000,"), std::string::npos);
    }
}

// Besides the values, the JSON kinds are checked: the two hue floats must parse as floating, and
// colorspace and smoothsat as integral.
TEST(PresetContents, EveryPresetMatchesItsRow) {
    for (const Row& row : k_rows) {
        SCOPED_TRACE(row.name);
        const json_value doc = json_value::load(zem::find_preset(row.name)->json);
        ASSERT_EQ(doc.kind(), json_kind::object);
        EXPECT_EQ(key(doc, "angle_shift").kind(), json_kind::floating);
        EXPECT_EQ(key(doc, "angle_shift").as_floating(), 0.125);
        EXPECT_EQ(key(doc, "cl_hue").as_floating(), 0.0);
        EXPECT_EQ(key(doc, "cl_hue_range").as_floating(), 0.25);
        EXPECT_EQ(key(doc, "hl_hue").as_floating(), 0.0);
        EXPECT_EQ(key(doc, "colorspace").kind(), json_kind::integral);
        EXPECT_EQ(key(doc, "colorspace").as_integral(), 3);
        EXPECT_EQ(key(doc, "smoothsat").as_integral(), row.smoothsat);

        // Each grid key is paired with the warp type its string must declare and the pin count
        // from the row.
        const struct {
            const char* key;
            WarpType type;
            int pins;
        } grids[] = {{"hue", WarpType::Circular, row.hue},         {"luma1", WarpType::Cl1Surface, row.luma1},
                     {"luma2", WarpType::Cl2Surface, row.luma2},   {"hl1", WarpType::Hl1Surface, row.hl1},
                     {"hl2", WarpType::Hl2Surface, row.hl2}};
        for (const auto& g : grids) {
            SCOPED_TRACE(g.key);
            const std::string& text = key(doc, g.key).as_string();
            if (g.pins == 0) {
                EXPECT_EQ(text, "");
                continue;
            }
            ASSERT_EQ(zem::get_serialized_warp_type(text), g.type);
            auto warp = make_warp(g.type);
            ASSERT_TRUE(warp->load_from_string(text));
            int w = 0, h = 0;
            warp->get_size(w, h);
            // Sizes count cells. The circular grid reports 6 by 8; the surface grids report 8 by
            // 8, which the loader tests count as 81 points.
            EXPECT_EQ(w, g.type == WarpType::Circular ? 6 : 8);
            EXPECT_EQ(h, 8);
            EXPECT_EQ(warp->get_pinned_point_num(), static_cast<unsigned>(g.pins));
            EXPECT_FALSE(warp->is_identity());
            // The record is read raw: header floats start after the four leading bytes. A circular
            // record supplies one float, so for it header[1] keeps its initial 0 and the else
            // branch checks that 0.
            const auto rec = fenk::core::utils::base64_decode(text);
            float header[2] = {0.0f, 0.0f};
            std::memcpy(header, rec.data() + 4, g.type == WarpType::Circular ? 4 : 8);
            EXPECT_EQ(header[0], 0.0f) << "header hue";
            // Only the luminosity/saturation grids carry a hue range, 0.25, matching the
            // cl_hue_range key.
            if (g.type == WarpType::Cl1Surface || g.type == WarpType::Cl2Surface)
                EXPECT_EQ(header[1], 0.25f) << "header hue range";
            else
                EXPECT_EQ(header[1], 0.0f);
        }
    }
}

// rest is the identity grade sampled at 9 per axis, the baseline each preset's LUT is compared
// against.
TEST(PresetContents, EveryPresetLoadsAndChangesColours) {
    Grade identity(RemapData::create_default());
    const auto rest = identity.lut(9);
    for (const Row& row : k_rows) {
        SCOPED_TRACE(row.name);
        auto data = with_preset(zem::find_preset(row.name)->json);
        EXPECT_EQ(data->m_color_space, 3);
        EXPECT_EQ(data->m_warp_data->smooth_saturation, row.smoothsat);
        EXPECT_EQ(data->m_warp_data->angle_shift, 0.125f);
        EXPECT_EQ(data->m_warp_data->cl_hue_range, 0.25f);
        // Empty grid strings leave the default grids, whose pin counts show here: 9 for the main
        // warp, 13 for cl1 and 4 for hl2.
        EXPECT_EQ(data->m_warp_data->pinned_point_num, row.hue ? row.hue : 9);
        EXPECT_EQ(data->m_warp_data->cl1_pinned_point_num, row.luma1 ? row.luma1 : 13);
        EXPECT_EQ(data->m_warp_data->hl2_pinned_point_num, row.hl2 ? row.hl2 : 4);
        EXPECT_NE(data->get_enable_mask(), 0u);

        // Not the identity: some lattice colour moves clearly.
        const auto lut = Grade(data).lut(9);
        // The largest element-wise LUT difference from rest has to exceed 0.05, so a preset that
        // loaded but changed nothing fails.
        float largest = 0.0f;
        for (std::size_t i = 0; i < lut.size(); ++i)
            largest = std::max(largest, std::fabs(lut[i] - rest[i]));
        EXPECT_GT(largest, 0.05f);

        // Colours far from its edits stay nearly where they are.
        const Grade grade(data);
        const auto far = std::find_if(std::begin(k_far), std::end(k_far),
                                      [&](const FarColours& f) { return std::strcmp(f.preset, row.name) == 0; });
        ASSERT_NE(far, std::end(k_far));
        for (const char* name : far->probes) {
            const glm::vec3 c = probe(name);
            EXPECT_LT(max_change(grade(c), c), 0.02f) << name;
        }
    }
}

TEST(PresetContents, LooksMatchTheirNames) {
    // Each call loads a fresh default remap data with the named preset, so the looks checked below
    // do not affect one another.
    auto grade_of = [](const char* name) { return std::make_unique<Grade>(with_preset(zem::find_preset(name)->json)); };
    const glm::vec3 grey = probe("grey50");
    {
        const auto g = grade_of("Cold Feel");
        const glm::vec3 out = (*g)(grey);
        // Blue must exceed red on mid grey by more than 0.02.
        EXPECT_GT(out.b - out.r, 0.02f) << "neutrals lean blue";
    }
    for (const char* warm : {"Super Warm", "Golden Look"}) {
        const auto g = grade_of(warm);
        const glm::vec3 out = (*g)(grey);
        EXPECT_GT(out.r - out.b, 0.02f) << warm << ": neutrals lean warm";
    }
    {
        const auto g = grade_of("No Cyan And Magenta");
        for (const char* name : {"cyan", "magenta"}) {
            const glm::vec3 c = probe(name);
            // Saturation must fall by more than a quarter. Cyan at 0.875 must end below about
            // 0.656.
            EXPECT_LT(hsv_sat((*g)(c)), 0.75f * hsv_sat(c)) << name;
        }
    }
    {
        const auto g = grade_of("Bright Skin");
        const glm::vec3 skin = probe("skin");
        const glm::vec3 out = (*g)(skin);
        // The channel sum of skin, 1.9, must rise above 1.93.
        EXPECT_GT(out.r + out.g + out.b, skin.r + skin.g + skin.b + 0.03f);
    }
    {
        const auto g = grade_of("Contrast Saturate");
        // The dark grey must fall below 0.17 and the light grey rise above 0.83.
        EXPECT_LT((*g)(probe("grey20")).r, 0.2f - 0.03f);
        EXPECT_GT((*g)(probe("grey80")).r, 0.8f + 0.03f);
        EXPECT_GT(hsv_sat((*g)(probe("skin"))), hsv_sat(probe("skin")) + 0.02f);
    }
    {
        // Saturated hues fold onto two tones.
        const auto duo = grade_of("Duo Tone");
        const auto warm = grade_of("Duo Tone Warm");
        for (const char* name : {"red", "yellow", "green", "cyan", "blue", "magenta"}) {
            const float h = hsv_hue((*duo)(probe(name)));
            // Every output hue must lie within 0.05 of 0.08 or 0.53, measured around the circle.
            EXPECT_LT(std::min(hue_distance(h, 0.08f), hue_distance(h, 0.53f)), 0.05f) << name;
            const float hw = hsv_hue((*warm)(probe(name)));
            // For the warm variant, the two tones are 0.1 and 0.95.
            EXPECT_LT(std::min(hue_distance(hw, 0.1f), hue_distance(hw, 0.95f)), 0.05f) << name;
        }
    }
    {
        // Greens and blues towards teal, yellow-greens towards orange.
        const auto g = grade_of("Teal And Orange");
        // Hue 0.5 is cyan. Green starts at 0.333, 0.167 away, and must end closer; blue, at 0.667,
        // must likewise move nearer to 0.5.
        EXPECT_LT(hue_distance(hsv_hue((*g)(probe("green"))), 0.5f), hue_distance(hsv_hue(probe("green")), 0.5f));
        EXPECT_LT(hue_distance(hsv_hue((*g)(probe("blue"))), 0.5f), hue_distance(hsv_hue(probe("blue")), 0.5f));
        // Chartreuse (0.5, 0.9, 0.1) starts at hue 0.25 and must end below 0.20, towards orange.
        EXPECT_LT(hsv_hue((*g)(probe("chartreuse"))), hsv_hue(probe("chartreuse")) - 0.05f);
    }
    {
        // Greens turn towards yellow.
        const auto g = grade_of("Autumn Look");
        // Green's hue of 0.333 must drop below about 0.303.
        EXPECT_LT(hsv_hue((*g)(probe("green"))), hsv_hue(probe("green")) - 0.03f);
    }
}

// The four luminosity grids of this preset have 81 pins each, every point of an 8 by 8 grid, so
// the pin count equals the point count.
TEST(PresetLoader, ContrastSaturateKeepsTheMainWarpAndPinsEveryLuminosityPoint) {
    auto data = RemapData::create_default();
    zem::WarpBase& main = *data->m_warp;
    auto pts = main.get_points();
    // Moving and pinning one point makes the later identity check prove that the main grid was
    // rebuilt, not merely kept.
    pts[10].dst_x += 0.05f;
    pts[10].pinned = 1;
    main.set_points(pts);
    ASSERT_TRUE(data->load_preset(zem::find_preset("Contrast Saturate")->json));
    EXPECT_TRUE(data->m_warp->is_identity()) << "an empty hue string rebuilds the default grid";
    EXPECT_EQ(data->m_warp->get_pinned_point_num(), 9u);
    for (const zem::WarpBase* w : {static_cast<const zem::WarpBase*>(data->m_cl1_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_cl2_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_hl1_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_hl2_warp.get())})
        EXPECT_EQ(w->get_pinned_point_num(), w->get_point_num());
}

// Three loads run in sequence on one remap data: without the key, with an empty string, and with a
// value of the wrong JSON type.
TEST(PresetLoader, HueLuminosityKeys) {
    const std::string film = zem::find_preset("Film Stock 02")->json; // "hl1" : ""
    // Without the key the grid goes to rest in the size it has.
    auto data = RemapData::create_default();
    // Both grids of the pair are resized, so that keeping the size can be told apart from falling
    // back to the default.
    data->m_hl1_warp->resize(12, 12, false); // the editor resizes both grids of a pair
    data->m_hl2_warp->resize(12, 12, false);
    auto pts = data->m_hl1_warp->get_points();
    pts[50].dst_y += 0.1f;
    pts[50].pinned = 1;
    data->m_hl1_warp->set_points(pts);
    ASSERT_TRUE(data->load_preset(without_key(film, "hl1")));
    // 12 by 12 cells gives 13 × 13 = 169 points, so the grid was reset in place rather than
    // rebuilt at 8 by 8.
    EXPECT_EQ(data->m_hl1_warp->get_point_num(), 169u);
    EXPECT_TRUE(data->m_hl1_warp->is_identity());
    // "hl2" : "" rebuilds the second grid, which then takes the size of the first.
    EXPECT_EQ(data->m_hl2_warp->get_point_num(), 169u);
    data->update_all_warp_points();
    EXPECT_EQ(data->m_warp_data->hl_warp_point_num, 169);
    // With "hl1" : "" it is rebuilt at 8 x 8.
    ASSERT_TRUE(data->load_preset(film));
    EXPECT_EQ(data->m_hl1_warp->get_point_num(), 81u);
    // A value of another JSON type counts as empty.
    data->m_hl2_warp->resize(4, 4, false);
    // The number 12 stands where a string is expected, so hl2 is rebuilt at the default 8 by 8 (81
    // points), not kept at its 4 by 4 size.
    ASSERT_TRUE(data->load_preset(with_value(film, "hl2", "12")));
    EXPECT_EQ(data->m_hl2_warp->get_point_num(), 81u);
}

TEST(PresetLoader, ScalarKeysByJsonType) {
    const std::string base = zem::find_preset("Golden Look")->json;
    struct Case {
        const char* name;
        std::string json;
        int colour_space;
        float angle_shift;
        int smoothsat;
    };
    // A present key of the wrong JSON kind yields 0, not the prior value: the starting colorspace
    // of 5 becomes 0. Only the low byte of colorspace is kept (263 = 256 + 7 gives 7), and an
    // out-of-range float is clamped to the largest float.
    const Case cases[] = {
        {"as built", base, 3, 0.125f, 0},
        {"colorspace 3.0 is not an integer", with_value(base, "colorspace", "3.0"), 0, 0.125f, 0},
        {"angle_shift 1 is not a float", with_value(base, "angle_shift", "1"), 3, 0.0f, 0},
        {"colorspace low byte", with_value(base, "colorspace", "263"), 7, 0.125f, 0},
        {"smoothsat whole integer", with_value(base, "smoothsat", "5"), 3, 0.125f, 5},
        {"smoothsat as text", with_value(base, "smoothsat", "\"1\""), 3, 0.125f, 0},
        {"float beyond the float range", with_value(base, "angle_shift", "1e300"), 3, 3.4028235e38f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = RemapData::create_default();
        // Starting values that differ from every expected result show whether a key was applied,
        // zeroed or ignored.
        data->m_color_space = 5;
        data->m_warp_data->smooth_saturation = 9;
        ASSERT_TRUE(data->load_preset(c.json));
        EXPECT_EQ(data->m_color_space, c.colour_space);
        EXPECT_EQ(data->m_warp_data->angle_shift, c.angle_shift);
        EXPECT_EQ(data->m_warp_data->smooth_saturation, c.smoothsat);
    }
    // Absent scalar keys leave the settings as they were.
    auto data = RemapData::create_default();
    data->m_color_space = 6;
    data->m_warp_data->angle_shift = 0.4f;
    // Both scalar keys are removed, so only their absence is tested; the starting values 6 and 0.4
    // must survive.
    ASSERT_TRUE(data->load_preset(without_key(without_key(base, "colorspace"), "angle_shift")));
    EXPECT_EQ(data->m_color_space, 6);
    EXPECT_EQ(data->m_warp_data->angle_shift, 0.4f);
}

TEST(PresetLoader, GridHuesWinOverTheScalarKeys) {
    auto data = RemapData::create_default();
    const std::string json = with_value(with_value(zem::find_preset("Autumn Look")->json, "cl_hue", "0.300000"),
                                        "hl_hue", "0.600000");
    ASSERT_TRUE(data->load_preset(json));
    // Straight after loading, the scalar keys' values hold.
    EXPECT_EQ(data->m_warp_data->cl_hue, 0.3f);
    EXPECT_EQ(data->m_warp_data->hl_hue, 0.6f);
    data->update_all_warp_points();
    // update_all_warp_points takes the hues from the grid strings' headers, which are 0 in every
    // built-in preset.
    EXPECT_EQ(data->m_warp_data->cl_hue, 0.0f) << "the luma1 string's own hue";
    EXPECT_EQ(data->m_warp_data->hl_hue, 0.0f) << "the first hue/luminosity grid's hue";
}

TEST(PresetLoader, RectangularMainWarp) {
    for (const auto& preset : zem::get_presets()) {
        SCOPED_TRACE(preset.name);
        zem::SurfaceWarp grid;
        grid.create(12, 12);
        // Builds remap data whose main warp is rectangular, from a 12 by 12 surface string with
        // the other four strings empty.
        auto data = RemapData::create(grid.save_to_string(), "", "", "", "");
        auto pts = data->m_warp->get_points();
        pts[40].dst_x += 0.03f;
        pts[40].pinned = 1;
        data->m_warp->set_points(pts);
        const auto before = data->m_warp->get_points();
        ASSERT_TRUE(data->load_preset(preset.json));
        // A preset never changes the main warp's type, whatever kind of string its hue key holds.
        ASSERT_EQ(data->m_warp->get_type(), WarpType::Surface) << "never switched by a preset";
        const json_value doc = json_value::load(preset.json);
        if (key(doc, "hue").as_string().empty()) {
            // An empty hue string rebuilds the default grid of the current type: 8 by 8 cells, 81
            // points, at rest.
            EXPECT_EQ(data->m_warp->get_point_num(), 81u);
            EXPECT_TRUE(data->m_warp->is_identity());
        } else {
            // The circular string is refused; the points stay as they were.
            ASSERT_EQ(data->m_warp->get_point_num(), before.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(data->m_warp->get_points()[i].dst_x, before[i].dst_x);
                EXPECT_EQ(data->m_warp->get_points()[i].dst_y, before[i].dst_y);
            }
        }
    }
}

TEST(PresetLoader, TextThatIsNotJson) {
    // Empty text, plain words, a JSON array and an object with an out-of-range integer are all
    // accepted. load_preset still returns true and resets every grid at its current size, while
    // the scalar settings keep their values.
    for (const std::string text : {"", "not json at all", "[1, 2, 3]", "{\"smoothsat\" : 99999999999}"}) {
        SCOPED_TRACE(text);
        auto data = with_preset(zem::find_preset("Film Stock 01")->json);
        data->m_hl1_warp->resize(6, 6, false);
        data->m_hl2_warp->resize(6, 6, false);
        data->m_color_space = 4;
        // The settings are copied before loading, so the scalar values can be compared afterwards.
        const auto settings = *data->m_warp_data;
        ASSERT_TRUE(data->load_preset(text));
        EXPECT_TRUE(data->m_warp->is_identity());
        // Film Stock 01 has a circular main grid, which the reset brings back to 41 points at
        // rest.
        EXPECT_EQ(data->m_warp->get_point_num(), 41u);
        EXPECT_TRUE(data->m_cl1_warp->is_identity());
        EXPECT_TRUE(data->m_hl1_warp->is_identity());
        // The pair was resized to 6 by 6, so 49 points show the size was kept.
        EXPECT_EQ(data->m_hl1_warp->get_point_num(), 49u) << "reset keeps the size";
        EXPECT_EQ(data->m_hl2_warp->get_point_num(), 49u);
        EXPECT_EQ(data->m_color_space, 4);
        EXPECT_EQ(data->m_warp_data->angle_shift, settings.angle_shift);
        EXPECT_EQ(data->m_warp_data->smooth_saturation, settings.smooth_saturation);
    }
}

TEST(PresetLoader, RefusedWithoutAllFiveWarps) {
    auto data = RemapData::create_default();
    // With one of the five warps missing, load_preset refuses and leaves every setting and grid
    // untouched.
    data->m_hl2_warp.reset();
    data->m_color_space = 6;
    EXPECT_FALSE(data->load_preset(zem::find_preset("Autumn Look")->json));
    EXPECT_EQ(data->m_color_space, 6);
    EXPECT_TRUE(data->m_warp->is_identity());
    EXPECT_TRUE(data->m_cl1_warp->is_identity());
    // A default-constructed RemapData has no warp data, and the refusal does not create it.
    RemapData empty;
    EXPECT_FALSE(empty.load_preset(zem::find_preset("Autumn Look")->json));
    EXPECT_FALSE(empty.m_warp_data);
}
