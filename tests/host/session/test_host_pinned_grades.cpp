// Graded outputs pinned against the build before the remap program was made cheaper: 8-bit,
// 16-bit and float images (colour ramps, and noise with out-of-range and non-finite values)
// through huevane-host and the plug-in with the four example actions and a hostile grade
// (points of every grid dragged to the corners and across each other, in several colour
// models). A faster program may round differently, never compute something else: 8-bit
// samples differ on at most 0.1 % of them by one level, 16-bit file samples by at most 2 of
// 65,535, floats by at most 1e-5, and a NaN stays a NaN.
//
// tests/host/data/pinned holds the inputs (make_noise_images.py wrote the noise), the hostile
// actions, and in old/ the outputs INPUT-ACTION.EXT of that build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/support/image_io.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;

namespace {

const fs::path pinned = fs::path(HOST_TEST_DATA_DIR) / "pinned";

struct tally {
    std::size_t samples = 0, differing = 0, beyond = 0;
    double largest = 0.0;
};

// Colour samples only: alpha, when there is one, is never graded.
tally compare(const image& old_out, const image& new_out) {
    tally t;
    const int colours = old_out.channels >= 3 ? 3 : 1;
    const std::size_t pixels = std::size_t(old_out.width) * std::size_t(old_out.height);
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < colours; ++c) {
            const std::size_t i = p * std::size_t(old_out.channels) + std::size_t(c);
            double a = 0.0, b = 0.0, limit = 0.0;
            if (old_out.depth == 8) {
                a = old_out.pixels[i];
                b = new_out.pixels[i];
                limit = 1.0;
            } else if (old_out.depth == 16) {
                std::uint16_t x, y;
                std::memcpy(&x, old_out.file16.data() + 2 * i, 2);
                std::memcpy(&y, new_out.file16.data() + 2 * i, 2);
                a = x;
                b = y;
                limit = 2.0;
            } else {
                float x, y;
                std::memcpy(&x, old_out.pixels.data() + 4 * i, 4);
                std::memcpy(&y, new_out.pixels.data() + 4 * i, 4);
                if (std::isnan(x) || std::isnan(y)) {
                    ++t.samples;
                    t.beyond += std::isnan(x) != std::isnan(y);
                    continue;
                }
                a = x;
                b = y;
                limit = 1e-5;
            }
            const double d = std::fabs(a - b);
            ++t.samples;
            t.differing += d > 0.0;
            t.beyond += d > limit;
            t.largest = std::max(t.largest, d);
        }
    return t;
}

} // namespace

TEST(HostPinnedGrades, OutputsStayThoseOfTheEarlierProgramUpToRounding) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    auto dir = huevane::test::make_temp_dir("pinned");
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(pinned / "old")) {
        const fs::path old_path = entry.path();
        const std::string stem = old_path.stem().string();
        const auto dash = stem.find('-');
        ASSERT_NE(dash, std::string::npos) << old_path;
        const std::string input = stem.substr(0, dash) + old_path.extension().string();
        const std::string action_name = stem.substr(dash + 1);
        const fs::path action = fs::exists(pinned / (action_name + ".desc"))
                                    ? pinned / (action_name + ".desc")
                                    : fs::path(HUEVANE_EXAMPLES_DIR) / (action_name + ".desc");
        SCOPED_TRACE(stem);
        const fs::path out = dir / old_path.filename();
        auto r = huevane::test::run_host(HUEVANE_HOST_EXE, dir, {"-o", out.string(), "replay", HUEVANE_PS_PLUGIN,
                                                                 (pinned / input).string(), action.string()});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        std::string error;
        const auto old_image = read_image(old_path.string(), &error);
        const auto new_image = read_image(out.string(), &error);
        ASSERT_TRUE(old_image && new_image) << error;
        ASSERT_EQ(old_image->depth, new_image->depth);
        ASSERT_EQ(old_image->pixels.size(), new_image->pixels.size());
        const tally t = compare(*old_image, *new_image);
        if (old_image->depth == 8) {
            EXPECT_EQ(t.beyond, 0u) << "8-bit samples more than one level apart";
            EXPECT_LE(double(t.differing), 0.001 * double(t.samples)) << t.differing << " of " << t.samples;
        } else {
            EXPECT_EQ(t.beyond, 0u) << "largest difference " << t.largest;
        }
        std::printf("%-28s %zu of %zu samples differ, largest %g\n", stem.c_str(), t.differing, t.samples, t.largest);
        ++cases;
    }
    EXPECT_EQ(cases, 29) << "every pinned output is checked";
}
