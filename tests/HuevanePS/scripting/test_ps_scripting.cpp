// Scripting and registry parameters: warp strings as six recorded pieces, the colour-space
// enumeration, bounded slots, the show-dialog decision, reading stops, and the registry
// entry; through the host library's descriptor procedures and suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/resources.h"
#include "HuevanePS/plugin/scripting.h"
#include "core/log.h"
#include "src/surface_warp.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "host/support/image_io.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::ps;
using huevane::test::make_temp_dir;
using huevane::test::read_text;

namespace {

const std::string kRegistryKey(kPluginUniqueId);

// The process log, in a file of this test process.
fs::path log_file() {
    static const fs::path path = [] {
        auto p = make_temp_dir("log") / "test.log";
        fenk::core::utils::setup_logger(p.string(), 0, false);
        return p;
    }();
    return path;
}
std::string logged() {
    log_file();
    fenk::core::utils::get_logger()->flush();
    return read_text(log_file());
}

std::string letters(std::size_t n, char first = 'A') {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
    return s;
}

FilterParameters sample_parameters() {
    FilterParameters p{};
    StoreSlot(p.hue, letters(600), "hue");
    StoreSlot(p.luma1, letters(1524, 'a'), "luma1");
    StoreSlot(p.luma2, "", "luma2");
    StoreSlot(p.hl1, letters(20, 'K'), "hl1");
    StoreSlot(p.hl2, letters(255, 'b'), "hl2");
    p.color_space = 1;
    p.enable_mask = 25;  // the luminosity/saturation grids bypassed
    p.smooth_saturation = 1;
    p.angle_shift = 0.3f;
    return p;
}

descriptor_item text_item(uint32 key, std::string text) {
    descriptor_item i;
    i.key = key;
    i.type = typeChar;
    i.text = std::move(text);
    return i;
}
descriptor_item enum_item(uint32 key, uint32 type, uint32 value) {
    descriptor_item i;
    i.key = key;
    i.type = typeEnumerated;
    i.enum_type = type;
    i.enum_value = value;
    return i;
}
descriptor_item bool_item(uint32 key, bool v) {
    descriptor_item i;
    i.key = key;
    i.type = typeBoolean;
    i.flag = v;
    return i;
}
descriptor_item long_item(uint32 key, int32 v) {
    descriptor_item i;
    i.key = key;
    i.type = typeInteger;
    i.integer = v;
    return i;
}
descriptor_item float_item(uint32 key, double v) {
    descriptor_item i;
    i.key = key;
    i.type = typeFloat;
    i.number = v;
    return i;
}

// An action that holds every key of the grade: each grid as six pieces (`grid` in the
// first), HSP, smooth saturation on, the hue shift 0.5, every grid on.
descriptor whole_action(const std::string& grid = "") {
    descriptor d;
    for (int warp = 0; warp < 5; ++warp)
        for (int piece = 0; piece < 6; ++piece) d.put(text_item(kWarpPieceKeys[warp][piece], piece == 0 ? grid : ""));
    d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsp0")));
    d.put(bool_item(FourCC("kSmS"), true));
    d.put(float_item(FourCC("kHuS"), 0.5));
    d.put(long_item(FourCC("kEnM"), 31));
    return d;
}

// A host with a small document whose record, suites and blocks the plug-in's functions
// work on directly, as they do inside a selector.
struct session {
    explicit session(host_options options = {})
        : dir(make_temp_dir("script")), log((dir / "call.log").string()), host(std::move(options), log) {
        log_file();
        std::string error;
        EXPECT_TRUE(host.set_document(*make_image(8, 8, 3, 8), std::nullopt, &error)) << error;
        data.query_for_parameters = 1;
        publish();
    }
    ~session() {
        gFilterRecord = nullptr;
        sSPBasic = nullptr;
        gParams = nullptr;
        gData = nullptr;
        gResult = nullptr;
    }
    void publish() {
        gFilterRecord = &host.record();
        sSPBasic = host.record().sSPBasic;
        gParams = &params;
        gData = &data;
        gResult = &result;
    }

    fs::path dir;
    call_log log;
    filter_host host;
    FilterParameters params{};
    FilterData data{};
    int16 result = 0;
};

// The person's lines the process log gained since `before`, without their time and thread
// ("[12:00:00.000] [123] the action being played ..."). Lines for the log alone start with
// the function that wrote them.
std::vector<std::string> told_since(std::size_t before) {
    std::vector<std::string> out;
    std::istringstream in(logged().substr(before));
    for (std::string line; std::getline(in, line);) {
        const auto thread = line.find("] ");
        const auto at = thread == std::string::npos ? thread : line.find("] ", thread + 2);
        if (at != std::string::npos && line.compare(at + 2, 4, "the ") == 0) out.push_back(line.substr(at + 2));
    }
    return out;
}

// The pieces recorded for each warp, by key.
std::string item_text(const descriptor& d, uint32 key) {
    const auto* i = d.find(key);
    return i ? i->text : "<missing>";
}

} // namespace

TEST(PsScriptPieces, SplitAndPascalStrings) {
    struct split_case {
        std::size_t length;
        std::vector<std::size_t> pieces;
    };
    const split_case cases[] = {
        {600, {254, 254, 92, 0, 0, 0}},
        {1524, {254, 254, 254, 254, 254, 254}},
        {0, {0, 0, 0, 0, 0, 0}},
        {254, {254, 0, 0, 0, 0, 0}},
        {1525, {254, 254, 254, 254, 254, 254, 1}},
    };
    for (const auto& c : cases) {
        const std::string s = letters(c.length);
        const auto pieces = SplitScriptString(s, kScriptPieceSize, kScriptPieceCount);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& p : pieces) {
            sizes.push_back(p.size());
            joined += p;
        }
        EXPECT_EQ(sizes, c.pieces) << c.length;
        EXPECT_EQ(joined, s);
    }
    const auto p = ToPascalString("abc");
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 1), 3), "abc");
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(ToPascalString(letters(300))[0], 255);
}

// Each of the nine models has an enumerator of its own and reads back as itself; what is not
// a model is written as HSP, and an enumerator this filter does not know (a later version's)
// reads as HSP, as older versions read the HSL models' enumerators.
TEST(PsScriptPieces, ColourSpaceEnumeration) {
    const char* written[] = {"hsv0", "hsv1", "hsv2", "hsp0", "hsp1", "hsp2", "hsl0", "hsl1", "hsl2"};
    for (int id = 0; id <= 8; ++id) {
        const uint32 e = ColorSpaceToClrS(id);
        EXPECT_EQ(code_text(e), written[id]) << id;
        EXPECT_EQ(ClrSToColorSpace(e), id) << id;
    }
    EXPECT_EQ(code_text(ColorSpaceToClrS(-1)), "hsp0");
    EXPECT_EQ(code_text(ColorSpaceToClrS(9)), "hsp0");
    EXPECT_EQ(ClrSToColorSpace(FourCC("hsl3")), 3);
    EXPECT_EQ(ClrSToColorSpace(0), 3);
}

TEST(PsScriptPieces, AWarpIsWrittenOnceAllSixPiecesArrived) {
    const std::string whole = letters(6 * 200);
    FilterParameters p{};
    StoreSlot(p.hue, "kept", "hue");
    ScriptWarpState state;
    uint8 buffer[256];
    const int order[] = {4, 0, 5, 2, 1, 3};
    for (int k = 0; k < 6; ++k) {
        const int piece = order[k];
        const auto pascal = ToPascalString(std::string_view(whole).substr(std::size_t(piece) * 200, 200));
        std::memcpy(buffer, pascal.data(), sizeof buffer);
        AppendScriptChunk(buffer, piece, state, p.hue, "hue");
        EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8 b) { return b == 0; }));
        EXPECT_EQ(SlotText(p.hue), k < 5 ? std::string("kept") : whole) << "after piece " << k + 1;
    }
    // A piece index outside 0 to 5 is ignored.
    ScriptWarpState other;
    std::memset(buffer, 0, sizeof buffer);
    AppendScriptChunk(buffer, 6, other, p.hue, "hue");
    EXPECT_EQ(other.received, 0u);
}

TEST(PsSlots, ReadsStopAtTheSlotAndLongTextsAreRefused) {
    log_file();
    FilterParameters p{};
    std::memset(p.hue, 'x', sizeof p.hue);  // no terminating zero
    std::memset(p.luma1, 'y', sizeof p.luma1);
    EXPECT_EQ(SlotText(p.hue).size(), kWarpSlotSize);
    EXPECT_EQ(SlotText(p.hue), std::string(kWarpSlotSize, 'x'));

    const std::string longest(kSlotTextMax, 'q');
    EXPECT_TRUE(StoreSlot(p.luma1, longest, "luma1"));
    EXPECT_EQ(SlotText(p.luma1), longest);

    EXPECT_TRUE(StoreSlot(p.luma2, "before", "luma2"));
    EXPECT_FALSE(StoreSlot(p.luma2, std::string(kWarpSlotSize, 'z'), "luma2"));
    EXPECT_EQ(SlotText(p.luma2), "before");
    EXPECT_NE(logged().find("luma2: warp string of 3000 characters refused, a slot holds 2999"), std::string::npos);
}

TEST(PsScriptWrite, FinishRecordsPiecesScalarsAndTheRegistryEntry) {
    session s;
    s.params = sample_parameters();
    // Through the selector, the way the host calls it.
    std::vector<std::uint8_t> bytes(sizeof(FilterParameters));
    std::memcpy(bytes.data(), &s.params, bytes.size());
    s.host.set_parameters(bytes);
    s.host.set_data(std::vector<std::uint8_t>(sizeof(FilterData), 0));
    ASSERT_EQ(s.host.call_selector(PluginMain, filterSelectorFinish), noErr);

    const auto recorded = s.host.current_descriptor();
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(recorded->items.size(), 34u);
    const FilterParameters expected = sample_parameters();
    for (int warp = 0; warp < 5; ++warp) {
        const std::string whole(SlotText(Slot(expected, warp)));
        const auto pieces = SplitScriptString(whole, 254, 6);
        for (int piece = 0; piece < 6; ++piece) {
            const auto& item = recorded->items[std::size_t(warp * 6 + piece)];
            EXPECT_EQ(item.key, kWarpPieceKeys[warp][piece]);
            EXPECT_EQ(item.type, typeChar);
            EXPECT_EQ(item.text, pieces[std::size_t(piece)]) << kSlotNames[warp] << " piece " << piece;
        }
    }
    const auto& clrs = recorded->items[30];
    EXPECT_EQ(clrs.key, FourCC("ClrS"));
    EXPECT_EQ(clrs.enum_type, FourCC("ClrS"));
    EXPECT_EQ(clrs.enum_value, FourCC("hsv1"));
    EXPECT_EQ(recorded->items[31].key, FourCC("kSmS"));
    EXPECT_TRUE(recorded->items[31].flag);
    EXPECT_EQ(recorded->items[32].key, FourCC("kHuS"));
    EXPECT_EQ(recorded->items[32].number, double(0.3f));
    // The enable mask comes last: a reader that stops at a key it does not know has the grade.
    EXPECT_EQ(recorded->items[33].key, FourCC("kEnM"));
    EXPECT_EQ(recorded->items[33].type, typeInteger);
    EXPECT_EQ(recorded->items[33].integer, 25);
    EXPECT_EQ(s.host.record().descriptorParameters->recordInfo, plugInDialogOptional);

    ASSERT_EQ(s.host.registry().count(kRegistryKey), 1u);
    const descriptor& entry = s.host.registry()[kRegistryKey];
    std::vector<std::string> keys;
    for (const auto& i : entry.items) keys.push_back(code_text(i.key));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"ClrS", "kSmS", "kHuS", "wrp0", "cl10", "cl20", "hl10", "hl20", "kEnM"}));
    EXPECT_EQ(entry.items[0].enum_type, 0x4D642020u);
    EXPECT_EQ(entry.items[0].enum_value, FourCC("hsv1"));
    EXPECT_EQ(item_text(entry, FourCC("wrp0")), letters(600));
    EXPECT_EQ(item_text(entry, FourCC("cl10")), letters(1524, 'a'));
    EXPECT_EQ(item_text(entry, FourCC("cl20")), "");
    EXPECT_EQ(entry.items[8].type, typeFloat);
    EXPECT_EQ(entry.items[8].number, 25.0);
    EXPECT_FALSE(s.host.leaks().any());
}

TEST(PsScriptWrite, AWarpStringTooLongForAnActionIsLeftOut) {
    // A 12 x 12 luminosity/saturation grid fits a slot but not an action.
    zem::ClSurfaceWarp grid(1);
    grid.create(12, 12);
    const std::string too_long = grid.save_to_string();
    ASSERT_GT(too_long.size(), kScriptWarpMax);
    // The same with a base64 character more: damaged, so a run leaves it out of the image.
    std::string damaged = too_long;
    damaged.insert(700, "A");
    for (const std::string* text : std::initializer_list<const std::string*>{&too_long, &damaged}) {
        const bool whole = text == &too_long;
        SCOPED_TRACE(whole ? "whole" : "damaged");
        session s;
        s.params = sample_parameters();
        ASSERT_TRUE(StoreSlot(s.params.luma2, *text, "luma2"));
        const std::size_t before = logged().size();
        EXPECT_EQ(WriteScriptParameters(), noErr);
        const auto recorded = s.host.current_descriptor();
        ASSERT_TRUE(recorded.has_value());
        EXPECT_EQ(recorded->items.size(), 28u);
        for (uint32 key : kWarpPieceKeys[2]) EXPECT_EQ(recorded->find(key), nullptr);
        EXPECT_EQ(item_text(*recorded, FourCC("cl15")), letters(1524, 'a').substr(1270));
        EXPECT_NE(logged().find("luma2 warp string of " + std::to_string(text->size()) +
                                " characters not recorded, an action holds 1524"),
                  std::string::npos);
        // The person learns it in plain words, unless the run left the grid out of the image
        // and said so: then a line that the image is graded with it would contradict that one.
        const std::vector<std::string> told = {"the luminosity/saturation grid 2 is not recorded in the action: its " +
                                               std::to_string(text->size()) +
                                               " characters are more than an action holds (1524); the image itself "
                                               "is graded with it"};
        EXPECT_EQ(told_since(before), whole ? told : std::vector<std::string>{});
        // The registry keeps whole strings.
        EXPECT_EQ(WriteRegistryParameters(), noErr);
        EXPECT_EQ(item_text(s.host.registry()[kRegistryKey], FourCC("cl20")), *text);
    }
}

// The action and the registry entry carry every colour model and every set of bypasses whole:
// each reads back as itself into a block that held something else, and recording it says
// nothing.
TEST(PsScriptWrite, EveryModelAndEveryBypassReadsBackAsItself) {
    const int32 masks[] = {31, 30, 25, 7, 0, 29};
    for (int model = 0; model <= 8; ++model) {
        for (int32 mask : masks) {
            SCOPED_TRACE("model " + std::to_string(model) + ", mask " + std::to_string(mask));
            descriptor action, entry;
            const std::size_t before = logged().size();
            {
                session s;
                s.params = sample_parameters();
                s.params.color_space = model;
                s.params.enable_mask = mask;
                ASSERT_EQ(WriteScriptParameters(), noErr);
                ASSERT_EQ(WriteRegistryParameters(), noErr);
                action = *s.host.current_descriptor();
                entry = s.host.registry()[kRegistryKey];
            }
            EXPECT_EQ(logged().substr(before), "");
            {
                session s;
                s.params.color_space = model == 3 ? 0 : 3;
                s.params.enable_mask = mask ^ 31;
                s.host.set_descriptor(action, plugInDialogDontDisplay);
                bool show = true;
                ASSERT_EQ(ReadScriptParameters(&show), noErr);
                EXPECT_EQ(s.params.color_space, model);
                EXPECT_EQ(s.params.enable_mask, mask);
            }
            {
                session s;
                s.params.color_space = model == 3 ? 0 : 3;
                s.params.enable_mask = mask ^ 31;
                s.host.registry()[kRegistryKey] = entry;
                ASSERT_EQ(ReadRegistryParameters(), noErr);
                EXPECT_EQ(s.params.color_space, model);
                EXPECT_EQ(s.params.enable_mask, mask);
            }
        }
    }
}

// Without the enable mask (an action or entry from before it was kept) every grid is on,
// whatever the block held; a recorded mask keeps only the five grids' bits (the registry's
// float as well, when it is a whole number), and a kept one that is not a whole number turns
// every grid on.
TEST(PsScriptRead, WithoutAMaskEveryGridIsOnAndAForeignMaskKeepsTheGridsBits) {
    struct action_case {
        const char* what;
        std::optional<int32> recorded;
        int32 read;
    };
    const action_case actions[] = {
        {"no mask", std::nullopt, 31},
        {"0", 0, 0},
        {"bits beyond the grids", int32(0x7FFFFFE0 | 6), 6},
        {"-1", -1, 31},
    };
    for (const auto& c : actions) {
        SCOPED_TRACE(std::string("action: ") + c.what);
        session s;
        s.params.enable_mask = 2;
        descriptor d;
        d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsp0")));
        d.put(bool_item(FourCC("kSmS"), true));
        d.put(float_item(FourCC("kHuS"), 0.125));
        if (c.recorded) d.put(long_item(FourCC("kEnM"), *c.recorded));
        s.host.set_descriptor(d, plugInDialogDontDisplay);
        bool show = true;
        ASSERT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_EQ(s.params.enable_mask, c.read);
    }
    struct entry_case {
        const char* what;
        std::optional<double> kept;
        int32 read;
    };
    const entry_case entries[] = {
        {"no mask", std::nullopt, 31},
        {"0", 0.0, 0},
        {"7", 7.0, 7},
        {"2.5", 2.5, 31},
        {"nan", std::nan(""), 31},
        {"inf", std::numeric_limits<double>::infinity(), 31},
        // A whole number beyond the grids' bits keeps its low five bits, as an action's does.
        {"32", 32.0, 0},
        {"33", 33.0, 1},
        {"63", 63.0, 31},
        {"2^40 + 6", 0x1p40 + 6.0, 6},
        {"-1", -1.0, 31},
        {"-2", -2.0, 30},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(std::string("registry: ") + c.what);
        session s;
        s.params = sample_parameters();
        ASSERT_EQ(WriteRegistryParameters(), noErr);
        descriptor& entry = s.host.registry()[kRegistryKey];
        std::erase_if(entry.items, [](const descriptor_item& i) { return i.key == FourCC("kEnM"); });
        if (c.kept) entry.put(float_item(FourCC("kEnM"), *c.kept));
        s.params.enable_mask = 2;
        ASSERT_EQ(ReadRegistryParameters(), noErr);
        EXPECT_EQ(s.params.enable_mask, c.read);
    }
}

TEST(PsScriptWrite, WithoutProceduresOrAToken) {
    {
        host_options o;
        o.faults.no_descriptor_procs = true;
        session s(o);
        s.params = sample_parameters();
        EXPECT_EQ(WriteScriptParameters(), noErr);
        EXPECT_FALSE(s.host.current_descriptor().has_value());
    }
    {
        host_options o;
        o.faults.write_open_fail = true;
        session s(o);
        descriptor old;
        old.put(bool_item(FourCC("kSmS"), false));
        s.host.set_descriptor(old, plugInDialogDontDisplay);
        EXPECT_EQ(WriteScriptParameters(), errMissingParameter);
        const auto kept = s.host.current_descriptor();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->items.size(), 1u);
    }
}

// Whether the editor is asked for: the descriptor's play mode when there is a descriptor to
// read, else the data block's flag.
TEST(PsScriptRead, ShowDialogMatrix) {
    enum class desc { none, present, unopenable, no_procs };
    struct show_case {
        desc d;
        int16 play;
        uint8 query;
        bool show;
    };
    std::vector<show_case> cases;
    for (int16 play : {plugInDialogDontDisplay, plugInDialogDisplay, plugInDialogSilent}) {
        for (uint8 query : {0, 1}) {
            cases.push_back({desc::none, play, query, query == 1});
            cases.push_back({desc::no_procs, play, query, query == 1});
            cases.push_back({desc::present, play, query, play == plugInDialogDisplay});
            cases.push_back({desc::unopenable, play, query, play == plugInDialogDisplay});
        }
    }
    const char* names[] = {"no descriptor", "a descriptor", "a descriptor that cannot be opened",
                           "no descriptor procedures"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(names[int(c.d)]) + ", play mode " + std::to_string(c.play) + ", query flag " +
                     std::to_string(c.query));
        host_options o;
        o.faults.descriptor_open_fail = c.d == desc::unopenable;
        o.faults.no_descriptor_procs = c.d == desc::no_procs;
        session s(o);
        descriptor d;
        d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsp2")));
        s.host.set_descriptor(c.d == desc::none ? std::nullopt : std::optional(d), c.play);
        s.data.query_for_parameters = c.query;
        bool show = !c.show;
        EXPECT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_EQ(show, c.show);
        EXPECT_EQ(s.params.color_space, c.d == desc::present ? 5 : 0);
        EXPECT_FALSE(s.host.leaks().any());
    }
    session s;
    EXPECT_EQ(ReadScriptParameters(nullptr), errMissingParameter);
}

TEST(PsScriptRead, RecordedPiecesReadBackInAnyKeyOrder) {
    descriptor recorded;
    {
        session s;
        s.params = sample_parameters();
        ASSERT_EQ(WriteScriptParameters(), noErr);
        recorded = *s.host.current_descriptor();
    }
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        host_options o;
        o.faults.shuffle_seed = seed;
        session s(o);
        StoreSlot(s.params.luma2, "replaced by the empty recorded string", "luma2");
        s.host.set_descriptor(recorded, plugInDialogDontDisplay);
        bool show = true;
        EXPECT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_FALSE(show);
        const FilterParameters expected = sample_parameters();
        for (int warp = 0; warp < 5; ++warp) EXPECT_EQ(SlotText(Slot(s.params, warp)), SlotText(Slot(expected, warp)));
        EXPECT_EQ(s.params.color_space, 1);
        EXPECT_EQ(s.params.smooth_saturation, 1);
        EXPECT_EQ(s.params.angle_shift, 0.3f);
        EXPECT_EQ(s.params.enable_mask, 25);
        // The host's descriptor was disposed and the record no longer points at it.
        EXPECT_EQ(s.host.record().descriptorParameters->descriptor, nullptr);
        EXPECT_FALSE(s.host.leaks().any());
    }
}

// A failed read of the host stops the read; a key of another type, or one the filter does
// not know, is passed over and the keys after it are read.
TEST(PsScriptRead, AFailedReadStopsTheReadAndAKeyItCannotUseDoesNot) {
    struct stop_case {
        const char* what;
        std::vector<descriptor_item> items;
        int get_fail_at;
        OSErr result;
        int color_space;
        uint8 smooth;
        float shift;
    };
    const stop_case cases[] = {
        {"a foreign key",
         {enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsv1")), text_item(FourCC("xxxx"), "?"),
          bool_item(FourCC("kSmS"), false)},
         0, noErr, 1, 0, 0.125f},
        {"a failed read",
         {enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsv2")), bool_item(FourCC("kSmS"), false),
          float_item(FourCC("kHuS"), 0.5)},
         2, errAEWrongDataType, 2, 1, 0.125f},
        // The default smooth saturation (on: no settings file in the test's data folder).
        {"a value of another type",
         {enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsp1")), text_item(FourCC("kSmS"), "no"),
          float_item(FourCC("kHuS"), 0.5)},
         0, noErr, 4, 1, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_options o;
        o.faults.descriptor_get_fail_at = c.get_fail_at;
        session s(o);
        s.params.smooth_saturation = c.get_fail_at ? 1 : 0;
        s.params.angle_shift = 0.125f;
        descriptor d;
        for (const auto& i : c.items) d.put(i);
        s.host.set_descriptor(d, plugInDialogDisplay);
        bool show = false;
        EXPECT_EQ(ReadScriptParameters(&show), c.result);
        EXPECT_EQ(s.params.color_space, c.color_space);
        EXPECT_EQ(s.params.smooth_saturation, c.smooth);
        EXPECT_EQ(s.params.angle_shift, c.shift);
        EXPECT_EQ(s.host.record().descriptorParameters->descriptor, nullptr);
        EXPECT_FALSE(s.host.leaks().any());
    }
    EXPECT_NE(logged().find("the key 'kSmS' of the action being played could not be read; the keys after it are "
                            "not read, so the grade is partial"),
              std::string::npos);
}

// The person is told which key was passed over; the editor still opens when the play shows it.
TEST(PsScriptRead, AForeignKeyIsNamedAndTheDialogStillOpens) {
    const uint32 keys[] = {FourCC("xxxx"), 0x00FF1234u};
    const char* named[] = {"the key 'xxxx', which this filter does not know; it is left out",
                           "the key 0x00FF1234, which this filter does not know; it is left out"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(named[i]);
        session s;
        descriptor d;
        d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsp2")));
        d.put(bool_item(keys[i], true));
        d.put(float_item(FourCC("kHuS"), 0.5));
        s.host.set_descriptor(d, plugInDialogDisplay);
        s.params.angle_shift = 0.125f;
        bool show = false;
        EXPECT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_TRUE(show);
        EXPECT_EQ(s.params.color_space, 5);
        EXPECT_EQ(s.params.angle_shift, 0.5f);
        const std::string log = logged();
        EXPECT_NE(log.find(named[i]), std::string::npos) << log;
        EXPECT_FALSE(s.host.leaks().any());
    }
}

// A key of a known name whose value is of another type ends nothing: it is named once, with
// what it should hold and what the grade uses instead, wherever it stands, and every other
// key is read. The grade is the action's own: never a value the block held from another.
TEST(PsScriptRead, AKnownKeyOfAnotherTypeIsNamedAndTheRestIsRead) {
    const std::string grid(1304, 'G');
    const auto action = [&](std::optional<descriptor_item> hostile, bool first) {
        descriptor d;
        for (int warp = 0; warp < 5; ++warp)
            for (int piece = 0; piece < 6; ++piece)
                d.put(text_item(kWarpPieceKeys[warp][piece], piece == 0 ? grid.substr(0, 254) : ""));
        d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), FourCC("hsv2")));
        d.put(bool_item(FourCC("kSmS"), false));
        d.put(float_item(FourCC("kHuS"), 0.5));
        d.put(long_item(FourCC("kEnM"), 6));
        if (hostile) {
            // In place of the key's own value, first or last.
            std::erase_if(d.items, [&](const descriptor_item& i) { return i.key == hostile->key; });
            d.items.insert(first ? d.items.begin() : d.items.end(), *hostile);
        }
        return d;
    };
    struct type_case {
        descriptor_item hostile;
        std::string line;
        int color_space;
        uint8 smooth;
        float shift;
        int32 mask;
        int left_out;  // the grid whose slot is emptied, or -1
    };
    const type_case cases[] = {
        {long_item(FourCC("ClrS"), 3),
         "the action being played holds the key 'ClrS' as an integer, where the filter expects a colour model; the "
         "grade uses HSP",
         3, 0, 0.5f, 6, -1},
        {text_item(FourCC("ClrS"), "hsv2"),
         "the action being played holds the key 'ClrS' as text, where the filter expects a colour model; the grade "
         "uses HSP",
         3, 0, 0.5f, 6, -1},
        {long_item(FourCC("kSmS"), 0),
         "the action being played holds the key 'kSmS' as an integer, where the filter expects true or false (smooth "
         "saturation); the grade uses smooth saturation on, the default",
         2, 1, 0.5f, 6, -1},
        {bool_item(FourCC("kHuS"), true),
         "the action being played holds the key 'kHuS' as true or false, where the filter expects a floating-point "
         "number (the hue shift); the grade uses the hue shift 0.125, the default",
         2, 0, 0.125f, 6, -1},
        {float_item(FourCC("kEnM"), 6.0),
         "the action being played holds the key 'kEnM' as a floating-point number, where the filter expects an "
         "integer (which grids are on); the grade has every grid on",
         2, 0, 0.5f, 31, -1},
        {float_item(FourCC("cl23"), 1.0),
         "the action being played holds the key 'cl23' as a floating-point number, where the filter expects text (a "
         "piece of the luminosity/saturation grid 2); the luminosity/saturation grid 2 is left out",
         2, 0, 0.5f, 6, 2},
        {enum_item(FourCC("wrp0"), FourCC("ClrS"), FourCC("hsp0")),
         "the action being played holds the key 'wrp0' as an enumerated value, where the filter expects text (a "
         "piece of the main hue/saturation grid); the main hue/saturation grid is left out",
         2, 0, 0.5f, 6, 0},
    };
    for (const auto& c : cases) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(code_text(c.hostile.key) + (first ? ", first" : ", last"));
            session s;
            // What another grade left in the block: none of it may stay.
            s.params.color_space = 5;
            s.params.smooth_saturation = 1;
            s.params.angle_shift = 0.3f;
            s.params.enable_mask = 17;
            for (int warp = 0; warp < 5; ++warp) StoreSlot(Slot(s.params, warp), "the last grade", kSlotNames[warp]);
            s.host.set_descriptor(action(c.hostile, first), plugInDialogDontDisplay);
            const std::size_t before = logged().size();
            bool show = true;
            EXPECT_EQ(ReadScriptParameters(&show), noErr);
            EXPECT_EQ(told_since(before), std::vector<std::string>{c.line});
            EXPECT_EQ(s.params.color_space, c.color_space);
            EXPECT_EQ(s.params.smooth_saturation, c.smooth);
            EXPECT_EQ(s.params.angle_shift, c.shift);
            EXPECT_EQ(s.params.enable_mask, c.mask);
            for (int warp = 0; warp < 5; ++warp)
                EXPECT_EQ(SlotText(Slot(s.params, warp)), warp == c.left_out ? "" : grid.substr(0, 254))
                    << kSlotNames[warp];
            EXPECT_FALSE(s.host.leaks().any());
        }
    }
    // The same key again in another piece of the grid is not named twice.
    session s;
    descriptor d = action(std::nullopt, true);
    d.put(float_item(FourCC("hl20"), 1.0));
    d.put(long_item(FourCC("hl24"), 1));
    d.put(long_item(FourCC("hl24"), 2));
    s.host.set_descriptor(d, plugInDialogDontDisplay);
    const std::size_t before = logged().size();
    bool show = true;
    EXPECT_EQ(ReadScriptParameters(&show), noErr);
    const auto lines = told_since(before);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("'hl20' as a floating-point number"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("'hl24' as an integer"), std::string::npos) << lines[1];
    EXPECT_EQ(SlotText(s.params.hl2), "");
}

// Foreign keys are named one by one up to three, the rest counted in one line, however many
// an action holds; none of them ends the read.
TEST(PsScriptRead, ManyForeignKeysAreCountedInOneLine) {
    session s;
    descriptor d;
    for (uint32 i = 0; i < 5000; ++i) d.items.push_back(bool_item(0x10000000u + i, true));
    for (auto& item : whole_action().items) d.items.push_back(item);
    d.put(bool_item(FourCC("kSmS"), false));
    s.host.set_descriptor(d, plugInDialogDontDisplay);
    s.params.smooth_saturation = 1;
    const std::size_t before = logged().size();
    bool show = true;
    EXPECT_EQ(ReadScriptParameters(&show), noErr);
    EXPECT_EQ(s.params.smooth_saturation, 0);
    const std::vector<std::string> expected = {
        "the action being played holds the key 0x10000000, which this filter does not know; it is left out",
        "the action being played holds the key 0x10000001, which this filter does not know; it is left out",
        "the action being played holds the key 0x10000002, which this filter does not know; it is left out",
        "the action being played holds 4997 more keys that this filter does not know; they are left out",
    };
    EXPECT_EQ(told_since(before), expected);
}

// An enumerator this filter does not know grades as HSP, as before, and is said once: from an
// action for the grade it plays, from the registry for the run that starts from it.
TEST(PsScriptRead, AnUnknownColourModelIsSaidAndGradesAsHsp) {
    struct model_case {
        uint32 enumerator;
        const char* quoted;
    };
    const model_case cases[] = {
        {FourCC("hsl3"), "'hsl3'"}, {FourCC("HSL1"), "'HSL1'"}, {0u, "0x00000000"}, {0x1B5D303Bu, "0x1B5D303B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        {
            session s;
            s.params.color_space = 7;
            descriptor d = whole_action();
            d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), c.enumerator));
            d.put(bool_item(FourCC("kSmS"), false));
            s.host.set_descriptor(d, plugInDialogDontDisplay);
            const std::size_t before = logged().size();
            bool show = true;
            EXPECT_EQ(ReadScriptParameters(&show), noErr);
            EXPECT_EQ(s.params.color_space, 3);
            EXPECT_EQ(told_since(before),
                      std::vector<std::string>{"the action being played holds the colour model " +
                                               std::string(c.quoted) +
                                               ", which this filter does not know; the grade uses HSP"});
        }
        {
            session s;
            s.params = sample_parameters();
            ASSERT_EQ(WriteRegistryParameters(), noErr);
            s.host.registry()[kRegistryKey].put(enum_item(FourCC("ClrS"), 0x4D642020, c.enumerator));
            s.params.color_space = 7;
            const std::size_t before = logged().size();
            EXPECT_EQ(ReadRegistryParameters(), noErr);
            EXPECT_EQ(s.params.color_space, 3);
            EXPECT_EQ(told_since(before),
                      std::vector<std::string>{"the grade last applied holds the colour model " +
                                               std::string(c.quoted) +
                                               ", which this filter does not know; this run starts from HSP"});
        }
    }
    // Every known one says nothing.
    for (const auto& e : kColorSpaceEnumerators) {
        session s;
        descriptor d = whole_action();
        d.put(enum_item(FourCC("ClrS"), FourCC("ClrS"), e.code));
        s.host.set_descriptor(d, plugInDialogDontDisplay);
        const std::size_t before = logged().size();
        bool show = true;
        EXPECT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_EQ(told_since(before), std::vector<std::string>{}) << code_text(e.code);
    }
}

// A hue shift that is not a number (it would grade every pixel black) is refused where it
// enters, from an action, the registry or the block kept from the last run: the default takes
// its place (0.125: no settings file in the test's data folder), never what another grade
// left, and the action's is named. A finite one of any size is the same angle within one turn.
TEST(PsHueShift, AFiniteShiftIsItsAngleWithinOneTurnAndNoOtherIsTaken) {
    struct shift_case {
        const char* what;
        double value;
        std::optional<float> taken;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const shift_case cases[] = {
        {"nan", nan, std::nullopt},
        {"inf", inf, std::nullopt},
        {"-inf", -inf, std::nullopt},
        {"0x1p+200, beyond a float", 0x1p+200, 0.0f},
        {"-3.5e38, beyond a float", -3.5e38, 0.0f},
        {"the largest float", double(std::numeric_limits<float>::max()), 0.0f},
        {"1e7", 1e7, 0.0f},
        {"1e4 + 0.125", 1e4 + 0.125, 0.125f},
        {"5.125", 5.125, 0.125f},
        {"-0.875", -0.875, 0.125f},
        {"-0.25", -0.25, 0.75f},
        {"0.75", 0.75, 0.75f},
        {"just below 0", -1e-12, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            session s;
            s.params.angle_shift = 0.3f;
            descriptor d = whole_action();
            std::erase_if(d.items, [](const descriptor_item& i) { return i.key == FourCC("kHuS"); });
            d.items.insert(d.items.begin(), float_item(FourCC("kHuS"), c.value));
            s.host.set_descriptor(d, plugInDialogDontDisplay);
            const std::size_t before = logged().size();
            bool show = true;
            EXPECT_EQ(ReadScriptParameters(&show), noErr);
            EXPECT_EQ(s.params.angle_shift, c.taken.value_or(0.125f));
            EXPECT_EQ(s.params.smooth_saturation, 1) << "the keys after it are read";
            std::vector<std::string> told;
            if (!c.taken)
                told.push_back("the action being played holds the hue shift " + std::string(c.what) +
                               ", which the filter cannot use; the grade uses the hue shift 0.125, the default");
            EXPECT_EQ(told_since(before), told);
        }
        {
            session s;
            s.params = sample_parameters();
            ASSERT_EQ(WriteRegistryParameters(), noErr);
            s.host.registry()[kRegistryKey].put(float_item(FourCC("kHuS"), c.value));
            s.params = FilterParameters{};
            s.params.angle_shift = 0.3f;
            EXPECT_EQ(ReadRegistryParameters(), noErr);
            EXPECT_EQ(s.params.angle_shift, c.taken.value_or(0.125f));
            EXPECT_EQ(SlotText(s.params.hl2), letters(255, 'b')) << "the strings after it are read";
        }
    }
    EXPECT_NE(logged().find("ReadScriptParameters: the action's hue shift nan is not a finite number; the default "
                            "0.125 is used"),
              std::string::npos);
    EXPECT_NE(logged().find("ReadRegistryParameters: the last hue shift inf is not a number; the default 0.125 "
                            "is used"),
              std::string::npos);

    // The block as the host kept it holds a float.
    const std::pair<float, float> kept[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.125f}, {-std::numeric_limits<float>::infinity(), 0.125f},
        {3e38f, 0.0f}, {1e7f, 0.0f}, {5.125f, 0.125f}, {-0.875f, 0.125f}, {0.3f, 0.3f},
    };
    for (const auto& [value, read] : kept) {
        SCOPED_TRACE(value);
        session s;
        s.params.angle_shift = value;
        ReadKeptHueShift();
        EXPECT_EQ(s.params.angle_shift, read);
    }
    EXPECT_NE(logged().find("the hue shift nan kept from the last run is not a number; the default 0.125 is used"),
              std::string::npos);
}

// Whatever the block holds, nothing that is not a finite number is stored for a later run.
TEST(PsHueShift, NeitherTheActionNorTheRegistryStoresANonFiniteShift) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        session s;
        s.params = sample_parameters();
        s.params.angle_shift = bad;
        ASSERT_EQ(WriteScriptParameters(), noErr);
        ASSERT_EQ(WriteRegistryParameters(), noErr);
        const auto recorded = s.host.current_descriptor();
        ASSERT_TRUE(recorded.has_value());
        ASSERT_NE(recorded->find(FourCC("kHuS")), nullptr);
        EXPECT_EQ(recorded->find(FourCC("kHuS"))->number, 0.125);
        ASSERT_NE(s.host.registry()[kRegistryKey].find(FourCC("kHuS")), nullptr);
        EXPECT_EQ(s.host.registry()[kRegistryKey].find(FourCC("kHuS"))->number, 0.125);
    }
}

// A grid of which the action holds some pieces but not all six is damaged: it is left out
// with one line instead of leaving the slot with what another grade put there. A grid of
// which the action holds no piece keeps the slot, and the line of what the action lacks says
// so: an empty slot is the default grid.
TEST(PsScriptRead, AGridWithFewerThanSixPiecesIsLeftOut) {
    session s;
    StoreSlot(s.params.hl1, "as it was", "hl1");
    StoreSlot(s.params.luma1, "kept", "luma1");
    descriptor d;
    for (int piece = 0; piece < 5; ++piece) d.put(text_item(kWarpPieceKeys[3][piece], "piece"));
    for (int piece = 0; piece < 6; ++piece) d.put(text_item(kWarpPieceKeys[4][piece], piece == 0 ? "whole" : ""));
    s.host.set_descriptor(d, plugInDialogDontDisplay);
    const std::size_t before = logged().size();
    bool show = true;
    EXPECT_EQ(ReadScriptParameters(&show), noErr);
    EXPECT_EQ(SlotText(s.params.hl1), "");
    EXPECT_EQ(SlotText(s.params.hl2), "whole");
    EXPECT_EQ(SlotText(s.params.luma1), "kept");
    const std::vector<std::string> told = {
        "the action being played holds only 5 of the 6 pieces of the hue/luminosity grid 1; the grid is left out",
        "the action being played lacks the keys 'ClrS', 'kSmS', 'kHuS', 'wrp0' to 'wrp5', 'cl10' to 'cl15' and "
        "'cl20' to 'cl25'; the grade keeps the colour model HSV, smooth saturation off, the hue shift 0, the default "
        "main hue/saturation grid, the luminosity/saturation grid 1 it held before and the default "
        "luminosity/saturation grid 2"};
    EXPECT_EQ(told_since(before), told);
}

// An action without some of the grade's keys (a host's own, or a file cut short at a line
// end) keeps for them what the filter held, here another grade's, as hosts rely on; one line
// names the keys it lacks and the values the grade keeps. Without the enable mask every grid
// is on, as for an action recorded before the mask was: nothing is kept, nothing said.
TEST(PsScriptRead, AnActionThatLacksKeysKeepsWhatTheFilterHeldAndSaysWhichInOneLine) {
    const std::string grid = "the action's grid";
    const auto lacking = [&](const std::vector<std::string>& prefixes) {
        descriptor d = whole_action(grid);
        std::erase_if(d.items, [&](const descriptor_item& i) {
            const std::string key = {char(i.key >> 24), char(i.key >> 16), char(i.key >> 8), char(i.key)};
            return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return key.starts_with(p); });
        });
        return d;
    };
    // Cut after the pieces of the hue/luminosity grid 1: the scalars and the last grid are gone.
    descriptor cut = whole_action(grid);
    cut.items.resize(4 * 6);
    const std::string played = "the action being played lacks ";
    struct lack_case {
        const char* what;
        descriptor action;
        std::string line;  // empty: nothing is said
        bool keeps_model, keeps_smooth, keeps_shift;
        int keeps_grid;  // -1 none
    };
    const lack_case cases[] = {
        {"'ClrS'", lacking({"ClrS"}), played + "the key 'ClrS'; the grade keeps the colour model HSV LOG", true, false,
         false, -1},
        {"'kSmS'", lacking({"kSmS"}), played + "the key 'kSmS'; the grade keeps smooth saturation off", false, true,
         false, -1},
        {"'kHuS'", lacking({"kHuS"}), played + "the key 'kHuS'; the grade keeps the hue shift 0.296875", false, false,
         true, -1},
        {"the main grid", lacking({"wrp"}),
         played + "the keys 'wrp0' to 'wrp5'; the grade keeps the main hue/saturation grid it held before", false,
         false, false, 0},
        {"a grid and the scalars", lacking({"ClrS", "kSmS", "kHuS", "cl2"}),
         played + "the keys 'ClrS', 'kSmS', 'kHuS' and 'cl20' to 'cl25'; the grade keeps the colour model HSV LOG, "
                  "smooth saturation off, the hue shift 0.296875 and the luminosity/saturation grid 2 it held before",
         true, true, true, 2},
        {"cut at a line end", cut,
         played + "the keys 'ClrS', 'kSmS', 'kHuS' and 'hl20' to 'hl25'; the grade keeps the colour model HSV LOG, "
                  "smooth saturation off, the hue shift 0.296875 and the hue/luminosity grid 2 it held before",
         true, true, true, 4},
        {"the enable mask", lacking({"kEnM"}), "", false, false, false, -1},
        {"nothing", whole_action(grid), "", false, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        // What another grade left in the block.
        s.params.color_space = 1;
        s.params.smooth_saturation = 0;
        s.params.angle_shift = 0.296875f;
        s.params.enable_mask = 6;
        for (int warp = 0; warp < 5; ++warp) StoreSlot(Slot(s.params, warp), "the last grade", kSlotNames[warp]);
        s.host.set_descriptor(c.action, plugInDialogDontDisplay);
        const std::size_t before = logged().size();
        bool show = true;
        EXPECT_EQ(ReadScriptParameters(&show), noErr);
        EXPECT_EQ(told_since(before), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        EXPECT_EQ(s.params.color_space, c.keeps_model ? 1 : 3);
        EXPECT_EQ(s.params.smooth_saturation, c.keeps_smooth ? 0 : 1);
        EXPECT_EQ(s.params.angle_shift, c.keeps_shift ? 0.296875f : 0.5f);
        EXPECT_EQ(s.params.enable_mask, 31);
        for (int warp = 0; warp < 5; ++warp)
            EXPECT_EQ(SlotText(Slot(s.params, warp)), warp == c.keeps_grid ? "the last grade" : grid) << warp;
    }
    // A failed read says that the keys after it are not read: no line of lacked keys then.
    host_options o;
    o.faults.descriptor_get_fail_at = 1;
    session s(o);
    s.host.set_descriptor(lacking({"kHuS"}), plugInDialogDontDisplay);
    const std::size_t before = logged().size();
    bool show = true;
    EXPECT_NE(ReadScriptParameters(&show), noErr);
    EXPECT_EQ(told_since(before),
              std::vector<std::string>{"the key 'wrp0' of the action being played could not be read; the keys after it "
                                       "are not read, so the grade is partial"});
}

TEST(PsRegistry, WrittenEntryReadsBackWhole) {
    session s;
    s.params = sample_parameters();
    StoreSlot(s.params.hl2, letters(kSlotTextMax, 'c'), "hl2");
    s.params.color_space = 7;  // HSL LOG
    ASSERT_EQ(WriteRegistryParameters(), noErr);
    const FilterParameters written = s.params;
    s.params = FilterParameters{};
    ASSERT_EQ(ReadRegistryParameters(), noErr);
    for (int warp = 0; warp < 5; ++warp) EXPECT_EQ(SlotText(Slot(s.params, warp)), SlotText(Slot(written, warp)));
    EXPECT_EQ(s.params.color_space, 7);
    EXPECT_EQ(s.params.smooth_saturation, 1);
    EXPECT_EQ(s.params.angle_shift, 0.3f);
    EXPECT_EQ(s.params.enable_mask, 25);
    EXPECT_FALSE(s.host.leaks().any());
}

TEST(PsRegistry, AStringLongerThanASlotIsRefused) {
    session s;
    descriptor entry;
    entry.put(enum_item(FourCC("ClrS"), 0x4D642020, FourCC("hsv2")));
    entry.put(bool_item(FourCC("kSmS"), true));
    entry.put(float_item(FourCC("kHuS"), 0.25));
    entry.put(text_item(FourCC("wrp0"), letters(kWarpSlotSize)));
    entry.put(text_item(FourCC("cl10"), "cl1"));
    entry.put(text_item(FourCC("cl20"), "cl2"));
    entry.put(text_item(FourCC("hl10"), "hl1"));
    entry.put(text_item(FourCC("hl20"), "hl2"));
    s.host.registry()[kRegistryKey] = entry;
    StoreSlot(s.params.hue, "kept", "hue");
    EXPECT_EQ(ReadRegistryParameters(), noErr);
    EXPECT_EQ(SlotText(s.params.hue), "kept");
    EXPECT_EQ(SlotText(s.params.luma1), "cl1");
    EXPECT_EQ(SlotText(s.params.hl2), "hl2");
    EXPECT_EQ(s.params.color_space, 2);
    EXPECT_NE(logged().find("hue: warp string of 3000 characters refused"), std::string::npos);
    EXPECT_NE(logged().find("the main hue/saturation grid of the grade last applied is 3000 characters "
                            "long, more than the filter holds (2999); this run keeps the grid it had"),
              std::string::npos);
}

TEST(PsRegistry, FailuresStopWhereTheyHappen) {
    descriptor partial;  // no hue shift: the read stops before the strings
    partial.put(enum_item(FourCC("ClrS"), 0x4D642020, FourCC("hsp1")));
    partial.put(bool_item(FourCC("kSmS"), false));
    partial.put(text_item(FourCC("wrp0"), "never read"));
    struct failure_case {
        const char* what;
        const char* fault;
        bool use_partial;
        OSErr read_result;
        int color_space;  // after the read (starts at 0)
    };
    const failure_case cases[] = {
        {"no basic suite", "no-basic-suite", false, errPlugInHostInsufficient, 0},
        {"no registry suite", "suite-fail=registry", false, errPlugInHostInsufficient, 0},
        {"no descriptor suite", "suite-fail=descriptor", false, errPlugInHostInsufficient, 0},
        {"the registry's get fails", "registry-get-fail=-108", false, memFullErr, 0},
        {"nothing registered", nullptr, false, noErr, 0},
        {"an entry without a hue shift", nullptr, true, errMissingParameter, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_options o;
        std::string error;
        if (c.fault) {
            ASSERT_TRUE(add_fault(c.fault, o.faults, &error)) << error;
        }
        session s(o);
        if (c.use_partial) s.host.registry()[kRegistryKey] = partial;
        s.params.smooth_saturation = 1;
        StoreSlot(s.params.hue, "kept", "hue");
        EXPECT_EQ(ReadRegistryParameters(), c.read_result);
        EXPECT_EQ(s.params.color_space, c.color_space);
        EXPECT_EQ(s.params.smooth_saturation, c.use_partial ? 0 : 1);
        EXPECT_EQ(SlotText(s.params.hue), "kept");
        EXPECT_FALSE(s.host.leaks().any());
    }
    {
        SCOPED_TRACE("the registry refuses the entry");
        host_options o;
        o.faults.registry_register_fail = memFullErr;
        session s(o);
        s.params = sample_parameters();
        EXPECT_EQ(WriteRegistryParameters(), memFullErr);
        EXPECT_TRUE(s.host.registry().empty());
        EXPECT_FALSE(s.host.leaks().any());
    }
}
