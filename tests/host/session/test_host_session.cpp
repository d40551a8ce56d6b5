// huevane-host as a child process with the probe plug-in: the tile traffic (rectangles,
// plane ranges, row strides, commits, masks, sampling and padding), progress and abort, the
// injected faults, descriptors, the registry, profiles, the state folder and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/filter_api.h"
#include "host/support/image_io.h"
#include "tests/host/host_runner.h"
#include "tests/host/session/multipage_tiff.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using huevane::host::image;
using huevane::host::make_image;
using huevane::host::read_image;
using huevane::host::write_image;
using huevane::test::host_result;
using huevane::test::make_temp_dir;

namespace {

// Each test starts this host executable as a child process with this probe plug-in. Environment
// entries such as PROBE_MODE are passed with each run, and the host's report and events are then
// checked.
const std::string kHost = HUEVANE_HOST_EXE;
const std::string kProbe = PROBE_PLUGIN;

// A deterministic pattern that covers the depth's range (floats also below 0 and above 1).
void fill_pattern(image& img) {
    // Each sample gets k = x*7 + y*13 + c*29, so neighbouring samples and channels differ. At x=1,
    // y=2, c=0, k is 33. That gives an 8-bit sample of 33, a 16-bit sample of 3201 (33*97) and a
    // float of 33/64 - 0.2 = 0.315625.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < img.channels; ++c) {
                int k = x * 7 + y * 13 + c * 29;
                std::uint8_t* p = img.sample_ptr(x, y, c);
                if (img.depth == 8) {
                    *p = static_cast<std::uint8_t>(k % 256);
                } else if (img.depth == 16) {
                    // Modulo 32769 keeps 16-bit values in 0..32768. That is the same top value
                    // inverted() subtracts from, so an inverted sample stays in that range too.
                    auto v = static_cast<std::uint16_t>((k * 97) % 32769);
                    std::memcpy(p, &v, 2);
                } else {
                    // k % 100 runs 0..99, so floats span -0.2 to 1.346875 (99/64 - 0.2), below 0
                    // and above 1 as the comment above promises.
                    float v = static_cast<float>(k % 100) / 64.0f - 0.2f;
                    std::memcpy(p, &v, 4);
                }
            }
}

// Builds an image of the given size and fills it with fill_pattern. A failed make_image is
// recorded as a non-fatal failure through EXPECT_TRUE.
image pattern(int w, int h, int channels, int depth) {
    auto img = make_image(w, h, channels, depth);
    EXPECT_TRUE(img.has_value());
    fill_pattern(*img);
    return *img;
}

// Writes the image to dir/name and returns the path even when writing failed. The writer's message
// is recorded by EXPECT_TRUE, and the test goes on.
fs::path save(const fs::path& dir, const std::string& name, const image& img) {
    auto p = dir / name;
    std::string error;
    EXPECT_TRUE(write_image(p.string(), img, &error)) << error;
    return p;
}

// Reads an image back. On failure the reader's message is recorded and a default-constructed image
// is returned, so the caller still gets a value.
image load(const fs::path& p) {
    std::string error;
    auto img = read_image(p.string(), &error);
    EXPECT_TRUE(img.has_value()) << error;
    return img ? *img : image{};
}

// The probe's inversion of one sample, as raw bytes of the depth.
bool inverted(const image& in, const image& out, int x, int y, int c) {
    const std::uint8_t* a = in.sample_ptr(x, y, c);
    const std::uint8_t* b = out.sample_ptr(x, y, c);
    if (in.depth == 8) return *b == 255 - *a;
    if (in.depth == 16) {
        std::uint16_t va, vb;
        std::memcpy(&va, a, 2);
        std::memcpy(&vb, b, 2);
        return vb == 32768 - va;
    }
    float fa, fb;
    std::memcpy(&fa, a, 4);
    std::memcpy(&fb, b, 4);
    return fb == 1.0f - fa;
}

// Compares bytes_per_sample bytes of one sample, so it works for any depth without decoding the
// value.
bool unchanged(const image& in, const image& out, int x, int y, int c) {
    return std::memcmp(in.sample_ptr(x, y, c), out.sample_ptr(x, y, c), in.bytes_per_sample()) == 0;
}

// Counts the samples of a region that are not inverted (or, with want_inverted false, changed).
int count_wrong(const image& in, const image& out, const VRect& r, bool want_inverted, int lo = 0, int hi = -1) {
    if (hi < 0) hi = in.channels - 1;
    int wrong = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = lo; c <= hi; ++c)
                if (want_inverted ? !inverted(in, out, x, y, c) : !unchanged(in, out, x, y, c)) ++wrong;
    return wrong;
}

// Splits text at newlines and keeps the lines that begin with prefix; rfind at position 0 matches
// only at the start. A final newline adds no empty line, because pos then equals the size and the
// loop ends. An empty prefix keeps every line.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Filters with the whole line as prefix, then requires an exact match, so "play 1" is not
// satisfied by a line such as "play 10".
bool has_line(const std::string& text, const std::string& line) {
    auto lines = lines_with(text, line);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns the output rectangles, in event order, of requests made through the advance path. The
// empty rectangle 0,0,0,0 is dropped, so only tiles that were handed out remain. Each is written
// top,left,bottom,right.
std::vector<std::string> out_rects(const host_result& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events("request"))
        if (e.get("out") != "0,0,0,0" && e.get("via") == "advance") out.push_back(e.get("out"));
    return out;
}

// Rounds n up to a multiple of 16: 192 stays 192, 197 becomes 208 and 0 stays 0.
std::size_t align16(std::size_t n) { return (n + 15) / 16 * 16; }

} // namespace

// A 1000-wide, 700-high image in 512x512 tiles gives two columns and two rows. The walk goes row
// by row, left to right, and the right column ends at 1000 and the bottom row at 700. Progress is
// reported once per tile, with done running 1 to 4 out of 4.
TEST(HostTiles, WalkOrderProgressAndCommit) {
    auto dir = make_temp_dir("tiles");
    auto in = pattern(1000, 700, 3, 8);
    auto src = save(dir, "in.png", in);
    // The options come before the command and -o after the input, while other tests put -o first,
    // so the host must accept it on either side.
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "512x512", "run", kProbe, src.string(), "-o",
                                                  (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(out_rects(r),
              (std::vector<std::string>{"0,0,512,512", "0,512,512,1000", "512,0,700,512", "512,512,700,1000"}));
    auto progress = r.events("progress");
    ASSERT_EQ(progress.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(progress[std::size_t(i)].number("done"), i + 1);
        EXPECT_EQ(progress[std::size_t(i)].number("total"), 4);
    }
    // Every tile's output starts as a copy of the document, and each is committed once it
    // is replaced (the last by the redelivery before Continue, then once more at the end).
    auto tiles = lines_with(r.report, "tile ");
    EXPECT_EQ(tiles.size(), 4u);
    for (const auto& t : tiles) EXPECT_NE(t.find("prefilled"), std::string::npos) << t;
    EXPECT_GE(r.events("commit").size(), 4u);
    // In the filter API selector 4 is Continue and 5 is Finish. With the advance-driven walk
    // Continue is called exactly once, and Finish must still be called.
    EXPECT_EQ(r.events("call", "selector", "4").size(), 1u);
    EXPECT_TRUE(r.called(5));
    auto out = load(dir / "out.png");
    // The whole image, rows 0..700 and columns 0..1000, must come back inverted.
    EXPECT_EQ(count_wrong(in, out, {0, 0, 700, 1000}, true), 0);
}

// One parameter set: the file extension of input and output, the channel count, and the bits per
// sample.
struct format_case {
    const char* file;
    int channels;
    int depth;
};

class HostFormats : public ::testing::TestWithParam<format_case> {};

// Writes a patterned image in the case's format and grades it through tiles with five extra bytes
// of row padding. The whole output must be inverted, the format kept, and the Start record must
// describe the document's planes, depth and mode.
TEST_P(HostFormats, EveryDepthAndLayoutRoundTripsThroughTiles) {
    const auto& fc = GetParam();
    auto dir = make_temp_dir("formats");
    auto in = pattern(150, 70, fc.channels, fc.depth);
    auto src = save(dir, std::string("in.") + fc.file, in);
    auto dst = dir / (std::string("out.") + fc.file);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "64x32", "--row-pad", "5", "run", kProbe, src.string(),
                                                  "-o", dst.string()},
                                     {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Tile sizes are width x height. At 150 wide, 64-wide tiles give three columns (64, 64, 22),
    // and at 70 high, 32-high tiles give three rows (32, 32, 6), so there are nine tiles.
    EXPECT_EQ(out_rects(r).size(), 3u * 3u);
    // Rows are padded to 16 bytes plus the requested extra bytes.
    auto first = r.events("request", "via", "advance").front();
    // Row bytes of the first, full-width tile are 64 samples times channels times bytes per
    // sample, rounded up to 16 and then given the 5 bytes of --row-pad. A 64-sample row is always
    // a multiple of 16 bytes, so only the 5 shows: 3 channels at 16 bits give 384 + 5 = 389.
    const std::size_t tight = 64u * std::size_t(fc.channels) * std::size_t(fc.depth / 8);
    EXPECT_EQ(first.number("in_row_bytes"), static_cast<long long>(align16(tight) + 5));
    EXPECT_EQ(first.number("out_row_bytes"), static_cast<long long>(align16(tight) + 5));
    auto out = load(dst);
    ASSERT_EQ(out.depth, fc.depth);
    ASSERT_EQ(out.channels, fc.channels);
    EXPECT_EQ(count_wrong(in, out, {0, 0, 70, 150}, true), 0);
    // The record describes the document.
    auto mode = fc.channels <= 2 ? (fc.depth == 8 ? plugInModeGrayScale : fc.depth == 16 ? plugInModeGray16 : plugInModeGray32)
                                 : (fc.depth == 8 ? plugInModeRGBColor : fc.depth == 16 ? plugInModeRGB48 : plugInModeRGB96);
    // The filter rectangle 0,0,70,150 is top 0, left 0, bottom 70, right 150, which is the whole
    // document.
    EXPECT_TRUE(has_line(r.report, "selector 3 filter 0,0,70,150 planes " + std::to_string(fc.channels) + " depth " +
                                       std::to_string(fc.depth) + " mode " + std::to_string(mode)))
        << r.report;
}

// Builds the test-name suffix from the case, for example "png_3ch_16bit", so each instantiation
// gets a distinct, readable name.
std::string format_name(const ::testing::TestParamInfo<format_case>& info) {
    return std::string(info.param.file) + "_" + std::to_string(info.param.channels) + "ch_" +
           std::to_string(info.param.depth) + "bit";
}

// Covers 8-, 16- and 32-bit samples in one to four channels. Both the "tif" and "tiff" extensions
// are used, and 32-bit images appear only as TIFF.
INSTANTIATE_TEST_SUITE_P(Layouts, HostFormats,
                         ::testing::Values(format_case{"png", 1, 8}, format_case{"png", 2, 16},
                                           format_case{"png", 3, 16}, format_case{"png", 4, 8},
                                           format_case{"tif", 3, 8}, format_case{"tiff", 1, 16},
                                           format_case{"tif", 3, 32}, format_case{"tif", 4, 32},
                                           format_case{"tif", 2, 32}),
                         format_name);

// With PROBE_PLANES=1-2, every advance request must carry planes 1-2 both in and out. In the
// 4-channel output, channels 1 and 2 are inverted while channels 0 and 3 keep their input bytes.
TEST(HostTiles, PlaneRangeLeavesOtherPlanes) {
    auto dir = make_temp_dir("planes");
    auto in = pattern(40, 30, 4, 8);
    auto src = save(dir, "in.png", in);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "16x16", "run", kProbe, src.string(), "-o",
                                                  (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles", "PROBE_PLANES=1-2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const auto& e : r.events("request", "via", "advance")) {
        EXPECT_EQ(e.get("in_planes"), "1-2");
        EXPECT_EQ(e.get("out_planes"), "1-2");
    }
    auto out = load(dir / "out.png");
    EXPECT_EQ(count_wrong(in, out, {0, 0, 30, 40}, true, 1, 2), 0);
    EXPECT_EQ(count_wrong(in, out, {0, 0, 30, 40}, false, 0, 0), 0);
    EXPECT_EQ(count_wrong(in, out, {0, 0, 30, 40}, false, 3, 3), 0);
}

// --rect takes top,left,bottom,right, here rows 100..150 and columns 200..500 of a 600-wide,
// 200-high image. Tiles start at the rectangle's left edge, not the document's, so 256-wide tiles
// give columns 200..456 and 456..500 in a single 50-row band.
TEST(HostTiles, FilterRectangleOptionBoundsTilesAndResult) {
    auto dir = make_temp_dir("rect");
    auto in = pattern(600, 200, 3, 8);
    auto src = save(dir, "in.png", in);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "256x256", "--rect", "100,200,150,500", "run", kProbe,
                                                  src.string(), "-o", (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(out_rects(r), (std::vector<std::string>{"100,200,150,456", "100,456,150,500"}));
    auto out = load(dir / "out.png");
    EXPECT_EQ(count_wrong(in, out, {100, 200, 150, 500}, true), 0);
    // The four areas around the filter rectangle must stay byte for byte unchanged: the rows above
    // it, the rows below it, and the columns to its left and right within its rows.
    EXPECT_EQ(count_wrong(in, out, {0, 0, 100, 600}, false), 0);
    EXPECT_EQ(count_wrong(in, out, {150, 0, 200, 600}, false), 0);
    EXPECT_EQ(count_wrong(in, out, {100, 0, 150, 200}, false), 0);
    EXPECT_EQ(count_wrong(in, out, {100, 500, 150, 600}, false), 0);
}

// Here the walk is driven by Continue calls. 300x200 in 128x128 tiles is three columns (128, 128,
// 44) by two rows (128, 72). That makes six requests via continue, six Continue calls and six
// progress reports, on a 16-bit TIFF.
TEST(HostTiles, ContinueDrivenWalk) {
    auto dir = make_temp_dir("continue");
    auto in = pattern(300, 200, 3, 16);
    auto src = save(dir, "in.tif", in);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "128x128", "run", kProbe, src.string(), "-o",
                                                  (dir / "out.tif").string()},
                                     {"PROBE_MODE=continue"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.events("request", "via", "continue").size(), 6u);
    EXPECT_EQ(r.events("call", "selector", "4").size(), 6u);
    EXPECT_EQ(r.events("progress").size(), 6u);
    auto out = load(dir / "out.tif");
    EXPECT_EQ(count_wrong(in, out, {0, 0, 200, 300}, true), 0);
}

TEST(HostTiles, SelectionMaskSetsFilterAreaAndBlends) {
    auto dir = make_temp_dir("mask");
    auto in = pattern(40, 30, 3, 8);
    auto mask = *make_image(40, 30, 1, 8);
    // Inside rows 5..24 and columns 10..34, mask values come from (x*37 + y*11) % 256, except
    // column 20, which is set to 0. The sample at (12, 7) is then set to 255 so the fully selected
    // case is always exercised.
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 35; ++x) *mask.sample_ptr(x, y, 0) = static_cast<std::uint8_t>(x == 20 ? 0 : (x * 37 + y * 11) % 256);
    *mask.sample_ptr(12, 7, 0) = 255;
    auto src = save(dir, "in.png", in);
    auto mask_path = save(dir, "mask.png", mask);
    auto r = huevane::test::run_host(kHost, dir, {"--mask", mask_path.string(), "run", kProbe, src.string(), "-o",
                                                  (dir / "out.png").string()},
                                     {"PROBE_MODE=mask"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "haveMask 1")) << r.report;
    // The filter rectangle must shrink to the mask's selected area: top 5, left 10, bottom 25,
    // right 35.
    EXPECT_TRUE(has_line(r.report, "selector 3 filter 5,10,25,35 planes 3 depth 8 mode 3")) << r.report;
    auto req = r.events("request", "via", "advance");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].get("mask"), "5,10,25,35");
    // The mask tile is 25 samples wide, and rounded up to a multiple of 16 its row is 32 bytes.
    EXPECT_EQ(req[0].number("mask_row_bytes"), 32);
    auto out = load(dir / "out.png");
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) {
                // Where the mask is 255 the expected sample is 255, and where it is 0 the input
                // stays. Otherwise a = input/255 moves toward b = m/255 by t = m/255 and is
                // rounded. With input 100 and mask 128: 0.392 + (0.502 - 0.392) * 0.502 = 0.447,
                // and times 255 plus 0.5 that truncates to 114.
                unsigned m = *mask.sample_ptr(x, y, 0);
                unsigned orig = *in.sample_ptr(x, y, c);
                unsigned want = orig;
                if (m == 255) want = 255;
                else if (m != 0) {
                    double a = orig / 255.0, b = m / 255.0, t = m / 255.0;
                    want = static_cast<unsigned>(std::clamp(a + (b - a) * t, 0.0, 1.0) * 255.0 + 0.5);
                }
                if (*out.sample_ptr(x, y, c) != want) ++wrong;
            }
    EXPECT_EQ(wrong, 0);
}

// A 1000x100 single-channel image in 100x100 tiles is ten tiles in one row. With abort-after=3 the
// third abort query is answered 1, and the second 0. The run then ends with userCanceledErr and
// exit status 6, and Finish is never called. --write-on-error still writes the output: columns
// 0..300 come back inverted and the rest untouched.
TEST(HostTiles, AbortAfterThreeOfTenTiles) {
    auto dir = make_temp_dir("abort");
    auto in = pattern(1000, 100, 1, 8);
    auto src = save(dir, "in.png", in);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "100x100", "--fault", "abort-after=3", "--write-on-error",
                                                  "run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 6) << r.out;
    EXPECT_EQ(r.events("end").back().get("result"), std::to_string(userCanceledErr));
    EXPECT_FALSE(r.called(5));
    auto aborts = r.events("abort");
    ASSERT_EQ(aborts.size(), 3u);
    EXPECT_EQ(aborts[1].get("answer"), "0");
    EXPECT_EQ(aborts[2].get("answer"), "1");
    auto out = load(dir / "out.png");
    EXPECT_EQ(count_wrong(in, out, {0, 0, 100, 300}, true), 0);
    EXPECT_EQ(count_wrong(in, out, {0, 300, 100, 1000}, false), 0);
    EXPECT_NE(r.out.find("cancelled"), std::string::npos);
}

// The image is three tiles in a row, and advance-error=2:-25 makes the second advance call fail
// with -25. The run exits 3 and reports -25 as its result. The written output has only the first
// tile inverted, so the tile whose request failed is never filtered.
TEST(HostTiles, AdvanceErrorAtSecondCallStopsBeforeTheTile) {
    auto dir = make_temp_dir("adverr");
    auto in = pattern(300, 100, 3, 8);
    auto src = save(dir, "in.png", in);
    auto r = huevane::test::run_host(kHost, dir, {"--tile", "100x100", "--fault", "advance-error=2:-25",
                                                  "--write-on-error", "run", kProbe, src.string(), "-o",
                                                  (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has_line(r.report, "advance-error -25")) << r.report;
    EXPECT_EQ(r.events("end").back().get("result"), "-25");
    auto out = load(dir / "out.png");
    EXPECT_EQ(count_wrong(in, out, {0, 0, 100, 100}, true), 0);
    EXPECT_EQ(count_wrong(in, out, {0, 100, 100, 300}, false), 0);
}

// zero-tile makes Start fail with filterBadParameters before any request is made. Without
// --write-on-error, a failed run must leave no output file.
TEST(HostTiles, ZeroTileSizeAndFailedRunLeaveNoOutput) {
    auto dir = make_temp_dir("zero");
    auto src = save(dir, "in.png", pattern(50, 50, 3, 8));
    auto r = huevane::test::run_host(kHost, dir, {"--fault", "zero-tile", "run", kProbe, src.string(), "-o",
                                                  (dir / "out.png").string()},
                                     {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.selector_result(3), std::to_string(filterBadParameters));
    EXPECT_TRUE(r.events("request").empty());
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// Runs once with no-big-document and once without. In both, PROBE_16BIT=1 asks for 16-bit
// coordinates and every advance request must report them. The tiles must be the same four: for a
// 90-wide, 60-high image in 50x40 tiles, columns 0..50 and 50..90 and rows 0..40 and 40..60.
TEST(HostTiles, SixteenBitCoordinates) {
    for (auto variant : {std::vector<std::string>{"--fault", "no-big-document"}, std::vector<std::string>{}}) {
        auto dir = make_temp_dir("coords16");
        auto in = pattern(90, 60, 3, 8);
        auto src = save(dir, "in.png", in);
        std::vector<std::string> args = variant;
        for (const char* a : {"--tile", "50x40", "run"}) args.push_back(a);
        args.push_back(kProbe);
        args.push_back(src.string());
        args.push_back("-o");
        args.push_back((dir / "out.png").string());
        auto r = huevane::test::run_host(kHost, dir, args, {"PROBE_MODE=tiles", "PROBE_16BIT=1"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const auto& e : r.events("request", "via", "advance")) EXPECT_EQ(e.get("coords"), "16");
        EXPECT_EQ(out_rects(r), (std::vector<std::string>{"0,0,40,50", "0,50,40,90", "40,0,60,50", "40,50,60,90"}));
        EXPECT_EQ(count_wrong(in, load(dir / "out.png"), {0, 0, 60, 90}, true), 0);
    }
}

// The 8x6 gray image holds 10*y + x. Each reported row shows every second sample (x 0, 2, 4, 6 and
// y 0, 2, 4) inside a one-sample frame beyond the document on each side, and the padding decides
// what that frame holds. 7 fills it with 7, -1 repeats the nearest edge (the row below repeats row
// 5: 50..57), and -2 shows zeros. -3 makes the request fail with paramErr and the run exit 3.
TEST(HostTiles, InputRateAndPadding) {
    struct padding_case {
        const char* padding;
        int exit_code;
        std::vector<std::string> rows;
    };
    const std::vector<padding_case> cases = {
        {"7", 0,
         {"row 7 7 7 7 7 7", "row 7 0 2 4 6 7", "row 7 20 22 24 26 7", "row 7 40 42 44 46 7", "row 7 7 7 7 7 7"}},
        {"-1", 0,
         {"row 0 0 2 4 6 7", "row 0 0 2 4 6 7", "row 20 20 22 24 26 27", "row 40 40 42 44 46 47",
          "row 50 50 52 54 56 57"}},
        {"-2", 0,
         {"row 0 0 0 0 0 0", "row 0 0 2 4 6 0", "row 0 20 22 24 26 0", "row 0 40 42 44 46 0", "row 0 0 0 0 0 0"}},
        {"-3", 3, {}},
    };
    auto img = *make_image(8, 6, 1, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) *img.sample_ptr(x, y, 0) = static_cast<std::uint8_t>(10 * y + x);
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.padding);
        auto dir = make_temp_dir("rate");
        auto src = save(dir, "in.png", img);
        auto r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()},
                                         {"PROBE_MODE=rate", std::string("PROBE_PADDING=") + pc.padding});
        EXPECT_EQ(r.exit_code, pc.exit_code) << r.out;
        EXPECT_EQ(lines_with(r.report, "row"), pc.rows) << r.report;
        if (pc.exit_code != 0) {
            EXPECT_TRUE(has_line(r.report, "rate-result " + std::to_string(paramErr))) << r.report;
        }
    }
}

// The text holds quotes, a backslash and non-ASCII bytes, so its escaping is checked through the
// saved action. The first run records mine, and last is written beside it. Later runs replay mine
// with --dialog, replay last without it, and repeat; each must read back the same five keys with
// types, values and error 0.
TEST(HostDescriptors, RecordAndReplayWithAndWithoutDialog) {
    auto dir = make_temp_dir("record");
    auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
    const std::string text = "a \"quoted\" \\ back\xC3\xA9 slash";
    // Every run records again at Finish, always the same text.
    const std::vector<std::string> env = {"PROBE_MODE=record", "PROBE_TEXT=" + text};
    auto r = huevane::test::run_host(kHost, dir, {"--record", "mine", "run", kProbe, src.string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // play reads 1 on the first run and with --dialog, and 0 on a plain replay or repeat. On the
    // first run no descriptor is handed in.
    EXPECT_TRUE(has_line(r.report, "play 1"));
    EXPECT_TRUE(has_line(r.report, "descriptor none"));
    EXPECT_EQ(r.events("action", "name", "mine").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "state" / "actions" / "mine.desc"));
    EXPECT_TRUE(fs::exists(dir / "state" / "actions" / "last.desc"));

    const std::vector<std::string> keys = {
        "key tTXT text " + text + " err 0",
        "key tBOL bool 1 err 0",
        "key tFLT float 0.250000 err 0",
        "key tENM enum " + std::to_string(FourCC("tEV1")) + " err 0",
        "key tINT int 42 err 0",
    };
    r = huevane::test::run_host(kHost, dir, {"--dialog", "replay", kProbe, src.string(), "mine"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "play 1"));
    EXPECT_EQ(lines_with(r.report, "key "), keys);
    EXPECT_TRUE(has_line(r.report, "close-read 0"));

    r = huevane::test::run_host(kHost, dir, {"replay", kProbe, src.string(), "last"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "play 0"));
    EXPECT_EQ(lines_with(r.report, "key "), keys);

    r = huevane::test::run_host(kHost, dir, {"repeat", kProbe, src.string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "play 0"));
    // For repeat, only the number of key lines is checked, not their text.
    EXPECT_EQ(lines_with(r.report, "key ").size(), keys.size());

    // shuffle-keys=3 reorders the keys read back: the list must differ from the recorded order
    // while holding the same five lines.
    r = huevane::test::run_host(kHost, dir, {"--fault", "shuffle-keys=3", "replay", kProbe, src.string(), "mine"},
                                env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto shuffled = lines_with(r.report, "key ");
    EXPECT_NE(shuffled, keys);
    EXPECT_EQ(std::set<std::string>(shuffled.begin(), shuffled.end()), std::set<std::string>(keys.begin(), keys.end()));

    // Naming an action that was never saved is a usage error, exit status 1.
    r = huevane::test::run_host(kHost, dir, {"replay", kProbe, src.string(), "nothing"}, env);
    EXPECT_EQ(r.exit_code, 1);
}

// The first run records last.desc. Each later run replays it under one injected fault and checks
// what the probe reports.
TEST(HostDescriptors, InjectedDescriptorFailures) {
    auto dir = make_temp_dir("descfail");
    auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
    auto r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=record"});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    r = huevane::test::run_host(kHost, dir, {"--fault", "descriptor-open-fail", "replay", kProbe, src.string(), "last"},
                                {"PROBE_MODE=record"});
    EXPECT_TRUE(has_line(r.report, "open-read null")) << r.report;

    r = huevane::test::run_host(kHost, dir,
                                {"--fault", "descriptor-get-fail=2", "replay", kProbe, src.string(), "last"},
                                {"PROBE_MODE=record"});
    // descriptor-get-fail=2 fails the second read. The text key still comes through, the bool key
    // reads 0 with errAEWrongDataType, nothing more is read, and closing the reader returns the
    // same error.
    EXPECT_EQ(lines_with(r.report, "key ").size(), 2u) << r.report;
    EXPECT_TRUE(has_line(r.report, "key tBOL bool 0 err " + std::to_string(errAEWrongDataType))) << r.report;
    EXPECT_TRUE(has_line(r.report, "close-read " + std::to_string(errAEWrongDataType)));

    r = huevane::test::run_host(kHost, dir, {"--fault", "no-descriptor-procs", "replay", kProbe, src.string(), "last"},
                                {"PROBE_MODE=record"});
    EXPECT_TRUE(has_line(r.report, "descriptor-parameters none"));

    // A failed Finish records nothing: the last action stays the earlier one.
    auto before = huevane::test::read_text(dir / "state" / "actions" / "last.desc");
    // write-open-fail makes Finish fail with errMissingParameter and exit 3. No action event is
    // logged, and last.desc must still equal the content read into before.
    r = huevane::test::run_host(kHost, dir, {"--fault", "write-open-fail", "run", kProbe, src.string()},
                                {"PROBE_MODE=record", "PROBE_TEXT=changed"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.selector_result(5), std::to_string(errMissingParameter));
    EXPECT_TRUE(r.events("action").empty());
    EXPECT_EQ(huevane::test::read_text(dir / "state" / "actions" / "last.desc"), before);
}

// The first run finds no entry and registers one.
TEST(HostRegistry, EntriesLastAcrossInvocations) {
    auto dir = make_temp_dir("registry");
    auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
    auto r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=registry"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "registry-get 0 none")) << r.report;
    EXPECT_TRUE(has_line(r.report, "registry-register 0"));

    r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=registry"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The second run is a new process and must find the entry the first run registered.
    EXPECT_TRUE(has_line(r.report, "registry-get 0 found")) << r.report;
    // GetString keeps one byte for the terminating zero; a missing key is an error.
    EXPECT_TRUE(has_line(r.report, "registry text registe 0 bool 1 float 0.500000 enum " +
                                       std::to_string(FourCC("tEV2")) + " missing " +
                                       std::to_string(errMissingParameter)))
        << r.report;
    // number with a default of -1 turns a missing field into a failure instead of a silent 0. No
    // suite or descriptor may still be held at the end.
    EXPECT_EQ(r.events("leaks").back().number("suites", -1), 0);
    EXPECT_EQ(r.events("leaks").back().number("descriptors", -1), 0);
}

// Each registry or suite fault must be survived: the run still exits 0, the probe reports the
// failing call's error, and no suite stays acquired.
TEST(HostRegistry, InjectedSuiteAndRegistryFailures) {
    struct fault_case {
        const char* fault;
        std::string expected;
    };
    // The acquire line gives two results, the registry suite's then the descriptor suite's, so
    // each suite-fail case shows its error in its own position.
    const std::vector<fault_case> cases = {
        {"registry-get-fail", "registry-get " + std::to_string(kSPBadParameterError) + " none"},
        {"suite-fail=registry", "acquire " + std::to_string(kSPSuiteNotFoundError) + " 0"},
        {"suite-fail=descriptor", "acquire 0 " + std::to_string(kSPSuiteNotFoundError)},
        {"no-basic-suite", "no basic suite"},
        {"registry-register-fail=-7", "registry-register -7"},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.fault);
        auto dir = make_temp_dir("regfail");
        auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
        auto r = huevane::test::run_host(kHost, dir, {"--fault", fc.fault, "run", kProbe, src.string()},
                                         {"PROBE_MODE=registry"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(has_line(r.report, fc.expected)) << r.report;
        EXPECT_EQ(r.events("leaks").back().number("suites", -1), 0);
    }
}

// The profile is 1000 bytes from (i*131 + 7) % 256. The sum is a rolling hash (sum*31 + byte,
// wrapping at 2^32) that the probe must report identically. The profile must reach the plug-in
// from --icc, be absent with size 0 when none is given, and, when embedded in a TIFF, also survive
// into the output.
TEST(HostProfiles, ProfileFromOptionOrFileReachesThePlugIn) {
    auto dir = make_temp_dir("icc");
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
    huevane::test::write_text(dir / "profile.icc", bytes);
    std::uint32_t sum = 0;
    for (unsigned char c : bytes) sum = sum * 31 + c;

    auto plain = pattern(20, 20, 3, 8);
    auto src = save(dir, "in.png", plain);
    auto r = huevane::test::run_host(kHost, dir, {"--icc", (dir / "profile.icc").string(), "run", kProbe, src.string()},
                                     {"PROBE_MODE=icc"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "can-use 1 size 1000 data")) << r.report;
    EXPECT_TRUE(has_line(r.report, "icc-sum " + std::to_string(sum)));

    r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=icc"});
    EXPECT_TRUE(has_line(r.report, "can-use 1 size 0 no-data")) << r.report;

    auto embedded = plain;
    embedded.icc_profile.assign(bytes.begin(), bytes.end());
    auto tif = save(dir, "in.tif", embedded);
    r = huevane::test::run_host(kHost, dir, {"run", kProbe, tif.string(), "-o", (dir / "out.tif").string()},
                                {"PROBE_MODE=icc"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "icc-sum " + std::to_string(sum))) << r.report;
    EXPECT_EQ(load(dir / "out.tif").icc_profile, embedded.icc_profile);
    // No handle may be left open at the end of the run.
    EXPECT_EQ(r.events("leaks").back().number("handles", -1), 0);
}

// A profile given with --icc is held to one rule whether the output is a PNG or a TIFF file
// (which would take any bytes): bytes that are no profile, or a gray profile for a colour
// image, are refused before the run and nothing is written; a profile that passes is embedded.
TEST(HostProfiles, AProfileFromTheOptionIsCheckedForEitherOutput) {
    auto dir = make_temp_dir("icc-outputs");
    std::string noise;
    // The same 1000 noise bytes as in the previous test, which are not a valid profile.
    for (int i = 0; i < 1000; ++i) noise.push_back(static_cast<char>((i * 131 + 7) % 256));
    huevane::test::write_text(dir / "noise.icc", noise);
    const fs::path data = HOST_TEST_DATA_DIR;
    const auto rgb8 = save(dir, "in.png", pattern(20, 20, 3, 8));
    const auto rgb32 = save(dir, "in.tif", pattern(20, 20, 3, 32));
    struct profile_case {
        fs::path profile;
        fs::path input;
        std::string output;  // empty: the default output
        bool refused;
    };
    const profile_case cases[] = {
        {dir / "noise.icc", rgb8, "out.png", true},
        {dir / "noise.icc", rgb8, "out.tif", true},
        {dir / "noise.icc", rgb32, "out.tif", true},
        {dir / "noise.icc", rgb32, "", true},
        {data / "gray.icc", rgb8, "out.tif", true},
        {data / "known_incorrect_srgb.icc", rgb8, "out.tif", false},
        {data / "known_incorrect_srgb.icc", rgb32, "out.tif", false},
        {data / "known_incorrect_srgb.icc", rgb8, "out.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.filename().string() + " " + c.input.filename().string() + " to " + c.output);
        // The earlier outputs are removed first, so the listing afterwards sees only what this run
        // wrote. The listing takes names starting with "out" or "in-", which catches in-graded.tif
        // but not the inputs in.png and in.tif.
        fs::remove(dir / "out.png");
        fs::remove(dir / "out.tif");
        fs::remove(dir / "in-graded.tif");
        std::vector<std::string> args{"--icc", c.profile.string()};
        // Without -o the run writes its default output, which the "in-" prefix covers.
        if (!c.output.empty()) args.insert(args.end(), {"-o", (dir / c.output).string()});
        args.insert(args.end(), {"run", kProbe, c.input.string()});
        const auto r = huevane::test::run_host(kHost, dir, args);
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("out") || e.path().filename().string().starts_with("in-"))
                written.push_back(e.path().filename().string());
        if (c.refused) {
            // A refused case needs a nonzero exit, a message naming the profile file, and an empty
            // listing.
            EXPECT_NE(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find(c.profile.string() + ": the profile cannot be stored in "), std::string::npos)
                << r.out;
            EXPECT_EQ(written, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::string bytes = huevane::test::read_text(c.profile);
        // An accepted profile must be embedded in the output byte for byte.
        EXPECT_EQ(load(dir / c.output).icc_profile, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
}

// A TIFF file of several pages grades its first; the person is told the others were not used.
TEST(HostInputs, AMultiPageTiffSaysOnlyItsFirstPageIsGraded) {
    // The TIFF holds three 8x6 pages: the pattern, then all 80, then all 160. A single-page TIFF
    // of the same pattern must not get the page message. Both outputs must have identical pixels,
    // which holds only if page 1 was the one graded.
    auto dir = make_temp_dir("pages");
    const auto first = pattern(8, 6, 3, 8);
    const auto path = dir / "pages.tif";
    const std::vector<std::uint8_t> first_page(first.pixels.data(), first.pixels.data() + first.pixels.size());
    ASSERT_TRUE(huevane::test::write_rgb8_pages(path.string(), 8, 6,
                                                {first_page, std::vector<std::uint8_t>(first_page.size(), 80),
                                                 std::vector<std::uint8_t>(first_page.size(), 160)}));
    auto r = huevane::test::run_host(kHost, dir, {"-o", (dir / "out.tif").string(), "run", kProbe, path.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("huevane-host: " + path.string() + ": the file holds 3 pages; only page 1 is graded\n"),
              std::string::npos)
        << r.out;
    const auto plain = save(dir, "plain.tif", first);
    r = huevane::test::run_host(kHost, dir, {"-o", (dir / "plain-out.tif").string(), "run", kProbe, plain.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("only page 1"), std::string::npos) << r.out;
    EXPECT_EQ(load(dir / "out.tif").pixels, load(dir / "plain-out.tif").pixels);
}

// The editor script suite exists only for a run given a script; what the plug-in prints goes
// to standard output, a failure decides the exit status whatever the filter returned.
TEST(HostEditorScript, OfferedWithAScriptPrintsFailsAndWritesScreenshots) {
    // There are three kinds of run. Without a script the probe finds no editor suite. With a sound
    // script it prints and takes a 3x2 RGBA screenshot, and with a failing line it exits 5.
    auto dir = make_temp_dir("editor-script");
    auto src = save(dir, "in.png", pattern(8, 6, 3, 8));
    auto r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=editor"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "editor suite absent " + std::to_string(kSPSuiteNotFoundError))) << r.report;

    const std::string script = "print zoom 1.5\nshot " + (dir / "shot.png").string() + "\n";
    huevane::test::write_text(dir / "ok.txt", script);
    r = huevane::test::run_host(kHost, dir, {"--editor-script", (dir / "ok.txt").string(), "run", kProbe, src.string()},
                                {"PROBE_MODE=editor"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The probe reports the script's size in bytes, which must equal the length of the text
    // written.
    EXPECT_TRUE(has_line(r.report, "editor script " + std::to_string(script.size()) + " bytes")) << r.report;
    EXPECT_TRUE(has_line(r.report, "shot 0")) << r.report;
    EXPECT_NE(r.out.find("zoom 1.5\n"), std::string::npos) << r.out;
    const image shot = load(dir / "shot.png");
    ASSERT_EQ(shot.width, 3);
    ASSERT_EQ(shot.height, 2);
    ASSERT_EQ(shot.channels, 4);
    EXPECT_EQ(*shot.sample_ptr(0, 0, 0), 255);  // red on top: rows from the top
    // The top-right pixel has full blue and the bottom-middle pixel has half red, so rows and
    // columns are both in place.
    EXPECT_EQ(*shot.sample_ptr(2, 0, 2), 255);
    EXPECT_EQ(*shot.sample_ptr(1, 1, 0), 128);
    EXPECT_EQ(r.events("leaks").back().number("suites", -1), 0);

    huevane::test::write_text(dir / "bad.txt", "print a b\nfail preview differs\nshot " + (dir / "no" / "x.png").string());
    r = huevane::test::run_host(kHost, dir, {"--editor-script", (dir / "bad.txt").string(), "run", kProbe, src.string()},
                                {"PROBE_MODE=editor"});
    // A fail line makes the exit status 5 whatever the filter itself returned.
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.out.find("line 2: preview differs"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.report, "shot " + std::to_string(kSPBadParameterError))) << r.report;
    EXPECT_EQ(r.events("script", "op", "fail").size(), 1u);

    r = huevane::test::run_host(kHost, dir, {"--editor-script", (dir / "missing.txt").string(), "run", kProbe,
                                             src.string()});
    // A script file that cannot be read stops the run with exit 4.
    EXPECT_EQ(r.exit_code, 4) << r.out;
}

// Each run with the same state folder counts up, so the probe reports counters 1 10, then 2 20,
// then 3 30. A new folder b, and folder a after state --clear, both start again at 1 10.
TEST(HostState, BlocksChainAcrossInvocations) {
    auto dir = make_temp_dir("state");
    auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
    auto run = [&](const std::string& command, const fs::path& state_dir) {
        std::vector<std::string> args{"--state", state_dir.string(), command, kProbe, src.string()};
        return huevane::test::run_host(kHost, dir, args, {"PROBE_MODE=counter"});
    };
    auto r = run("run", dir / "a");
    EXPECT_TRUE(has_line(r.report, "counters 1 10")) << r.report;
    r = run("run", dir / "a");
    EXPECT_TRUE(has_line(r.report, "counters 2 20")) << r.report;
    EXPECT_TRUE(r.called(1));
    r = run("repeat", dir / "a");
    EXPECT_TRUE(has_line(r.report, "counters 3 30")) << r.report;
    // repeat must not call Parameters (selector 1), yet the counters still advance from the kept
    // blocks.
    EXPECT_FALSE(r.called(1));
    // The state folder keeps both handles of the plug-in under plugins/Probe.8bf.
    EXPECT_TRUE(fs::exists(dir / "a" / "plugins" / "Probe.8bf" / "parameters.handle"));
    EXPECT_TRUE(fs::exists(dir / "a" / "plugins" / "Probe.8bf" / "data.handle"));

    r = run("run", dir / "b");
    EXPECT_TRUE(has_line(r.report, "counters 1 10")) << r.report;

    auto cleared = huevane::test::run_child({kHost, "--state", (dir / "a").string(), "state", "--clear"});
    EXPECT_EQ(cleared.exit_code, 0) << cleared.out;
    r = run("run", dir / "a");
    EXPECT_TRUE(has_line(r.report, "counters 1 10")) << r.report;

    // A damaged handle file is named and not trusted: the plug-in starts afresh without it, and
    // the sound handle of the run takes the damaged file's place.
    const auto data_handle = dir / "a" / "plugins" / "Probe.8bf" / "data.handle";
    // Nine bytes, the header tag and one more byte, are not a handle file. The run must say so in
    // one line, exit 0 and rewrite the file, and the next run reads it without complaint.
    huevane::test::write_text(data_handle, "HVHANDLE\x01");
    r = run("run", dir / "a");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "huevane-host: " + data_handle.string() +
                                    ": the handle file is damaged (not a handle file); the run goes on without it"))
        << r.out;
    EXPECT_EQ(huevane::test::read_text(data_handle).substr(0, 8), "HVHANDLE");
    r = run("run", dir / "a");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("handle file"), std::string::npos) << r.out;
}

// In leak mode the host's single leaks event must count one buffer, one descriptor and two suites
// left held. With no-buffer the allocation fails with memFullErr, so no buffer can be left.
TEST(HostState, LeaksAndMissingBuffersAreReported) {
    auto dir = make_temp_dir("leak");
    auto src = save(dir, "in.png", pattern(20, 20, 3, 8));
    auto r = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=leak"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto leaks = r.events("leaks");
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_EQ(leaks[0].number("buffers"), 1);
    EXPECT_EQ(leaks[0].number("descriptors"), 1);
    EXPECT_EQ(leaks[0].number("suites"), 2);
    EXPECT_EQ(leaks[0].number("handles"), 0);
    EXPECT_TRUE(has_line(r.report, "allocate 0 buffer")) << r.report;

    r = huevane::test::run_host(kHost, dir, {"--fault", "no-buffer", "run", kProbe, src.string()}, {"PROBE_MODE=leak"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "allocate " + std::to_string(memFullErr) + " none")) << r.report;
    EXPECT_EQ(r.events("leaks").back().number("buffers", -1), 0);
}

// Each refusal happens before the plug-in is called: exit 2, a message naming the reason, no call
// events and exactly one refused check. The cases differ by plug-in kind, entry point, image mode,
// file type, or a width of 30001 past the filter's maximum.
TEST(HostChecks, RefusedPlugInsAndDocuments) {
    struct refusal {
        std::string plugin;
        std::vector<std::string> options;
        int width;
        std::string message;
    };
    auto dir = make_temp_dir("refuse");
    huevane::test::write_text(dir / "not-elf.8bf", "hello");
    const std::vector<refusal> cases = {
        {PROBE_BAD_KIND_PLUGIN, {}, 20, "not a filter module"},
        {PROBE_BAD_ENTRY_PLUGIN, {}, 20, "entry point ProbeMain is not exported"},
        {kProbe, {"--image-mode", "IndexedMode"}, 20, "does not support IndexedMode"},
        {kProbe, {"--image-mode", "BitmapMode"}, 20, "does not support BitmapMode"},
        {kProbe, {}, 30001, "larger than the filter's maximum"},
        {(dir / "not-elf.8bf").string(), {}, 20, "not an ELF file"},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.message);
        // Each case overwrites in.png with a 2-row single-channel input at the case's width.
        auto src = save(dir, "in.png", pattern(rc.width, 2, 1, 8));
        std::vector<std::string> args = rc.options;
        args.insert(args.end(), {"run", rc.plugin, src.string()});
        auto r = huevane::test::run_host(kHost, dir, args, {"PROBE_MODE=tiles"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.out.find(rc.message), std::string::npos) << r.out;
        EXPECT_TRUE(r.events("call").empty());
        EXPECT_EQ(r.events("check", "result", "refused").size(), 1u);
    }
}

// The plug-in loads while the document is read; what fails first is still what is reported:
// a document that cannot be read, then the checks of the document, then the loading.
TEST(HostChecks, APlugInThatCannotLoadIsReportedAfterTheDocument) {
    // All three cases use the plug-in without its entry point, so loading would fail in each. What
    // is reported must follow the order of checks: an unreadable document (exit 4), then the
    // document checks (exit 2), then the loading (exit 2). A case whose message is not the export
    // failure must not mention it at all.
    auto dir = make_temp_dir("order");
    auto src = save(dir, "in.png", pattern(20, 2, 1, 8));
    struct order_case {
        std::vector<std::string> options;
        std::string document;
        int exit_code;
        std::string message;
    };
    const std::vector<order_case> cases = {
        {{}, (dir / "missing.png").string(), 4, "missing.png"},
        {{"--image-mode", "IndexedMode"}, src.string(), 2, "does not support IndexedMode"},
        {{}, src.string(), 2, "entry point ProbeMain is not exported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"run", PROBE_BAD_ENTRY_PLUGIN, c.document});
        auto r = huevane::test::run_host(kHost, dir, args, {"PROBE_MODE=tiles"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.message.find("exported") == std::string::npos) {
            EXPECT_EQ(r.out.find("exported"), std::string::npos) << r.out;
        }
        EXPECT_TRUE(r.events("call").empty());
    }
}

TEST(HostCommands, AboutProgressAndUsage) {
    auto dir = make_temp_dir("commands");
    // About calls selector 0, which must return 0.
    auto r = huevane::test::run_host(kHost, dir, {"about", kProbe});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has_line(r.report, "about"));
    EXPECT_EQ(r.selector_result(0), "0");

    auto src = save(dir, "in.png", pattern(300, 300, 3, 8));
    // A 300x300 image in 100x100 tiles with --progress must print 100% on reaching the last of its
    // nine tiles.
    r = huevane::test::run_host(kHost, dir, {"--progress", "--tile", "100x100", "run", kProbe, src.string()},
                                {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;

    struct usage_case {
        std::vector<std::string> args;
        int exit_code;
    };
    // These are usage errors with exit 1: an unknown option, an unknown or malformed fault, a zero
    // tile side, a three-part rectangle, a missing document, an unknown command, and a rectangle
    // past the 300x300 document. A missing input and a .bmp output exit 4.
    const std::vector<usage_case> cases = {
        {{"--bogus", "run", kProbe, src.string()}, 1},
        {{"--fault", "no-such-fault", "run", kProbe, src.string()}, 1},
        {{"--fault", "advance-error=x", "run", kProbe, src.string()}, 1},
        {{"--tile", "0x5", "run", kProbe, src.string()}, 1},
        {{"--rect", "1,2,3", "run", kProbe, src.string()}, 1},
        {{"run", kProbe}, 1},
        {{"frobnicate", kProbe}, 1},
        {{"run", kProbe, (dir / "missing.png").string()}, 4},
        {{"--rect", "0,0,500,500", "run", kProbe, src.string()}, 1},
        {{"run", kProbe, src.string(), "-o", (dir / "out.bmp").string()}, 4},
    };
    for (const auto& uc : cases) {
        auto rr = huevane::test::run_host(kHost, dir, uc.args, {"PROBE_MODE=tiles"});
        EXPECT_EQ(rr.exit_code, uc.exit_code) << rr.out;
    }
    // Faults can also come from HUEVANE_HOST_FAULTS as a comma-separated list with spaces.
    // zero-tile given there must make Start fail exactly as it does with --fault.
    auto env_fault = huevane::test::run_host(kHost, dir, {"run", kProbe, src.string()},
                                             {"PROBE_MODE=tiles", "HUEVANE_HOST_FAULTS=zero-tile, no-big-document"});
    EXPECT_EQ(env_fault.exit_code, 3);
    EXPECT_EQ(env_fault.selector_result(3), std::to_string(filterBadParameters));
}
