// .cube tables imported through the editor as a person does it (Options > Import 3D LUT, the
// file dialog answered), in each colour model: an identity table leaves the image as it is,
// and gentle tables bring the grade nearer to the table applied directly, on the mean and at
// the worst block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "color/lut.h"
#include "host/support/image_io.h"
#include "tests/color/cube/cube_looks.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

// Flat blocks of 8 x 8 pixels: six hues across, and down strong, pale, dark, bright,
// muted and near-grey colours, so that both the wheel and the luminosity grids carry them.
constexpr int kBlock = 8, kAcross = 6, kDown = 6;

colour8 block_colour(int bx, int by) {
    const double sv[kDown][2] = {{0.9, 0.85}, {0.3, 0.95}, {0.7, 0.35}, {0.5, 1.0}, {0.4, 0.6}, {0.08, 0.7}};
    const double hue = (bx + 0.35 * by) / kAcross;
    colour8 c{};
    for (int k = 0; k < 3; ++k) {
        const double q = std::fmod(6.0 * hue + 5.0 - 2.0 * k + 6.0, 6.0);
        const double f = std::clamp(std::min(q, 4.0 - q), 0.0, 1.0);
        c[static_cast<std::size_t>(k)] = int(std::lround(sv[by][1] * (1.0 - sv[by][0] * f) * 255.0));
    }
    return c;
}

image colour_blocks() {
    image img = *make_image(kAcross * kBlock, kDown * kBlock, 3, 8);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const colour8 c = block_colour(x / kBlock, y / kBlock);
            for (std::size_t k = 0; k < 3; ++k) *img.sample_ptr(x, y, int(k)) = static_cast<std::uint8_t>(c[k]);
        }
    return img;
}

std::string centre_name(int bx, int by) {
    std::ostringstream s;
    s << "preview:" << (bx * kBlock + kBlock / 2) / float(kAcross * kBlock) << ':'
      << (by * kBlock + kBlock / 2) / float(kDown * kBlock);
    return s.str();
}

using cube_test::look;
using cube_test::more_saturated;

// Gentle looks as a grader makes them: warmer, and 25 % more saturated.
std::array<float, 3> warm(std::array<float, 3> c) {
    return {std::min(1.0f, c[0] * 1.05f + 0.02f), c[1], c[2] * 0.92f};
}

Lut write_table(const fs::path& path, look f) {
    const std::vector<float> v = cube_test::table_entries(f);
    EXPECT_TRUE(Lut::write_cube(v.data(), 17, path.string(), 3, "look"));
    Lut lut;
    EXPECT_TRUE(lut.load_slow(path.string()));
    return lut;
}

// The table applied directly to a colour.
colour8 through(const Lut& lut, const colour8& c) {
    std::uint8_t r = 0, g = 0, b = 0;
    lut.lookup(std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), r, g, b);
    return {r, g, b};
}

struct model_row {
    const char* name;
    int id;
};

void PrintTo(const model_row& m, std::ostream* os) { *os << m.name; }

const model_row kModels[] = {{"HSV", 0},     {"HSV_LOG", 1}, {"HSV_LOG2", 2}, {"HSP", 3},      {"HSP_LOG", 4},
                             {"HSP_LOG2", 5}, {"HSL", 6},     {"HSL_LOG", 7}, {"HSL_LOG2", 8}};

class PsCubeImport : public ::testing::TestWithParam<model_row> {};

} // namespace

// One editor run per model: the model picked in the Adjust panel's combo (its rows 18 pixels
// apart, in the order of the ids), each gentle table imported and the preview read at every
// block, then the identity table imported and the image applied.
TEST_P(PsCubeImport, IdentityChangesNothingAndGentleTablesComeNearer) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const model_row m = GetParam();
    host_session s("cube-import", colour_blocks());
    const Lut identity_lut = write_table(s.dir / "identity.cube", cube_test::identity_look);
    const std::array<std::pair<const char*, look>, 2> gentle = {{{"warm", warm}, {"saturated", more_saturated}}};
    std::vector<Lut> gentle_luts;
    for (const auto& g : gentle) gentle_luts.push_back(write_table(s.dir / (std::string(g.first) + ".cube"), g.second));

    const auto import = [&](const std::string& name) {
        return "answer-dialog open " + (s.dir / (name + ".cube")).string() +
               "\nclick @item:Options\nwait 2\nclick \"@item:Import 3D LUT\"\nwait 5\n";
    };
    std::string script = "wait 5\nclick \"@item:Color space\"\nwait 3\nclick +0,+" + std::to_string(12 + 18 * m.id) +
                         "\nwait 4\nexpect color-space " + std::to_string(m.id) + "\n";
    for (const auto& g : gentle) {
        script += import(g.first);
        for (int by = 0; by < kDown; ++by)
            for (int bx = 0; bx < kAcross; ++bx) script += "print " + centre_name(bx, by) + "\n";
    }
    script += import("identity") + "apply\n";
    auto r = s.run("applied.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // The identity table: the image as it was, within a level.
    EXPECT_LE(max_difference(s.load("applied.png"), s.load("doc.png")), 1.0 / 255.0 + 1e-9);

    for (std::size_t t = 0; t < gentle.size(); ++t) {
        SCOPED_TRACE(gentle[t].first);
        double graded = 0.0, untouched = 0.0;
        int graded_worst = 0, untouched_worst = 0;
        for (int by = 0; by < kDown; ++by)
            for (int bx = 0; bx < kAcross; ++bx) {
                const auto values = printed_all(r.out, centre_name(bx, by));
                ASSERT_EQ(values.size(), gentle.size()) << r.out;
                const auto preview = parse_colour(values[t]);
                ASSERT_TRUE(preview) << values[t];
                const colour8 source = block_colour(bx, by);
                const colour8 wanted = through(gentle_luts[t], source);
                graded += distance(*preview, wanted);
                untouched += distance(source, wanted);
                graded_worst = std::max(graded_worst, distance(*preview, wanted));
                untouched_worst = std::max(untouched_worst, distance(source, wanted));
            }
        graded /= kAcross * kDown;
        untouched /= kAcross * kDown;
        // Mean levels from the table applied directly; and no block far past the untouched
        // image's worst (a bake that sent a colour toward black did that on the LOG models).
        EXPECT_LT(graded, untouched);
        EXPECT_LE(graded_worst, untouched_worst + 10);
        if (m.id == 3) {
            EXPECT_LE(graded, untouched / 2.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PsCubeImport, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<model_row>& info) { return info.param.name; });
