#pragma once
// Helpers of the plug-in's filter tests: small test documents, parameter blocks of a grade,
// and image comparisons.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HuevanePS/plugin/filter_blocks.h"
#include "HuevanePS/plugin/preset_parameters.h"
#include "host/support/image_io.h"
#include "tests/support/test_support.h"

// A new run opens the editor, which needs an X display; scripts/test.sh starts one.
#define HUEVANE_NEED_EDITOR_DISPLAY()                                                     \
    do {                                                                                  \
        if (std::getenv("DISPLAY") == nullptr) {                                          \
            GTEST_SKIP() << "no X display for the editor (scripts/test.sh sets one)";     \
        }                                                                                 \
        ::setenv("LP_NUM_THREADS", "2", 0);                                               \
    } while (0)

namespace huevane::test {

// A colourful document: hue across, saturation and brightness down, and a grey ramp in the
// last rows; every sample is a multiple of 1/255, so each depth holds the same picture.
// A fourth channel carries a varied alpha, a second channel of a grey document too.
inline huevane::host::image make_document(int width, int height, int channels, int depth) {
    auto img = *huevane::host::make_image(width, height, channels, depth);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double h = 6.0 * x / width;
            const double s = 1.0 - 0.8 * y / std::max(1, height - 1);
            const double v = 0.35 + 0.6 * ((x + 2 * y) % 17) / 16.0;
            double rgb[3];
            for (int c = 0; c < 3; ++c) {
                const double k = std::fmod(h + 4.0 - 2.0 * c, 6.0);
                const double f = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
                rgb[c] = v * (1.0 - s * f);
            }
            const bool grey_row = y >= height - std::max(1, height / 5);
            const double grey = double(x % 256) / std::max(1, width - 1);
            auto code = [](double u) { return std::round(std::clamp(u, 0.0, 1.0) * 255.0) / 255.0; };
            if (channels >= 3) {
                for (int c = 0; c < 3; ++c) img.set_sample(x, y, c, code(grey_row ? grey : rgb[c]));
                if (channels == 4) img.set_sample(x, y, 3, code(double((x * 5 + y * 3) % 256) / 255.0));
            } else {
                img.set_sample(x, y, 0, code(grey_row ? grey : 0.3 * rgb[0] + 0.6 * rgb[1] + 0.1 * rgb[2]));
                if (channels == 2) img.set_sample(x, y, 1, code(double((x * 5 + y * 3) % 256) / 255.0));
            }
        }
    }
    return img;
}

// The options of a huevane-host run whose editor, when it opens, applies at once (the grade
// unchanged): an editor script in `dir`.
inline std::vector<std::string> apply_at_once(const std::filesystem::path& dir) {
    write_text(dir / "apply-at-once.txt", "wait 2\napply\n");
    return {"--editor-script", (dir / "apply-at-once.txt").string()};
}

inline std::vector<std::uint8_t> block_bytes(const FilterParameters& p) {
    std::vector<std::uint8_t> b(sizeof p);
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

// The data block after a Start: the editor is not asked for.
inline std::vector<std::uint8_t> data_bytes(std::uint8_t query_for_parameters = 0) {
    FilterData d{};
    d.query_for_parameters = query_for_parameters;
    d.proxy_scale = 1.0f;
    std::vector<std::uint8_t> b(sizeof d);
    std::memcpy(b.data(), &d, sizeof d);
    return b;
}

inline FilterParameters preset_parameters(const char* name) {
    FilterParameters p{};
    EXPECT_TRUE(huevane::ps::ParametersFromPreset(name, p)) << name;
    return p;
}

// The default grade, as the Parameters selector writes it (empty strings: default grids).
inline FilterParameters default_parameters() {
    FilterParameters p{};
    p.color_space = 3;
    p.enable_mask = 31;
    p.smooth_saturation = 1;
    p.angle_shift = 0.125f;
    return p;
}

// Largest difference of two images' channel c (all channels when c < 0), as a fraction of
// full scale.
inline double max_difference(const huevane::host::image& a, const huevane::host::image& b, int c = -1) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    double worst = 0.0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x)
            for (int k = 0; k < std::min(a.channels, b.channels); ++k)
                if (c < 0 || k == c) worst = std::max(worst, std::abs(a.sample(x, y, k) - b.sample(x, y, k)));
    return worst;
}

inline double mean_difference(const huevane::host::image& a, const huevane::host::image& b) {
    double sum = 0.0;
    long long n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int k = 0; k < std::min(3, a.channels); ++k, ++n) sum += std::abs(a.sample(x, y, k) - b.sample(x, y, k));
    return n ? sum / double(n) : 0.0;
}

// Whether the pixels of a rectangle are the same bytes in both images.
inline bool same_pixels(const huevane::host::image& a, const huevane::host::image& b, int top, int left, int bottom,
                        int right) {
    for (int y = top; y < bottom; ++y)
        if (std::memcmp(a.sample_ptr(left, y, 0), b.sample_ptr(left, y, 0),
                        std::size_t(right - left) * std::size_t(a.channels) * a.bytes_per_sample()) != 0)
            return false;
    return true;
}

} // namespace huevane::test
