// The filter's pixel side without OpenGL: samples of each depth to floats and back, which
// planes of a tile are read and written, and the order of the host's tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "HuevanePS/plugin/tile_convert.h"

using namespace huevane::ps;

namespace {

// Each helper hands SampleToUnit the address of one typed sample and the depth, and the depth
// alone decides how the bytes there are read: 8 and 16 as unsigned integers, 32 as a float.
float read8(std::uint8_t v) { return SampleToUnit(&v, 8); }
float read16(std::uint16_t v) { return SampleToUnit(&v, 16); }
float read32(float v) { return SampleToUnit(&v, 32); }
// The sample starts as 0xEE, not 0, so a write that leaves it alone shows as 238 instead of
// passing for a clamped 0; write16 and write32 seed 0xEEEE and -7 for the same reason.
std::uint8_t write8(float v) {
    std::uint8_t s = 0xEE;
    UnitToSample(v, 8, &s);
    return s;
}
std::uint16_t write16(float v) {
    std::uint16_t s = 0xEEEE;
    UnitToSample(v, 16, &s);
    return s;
}
float write32(float v) {
    float s = -7.0f;
    UnitToSample(v, 32, &s);
    return s;
}

// Prints a VRect as (top,left)-(bottom,right), the order its braces take, so {0, 0, 700, 1000} is
// 700 rows by 1000 columns.
std::string text(const VRect& r) {
    // Appended piece by piece: g++ 12 takes a literal followed by a temporary for an overlap.
    std::string s("(");
    s.append(std::to_string(r.top)).append(",").append(std::to_string(r.left)).append(")-(");
    return s.append(std::to_string(r.bottom)).append(",").append(std::to_string(r.right)).append(")");
}

} // namespace

// 16-bit full scale is 32768, not 65535: 16384 reads 0.5, and anything above 32768 clamps to 1.
// 32-bit samples clamp to [0, 1], and NaN reads as 0.
TEST(PsConvert, SamplesToFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct read_case {
        const char* what;
        float got;
        float expected;
    };
    // Each case is read before the loop and keeps its label, so a failure names the depth and
    // value.
    const read_case cases[] = {
        {"8-bit 0", read8(0), 0.0f},
        {"8-bit 255", read8(255), 1.0f},
        {"8-bit 51", read8(51), 0.2f},
        {"16-bit 32768 is full scale", read16(32768), 1.0f},
        {"16-bit 16384", read16(16384), 0.5f},
        {"16-bit 1", read16(1), 1.0f / 32768.0f},
        {"16-bit above full scale clamps", read16(65535), 1.0f},
        {"32-bit 1.5 clamps", read32(1.5f), 1.0f},
        {"32-bit -0.2 clamps", read32(-0.2f), 0.0f},
        {"32-bit 0.3 as is", read32(0.3f), 0.3f},
        {"32-bit NaN reads as 0", read32(nan), 0.0f},
        {"32-bit infinity", read32(inf), 1.0f},
        {"32-bit minus infinity", read32(-inf), 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // Depth 1 has no reading; the byte's value 200 must not leak into the result.
    std::uint8_t byte = 200;
    EXPECT_EQ(SampleToUnit(&byte, 1), 0.0f) << "a depth the filter does not handle reads as 0";
}

// Writes truncate, not round: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 = 254.7 gives 254, while
// 16-bit 0.5 * 32768 = 16384 is exact and the float just below 1 gives 32767.998, so 32767.
TEST(PsConvert, FloatsToSamplesTruncate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct write_case {
        const char* what;
        long long got;
        long long expected;
    };
    const write_case cases[] = {
        {"8-bit 0.5", write8(0.5f), 127},
        {"8-bit 1.0", write8(1.0f), 255},
        {"8-bit just below 1", write8(0.999f), 254},
        {"8-bit 1.5 clamps", write8(1.5f), 255},
        {"8-bit -0.2 clamps", write8(-0.2f), 0},
        {"8-bit NaN", write8(nan), 0},
        {"16-bit 0.5", write16(0.5f), 16384},
        {"16-bit 1.0", write16(1.0f), 32768},
        {"16-bit 1.5 clamps", write16(1.5f), 32768},
        {"16-bit just below 1", write16(std::nextafter(1.0f, 0.0f)), 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // At 32 bits the float is kept, only clamped to [0, 1], with NaN written as 0.
    EXPECT_EQ(write32(0.3f), 0.3f);
    EXPECT_EQ(write32(1.5f), 1.0f);
    EXPECT_EQ(write32(-0.2f), 0.0f);
    EXPECT_EQ(write32(nan), 0.0f);
}

// Truncating writes only give back each code if v / 255 * 255 never lands a hair below v; the
// 16-bit loop stops at 32768 because higher codes clamp, and it asserts so one fault does not
// print thousands of failures.
TEST(PsConvert, EveryCodeValueComesBackUnchanged) {
    for (int v = 0; v <= 255; ++v) EXPECT_EQ(write8(read8(static_cast<std::uint8_t>(v))), v) << v;
    for (int v = 0; v <= 32768; ++v) ASSERT_EQ(write16(read16(static_cast<std::uint16_t>(v))), v) << v;
    // A grey's luminance is the grey itself.
    for (int v = 0; v <= 255; ++v) {
        // A grey read back from each 8-bit code must come through Luminance and the truncating
        // write as that same code.
        const float g = read8(static_cast<std::uint8_t>(v));
        EXPECT_EQ(write8(Luminance(g, g, g)), v) << v;
    }
}

TEST(PsConvert, ColourPlanesOfADocument) {
    // Documents of 0 to 2 planes have one colour plane and those of 3 to 6 have three, so 4 planes
    // count as 3.
    const int expected[] = {1, 1, 1, 3, 3, 3, 3};  // 0 to 6 planes
    for (int planes = 0; planes <= 6; ++planes) EXPECT_EQ(ColourPlanes(planes), expected[planes]) << planes;
    EXPECT_EQ(BytesPerSample(8), 1);
    EXPECT_EQ(BytesPerSample(16), 2);
    EXPECT_EQ(BytesPerSample(32), 4);
    // Depths the filter does not handle have 0 bytes per sample.
    EXPECT_EQ(BytesPerSample(1), 0);
    EXPECT_EQ(BytesPerSample(24), 0);
}

// A 3 x 2 tile of three 16-bit channels with padded rows: reading fills RGBA, writing
// touches only the pixels' samples, never the padding.
TEST(PsConvert, ReadAndWriteAColourTileInsideItsRows) {
    const int w = 3, h = 2, channels = 3;
    // 3 pixels * 3 channels * 2 bytes = 18 bytes of samples, plus 6 of padding, so 24 bytes a row.
    const int32 row_bytes = w * channels * 2 + 6;
    // All bytes start 0xEE so that any write into the padding shows.
    std::vector<std::uint8_t> buffer(std::size_t(row_bytes) * h, 0xEE);
    // Row y starts y * row_bytes bytes in, and the sample sits x * channels + c 16-bit values past
    // that.
    auto sample = [&](int x, int y, int c) {
        return reinterpret_cast<std::uint16_t*>(buffer.data() + std::size_t(y) * row_bytes) + x * channels + c;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) *sample(x, y, c) = static_cast<std::uint16_t>(1000 * (y * w + x) + c);

    std::vector<float> rgba(std::size_t(w) * h * 4, -1.0f);
    ReadTile(buffer.data(), row_bytes, w, h, 16, channels, rgba.data());
    for (int i = 0; i < w * h; ++i) {
        // Pixel i = y * w + x comes out in tight RGBA rows with its samples over 32768; with three
        // channels there is no alpha to read, so alpha is 1.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgba[std::size_t(i) * 4 + c], float(1000 * i + c) / 32768.0f);
        EXPECT_EQ(rgba[std::size_t(i) * 4 + 3], 1.0f);
    }

    // Each 0.5 writes as 16384.
    for (auto& v : rgba) v = 0.5f;
    WriteTile(rgba.data(), buffer.data(), row_bytes, w, h, 16, channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) EXPECT_EQ(*sample(x, y, c), 16384);
        // Bytes 18 to 23 of each row are padding and must still be 0xEE.
        for (int32 b = w * channels * 2; b < row_bytes; ++b)
            EXPECT_EQ(buffer[std::size_t(y) * row_bytes + b], 0xEE) << "padding of row " << y;
    }
}

// One channel per pixel: read as grey into R, G and B, written as the luminance.
TEST(PsConvert, AGreyTileReadsAsGreyAndTakesTheLuminance) {
    const int w = 4, h = 1;
    // The row is w bytes wide, so the two trailing 0xEE bytes are outside the tile and must be
    // left alone.
    std::uint8_t grey[w + 2] = {0, 51, 102, 255, 0xEE, 0xEE};
    std::vector<float> rgba(std::size_t(w) * 4);
    ReadTile(grey, w, w, h, 8, 1, rgba.data());
    for (int x = 0; x < w; ++x) {
        // The codes are steps of 51, so each grey is an exact fifth: 0, 0.2, 0.4 and 1.
        const float g = float(grey[x]) / 255.0f;
        EXPECT_EQ(rgba[std::size_t(x) * 4 + 0], g);
        EXPECT_EQ(rgba[std::size_t(x) * 4 + 1], g);
        EXPECT_EQ(rgba[std::size_t(x) * 4 + 2], g);
        EXPECT_EQ(rgba[std::size_t(x) * 4 + 3], 1.0f);
    }
    // Pure red, green and blue give each luminance weight on its own, and mid grey gives 0.5.
    const float colours[w][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
    WriteTile(&colours[0][0], grey, w, w, h, 8, 1);
    EXPECT_EQ(grey[0], 54);   // 0.2126 * 255
    EXPECT_EQ(grey[1], 182);  // 0.7152 * 255
    EXPECT_EQ(grey[2], 18);   // 0.0722 * 255
    // 0.5 * 255 = 127.5, truncated.
    EXPECT_EQ(grey[3], 127);
    EXPECT_EQ(grey[4], 0xEE);
    EXPECT_EQ(grey[5], 0xEE);
}

// Tiles converted in bands on the workers' threads come out exactly as converted whole on one
// thread: every depth and plane count, padded rows left alone, tiles too small to share and
// tiles with fewer rows than threads, and the read-back buffer cleared.
TEST(PsConvert, WorkersConvertLikeOneThread) {
    struct size_case {
        int width, height;
    };
    // 300 x 7 has fewer rows than the eight threads, 20000 x 3 is wide with only three rows, 37 x
    // 41 divides evenly by no thread count and 1 x 1 is too small to share.
    const size_case sizes[] = {{512, 512}, {300, 7}, {20000, 3}, {37, 41}, {1, 1}};
    TileWorkers three(3), eight(8), alone(1);
    EXPECT_EQ(three.threads(), 3u);
    EXPECT_EQ(alone.threads(), 1u);
    // A fixed seed makes every failing case repeat.
    std::mt19937 rng(7);
    for (TileWorkers* workers : {&three, &eight, &alone}) {
        for (const auto& size : sizes) {
            for (int depth : {8, 16, 32}) {
                for (int channels : {1, 2, 3, 4}) {
                    SCOPED_TRACE(std::to_string(workers->threads()) + " threads, " + std::to_string(size.width) +
                                 " x " + std::to_string(size.height) + ", depth " + std::to_string(depth) + ", " +
                                 std::to_string(channels) + " channels");
                    // Five padding bytes a row; for 37 wide, 3 channels and 16-bit that is 37 * 3
                    // * 2 + 5 = 227, so the second row starts at an odd offset.
                    const int32 row_bytes = size.width * channels * BytesPerSample(depth) + 5;
                    std::vector<std::uint8_t> samples(std::size_t(row_bytes) * size.height);
                    // Random bytes also give 16-bit codes above full scale and 32-bit NaNs and
                    // infinities, so the clamps run on every thread count.
                    for (auto& b : samples) b = static_cast<std::uint8_t>(rng());
                    const std::size_t floats = std::size_t(size.width) * size.height * 4;

                    std::vector<float> expected(floats), got(floats, -1.0f), cleared(floats, -1.0f);
                    // ReadTile on this thread is the reference the banded read must match.
                    ReadTile(samples.data(), row_bytes, size.width, size.height, depth, channels, expected.data());
                    // Besides the floats, Read clears a second buffer, which starts at -1 and must
                    // end all 0.
                    workers->Read(samples.data(), row_bytes, size.width, size.height, depth, channels, got.data(),
                                  cleared.data());
                    // memcmp compares bit patterns, stricter than ==, since a NaN would never
                    // compare equal.
                    EXPECT_EQ(std::memcmp(got.data(), expected.data(), floats * 4), 0);
                    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0.0f), std::ptrdiff_t(floats));

                    // Results beyond [0, 1], NaN included, as an evaluator may give them.
                    std::uniform_real_distribution<float> wide(-0.5f, 1.5f);
                    // About one value in 50 is NaN; the rest lie in [-0.5, 1.5), so both clamps
                    // and the NaN case are written.
                    for (auto& v : got) v = rng() % 50 == 0 ? std::numeric_limits<float>::quiet_NaN() : wide(rng);
                    // Both targets start as the same random bytes, so padding and unwritten
                    // samples have to agree as well.
                    std::vector<std::uint8_t> one = samples, banded = samples;
                    WriteTile(got.data(), one.data(), row_bytes, size.width, size.height, depth, channels);
                    workers->Write(got.data(), banded.data(), row_bytes, size.width, size.height, depth, channels);
                    // Vector equality compares every byte, padding included.
                    EXPECT_TRUE(one == banded);
                }
            }
        }
    }
}

// The 16- and 8-bit samples that go to the GPU as they are: the first three of each pixel
// packed into tight RGBA rows (alpha 0), and tight RGBA rows unpacked into the first three
// again, with a fourth channel and the rows' padding left as they were, on any number of
// threads.
template <typename Sample>
void CheckPackAndUnpack() {
    // Bytes per sample: 2 for 16-bit, 1 for 8-bit.
    constexpr std::size_t bytes = sizeof(Sample);
    SCOPED_TRACE(std::to_string(bytes * 8) + "-bit samples");
    // The choice of Pack16 or Pack8, and below of Unpack16 or Unpack8, is made at compile time, so
    // one body checks both widths.
    const auto pack = [](TileWorkers& w, const void* in, int32 rb, int width, int height, int ch, Sample* out) {
        if constexpr (bytes == 2)
            w.Pack16(in, rb, width, height, ch, out);
        else
            w.Pack8(in, rb, width, height, ch, out);
    };
    const auto unpack = [](TileWorkers& w, const Sample* in, void* out, int32 rb, int width, int height, int ch) {
        if constexpr (bytes == 2)
            w.Unpack16(in, out, rb, width, height, ch);
        else
            w.Unpack8(in, out, rb, width, height, ch);
    };
    const int sizes[][2] = {{512, 512}, {300, 7}, {37, 41}, {1, 1}};
    TileWorkers three(3), alone(1);
    std::mt19937 rng(11);
    for (TileWorkers* workers : {&three, &alone}) {
        for (const auto& size : sizes) {
            for (int channels : {3, 4}) {
                const int w = size[0], h = size[1];
                SCOPED_TRACE(std::to_string(workers->threads()) + " threads, " + std::to_string(w) + " x " +
                             std::to_string(h) + ", " + std::to_string(channels) + " channels");
                // Six padding bytes end each row.
                const int32 row_bytes = w * channels * int32(bytes) + 6;
                std::vector<std::uint8_t> tile(std::size_t(row_bytes) * std::size_t(h));
                for (auto& b : tile) b = static_cast<std::uint8_t>(rng());
                // Reads the sample at x, y, c of a byte buffer with memcpy, so one lambda serves
                // both sample widths.
                auto sample = [&](const std::vector<std::uint8_t>& t, int x, int y, int c) {
                    Sample v;
                    std::memcpy(&v, t.data() + std::size_t(y) * std::size_t(row_bytes) +
                                        (std::size_t(x) * std::size_t(channels) + std::size_t(c)) * bytes,
                                bytes);
                    return v;
                };

                // Packed samples start at 0xABCD, cut to 0xCD at 8 bits, so an alpha left
                // unwritten would not pass for 0.
                std::vector<Sample> packed_rows(std::size_t(w) * std::size_t(h) * 4, Sample(0xABCD));
                pack(*workers, tile.data(), row_bytes, w, h, channels, packed_rows.data());
                bool packed = true;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 4; ++c)
                            packed &= packed_rows[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 +
                                                  std::size_t(c)] == (c < 3 ? sample(tile, x, y, c) : 0);
                EXPECT_TRUE(packed);

                std::vector<Sample> rgba(std::size_t(w) * std::size_t(h) * 4);
                for (auto& v : rgba) v = static_cast<Sample>(rng());
                // Unpacking goes into a copy of the tile, so the fourth channel and padding can be
                // compared with what they were.
                std::vector<std::uint8_t> out = tile;
                unpack(*workers, rgba.data(), out.data(), row_bytes, w, h, channels);
                bool unpacked = true;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        for (int c = 0; c < 3; ++c)
                            unpacked &= sample(out, x, y, c) ==
                                        rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)];
                        // With four channels the fourth sample must survive the unpack.
                        if (channels == 4) unpacked &= sample(out, x, y, 3) == sample(tile, x, y, 3);
                    }
                    const std::size_t pad =
                        std::size_t(y) * std::size_t(row_bytes) + std::size_t(w * channels) * bytes;
                    // The six padding bytes after w * channels samples must be as they were.
                    unpacked &= std::memcmp(out.data() + pad, tile.data() + pad, 6) == 0;
                }
                EXPECT_TRUE(unpacked);
            }
        }
    }
}

TEST(PsConvert, HostSamplesPackAndUnpackAsTheyAre) {
    CheckPackAndUnpack<std::uint16_t>();
    CheckPackAndUnpack<std::uint8_t>();
}

TEST(PsTiles, WalkingOrderAndEdges) {
    struct walk_case {
        const char* what;
        VRect filter;
        int tile_w, tile_h;
        std::vector<std::string> tiles;
    };
    // Tiles go row by row from the top, left to right within a row, starting at the rectangle's
    // top-left corner and cut at its edges: 1000 x 700 in 512 tiles gives columns 0 to 512 and 512
    // to 1000 over rows 0 to 512 and then 512 to 700.
    const walk_case cases[] = {
        {"1000 x 700 in 512 x 512 tiles", {0, 0, 700, 1000}, 512, 512,
         {"(0,0)-(512,512)", "(0,512)-(512,1000)", "(512,0)-(700,512)", "(512,512)-(700,1000)"}},
        {"a selection of 300 x 50 in 256 x 256 tiles", {100, 200, 150, 500}, 256, 256,
         {"(100,200)-(150,456)", "(100,456)-(150,500)"}},
        {"tiles wider than high", {10, 20, 30, 25}, 4, 8, {"(10,20)-(18,24)", "(10,24)-(18,25)", "(18,20)-(26,24)",
                                                          "(18,24)-(26,25)", "(26,20)-(30,24)", "(26,24)-(30,25)"}},
        {"one tile larger than the rectangle", {5, 5, 6, 7}, 512, 512, {"(5,5)-(6,7)"}},
        {"an empty rectangle", {5, 5, 5, 9}, 16, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TileGrid grid;
        // MakeTileGrid reports success; the grid then gives a count and any tile by index, with no
        // walking state.
        ASSERT_TRUE(MakeTileGrid(c.filter, c.tile_w, c.tile_h, grid));
        std::vector<std::string> got;
        for (std::int64_t i = 0; i < grid.count(); ++i) got.push_back(text(grid.tile(i)));
        EXPECT_EQ(got, c.tiles);
    }
}

// Widths or heights of 0 or less make MakeTileGrid fail.
TEST(PsTiles, TileSizesBelowOneAreRefused) {
    TileGrid grid;
    const VRect filter{0, 0, 10, 10};
    EXPECT_FALSE(MakeTileGrid(filter, 0, 512, grid));
    EXPECT_FALSE(MakeTileGrid(filter, 512, 0, grid));
    EXPECT_FALSE(MakeTileGrid(filter, -4, 8, grid));
    // The largest rectangle in one-pixel tiles is counted without overflow.
    ASSERT_TRUE(MakeTileGrid(VRect{0, 0, 2'000'000, 2'000'000}, 1, 1, grid));
    // 2,000,000 squared is 4e12, far past 32 bits, so the count is 64-bit.
    EXPECT_EQ(grid.count(), 4'000'000'000'000LL);
    EXPECT_EQ(text(grid.tile(grid.count() - 1)), "(1999999,1999999)-(2000000,2000000)");
}

TEST(PsTiles, AHostTileIsCutIntoPiecesTheGpuTakes) {
    struct Case {
        VRect tile;
        int max_w, max_h;
        std::vector<VRect> pieces;
    };
    // Pieces are at most max_w wide and max_h high, in rows from the tile's top-left: 5 x 5 in 3 x
    // 4 gives columns 0 to 3 and 3 to 5 over rows 0 to 4 and 4 to 5.
    const Case cases[] = {
        // Fits: the tile itself.
        {{10, 20, 18, 16404}, 16384, 16384, {{10, 20, 18, 16404}}},
        // 17,000 across: a full piece and the rest, each at the tile's own offset.
        {{0, 0, 8, 17000}, 16384, 16384, {{0, 0, 8, 16384}, {0, 16384, 8, 17000}}},
        // Both ways, rows of pieces from the top; a limit below 1 counts as 1.
        {{5, 7, 8, 9}, 2, 0, {{5, 7, 6, 9}, {6, 7, 7, 9}, {7, 7, 8, 9}}},
        {{0, 0, 5, 5}, 3, 4, {{0, 0, 4, 3}, {0, 3, 4, 5}, {4, 0, 5, 3}, {4, 3, 5, 5}}},
        // Empty.
        {{3, 3, 3, 9}, 4, 4, {}},
    };
    for (const auto& c : cases) {
        const std::vector<VRect> got = SplitTile(c.tile, c.max_w, c.max_h);
        // The tile's right edge tells the cases apart in a failure message.
        ASSERT_EQ(got.size(), c.pieces.size()) << c.tile.right;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].top, c.pieces[i].top) << i;
            EXPECT_EQ(got[i].left, c.pieces[i].left) << i;
            EXPECT_EQ(got[i].bottom, c.pieces[i].bottom) << i;
            EXPECT_EQ(got[i].right, c.pieces[i].right) << i;
        }
    }
}
