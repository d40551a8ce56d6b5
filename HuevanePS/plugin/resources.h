#pragma once
// What the host learns about the plug-in before loading it: the property list (PIPL) and
// the scripting terminology (AETE), built here as constant byte blobs that the module puts
// into named sections; and the about text and version numbers.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "color/color_space_names.h"
#include "host/filter_api.h"
#include "host/resource_format.h"

namespace huevane::ps {

inline constexpr int16 kResourceId = 16000;  // PIPL, AETE, about dialog and about string

// Version 25.1.0.0.
inline constexpr int kVersionMajor = 25;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionPatch = 0;
inline constexpr int kVersionBuild = 0;
inline constexpr std::string_view kVersionText = "25.1";
inline constexpr uint32 kComponentVersion = (uint32(kVersionMajor) << 16) | (uint32(kVersionMinor) << 8) | kVersionPatch;
inline constexpr std::string_view kFileDescription = "Huevane Plugin for Adobe Photoshop";

// The plug-in's unique identifier: the terminology's unique ID and the descriptor-registry key.
inline constexpr std::string_view kPluginUniqueId = "5E0C3A7B-92D4-4F1E-B8A6-1D3F7C9E2B40";

inline constexpr std::string_view kMenuName = "Huevane...";
inline constexpr std::string_view kCategory = "Color Manipulation";
inline constexpr std::string_view kComponentName = "Huevane";
inline constexpr std::string_view kEntryPoint = "PluginMain";
inline constexpr uint32 kEventCode = FourCC("sdk1");

inline constexpr std::string_view kEnableRule =
    "in (PSHOP_ImageMode, RGBMode, GrayScaleMode,CMYKMode, HSLMode, HSBMode, MultichannelMode,DuotoneMode, "
    "LabMode, RGB48Mode, Gray16Mode) ||PSHOP_ImageDepth == 16 ||PSHOP_ImageDepth == 32";

inline constexpr std::string_view kEventDescription = "Huevane colour grading filter from Fenk.";
static_assert(kEventDescription.size() == 40);

inline constexpr std::string_view kAboutText =
    "Huevane\n"
    "\n"
    "Version 25.1.0\n"
    "Copyright (c) Fenk. All rights reserved.\n"
    "HuevanePS, the Huevane filter plug-in, by Fenk";

// Scripting keys of the warp-string pieces, in the order listed to the host.
inline constexpr uint32 kWarpPieceKeys[5][6] = {
    {FourCC("wrp0"), FourCC("wrp1"), FourCC("wrp2"), FourCC("wrp3"), FourCC("wrp4"), FourCC("wrp5")},
    {FourCC("cl10"), FourCC("cl11"), FourCC("cl12"), FourCC("cl13"), FourCC("cl14"), FourCC("cl15")},
    {FourCC("cl20"), FourCC("cl21"), FourCC("cl22"), FourCC("cl23"), FourCC("cl24"), FourCC("cl25")},
    {FourCC("hl10"), FourCC("hl11"), FourCC("hl12"), FourCC("hl13"), FourCC("hl14"), FourCC("hl15")},
    {FourCC("hl20"), FourCC("hl21"), FourCC("hl22"), FourCC("hl23"), FourCC("hl24"), FourCC("hl25")},
};
inline constexpr std::string_view kWarpPieceNames[5] = {"warp_data_", "cl1_data_", "cl2_data_", "hl1_data_",
                                                        "hl2_data_"};
inline constexpr uint32 kKeyColorSpace = FourCC("ClrS");
inline constexpr uint32 kKeySmoothSaturation = FourCC("kSmS");
inline constexpr uint32 kKeyHueShift = FourCC("kHuS");
// The grids' enable mask (the bypasses), recorded after the keys above: a reader that stops at
// a key it does not know has read the whole grade before it.
inline constexpr uint32 kKeyEnableMask = FourCC("kEnM");

struct ColorSpaceEnumerator {
    std::string_view name;
    uint32 code;
};
// The enumerators of the nine models, by id.
inline constexpr ColorSpaceEnumerator kColorSpaceEnumerators[9] = {
    {fenk::color::color_space_names[0], FourCC("hsv0")}, {fenk::color::color_space_names[1], FourCC("hsv1")},
    {fenk::color::color_space_names[2], FourCC("hsv2")}, {fenk::color::color_space_names[3], FourCC("hsp0")},
    {fenk::color::color_space_names[4], FourCC("hsp1")}, {fenk::color::color_space_names[5], FourCC("hsp2")},
    {fenk::color::color_space_names[6], FourCC("hsl0")}, {fenk::color::color_space_names[7], FourCC("hsl1")},
    {fenk::color::color_space_names[8], FourCC("hsl2")},
};

// AETE parameter flags.
inline constexpr int32 kParamFlagsEnumerated = 0x2000;
inline constexpr int32 kDirectParamFlags = 0xB000;

constexpr auto BuildPipl() {
    using namespace huevane::resources;
    pipl_writer<1024> p;
    p.begin();

    p.begin_property(k_prop_kind);
    p.w.code(k_kind_filter);
    p.end_property();

    p.begin_property(k_prop_name);
    p.w.pstring(kMenuName);
    p.end_property();

    p.begin_property(k_prop_category);
    p.w.pstring(kCategory);
    p.end_property();

    p.begin_property(k_prop_version);
    p.w.i32(0x00040000);  // filter interface 4.0
    p.end_property();

    p.begin_property(k_prop_component);
    p.w.i32(kComponentVersion);
    p.w.cstring(kComponentName);
    p.end_property();

    p.begin_property(k_prop_code_x64);
    p.w.cstring(kEntryPoint);
    p.end_property();

    // Grayscale, RGB, CMYK, HSL, HSB, multichannel, duotone and Lab; not bitmap or indexed.
    p.begin_property(k_prop_mode);
    p.w.u8(0x5F);
    p.w.u8(0xC0);
    p.end_property();

    p.begin_property(k_prop_terminology);
    p.w.i32(0);
    p.w.code(kEventCode);
    p.w.code(kEventCode);
    p.w.i16(kResourceId);
    p.w.cstring(kPluginUniqueId);
    p.end_property();

    p.begin_property(k_prop_enable);
    p.w.cstring(kEnableRule);
    p.end_property();

    p.begin_property(k_prop_max_size);
    p.w.i32(2'000'000);
    p.w.i32(2'000'000);
    p.end_property();

    p.begin_property(k_prop_filter_layers);
    p.w.i32(0x80);  // supports filter layers (smart filters)
    p.end_property();

    // Flat image without and with selection, floating selection, editable transparency
    // without and with selection, protected transparency without and with selection: white
    // matting in and out; 0x06 works on blank data and layer masks, 0x0E also writes
    // outside the selection.
    constexpr uint8 cases[7] = {0x06, 0x0E, 0x0E, 0x06, 0x0E, 0x06, 0x0E};
    p.begin_property(k_prop_filter_cases);
    for (uint8 flags : cases) {
        p.w.u8(4);
        p.w.u8(4);
        p.w.u8(flags);
        p.w.u8(0);
    }
    p.end_property();
    return p.w;
}

constexpr auto BuildAete() {
    huevane::resources::blob_writer<2048> w;
    w.i16(1);  // resource version
    w.u8(1);   // major
    w.u8(0);   // minor
    w.i16(0);  // language
    w.i16(0);  // script
    w.i16(1);  // suites

    w.pstring(kCategory);
    w.pstring(kCategory);
    w.code(kEventCode);
    w.i16(1);  // level
    w.i16(1);  // version
    w.i16(1);  // events

    w.pstring(kComponentName);
    w.pstring(kEventDescription);
    w.code(kEventCode);
    w.code(kEventCode);
    w.code(FourCC("null"));
    w.pstring("");
    w.i16(0);
    w.code(FourCC("#ImR"));
    w.pstring("");
    w.i16(kDirectParamFlags);
    w.i16(32);

    for (int warp = 0; warp < 5; ++warp) {
        for (int piece = 0; piece < 6; ++piece) {
            // name and description: "warp_data_0" and so on
            const auto& prefix = kWarpPieceNames[warp];
            w.u8(static_cast<unsigned>(prefix.size() + 1));
            w.chars(prefix);
            w.u8(static_cast<unsigned>('0' + piece));
            w.code(kWarpPieceKeys[warp][piece]);
            w.code(FourCC("TEXT"));
            w.u8(static_cast<unsigned>(prefix.size() + 1));
            w.chars(prefix);
            w.u8(static_cast<unsigned>('0' + piece));
            w.i16(0);
        }
    }
    w.pstring("color_space");
    w.code(kKeyColorSpace);
    w.code(kKeyColorSpace);
    w.pstring("color_space");
    w.i16(kParamFlagsEnumerated);
    w.pstring("enable_mask");
    w.code(kKeyEnableMask);
    w.code(typeInteger);
    w.pstring("enable_mask");
    w.i16(0);

    w.i16(0);  // classes
    w.i16(0);  // comparisons
    w.i16(1);  // enumerations
    w.code(kKeyColorSpace);
    w.i16(static_cast<int16>(std::size(kColorSpaceEnumerators)));
    for (const auto& e : kColorSpaceEnumerators) {
        w.pstring(e.name);
        w.code(e.code);
        w.pstring(e.name);
    }
    return w;
}

inline constexpr auto kPiplBlob = BuildPipl();
inline constexpr auto kAeteBlob = BuildAete();

} // namespace huevane::ps
