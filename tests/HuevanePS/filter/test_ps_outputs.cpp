// The graded pixels themselves, pinned: documents of every depth and plane count, smooth and
// hostile (out-of-range 16-bit values, NaN, infinities and values beyond [0, 1] in floats),
// with and without a selection mask, graded through the host library and the plug-in, must
// give exactly the pixels recorded below: those of the plain tile path (each piece converted
// on one thread, uploaded from and read back into memory of its own). Faster tile traffic,
// conversions or transfers must never move a single sample. Each document is graded twice,
// in one whole-image tile and in small tiles with padded rows, to the same pixels.
//
// The recorded values are FNV-1a hashes of the result's pixel bytes; a failure prints the
// hash that came out. A change to the remap program's arithmetic moves them all; how far
// its results may move is bounded by the pinned grades of tests/host/session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HuevanePS/plugin/plugin_entry.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "host/support/image_io.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/support/test_support.h"

using namespace huevane::host;
using namespace huevane::test;

namespace {

// llvmpipe would otherwise take every core.
[[maybe_unused]] const bool k_threads_capped = [] { return ::setenv("LP_NUM_THREADS", "2", 0) == 0; }();

std::uint64_t fnv1a(const sample_buffer& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Every sample drawn at random: 8-bit over 0..255, 16-bit over the whole 0..65535 (beyond the
// host's 32768), floats mostly in [-0.25, 1.25] with NaN, infinities, denormals and huge
// values sprinkled in.
image noise_document(int width, int height, int channels, int depth) {
    image img = *make_image(width, height, channels, depth);
    std::mt19937 rng(static_cast<unsigned>(depth * 10 + channels));
    if (depth == 8) {
        for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    } else if (depth == 16) {
        auto* s = reinterpret_cast<std::uint16_t*>(img.pixels.data());
        for (std::size_t i = 0; i < img.pixels.size() / 2; ++i) s[i] = static_cast<std::uint16_t>(rng());
    } else {
        constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1e-40f, -1e-40f, 3e38f, -2.0f,
                                      1.0f, 0.0f, -0.0f};
        std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
        auto* f = reinterpret_cast<float*>(img.pixels.data());
        for (std::size_t i = 0; i < img.pixels.size() / 4; ++i)
            f[i] = rng() % 16 == 0 ? specials[rng() % std::size(specials)] : unit(rng);
    }
    return img;
}

// A soft selection: fully in, fully out and partial across the document.
image mask_document(int width, int height) {
    image m = *make_image(width, height, 1, 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                static_cast<std::uint8_t>(std::clamp((x - width / 4) * 3 + y, 0, 255));
    return m;
}

image grade(const image& doc, const std::optional<image>& mask, const host_options& options) {
    auto dir = make_temp_dir("outputs");
    call_log log((dir / "call.log").string());
    filter_host host(options, log);
    std::string error;
    EXPECT_TRUE(host.set_document(doc, mask, &error)) << error;
    host.set_parameters(block_bytes(preset_parameters("Teal And Orange")));
    host.set_data(data_bytes(0));
    EXPECT_EQ(host.run(PluginMain, false), noErr);
    return host.result();
}

struct output_case {
    const char* what;
    int depth, channels;
    bool noise, masked;
    std::uint64_t hash;
};

void check(const output_case& c) {
    SCOPED_TRACE(c.what);
    const int w = 300, h = 200;
    const image doc = c.noise ? noise_document(w, h, c.channels, c.depth) : make_document(w, h, c.channels, c.depth);
    const std::optional<image> mask = c.masked ? std::optional<image>(mask_document(w, h)) : std::nullopt;

    host_options whole;
    host_options small;
    small.tile_width = 128;
    small.tile_height = 96;
    small.row_pad = 12;
    for (const host_options* o : {&whole, &small}) {
        const image out = grade(doc, mask, *o);
        ASSERT_EQ(out.pixels.size(), doc.pixels.size());
        EXPECT_EQ(hex(fnv1a(out.pixels)), hex(c.hash)) << "tiles " << o->tile_width << " x " << o->tile_height;
    }
}

} // namespace

TEST(PsFilterOutputs, EightBitDocuments) {
    const output_case cases[] = {
        {"grey", 8, 1, false, false, 0x525ae2ed4f985160},
        {"grey and alpha", 8, 2, false, false, 0xc6d0b75ea68cb148},
        {"RGB", 8, 3, false, false, 0xb5d1827f0915a7c5},
        {"RGBA", 8, 4, false, false, 0xa18e99e12d461eb1},
        {"RGB noise", 8, 3, true, false, 0xc03139226f488bb8},
        {"RGB with a soft mask", 8, 3, false, true, 0xad084c4ce307f151},
    };
    for (const auto& c : cases) check(c);
}

TEST(PsFilterOutputs, SixteenBitDocuments) {
    const output_case cases[] = {
        {"grey", 16, 1, false, false, 0xba7aef3c9abe6fbb},
        {"RGB", 16, 3, false, false, 0x482d77a0b2c1e7a3},
        {"RGBA", 16, 4, false, false, 0x79a8ed61d046eb36},
        {"RGB noise over the whole 16-bit range", 16, 3, true, false, 0x69a271b20cde68a6},
        {"grey and alpha noise", 16, 2, true, false, 0xf31f2b1b54ecfeba},
        {"RGB with a soft mask", 16, 3, false, true, 0x791907c23a5ea9dd},
    };
    for (const auto& c : cases) check(c);
}

TEST(PsFilterOutputs, FloatDocuments) {
    const output_case cases[] = {
        {"grey", 32, 1, false, false, 0x24d41b0c91cd3a9c},
        {"RGB", 32, 3, false, false, 0xe6f7ff51c233663b},
        {"RGBA", 32, 4, false, false, 0x075de930dd48ab37},
        {"RGB noise with NaN, infinities and out-of-range values", 32, 3, true, false, 0x59de2756a4cbb627},
        {"RGBA noise", 32, 4, true, false, 0xe71d56af912d14dd},
        {"RGB with a soft mask", 32, 3, false, true, 0xe80b388d08ace9d3},
    };
    for (const auto& c : cases) check(c);
}
