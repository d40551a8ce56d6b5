// Transforms: agreement with lcms2 and with the colorimetry, pixel layouts, failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include <lcms2.h>

#include "color/icc_profile.h"
#include "color/icc_transform.h"
#include "tests/color/icc/icc_test_util.h"

using namespace fenk::color;

namespace {

bool has_alpha(icc_format f) { return f == icc_format::rgba_8 || f == icc_format::rgba_float; }
bool is_float(icc_format f) { return f == icc_format::rgb_float || f == icc_format::rgba_float; }

// Input pixels of the layout as raw bytes, and their count.
std::pair<std::vector<std::uint8_t>, std::size_t> lattice_of(icc_format f) {
    // 17 points per edge gives 4913 float pixels. Step 5 gives 52 levels and 140608 byte pixels.
    if (is_float(f)) {
        auto v = icc_test::float_lattice(17, has_alpha(f));
        std::vector<std::uint8_t> bytes(v.size() * sizeof(float));
        std::memcpy(bytes.data(), v.data(), bytes.size());
        return {bytes, bytes.size() / icc_pixel_size(f)};
    }
    auto v = icc_test::byte_lattice(5, has_alpha(f));
    return {v, v.size() / icc_pixel_size(f)};
}

} // namespace

TEST(IccTransform, SrgbToSrgbKeepsGrey) {
    // Identity transform on mid grey: each channel must stay within 1e-4 of 0.5.
    const auto t = create_icc_transform(get_icc_profile(0), get_icc_profile(0), icc_format::rgb_float);
    ASSERT_FALSE(t.empty());
    const float in[3] = {0.5f, 0.5f, 0.5f};
    float out[3] = {};
    EXPECT_TRUE(t.apply(in, out, 1));
    for (float v : out)
        EXPECT_NEAR(v, 0.5f, 1e-4f);
}

// The wrapper's result equals lcms2's own for the same profiles, on a lattice, in every
// layout; the output's fourth value of the RGBA layouts keeps its prior content.
TEST(IccTransform, LatticeAgreesWithLcms) {
    struct pair_case {
        std::string name;
        icc_profile in, out;
    };
    std::vector<pair_case> pairs = {
        {"sRGB to Rec2020", get_icc_profile(icc_profile_id::srgb), get_icc_profile(icc_profile_id::rec2020)},
        {"Rec2020 to sRGB", get_icc_profile(icc_profile_id::rec2020), get_icc_profile(icc_profile_id::srgb)},
        {"DCI-P3 to XYZ", get_icc_profile(icc_profile_id::dci_p3), get_icc_profile(icc_profile_id::xyz_d65)},
    };
    // The system profiles join only when they are installed.
    for (const char* file : {"WideGamutRGB.icc", "ProPhotoRGB.icc"}) {
        const auto path = icc_test::system_profile(file);
        if (!path.empty())
            pairs.push_back({std::string("sRGB to ") + file, get_icc_profile(0), load_icc_profile_file(path)});
    }
    for (const auto& pc : pairs) {
        for (auto f : {icc_format::rgb_float, icc_format::rgba_float, icc_format::rgb_8, icc_format::rgba_8}) {
            SCOPED_TRACE(pc.name + ", layout " + std::to_string(int(f)));
            ASSERT_FALSE(pc.in.empty());
            ASSERT_FALSE(pc.out.empty());
            const auto [in, count] = lattice_of(f);
            // Output starts filled with 0xab, so bytes that neither lcms2 nor the wrapper writes
            // stay visible.
            const std::vector<std::uint8_t> initial(in.size(), 0xab);
            const auto want = icc_test::lcms_reference(pc.in, pc.out, f, in.data(), count, initial);
            // The reference must be as long as the input, since each layout keeps the same size
            // from input to output.
            ASSERT_EQ(want.size(), in.size());

            auto got = initial;
            const auto t = create_icc_transform(pc.in, pc.out, f);
            ASSERT_TRUE(t.apply(in.data(), got.data(), count));
            // The wrapper must reproduce lcms2 byte for byte.
            EXPECT_EQ(got, want);
            if (has_alpha(f)) {
                // cs is bytes per channel, 4 for float and 1 for 8-bit, so the fourth value sits
                // at offset 3 * cs in each pixel. In a 16-byte float pixel, that is bytes 12 to
                // 15.
                const std::size_t ps = icc_pixel_size(f), cs = ps / 4;
                for (std::size_t p = 0; p < count; ++p)
                    for (std::size_t b = 0; b < cs; ++b)
                        ASSERT_EQ(got[p * ps + 3 * cs + b], 0xab) << "pixel " << p;
            }
        }
    }
}

// sRGB to Rec2020 in floats against the colorimetry computed independently: decode sRGB,
// convert linear light through both primaries' matrices, encode with the 2.4 power.
TEST(IccTransform, SrgbToRec2020MatchesColorimetry) {
    const xy_chromaticity d65{0.3127f, 0.3290f};
    // Both matrices use D65 white, so no adaptation step is needed between them.
    const auto m709 = rgb_to_xyz_matrix({0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, d65);
    const auto m2020 = rgb_to_xyz_matrix({0.708f, 0.292f}, {0.170f, 0.797f}, {0.131f, 0.046f}, d65);
    // Inverse of m2020 (double, cofactors).
    double a[3][3], inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m2020[r][c];
    // Determinant by expansion along the first row.
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cyclic indices give each cofactor with its sign built in. Reading cofactor (c, r)
            // into inv[r][c] transposes it, so inv is the adjugate divided by the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }

    // sRGB decoding: a linear segment up to 0.04045 and a power 2.4 curve above it.
    auto decode = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const auto t = create_icc_transform(get_icc_profile(icc_profile_id::srgb),
                                        get_icc_profile(icc_profile_id::rec2020), icc_format::rgb_float);
    const auto in = icc_test::float_lattice(9, false);
    std::vector<float> out(in.size());
    ASSERT_TRUE(t.apply(in.data(), out.data(), in.size() / 3));
    for (std::size_t p = 0; p < in.size() / 3; ++p) {
        // Each lattice pixel goes through this independent path and is compared per channel within
        // 1e-3.
        double lin[3], xyz[3];
        for (int c = 0; c < 3; ++c)
            lin[c] = decode(in[3 * p + c]);
        // Linear sRGB to XYZ, then XYZ to linear Rec2020 through the inverse matrix.
        for (int r = 0; r < 3; ++r)
            xyz[r] = m709[r][0] * lin[0] + m709[r][1] * lin[1] + m709[r][2] * lin[2];
        for (int r = 0; r < 3; ++r) {
            const double l = inv[r][0] * xyz[0] + inv[r][1] * xyz[1] + inv[r][2] * xyz[2];
            // Clamping at 0 keeps pow away from negative bases, which would give NaN, before
            // encoding with the pure 1/2.4 power.
            const double want = std::pow(std::max(l, 0.0), 1.0 / 2.4);
            ASSERT_NEAR(out[3 * p + r], want, 1e-3) << "pixel " << p << " channel " << r;
        }
    }
}

TEST(IccTransform, UnknownLayoutIsRgbFloat) {
    const auto bogus = static_cast<icc_format>(7);
    // icc_format 7 is sized like rgb_float, 3 floats or 12 bytes, and transforms exactly like it.
    EXPECT_EQ(icc_pixel_size(bogus), 3 * sizeof(float));
    EXPECT_EQ(icc_pixel_size(icc_format::rgba_float), 4 * sizeof(float));
    EXPECT_EQ(icc_pixel_size(icc_format::rgb_8), 3u);
    EXPECT_EQ(icc_pixel_size(icc_format::rgba_8), 4u);

    const auto in = icc_test::float_lattice(5, false);
    std::vector<float> a(in.size()), b(in.size());
    const auto srgb = get_icc_profile(0), rec2020 = get_icc_profile(2);
    ASSERT_TRUE(create_icc_transform(srgb, rec2020, bogus).apply(in.data(), a.data(), in.size() / 3));
    ASSERT_TRUE(create_icc_transform(srgb, rec2020, icc_format::rgb_float).apply(in.data(), b.data(), in.size() / 3));
    EXPECT_EQ(a, b);
}

TEST(IccTransform, InPlaceAndZeroPixels) {
    const auto t = create_icc_transform(get_icc_profile(0), get_icc_profile(1), icc_format::rgba_8);
    // Two RGBA pixels whose fourth bytes, 40 and 99, must survive the transform.
    std::uint8_t px[8] = {10, 20, 30, 40, 250, 128, 0, 99};
    std::uint8_t want[8];
    std::memcpy(want, px, 8);
    // The out-of-place result, written over a copy of the input, is the expected value for the
    // in-place call.
    ASSERT_TRUE(t.apply(px, want, 2));
    ASSERT_TRUE(t.apply(px, px, 2));
    EXPECT_EQ(0, std::memcmp(px, want, 8));
    EXPECT_EQ(px[3], 40);
    EXPECT_EQ(px[7], 99);
    // Zero pixels with null buffers reports success.
    EXPECT_TRUE(t.apply(nullptr, nullptr, 0));
}

TEST(IccTransform, TransformOutlivesItsProfiles) {
    icc_transform t;
    {
        auto bytes = icc_test::profile_bytes(get_icc_profile(icc_profile_id::rec2020));
        // Both the bytes and the loaded profile are gone after the block, so the transform must
        // keep what it needs.
        t = create_icc_transform(get_icc_profile(0), load_icc_profile(bytes), icc_format::rgb_8);
    }
    const icc_transform copy = t;
    // The copy shares the same data.
    EXPECT_EQ(copy.data(), t.data());
    const std::uint8_t in[3] = {255, 0, 0};
    std::uint8_t out[3] = {};
    // Red must come out below full red and with some green, which shows a real conversion took
    // place.
    ASSERT_TRUE(copy.apply(in, out, 1));
    EXPECT_LT(out[0], 255);  // sRGB red lies inside Rec.2020
    EXPECT_GT(out[1], 0);
}

// An empty profile never stops the process: the transform is empty, apply reports false
// and leaves the output alone, and the failure is logged.
TEST(IccTransform, EmptyProfileFailsWithLogLine) {
    icc_test::log_text();  // install the log before the failures
    const icc_profile none;
    // 300 bytes of 0x5a are not a profile, which gives a third empty case.
    const auto junk = load_icc_profile(std::vector<std::uint8_t>(300, 0x5a));
    ASSERT_TRUE(junk.empty());
    const auto srgb = get_icc_profile(0);
    // Empty input, empty output, and both empty.
    const std::pair<icc_profile, icc_profile> pairs[] = {{none, srgb}, {srgb, none}, {junk, junk}};
    // Each pair is tried in both a byte and a float layout.
    for (const auto& [a, b] : pairs) {
        for (auto f : {icc_format::rgb_8, icc_format::rgba_float}) {
            const auto t = create_icc_transform(a, b, f);
            EXPECT_TRUE(t.empty());
            // An empty transform still has non-null data, unlike the default-constructed one in
            // the death test.
            ASSERT_NE(t.data(), nullptr);
            // Output is preset to 7, so any write by the failed apply shows.
            float in[4] = {0.1f, 0.2f, 0.3f, 0.4f}, out[4] = {7, 7, 7, 7};
            EXPECT_FALSE(t.apply(in, out, 1));
            for (float v : out)
                EXPECT_EQ(v, 7.0f);
        }
    }
    // The second call reads everything logged since the first, including both refusals.
    const auto log = icc_test::log_text();
    EXPECT_NE(log.find("not converted between profiles: the input profile is empty"), std::string::npos) << log;
    EXPECT_NE(log.find("not converted between profiles: the output profile is empty"), std::string::npos) << log;
}

// Profiles lcms2 parses but that cannot serve an RGB transform.
TEST(IccTransform, NonRgbProfilesAreRefused) {
    icc_test::log_text();
    // A grey profile on a 2.2 gamma curve and a Lab profile are built directly with lcms2. Both
    // are reloaded from their bytes, so they reach the wrapper the way file contents do.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    const icc_profile made_gray(std::make_shared<icc_data>(gray));
    const auto gray_loaded = load_icc_profile(icc_test::profile_bytes(made_gray));
    const icc_profile lab(std::make_shared<icc_data>(cmsCreateLab4Profile(nullptr)));
    const auto lab_loaded = load_icc_profile(icc_test::profile_bytes(lab));
    ASSERT_FALSE(gray_loaded.empty());
    ASSERT_FALSE(lab_loaded.empty());

    const auto srgb = get_icc_profile(0);
    for (const auto& p : {gray_loaded, lab_loaded}) {
        EXPECT_TRUE(create_icc_transform(p, srgb, icc_format::rgb_8).empty());
        // The profile is refused both as input and as output.
        EXPECT_TRUE(create_icc_transform(srgb, p, icc_format::rgb_float).empty());
    }
    EXPECT_NE(icc_test::log_text().find("no conversion from the profile"), std::string::npos);
}

TEST(IccTransformDeathTest, ApplyOnDefaultTransformIsAConsistencyFailure) {
    icc_test::log_text();  // the forked child logs into the same file
    const icc_transform t;
    EXPECT_TRUE(t.empty());
    std::uint8_t px[3] = {};
    // An empty pattern accepts any death message, so the text is checked in the log instead.
    EXPECT_DEATH(t.apply(px, px, 1), "");
    EXPECT_NE(icc_test::log_text().find("Assertion 'm_data != nullptr' failed - empty data."), std::string::npos);
}
