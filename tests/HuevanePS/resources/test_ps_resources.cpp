// HuevanePS.8bf as a file: its property list and terminology parsed back from the built
// plug-in, its exported symbols, and the enable rule over every image mode and depth.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>

#include "HuevanePS/plugin/resources.h"
#include "host/resource_format.h"
#include "host/support/elf_file.h"
#include "host/support/enable_rule.h"
#include "host/support/image_io.h"
#include "host/support/plugin_resources.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

using namespace huevane::host;

namespace {

// Paths to the built plug-in and to the host executable, fixed at build time through these macros;
// every test in this file reads the plug-in straight from that path.
const std::string kPlugin = HUEVANE_PS_PLUGIN;
const std::string kHost = HUEVANE_HOST_EXE;

// The ELF file is opened once, on first use, and the same object is shared by every later test. An
// open failure is reported through EXPECT_TRUE together with the error text from elf_file::open.
const elf_file& plugin_file() {
    static const elf_file f = [] {
        std::string error;
        auto e = elf_file::open(kPlugin, &error);
        EXPECT_TRUE(e.has_value()) << error;
        return *e;
    }();
    return f;
}

// Each call reads the property-list section again and parses it into a fresh pipl_list, so a test
// may change its copy without affecting the others.
pipl_list plugin_pipl() {
    auto bytes = plugin_file().section(huevane::resources::k_pipl_section);
    EXPECT_TRUE(bytes.has_value());
    std::string error;
    auto pipl = parse_pipl(*bytes, &error);
    EXPECT_TRUE(pipl.has_value()) << error;
    return *pipl;
}

// Works like plugin_pipl, but on the terminology section, and yields an aete_list.
aete_list plugin_aete() {
    auto bytes = plugin_file().section(huevane::resources::k_aete_section);
    EXPECT_TRUE(bytes.has_value());
    std::string error;
    auto aete = parse_aete(*bytes, &error);
    EXPECT_TRUE(aete.has_value()) << error;
    return *aete;
}

} // namespace

// Checks the raw property list before any decoding: each property's key, its vendor code, its id
// and the byte length of its data.
TEST(PsPipl, TwelvePropertiesWithLengthsFromTheirData) {
    auto pipl = plugin_pipl();
    EXPECT_EQ(pipl.version, 1);
    EXPECT_EQ(pipl.reserved, 0);
    // Key and padded length of each property, in order.
    const std::vector<std::pair<const char*, std::size_t>> expected = {
        {"kind", 4}, {"name", 12}, {"catg", 20},  {"vers", 4}, {"cmpt", 12}, {"8664", 12},
        {"mode", 4}, {"hstm", 52}, {"enbl", 184}, {"ms32", 8}, {"flly", 4},  {"fici", 28},
    };
    // Checked with ASSERT so that the loop below never indexes past the parsed properties.
    ASSERT_EQ(pipl.properties.size(), 12u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& p = pipl.properties[i];
        // The key is copied into a zero-terminated buffer so it can serve both as the trace label
        // and as the FourCC argument.
        char key[5] = {expected[i].first[0], expected[i].first[1], expected[i].first[2], expected[i].first[3], 0};
        SCOPED_TRACE(key);
        EXPECT_EQ(p.vendor, FourCC("8BIM"));
        EXPECT_EQ(p.key, FourCC(key));
        EXPECT_EQ(p.id, 0);
        EXPECT_EQ(p.data.size(), expected[i].second);
    }
}

// The same properties, now turned into typed fields by decode_plugin_info. Each field is optional
// and is dereferenced here, so a missing property shows up as a failure at that field.
TEST(PsPipl, DecodedContent) {
    std::string error;
    auto info = decode_plugin_info(plugin_pipl(), &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_EQ(*info->kind, FourCC("8BFM"));
    EXPECT_EQ(*info->menu_name, "Huevane...");
    EXPECT_EQ(*info->category, "Color Manipulation");
    EXPECT_EQ(*info->interface_version, 0x00040000u);
    EXPECT_EQ(*info->component_version, 0x00190100u);
    EXPECT_EQ(*info->component_name, "Huevane");
    EXPECT_EQ(*info->entry_point, "PluginMain");
    EXPECT_EQ(*info->terminology_version, 0);
    EXPECT_EQ(*info->terminology_class, FourCC("sdk1"));
    EXPECT_EQ(*info->terminology_event, FourCC("sdk1"));
    EXPECT_EQ(*info->terminology_id, 16000);
    ASSERT_EQ(info->unique_id->size(), 36u);
    EXPECT_EQ(*info->unique_id, huevane::ps::kPluginUniqueId);
    for (char c : *info->unique_id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    EXPECT_EQ(*info->enable_rule,
              "in (PSHOP_ImageMode, RGBMode, GrayScaleMode,CMYKMode, HSLMode, HSBMode, MultichannelMode,"
              "DuotoneMode, LabMode, RGB48Mode, Gray16Mode) ||PSHOP_ImageDepth == 16 ||PSHOP_ImageDepth == 32");
    EXPECT_EQ(*info->max_width, 2'000'000);
    EXPECT_EQ(*info->max_height, 2'000'000);
    EXPECT_EQ(*info->filter_layer_flags, 0x80u);
    // The expected flags1 value of each of the seven filter cases, in the order they appear in the
    // property.
    const std::vector<int> flags = {0x06, 0x0E, 0x0E, 0x06, 0x0E, 0x06, 0x0E};
    ASSERT_EQ(info->filter_cases.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(info->filter_cases[i].input_handling, 4);
        EXPECT_EQ(info->filter_cases[i].output_handling, 4);
        EXPECT_EQ(info->filter_cases[i].flags1, flags[i]);
        EXPECT_EQ(info->filter_cases[i].flags2, 0);
    }
}

// Covers the mode bitmask in two ways: as its four stored bytes, and as the set of modes whose bit
// mode_flag_bit finds in the decoded flags.
TEST(PsPipl, ModeBits) {
    auto pipl = plugin_pipl();
    const auto* mode = pipl.find(FourCC("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->data, (std::vector<std::uint8_t>{0x5F, 0xC0, 0x00, 0x00}));
    std::string error;
    auto info = decode_plugin_info(pipl, &error);
    std::set<int16> supported;
    // Walks every mode constant from plugInModeBitmap through plugInModeGray32 and keeps each mode
    // whose bit is set. This relies on the constants being consecutive int16 values.
    for (int16 m = plugInModeBitmap; m <= plugInModeGray32; ++m)
        if (*info->mode_flags & huevane::resources::mode_flag_bit(m)) supported.insert(m);
    EXPECT_EQ(supported, (std::set<int16>{plugInModeGrayScale, plugInModeRGBColor, plugInModeCMYKColor,
                                          plugInModeHSLColor, plugInModeHSBColor, plugInModeMultichannel,
                                          plugInModeDuotone, plugInModeLabColor}));
}

// The terminology describes one suite with one event. That event carries 32 parameters: five warps
// of six text pieces each, then the colour space and the enable mask.
TEST(PsAete, ThirtyTwoParametersAndTheColourSpaceEnumeration) {
    auto aete = plugin_aete();
    EXPECT_EQ(aete.version, 1);
    EXPECT_EQ(aete.major, 1);
    EXPECT_EQ(aete.minor, 0);
    EXPECT_EQ(aete.language, 0);
    EXPECT_EQ(aete.script, 0);
    ASSERT_EQ(aete.suites.size(), 1u);
    const auto& suite = aete.suites[0];
    EXPECT_EQ(suite.name, "Color Manipulation");
    EXPECT_EQ(suite.description, "Color Manipulation");
    EXPECT_EQ(suite.code, FourCC("sdk1"));
    EXPECT_EQ(suite.level, 1);
    EXPECT_EQ(suite.version, 1);
    ASSERT_EQ(suite.events.size(), 1u);
    const auto& ev = suite.events[0];
    EXPECT_EQ(ev.name, "Huevane");
    // Only the description's length and the fact that it contains the name are pinned; its exact
    // wording is left free.
    EXPECT_EQ(ev.description.size(), 40u);
    EXPECT_NE(ev.description.find("Huevane"), std::string::npos);
    EXPECT_EQ(ev.event_class, FourCC("sdk1"));
    EXPECT_EQ(ev.event_id, FourCC("sdk1"));
    EXPECT_EQ(ev.reply_type, FourCC("null"));
    EXPECT_EQ(ev.reply_description, "");
    EXPECT_EQ(ev.reply_flags, 0);
    EXPECT_EQ(ev.direct_type, FourCC("#ImR"));
    EXPECT_EQ(ev.direct_description, "");
    EXPECT_EQ(static_cast<std::uint16_t>(ev.direct_flags), 0xB000);

    ASSERT_EQ(ev.parameters.size(), 32u);
    const char* prefixes[5] = {"warp_data_", "cl1_data_", "cl2_data_", "hl1_data_", "hl2_data_"};
    const char* keys[5] = {"wrp", "cl1", "cl2", "hl1", "hl2"};
    for (int w = 0; w < 5; ++w) {
        for (int piece = 0; piece < 6; ++piece) {
            // Parameters are laid out warp by warp. For example, warp 2 piece 3 sits at index
            // 2*6+3 = 15, with name "cl2_data_3" and key "cl23".
            const auto& p = ev.parameters[std::size_t(w * 6 + piece)];
            std::string name = prefixes[w] + std::to_string(piece);
            char key[5] = {keys[w][0], keys[w][1], keys[w][2], char('0' + piece), 0};
            SCOPED_TRACE(name);
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(p.description, name);
            EXPECT_EQ(p.key, FourCC(key));
            EXPECT_EQ(p.type, FourCC("TEXT"));
            EXPECT_EQ(p.flags, 0);
        }
    }
    // The two scalar parameters follow the 30 pieces, at indices 30 and 31. Only color_space has a
    // nonzero flag, and its type is the enumeration checked below.
    const auto& cs = ev.parameters[30];
    EXPECT_EQ(cs.name, "color_space");
    EXPECT_EQ(cs.description, "color_space");
    EXPECT_EQ(cs.key, FourCC("ClrS"));
    EXPECT_EQ(cs.type, FourCC("ClrS"));
    EXPECT_EQ(cs.flags, 0x2000);
    const auto& mask = ev.parameters[31];
    EXPECT_EQ(mask.name, "enable_mask");
    EXPECT_EQ(mask.description, "enable_mask");
    EXPECT_EQ(mask.key, FourCC("kEnM"));
    EXPECT_EQ(mask.type, FourCC("long"));
    EXPECT_EQ(mask.flags, 0);
    // The smooth-saturation and hue-shift keys are not declared.
    for (const auto& p : ev.parameters) {
        EXPECT_NE(p.key, FourCC("kSmS"));
        EXPECT_NE(p.key, FourCC("kHuS"));
    }

    EXPECT_EQ(suite.class_count, 0);
    EXPECT_EQ(suite.comparison_count, 0);
    ASSERT_EQ(suite.enumerations.size(), 1u);
    const auto& en = suite.enumerations[0];
    EXPECT_EQ(en.type, FourCC("ClrS"));
    // The nine enumerators: three models, each in three variants. Names, descriptions and codes
    // are all checked in this order.
    const std::vector<std::pair<std::string, uint32>> enumerators = {
        {"HSV", FourCC("hsv0")}, {"HSV LOG", FourCC("hsv1")}, {"HSV LOG2", FourCC("hsv2")},
        {"HSP", FourCC("hsp0")}, {"HSP LOG", FourCC("hsp1")}, {"HSP LOG2", FourCC("hsp2")},
        {"HSL", FourCC("hsl0")}, {"HSL LOG", FourCC("hsl1")}, {"HSL LOG2", FourCC("hsl2")},
    };
    ASSERT_EQ(en.enumerators.size(), enumerators.size());
    for (std::size_t i = 0; i < enumerators.size(); ++i) {
        EXPECT_EQ(en.enumerators[i].name, enumerators[i].first);
        EXPECT_EQ(en.enumerators[i].description, enumerators[i].first);
        EXPECT_EQ(en.enumerators[i].code, enumerators[i].second);
    }
}

// Only two symbols may be exported: the entry point, which is a function, and NvOptimusEnablement,
// which is data.
TEST(PsModule, ExportsOnlyTheEntryAndTheGpuHint) {
    auto names = plugin_file().exported_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"PluginMain", "NvOptimusEnablement"}));
    for (const auto& s : plugin_file().dynamic_symbols()) {
        if (s.name == "PluginMain") {
            EXPECT_TRUE(s.function);
        } else if (s.name == "NvOptimusEnablement") {
            EXPECT_FALSE(s.function);
        }
    }
    // RTLD_NODELETE keeps the library mapped. RTLD_LOCAL keeps its symbols out of the global
    // namespace, so the dlsym calls below see only what this handle exports.
    void* lib = ::dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto* hint = static_cast<const std::uint32_t*>(::dlsym(lib, "NvOptimusEnablement"));
    ASSERT_NE(hint, nullptr);
    // The exported hint is read as a 32-bit value and must equal 1.
    EXPECT_EQ(*hint, 1u);
    // A host-support name and a mangled internal function must not be reachable through dlsym,
    // which confirms the export list from the dynamic symbol table.
    EXPECT_EQ(::dlsym(lib, "LockHandles"), nullptr);
    EXPECT_EQ(::dlsym(lib, "_ZN3zem14get_zem_configEb"), nullptr);
}

// Evaluates the decoded enable rule for each mode and depth without running a host. The rule is
// the mode list OR depth 16 OR depth 32. So Indexed at 16 and Bitmap at 32 are enabled by depth
// alone, RGB48 at 8 and Gray16 at 1 are enabled by the mode list, and Lab48 at 8 matches neither
// clause.
TEST(PsEnableRule, ModeByDepth) {
    struct rule_case {
        int16 mode;
        int depth;
        bool enabled;
    };
    // The modes a document can have at each depth, and a few combinations that only the
    // depth clauses decide.
    const rule_case cases[] = {
        {plugInModeBitmap, 1, false},
        {plugInModeIndexedColor, 8, false},
        {plugInModeGrayScale, 8, true},
        {plugInModeRGBColor, 8, true},
        {plugInModeCMYKColor, 8, true},
        {plugInModeHSLColor, 8, true},
        {plugInModeHSBColor, 8, true},
        {plugInModeMultichannel, 8, true},
        {plugInModeDuotone, 8, true},
        {plugInModeLabColor, 8, true},
        {plugInModeGray16, 16, true},
        {plugInModeRGB48, 16, true},
        {plugInModeLab48, 16, true},
        {plugInModeCMYK64, 16, true},
        {plugInModeDeepMultichannel, 16, true},
        {plugInModeDuotone16, 16, true},
        {plugInModeRGB96, 32, true},
        {plugInModeGray32, 32, true},
        {plugInModeBitmap, 8, false},
        {plugInModeIndexedColor, 16, true},
        {plugInModeBitmap, 32, true},
        {plugInModeLab48, 8, false},
        {plugInModeRGB96, 8, false},
        {plugInModeRGB48, 8, true},
        {plugInModeGray16, 1, true},
    };
    std::string error;
    auto info = decode_plugin_info(plugin_pipl(), &error);
    ASSERT_TRUE(info && info->enable_rule);
    for (const auto& rc : cases) {
        SCOPED_TRACE(image_mode_name(rc.mode) + " at " + std::to_string(rc.depth));
        // The evaluator receives only the mode and the depth; any parse or evaluation error comes
        // back through error.
        auto v = evaluate_enable_rule(*info->enable_rule, {rc.mode, rc.depth}, &error);
        ASSERT_TRUE(v.has_value()) << error;
        EXPECT_EQ(*v, rc.enabled);
    }
}

// Runs the real host on the plug-in. An exit code of 2 means the host refused the filter under the
// enable rule; 0 means it ran.
TEST(PsEnableRule, HostOffersTheFilterByTheRule) {
    auto dir = huevane::test::make_temp_dir("enable");
    struct host_case {
        const char* mode;
        int depth;
        int exit_code;
    };
    const host_case cases[] = {
        {"IndexedMode", 8, 2},
        {"BitmapMode", 8, 2},
        {"IndexedMode", 16, 0},
        {"LabMode", 8, 0},
    };
    for (const auto& hc : cases) {
        SCOPED_TRACE(std::string(hc.mode) + " " + std::to_string(hc.depth));
        // An 8x8 three-channel image at the case's depth is used. The mode comes from --image-mode
        // rather than from the file, so the same PNG can stand in for Indexed, Bitmap or Lab.
        auto img = make_image(8, 8, 3, hc.depth);
        // Every case writes to the same path, replacing the previous document.
        auto path = dir / "doc.png";
        std::string error;
        ASSERT_TRUE(write_image(path.string(), *img, &error)) << error;
        // An accepted document opens the editor, which applies at once.
        if (hc.exit_code == 0 && std::getenv("DISPLAY") == nullptr) continue;
        ::setenv("LP_NUM_THREADS", "2", 0);
        std::vector<std::string> args = huevane::test::apply_at_once(dir);
        // The plug-in and the document follow the run command, after the options that
        // apply_at_once returns.
        args.insert(args.end(), {"--image-mode", hc.mode, "run", kPlugin, path.string()});
        auto r = huevane::test::run_host(kHost, dir, args);
        EXPECT_EQ(r.exit_code, hc.exit_code) << r.out;
        // A refusal must also be explained in the output, not just signalled by the exit code.
        if (hc.exit_code == 2) {
            EXPECT_NE(r.out.find("not enabled"), std::string::npos) << r.out;
        }
    }
}
