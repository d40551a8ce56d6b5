// Built-in profiles, loading from bytes and the chromaticity matrix.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include <lcms2.h>

#include "color/icc_profile.h"
#include "color/icc_transform.h"
#include "tests/color/icc/icc_test_util.h"
#include "tests/support/test_support.h"

using namespace fenk::color;

namespace {

// D65 white. d65_x and d65_z are its X and Z for Y = 1, about 0.9505 and 1.0891.
constexpr xy_chromaticity d65{0.3127f, 0.3290f};
constexpr double d65_x = 0.3127 / 0.3290;
constexpr double d65_z = (1.0 - 0.3127 - 0.3290) / 0.3290;

// Converts one pixel through a float transform. The output starts at -1, so a call that writes
// nothing cannot pass for a result.
std::array<float, 3> convert(const icc_profile& from, const icc_profile& to, std::array<float, 3> rgb) {
    auto t = create_icc_transform(from, to, icc_format::rgb_float);
    std::array<float, 3> out{-1.0f, -1.0f, -1.0f};
    EXPECT_TRUE(t.apply(rgb.data(), out.data(), 1));
    return out;
}

void expect_near3(std::array<float, 3> got, std::array<double, 3> want, double tol, const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

} // namespace

TEST(IccProfile, BuiltInIdsAndDescriptions) {
    const char* names[] = {nullptr,        "Rec709-Rec1886.icc", "Rec2020-Rec1886.icc", "DCID65.icc", "DCID60.icc",
                           "DCIP3.icc",    "D65 XYZ profile",    "D65 channel scaled XYZ profile"};
    // Ids 0 to 7 all give display-class RGB profiles. The description of id 0 is not checked.
    for (int id = 0; id < 8; ++id) {
        auto p = get_icc_profile(id);
        ASSERT_FALSE(p.empty()) << id;
        EXPECT_EQ(cmsGetDeviceClass(p.handle()), cmsSigDisplayClass) << id;
        EXPECT_EQ(cmsGetColorSpace(p.handle()), cmsSigRgbData) << id;
        if (names[id]) {
            EXPECT_EQ(p.description(), names[id]);
        }
        // A new object every call.
        EXPECT_NE(get_icc_profile(id).handle(), p.handle());
    }
    // Ids outside 0 to 7, negative or large, give an empty profile, as does make_icc_profile for 8
    // and for the largest unsigned value.
    for (int id : {-1, 8, 1000})
        EXPECT_TRUE(get_icc_profile(id).empty()) << id;
    EXPECT_TRUE(make_icc_profile(8u).empty());
    EXPECT_TRUE(make_icc_profile(0xffffffffu).empty());
    EXPECT_FALSE(get_icc_profile(icc_profile_id::rec2020).empty());
    EXPECT_TRUE(icc_profile{}.empty());
    EXPECT_EQ(icc_profile{}.description(), "");
}

TEST(IccProfile, BuiltInHeaders) {
    for (int id = 1; id <= 5; ++id)
        EXPECT_NEAR(cmsGetProfileVersion(get_icc_profile(id).handle()), 4.3, 1e-9) << id;
    for (int id : {6, 7}) {
        auto p = get_icc_profile(id);
        // The two XYZ profiles are version 2.4, with relative colorimetric intent and a luminance
        // tag whose Y is 80.
        EXPECT_NEAR(cmsGetProfileVersion(p.handle()), 2.4, 1e-9) << id;
        EXPECT_EQ(cmsGetHeaderRenderingIntent(p.handle()), cmsUInt32Number(INTENT_RELATIVE_COLORIMETRIC));
        auto lumi = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.handle(), cmsSigLuminanceTag));
        ASSERT_NE(lumi, nullptr);
        EXPECT_DOUBLE_EQ(lumi->Y, 80.0);
    }
}

// Each built-in profile against its defining primaries, white and curve, measured through
// a float transform into the D65 XYZ profile.
TEST(IccProfile, BuiltInColorimetry) {
    struct row {
        icc_profile_id id;
        double gamma;
        bool d65_white;
        std::array<xy_chromaticity, 3> primaries;
    };
    const std::array<xy_chromaticity, 3> p709{{{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}}};
    const std::array<xy_chromaticity, 3> p2020{{{0.708f, 0.292f}, {0.170f, 0.797f}, {0.131f, 0.046f}}};
    const std::array<xy_chromaticity, 3> pdci{{{0.680f, 0.320f}, {0.265f, 0.690f}, {0.150f, 0.060f}}};
    // Each row holds the id, the power of the curve, whether the white is already D65, and the
    // primaries for the matrix check.
    const row rows[] = {
        {icc_profile_id::rec709, 2.4, true, p709},   {icc_profile_id::rec2020, 2.4, true, p2020},
        {icc_profile_id::dci_d65, 2.6, true, pdci},  {icc_profile_id::dci_d60, 2.6, false, pdci},
        {icc_profile_id::dci_p3, 2.6, false, pdci},
    };
    // Every conversion targets the D65 XYZ profile, so results read directly as XYZ.
    const auto xyz = get_icc_profile(icc_profile_id::xyz_d65);
    for (const auto& r : rows) {
        const auto name = "profile " + std::to_string(int(r.id));
        const auto p = get_icc_profile(r.id);
        // White maps to white (adapted to D65 when the profile's white differs).
        expect_near3(convert(p, xyz, {1, 1, 1}), {d65_x, 1.0, d65_z}, 2e-4, name + " white");
        // Grey follows the pure power curve.
        const double y = std::pow(0.5, r.gamma);
        // y is 0.5^2.4, about 0.1895, or 0.5^2.6, about 0.1649. Grey scales the white's XYZ by y.
        expect_near3(convert(p, xyz, {0.5f, 0.5f, 0.5f}), {d65_x * y, y, d65_z * y}, 2e-4, name + " grey");
        // Profiles whose white is not D65 are adapted, so their primaries no longer equal columns
        // of the D65 matrix and are skipped.
        if (!r.d65_white)
            continue;
        // Column c of the matrix is the XYZ of primary c at full drive, which the one-hot pixels
        // below are compared with.
        const auto m = rgb_to_xyz_matrix(r.primaries[0], r.primaries[1], r.primaries[2], d65);
        for (int c = 0; c < 3; ++c) {
            std::array<float, 3> rgb{0, 0, 0};
            rgb[c] = 1.0f;
            expect_near3(convert(p, xyz, rgb), {m[0][c], m[1][c], m[2][c]}, 2e-4, name + " primary");
        }
    }
}

TEST(IccProfile, XyzProfiles) {
    const auto srgb = get_icc_profile(icc_profile_id::srgb);
    const auto xyz = get_icc_profile(icc_profile_id::xyz_d65);
    const auto scaled = get_icc_profile(icc_profile_id::xyz_d65_scaled);
    // sRGB red is (0.4124, 0.2126, 0.0193) in D65 XYZ.
    expect_near3(convert(srgb, xyz, {1, 0, 0}), {0.4124, 0.2126, 0.0193}, 1e-3, "red");
    // The scaled profile divides X by d65_x and Z by d65_z, so D65 white becomes 1, 1, 1.
    expect_near3(convert(srgb, scaled, {1, 0, 0}), {0.4124 / d65_x, 0.2126, 0.0193 / d65_z}, 1e-3, "scaled red");
    expect_near3(convert(srgb, scaled, {1, 1, 1}), {1.0, 1.0, 1.0}, 2e-4, "scaled white");
    // From the plain XYZ profile, the transform is only that per-channel scaling.
    expect_near3(convert(xyz, scaled, {0.3f, 0.6f, 0.9f}), {0.3 / d65_x, 0.6, 0.9 / d65_z}, 2e-4, "xyz to scaled");
}

TEST(IccProfile, RgbToXyzMatrix) {
    // The sRGB primaries with D65 white must give the standard sRGB matrix to within 2e-4.
    const auto m = rgb_to_xyz_matrix({0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, d65);
    const double srgb[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[r][c], srgb[r][c], 2e-4) << r << "," << c;
    // Rows sum to the white point.
    EXPECT_NEAR(m[0][0] + m[0][1] + m[0][2], d65_x, 1e-5);
    EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0, 1e-5);
    EXPECT_NEAR(m[2][0] + m[2][1] + m[2][2], d65_z, 1e-5);

    // Degenerate input gives an all-zero matrix: a primary or the white with y = 0, collinear
    // primaries, or a NaN coordinate.
    const matrix3 zero{};
    EXPECT_EQ(rgb_to_xyz_matrix({0.64f, 0.0f}, {0.30f, 0.60f}, {0.15f, 0.06f}, d65), zero);
    EXPECT_EQ(rgb_to_xyz_matrix({0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3f, 0.0f}), zero);
    EXPECT_EQ(rgb_to_xyz_matrix({0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}, d65), zero);  // collinear
    EXPECT_EQ(rgb_to_xyz_matrix({NAN, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, d65), zero);
}

TEST(IccProfile, LoadRoundTripOwnsItsCopy) {
    for (int id = 0; id < 8; ++id) {
        // Each built-in profile is serialised, then reloaded from bytes that must be longer than
        // the 128-byte header.
        auto bytes = std::make_unique<std::vector<std::uint8_t>>(icc_test::profile_bytes(get_icc_profile(id)));
        ASSERT_GT(bytes->size(), 128u) << id;
        auto p = load_icc_profile(*bytes);
        bytes.reset();  // lcms2 keeps its own copy
        ASSERT_FALSE(p.empty()) << id;
        EXPECT_EQ(p.description(), get_icc_profile(id).description());
        // Same colours as the original (through 8-bit, where curve encodings of either
        // version agree).
        const std::uint8_t in[3] = {200, 100, 30};
        std::uint8_t a[3], b[3];
        // Both profiles convert the same pixel into 8-bit sRGB, and the channels may differ by at
        // most 1.
        ASSERT_TRUE(create_icc_transform(p, get_icc_profile(0), icc_format::rgb_8).apply(in, a, 1));
        ASSERT_TRUE(create_icc_transform(get_icc_profile(id), get_icc_profile(0), icc_format::rgb_8).apply(in, b, 1));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[c], b[c], 1) << id;
    }
}

TEST(IccProfile, CopiesShareAndOutliveTheOriginal) {
    icc_profile copy;
    {
        auto p = get_icc_profile(icc_profile_id::rec709);
        copy = p;
        // Copying shares the underlying data: both hold the same pointer, with a use count of 2
        // while both exist.
        EXPECT_EQ(copy.data(), p.data());
        EXPECT_EQ(p.data().use_count(), 2);
    }
    // The copy still works after the original has gone out of scope.
    EXPECT_EQ(copy.description(), "Rec709-Rec1886.icc");
}

// Bytes that are not a profile: all give an empty profile, none stops the process.
TEST(IccProfile, UnusableBytesGiveEmptyProfile) {
    const auto good = icc_test::profile_bytes(get_icc_profile(icc_profile_id::rec2020));
    ASSERT_FALSE(good.empty());

    // A null pointer is refused whatever size comes with it.
    EXPECT_TRUE(load_icc_profile(nullptr, 0).empty());
    EXPECT_TRUE(load_icc_profile(nullptr, 500).empty());
    EXPECT_TRUE(load_icc_profile(std::vector<std::uint8_t>{}).empty());
    EXPECT_TRUE(load_icc_profile(good.data(), 127).empty());  // less than a header

    // Cut anywhere before its declared end.
    for (std::size_t n : {std::size_t(128), std::size_t(132), good.size() / 2, good.size() - 1}) {
        // Cut lengths: 128 is just the header, 132 adds the tag count, then half the profile and
        // all but the last byte.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        EXPECT_TRUE(load_icc_profile(cut).empty()) << n;
    }

    // Random bytes, also with a plausible header size and signature.
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        // Between 128 and 2127 bytes of random content.
        std::vector<std::uint8_t> junk(128 + rng() % 2000);
        for (auto& b : junk)
            b = std::uint8_t(rng());
        EXPECT_TRUE(load_icc_profile(junk).empty());
        const auto size = std::uint32_t(junk.size());
        // Writes the buffer length big-endian as the declared size, and acsp at offset 36, the ICC
        // header's file signature, so the junk gets past the header checks.
        junk[0] = std::uint8_t(size >> 24), junk[1] = std::uint8_t(size >> 16);
        junk[2] = std::uint8_t(size >> 8), junk[3] = std::uint8_t(size);
        std::memcpy(junk.data() + 36, "acsp", 4);
        auto p = load_icc_profile(junk);
        if (!p.empty()) {  // a header lcms2 accepts: the transform must still be refused
            EXPECT_TRUE(create_icc_transform(p, get_icc_profile(0), icc_format::rgb_8).empty());
        }
    }
}

TEST(IccProfile, TrailingBytesAreAccepted) {
    auto bytes = icc_test::profile_bytes(get_icc_profile(icc_profile_id::dci_p3));
    // 100 bytes past the declared size do not stop loading.
    bytes.resize(bytes.size() + 100, 0xee);
    EXPECT_FALSE(load_icc_profile(bytes).empty());
}

TEST(IccProfile, LoadFromFile) {
    EXPECT_TRUE(load_icc_profile_file("/nonexistent/profile.icc").empty());
    // A missing file and an empty path each give an empty profile.
    EXPECT_TRUE(load_icc_profile_file("").empty());

    const auto dir = huevane::test::make_temp_dir("icc");
    const auto bytes = icc_test::profile_bytes(get_icc_profile(icc_profile_id::dci_d60));
    const auto path = dir / "d60.icc";
    huevane::test::write_text(path, std::string(bytes.begin(), bytes.end()));
    auto p = load_icc_profile_file(path.string());
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.description(), "DCID60.icc");

    // Plain text, a file 10 bytes short and a folder are each refused.
    huevane::test::write_text(dir / "junk.icc", std::string(600, 'x'));
    EXPECT_TRUE(load_icc_profile_file((dir / "junk.icc").string()).empty());
    huevane::test::write_text(dir / "cut.icc", std::string(bytes.begin(), bytes.end() - 10));
    EXPECT_TRUE(load_icc_profile_file((dir / "cut.icc").string()).empty());
    EXPECT_TRUE(load_icc_profile_file(dir.string()).empty());  // a folder
}
