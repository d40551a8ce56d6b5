#pragma once
// Code points of the icon face (Font Awesome 5 Free Solid) that the editor's labels use, as
// UTF-8 strings to format into labels ("{} Reset All") and as a table for checks.
//
// The GUI context merges the face into the default font over ICON_MIN_FA..ICON_MAX_FA. Three
// icons the editor wants are not in the free face; the nearest free glyphs stand in:
// the grid-resize button uses expand-arrows-alt (U+F31E), the colour-distribution toggle
// chart-area (U+F1FE) and the colour-space combo palette (U+F53F).
#include <iterator>

#define ICON_MIN_FA 0xf000
#define ICON_MAX_FA 0xf958

#define ICON_FA_TH "\uf00a"
#define ICON_FA_COG "\uf013"
#define ICON_FA_CLOCK "\uf017"
#define ICON_FA_REDO "\uf01e"
#define ICON_FA_SYNC "\uf021"
#define ICON_FA_ADJUST "\uf042"
#define ICON_FA_BAN "\uf05e"
#define ICON_FA_RANDOM "\uf074"
#define ICON_FA_CERTIFICATE "\uf0a3"
#define ICON_FA_GLOBE "\uf0ac"
#define ICON_FA_ARROWS_ALT "\uf0b2"
#define ICON_FA_SAVE "\uf0c7"
#define ICON_FA_BARS "\uf0c9"
#define ICON_FA_LIGHTBULB "\uf0eb"
#define ICON_FA_CIRCLE "\uf111"
#define ICON_FA_BUILDING "\uf1ad"
#define ICON_FA_SLIDERS_H "\uf1de"
#define ICON_FA_TRASH "\uf1f8"
#define ICON_FA_COPYRIGHT "\uf1f9"
#define ICON_FA_EYE_DROPPER "\uf1fb"
#define ICON_FA_PAINT_BRUSH "\uf1fc"
#define ICON_FA_CHART_AREA "\uf1fe"
#define ICON_FA_STICKY_NOTE "\uf249"
#define ICON_FA_HAND_POINTER "\uf25a"
#define ICON_FA_REGISTERED "\uf25d"
#define ICON_FA_MAP_PIN "\uf276"
#define ICON_FA_EXPAND_ARROWS_ALT "\uf31e"
#define ICON_FA_WINDOW_CLOSE "\uf410"
#define ICON_FA_EXPAND_ALT "\uf424"
#define ICON_FA_PALETTE "\uf53f"
#define ICON_FA_PAINT_ROLLER "\uf5aa"

namespace zem::resources {

struct icon_entry {
    const char* name;  // the macro's name
    const char* utf8;  // the macro's text
    char32_t code_point;
};

inline constexpr icon_entry icons[] = {
    {"ICON_FA_TH", ICON_FA_TH, 0xf00a},
    {"ICON_FA_COG", ICON_FA_COG, 0xf013},
    {"ICON_FA_CLOCK", ICON_FA_CLOCK, 0xf017},
    {"ICON_FA_REDO", ICON_FA_REDO, 0xf01e},
    {"ICON_FA_SYNC", ICON_FA_SYNC, 0xf021},
    {"ICON_FA_ADJUST", ICON_FA_ADJUST, 0xf042},
    {"ICON_FA_BAN", ICON_FA_BAN, 0xf05e},
    {"ICON_FA_RANDOM", ICON_FA_RANDOM, 0xf074},
    {"ICON_FA_CERTIFICATE", ICON_FA_CERTIFICATE, 0xf0a3},
    {"ICON_FA_GLOBE", ICON_FA_GLOBE, 0xf0ac},
    {"ICON_FA_ARROWS_ALT", ICON_FA_ARROWS_ALT, 0xf0b2},
    {"ICON_FA_SAVE", ICON_FA_SAVE, 0xf0c7},
    {"ICON_FA_BARS", ICON_FA_BARS, 0xf0c9},
    {"ICON_FA_LIGHTBULB", ICON_FA_LIGHTBULB, 0xf0eb},
    {"ICON_FA_CIRCLE", ICON_FA_CIRCLE, 0xf111},
    {"ICON_FA_BUILDING", ICON_FA_BUILDING, 0xf1ad},
    {"ICON_FA_SLIDERS_H", ICON_FA_SLIDERS_H, 0xf1de},
    {"ICON_FA_TRASH", ICON_FA_TRASH, 0xf1f8},
    {"ICON_FA_COPYRIGHT", ICON_FA_COPYRIGHT, 0xf1f9},
    {"ICON_FA_EYE_DROPPER", ICON_FA_EYE_DROPPER, 0xf1fb},
    {"ICON_FA_PAINT_BRUSH", ICON_FA_PAINT_BRUSH, 0xf1fc},
    {"ICON_FA_CHART_AREA", ICON_FA_CHART_AREA, 0xf1fe},
    {"ICON_FA_STICKY_NOTE", ICON_FA_STICKY_NOTE, 0xf249},
    {"ICON_FA_HAND_POINTER", ICON_FA_HAND_POINTER, 0xf25a},
    {"ICON_FA_REGISTERED", ICON_FA_REGISTERED, 0xf25d},
    {"ICON_FA_MAP_PIN", ICON_FA_MAP_PIN, 0xf276},
    {"ICON_FA_EXPAND_ARROWS_ALT", ICON_FA_EXPAND_ARROWS_ALT, 0xf31e},
    {"ICON_FA_WINDOW_CLOSE", ICON_FA_WINDOW_CLOSE, 0xf410},
    {"ICON_FA_EXPAND_ALT", ICON_FA_EXPAND_ALT, 0xf424},
    {"ICON_FA_PALETTE", ICON_FA_PALETTE, 0xf53f},
    {"ICON_FA_PAINT_ROLLER", ICON_FA_PAINT_ROLLER, 0xf5aa},
};

inline constexpr std::size_t icon_count = std::size(icons);

} // namespace zem::resources
