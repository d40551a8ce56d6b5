// The editor's pure pieces: the preview cap, the resampler, the plane conversion and pixel
// lookup, the label ring, the splitter, the bottom row and item labels.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "src/editor/image_ops.h"
#include "src/editor/ui_manager.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct CapCase {
    int mode;
    unsigned w, h;
    unsigned ew, eh;
};

TEST(PreviewCap, Table) {
    const CapCase cases[] = {
        {2, 4000, 1000, 1280, 320},   // width-limited
        {2, 1000, 1000, 720, 720},    // height-limited
        {2, 1000, 700, 1000, 700},    // within the cap
        {2, 1280, 720, 1280, 720},    // exactly the cap
        {0, 8000, 6000, 8000, 6000},  // no cap
        {1, 1280, 960, 640, 480},
        {3, 3840, 2160, 1920, 1080},
        {7, 5000, 5000, 5000, 5000},  // unknown mode: as 0
        {2, 1, 5000, 1, 720},         // a thin image keeps a side of at least 1
        {2, 5000, 1, 1280, 1},
        {2, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [w, h] = zem::capped_preview_size(c.mode, c.w, c.h);
        EXPECT_EQ(w, c.ew) << c.mode << ": " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.mode << ": " << c.w << "x" << c.h;
    }
}

TEST(Resampler, TwoByTwoToThreeByThreeByHand) {
    // Corners map onto corners; the centre is the mean of all four, edges the mean of two.
    const bytes src = {0, 100, 200, 40};
    const auto out = zem::resample_bilinear_rgb8(src.data(), 2, 2, 1, 3, 3);
    ASSERT_EQ(out->size(), 9u);
    const bytes expected = {0, 50, 100, 100, 85, 70, 200, 120, 40};
    EXPECT_EQ(*out, expected);
}

TEST(Resampler, EveryChannelIsResampled) {
    for (const int channels : {1, 2, 3, 4}) {
        bytes src(4 * static_cast<std::size_t>(channels));
        for (std::size_t p = 0; p < 4; ++p) {
            for (int c = 0; c < channels; ++c) {
                src[p * channels + c] = static_cast<std::uint8_t>(p * 60 + c * 10);
            }
        }
        const auto out = zem::resample_bilinear_rgb8(src.data(), 2, 2, channels, 3, 3);
        ASSERT_EQ(out->size(), 9u * channels);
        for (int c = 0; c < channels; ++c) {
            // The centre: mean of 0, 60, 120, 180 plus the channel's offset.
            EXPECT_EQ((*out)[4 * channels + c], 90 + c * 10) << channels << " channels, channel " << c;
            // Corners unchanged (the alpha plane too).
            EXPECT_EQ((*out)[8 * channels + c], src[3 * channels + c]);
        }
    }
}

TEST(Resampler, DegenerateSizesStayInsideTheBuffers) {
    const bytes row = {0, 30, 60, 90, 120, 150, 180, 210};  // one row of 8 grey pixels
    auto out = zem::resample_bilinear_rgb8(row.data(), 8, 1, 1, 3, 1);
    EXPECT_EQ(*out, (bytes{0, 105, 210}));
    out = zem::resample_bilinear_rgb8(row.data(), 1, 8, 1, 1, 3);  // one column
    EXPECT_EQ(*out, (bytes{0, 105, 210}));
    out = zem::resample_bilinear_rgb8(row.data(), 8, 1, 1, 1, 1);  // one output pixel: the first
    EXPECT_EQ(*out, (bytes{0}));
    out = zem::resample_bilinear_rgb8(row.data(), 1, 1, 1, 4, 2);  // one source pixel everywhere
    EXPECT_EQ(*out, bytes(8, 0));
    EXPECT_TRUE(zem::resample_bilinear_rgb8(nullptr, 8, 1, 1, 3, 1)->empty());
    EXPECT_TRUE(zem::resample_bilinear_rgb8(row.data(), 8, 1, 1, 0, 1)->empty());
    EXPECT_TRUE(zem::resample_bilinear_rgb8(row.data(), 0, 1, 1, 3, 1)->empty());
}

struct ConvertCase {
    const char* what;
    int channels;
    bytes pixel;
    bool swap;
    std::array<std::uint8_t, 4> rgba;
};

TEST(PreviewConversion, Channels) {
    const ConvertCase cases[] = {
        {"grey", 1, {77}, false, {77, 77, 77, 255}},
        {"grey and alpha", 2, {77, 20}, false, {77, 77, 77, 20}},
        {"RGB", 3, {10, 20, 30}, false, {10, 20, 30, 255}},
        {"BGR", 3, {10, 20, 30}, true, {30, 20, 10, 255}},
        {"RGBA", 4, {10, 20, 30, 40}, false, {10, 20, 30, 40}},
        {"BGRA", 4, {10, 20, 30, 40}, true, {30, 20, 10, 40}},
        {"five planes", 5, {10, 20, 30, 40, 50}, false, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        bytes rgba8;
        std::vector<float> rgbaf;
        zem::convert_preview_pixels(1, 1, c.pixel.data(), c.channels, false, c.swap, rgba8, rgbaf);
        ASSERT_EQ(rgba8.size(), 4u) << c.what;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(rgba8[k], c.rgba[k]) << c.what << " channel " << k;
            EXPECT_FLOAT_EQ(rgbaf[k], c.rgba[k] / 255.0f) << c.what << " channel " << k;
        }
    }
}

TEST(PreviewConversion, FlipPutsTheLastRowFirst) {
    const bytes src = {1, 2, 3, 4, 5, 6};  // 2 x 3 grey, rows {1,2} {3,4} {5,6}
    bytes rgba8;
    std::vector<float> rgbaf;
    zem::convert_preview_pixels(2, 3, src.data(), 1, true, false, rgba8, rgbaf);
    std::vector<int> reds;
    for (std::size_t i = 0; i < rgba8.size(); i += 4) {
        reds.push_back(rgba8[i]);
    }
    EXPECT_EQ(reds, (std::vector<int>{5, 6, 3, 4, 1, 2}));
}

TEST(PreviewConversion, PixelAt) {
    const bytes src = {10, 20, 30, 40};  // 2 x 2 grey
    bytes rgba8;
    std::vector<float> rgbaf;
    zem::convert_preview_pixels(2, 2, src.data(), 1, false, false, rgba8, rgbaf);
    EXPECT_EQ(zem::rgba_pixel_at(rgbaf, 2, 2, 1.0f, 0.5f), glm::vec3(0.0f)) << "the column index equals the width";
    EXPECT_EQ(zem::rgba_pixel_at(rgbaf, 2, 2, 0.99f, 0.5f), glm::vec3(40.0f / 255.0f));
    EXPECT_EQ(zem::rgba_pixel_at(rgbaf, 2, 2, 0.0f, 0.0f), glm::vec3(10.0f / 255.0f));
    EXPECT_EQ(zem::rgba_pixel_at(rgbaf, 2, 2, -0.1f, 0.0f), glm::vec3(0.0f));
    EXPECT_EQ(zem::rgba_pixel_at({}, 0, 0, 0.5f, 0.5f), glm::vec3(0.0f));
}

TEST(LabelRing, SlotsAreReusedAfterTheWholeRing) {
    const char* first = zem::format_temp("a{}", "1");
    EXPECT_STREQ(first, "a1");
    std::set<const char*> seen{first};
    for (int i = 1; i < 1024; ++i) {
        seen.insert(zem::format_temp("{}", std::to_string(i)));
    }
    EXPECT_EQ(seen.size(), 1024u) << "1,023 further labels keep the first one's slot";
    EXPECT_STREQ(first, "a1");
    EXPECT_EQ(zem::format_temp("{}", "x"), first) << "the 1,024th label after it reuses its slot";
}

TEST(LabelRing, LongLabelsAreCutAt1023) {
    const std::string long_text(5000, 'q');
    const char* label = zem::format_temp("{}!", long_text);
    EXPECT_EQ(std::strlen(label), 1023u);
    EXPECT_EQ(std::string(label), std::string(1023, 'q'));
    // A percent sign is text, not a directive.
    EXPECT_STREQ(zem::format_temp("{} saved", "/tmp/100%s.cube"), "/tmp/100%s.cube saved");
}

TEST(Splitter, Layout) {
    struct Case {
        float stored, width, height, scale, panel;
        float least_image = 0.0f;  // the image panel's buttons
    };
    const Case cases[] = {
        {500.0f, 900.0f, 300.0f, 1.0f, 180.0f},   // too low for the minimum: what the height leaves
        {0.0f, 900.0f, 1000.0f, 1.0f, 450.0f},    // 0: half the width
        {0.0f, 900.0f, 400.0f, 1.0f, 280.0f},     // the rows under the grid keep 120 pixels
        {200.0f, 900.0f, 1000.0f, 1.0f, 250.0f},  // never below the minimum in a window with room
        {-104.0f, 900.0f, 1000.0f, 1.0f, 450.0f},
        {14.0f, 900.0f, 1000.0f, 1.0f, 250.0f},   // a collapsed panel comes back
        {800.0f, 900.0f, 1000.0f, 1.0f, 644.0f},  // the image panel keeps its minimum too
        {300.0f, 1600.0f, 1000.0f, 2.0f, 500.0f},  // the minimum is 250 x the UI scale
        {0.0f, 264.0f, 134.0f, 1.0f, 14.0f},      // 300 x 200 window: no room, but positive
        {0.0f, 80.0f, 20.0f, 1.0f, 1.0f},
        // The image panel's buttons keep their room in a window too narrow for both panels:
        // 480 x 320, and a narrow tall window with the panel dragged wide.
        {0.0f, 444.0f, 255.0f, 1.0f, 135.0f, 110.0f},
        {400.0f, 444.0f, 900.0f, 1.0f, 328.0f, 110.0f},
        {0.0f, 444.0f, 900.0f, 1.0f, 222.0f, 110.0f},
        {250.0f, 444.0f, 900.0f, 2.0f, 208.0f, 224.0f},
        // A window with room for both: the larger of the two minimums holds.
        {800.0f, 900.0f, 1000.0f, 1.0f, 594.0f, 300.0f},
        {800.0f, 900.0f, 1000.0f, 1.0f, 644.0f, 110.0f},
        // Narrower than the buttons themselves: the panel keeps a pixel.
        {0.0f, 100.0f, 900.0f, 1.0f, 1.0f, 110.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(zem::layout_splitter(c.stored, c.width, c.height, c.scale, c.least_image), c.panel)
            << c.stored << " in " << c.width << " x " << c.height << " at " << c.scale << " keeping " << c.least_image;
    }
}

// The bottom row's three buttons (Reset All, Cancel changes, Apply changes, with the widths
// their whole labels and icons need) in the room of panels from wide to narrower than the
// icons: equal shares up to the cap while the whole labels fit, the margin given up before a
// label, then Reset All, Cancel and Apply giving way to their icons in that order.
TEST(BottomRow, ButtonsShareTheRowAndLabelsGiveWayToTheirIcons) {
    const std::array<zem::RowButton, 3> buttons = {{{76.0f, 22.0f}, {118.0f, 22.0f}, {108.0f, 22.0f}}};
    struct Case {
        float room, tight, cap;
        std::array<float, 3> widths;
        std::array<bool, 3> whole;
    };
    const Case cases[] = {
        {940.0f, 970.0f, 180.0f, {180.0f, 180.0f, 180.0f}, {true, true, true}},   // 1024 wide: the cap
        {400.0f, 422.0f, 180.0f, {133.33333f, 133.33333f, 133.33333f}, {true, true, true}},  // a third each
        {956.0f, 970.0f, 90.0f, {90.0f, 118.0f, 108.0f}, {true, true, true}},     // UI scale 0.5: the labels' own
        {336.0f, 420.0f, 540.0f, {112.0f, 118.0f, 112.0f}, {true, true, true}},   // scale 3: the margin gives way
        {310.0f, 332.0f, 180.0f, {103.33333f, 118.0f, 108.0f}, {true, true, true}},
        {259.0f, 287.0f, 180.0f, {22.0f, 118.5f, 118.5f}, {false, true, true}},   // 480 x 320
        {214.0f, 243.0f, 180.0f, {22.0f, 22.0f, 170.0f}, {false, false, true}},   // Cancel gives way
        {100.0f, 130.0f, 180.0f, {33.33333f, 33.33333f, 33.33333f}, {false, false, false}},  // Apply too
        {30.0f, 40.0f, 180.0f, {22.0f, 22.0f, 22.0f}, {false, false, false}},     // less than the icons
    };
    for (const Case& c : cases) {
        const auto fit = zem::fit_bottom_row(c.room, c.tight, c.cap, buttons);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string at = "button " + std::to_string(i) + " in " + std::to_string(c.room);
            EXPECT_NEAR(fit[i].width, c.widths[i], 1e-3f) << at;
            EXPECT_EQ(fit[i].whole, c.whole[i]) << at;
        }
        if (c.whole[2]) {
            EXPECT_LE(fit[0].width + fit[1].width + fit[2].width, c.tight + 1e-3f) << "the row fits in " << c.tight;
        }
    }
}

TEST(ItemLabels, IconAndSuffixAreDropped) {
    EXPECT_EQ(zem::plain_label("\xef\x83\x87 Apply changes"), "Apply changes");
    EXPECT_EQ(zem::plain_label("Presets##menu"), "Presets");
    EXPECT_EQ(zem::plain_label("\xef\x87\xb8 Reset All##2"), "Reset All");
    EXPECT_EQ(zem::plain_label("Color Cube..."), "Color Cube...");
    EXPECT_EQ(zem::plain_label("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9") << "other UTF-8 stays";
}

TEST(Notifications, FlagAndQueueTogether) {
    zem::UiManager ui;
    EXPECT_FALSE(ui.notification_open());
    ui.push_notification("Exported /tmp/100%d.cube");
    EXPECT_TRUE(ui.notification_open());
    EXPECT_EQ(ui.notifications(), (std::vector<std::string>{"Exported /tmp/100%d.cube"}));
}

} // namespace
