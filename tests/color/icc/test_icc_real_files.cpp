// ICC files from Debian's colour packages (colord-data, icc-profiles-free): they load and
// transform, and damaged copies of them are refused without a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <lcms2.h>

#include "color/icc_profile.h"
#include "color/icc_transform.h"
#include "tests/color/icc/icc_test_util.h"

using namespace fenk::color;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Accepts RGB data with a display, input, output or colour-space class. Any other class, or a
// non-RGB space, is treated as unusable for these tests.
bool is_rgb_device_profile(const icc_profile& p) {
    const auto cls = cmsGetDeviceClass(p.handle());
    return cmsGetColorSpace(p.handle()) == cmsSigRgbData &&
           (cls == cmsSigDisplayClass || cls == cmsSigInputClass || cls == cmsSigOutputClass ||
            cls == cmsSigColorSpaceClass);
}

// Tries everything a caller would do with the bytes; must never crash.
void exercise(const std::vector<std::uint8_t>& bytes) {
    const auto p = load_icc_profile(bytes);
    if (p.empty())
        return;
    (void)p.description();
    // Each layout gets its own transform. A refused transform is skipped, since refusal is an
    // allowed outcome.
    for (auto f : {icc_format::rgb_8, icc_format::rgba_float}) {
        const auto t = create_icc_transform(p, get_icc_profile(0), f);
        if (t.empty())
            continue;
        // Sixteen floats, 64 bytes, including the out-of-range values 2 and -1. Four RGBA float
        // pixels fill the buffer exactly, and five 3-byte pixels use 15 bytes.
        float px[4 * 4] = {0, 0, 0, 1, 1, 1, 1, 1, 0.5f, 0.25f, 0.75f, 1, 2.0f, -1.0f, 0.5f, 1};
        t.apply(px, px, f == icc_format::rgb_8 ? 5 : 4);  // 5 byte pixels fit in the buffer
    }
}

} // namespace

TEST(IccRealFiles, LoadAndTransform) {
    const auto files = icc_test::system_profiles();
    if (files.empty())
        GTEST_SKIP() << "no ICC files under /usr/share/color/icc (colord-data, icc-profiles-free)";
    int rgb = 0;
    const auto srgb = get_icc_profile(icc_profile_id::srgb);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        // Each file must load both by path and from bytes, with the same description.
        const auto from_file = load_icc_profile_file(path.string());
        const auto from_bytes = load_icc_profile(read_bytes(path));
        ASSERT_FALSE(from_file.empty());
        ASSERT_FALSE(from_bytes.empty());
        EXPECT_EQ(from_file.description(), from_bytes.description());
        if (!is_rgb_device_profile(from_bytes)) {
            // Grey, Lab, named-colour and similar profiles cannot serve an RGB transform.
            if (cmsGetColorSpace(from_bytes.handle()) != cmsSigRgbData) {
                // An RGB space with an unusual class is only skipped, but a non-RGB space must be
                // refused.
                EXPECT_TRUE(create_icc_transform(from_bytes, srgb, icc_format::rgb_8).empty());
            }
            continue;
        }
        ++rgb;
        // Tests both directions against the built-in sRGB, in the 8-bit and float layouts.
        for (auto f : {icc_format::rgb_8, icc_format::rgb_float}) {
            for (bool to_srgb : {true, false}) {
                const auto& a = to_srgb ? from_bytes : srgb;
                const auto& b = to_srgb ? srgb : from_bytes;
                const auto t = create_icc_transform(a, b, f);
                ASSERT_FALSE(t.empty()) << "layout " << int(f) << (to_srgb ? " to sRGB" : " from sRGB");
                std::vector<std::uint8_t> in;
                // Step 15 gives 18 levels and 5832 pixels. The float lattice of 9 per edge gives
                // 729 pixels.
                if (f == icc_format::rgb_8) {
                    in = icc_test::byte_lattice(15, false);
                } else {
                    const auto v = icc_test::float_lattice(9, false);
                    in.resize(v.size() * sizeof(float));
                    std::memcpy(in.data(), v.data(), in.size());
                }
                const std::size_t count = in.size() / icc_pixel_size(f);
                std::vector<std::uint8_t> got(in.size());
                ASSERT_TRUE(t.apply(in.data(), got.data(), count));
                // The reference starts from the wrapper's own output, so any bytes neither of them
                // writes are equal, and the comparison is exact on the rest.
                EXPECT_EQ(got, icc_test::lcms_reference(a, b, f, in.data(), count, got));
            }
        }
    }
    // The packages ship well over a dozen RGB profiles (sRGB, AdobeRGB, ProPhoto, ...).
    EXPECT_GE(rgb, 12);
}

TEST(IccRealFiles, ColordSrgbIsTheBuiltInSrgb) {
    const auto path = icc_test::system_profile("sRGB.icc");
    if (path.empty())
        GTEST_SKIP() << "no sRGB.icc";
    const auto t = create_icc_transform(load_icc_profile_file(path.string()), get_icc_profile(0), icc_format::rgb_8);
    // Step 3 gives 86 levels per channel, 636056 pixels, and each must come back within 2 of its
    // input.
    const auto in = icc_test::byte_lattice(3, false);
    std::vector<std::uint8_t> out(in.size());
    ASSERT_TRUE(t.apply(in.data(), out.data(), in.size() / 3));
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(int(out[i]), int(in[i]), 2) << "value " << i;
}

// Every prefix of a real profile, corrupted tag tables and random byte damage: loading
// either refuses the bytes or yields a profile whose transform succeeds or is refused.
TEST(IccRealFiles, DamagedProfilesAreRefusedWithoutCrash) {
    std::vector<std::vector<std::uint8_t>> originals;
    // The system files are optional. The serialised Rec2020 profile below is always added, so the
    // test runs without them.
    for (const char* name : {"AdobeRGB1998.icc", "sRGB.icc", "LStar-RGB.icc"}) {
        const auto path = icc_test::system_profile(name);
        if (!path.empty())
            originals.push_back(read_bytes(path));
    }
    originals.push_back(icc_test::profile_bytes(get_icc_profile(icc_profile_id::rec2020)));

    std::mt19937 rng(99);
    const auto srgb = get_icc_profile(0);
    for (const auto& good : originals) {
        // More than 132 bytes ensures there is a header and a tag count to corrupt.
        ASSERT_GT(good.size(), 132u);
        ASSERT_FALSE(load_icc_profile(good).empty());

        // Cut short: refused on loading.
        for (std::size_t n = 0; n < good.size(); ++n) {
            // Every prefix, from empty to one byte short, must be refused. The assertion stops at
            // the first accepted prefix.
            std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
            ASSERT_TRUE(load_icc_profile(cut).empty()) << n << " of " << good.size();
        }

        // Tags pointing past the end: the header parses, the transform is refused.
        auto bad_tags = good;
        // The big-endian tag count sits right after the 128-byte header. The 12-byte tag entries
        // follow it, each with its offset field 4 bytes in.
        const std::uint32_t tags = (std::uint32_t(good[128]) << 24) | (std::uint32_t(good[129]) << 16) |
                                   (std::uint32_t(good[130]) << 8) | good[131];
        // The loop also stops at the end of the data, so a large count cannot write past the
        // buffer.
        for (std::uint32_t i = 0; i < tags && 132 + 12 * i + 12 <= bad_tags.size(); ++i) {
            std::uint8_t* offset = bad_tags.data() + 132 + 12 * i + 4;
            offset[0] = 0x7f, offset[1] = 0xff, offset[2] = 0xff, offset[3] = 0x00;
        }
        const auto p = load_icc_profile(bad_tags);
        if (!p.empty()) {
            EXPECT_TRUE(create_icc_transform(p, srgb, icc_format::rgb_8).empty());
        }

        // Random damage after the size field.
        for (int round = 0; round < 250; ++round) {
            auto damaged = good;
            // Between 1 and 16 bytes are overwritten, each at index 4 or later, so the declared
            // size stays intact.
            const int hits = 1 + int(rng() % 16);
            for (int h = 0; h < hits; ++h)
                damaged[4 + rng() % (damaged.size() - 4)] = std::uint8_t(rng());
            exercise(damaged);
        }
    }
}
