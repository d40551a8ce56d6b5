// huevane-host with the real plug-in on a 16-bit photo-like document graded at rest: what the
// plug-in never asked for (alpha) and what it gives back unchanged must reach the file as the
// file had it, although the host holds 16-bit samples in its own 0..32768 range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/support/image_io.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;

TEST(HostGradeAtRest, SixteenBitRgbaComesBackBitForBit) {
    auto dir = huevane::test::make_temp_dir("grade16");
    // Odd file values: about half of them do not survive the trip to the host's range and back.
    auto doc = *make_image(64, 40, 4, 16);
    doc.file16 = sample_buffer(doc.pixels.size());
    for (std::size_t i = 0; i < doc.pixels.size() / 2; ++i) {
        auto file_value = static_cast<std::uint16_t>(((i * 2654435761u) % 65536) | 1);
        std::uint16_t host = file16_to_host(file_value);
        std::memcpy(doc.file16.data() + 2 * i, &file_value, 2);
        std::memcpy(doc.pixels.data() + 2 * i, &host, 2);
    }
    std::string error;
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const auto src = dir / (std::string("photo.") + ext);
        const auto out = dir / (std::string("graded.") + ext);
        ASSERT_TRUE(write_image(src.string(), doc, &error)) << error;
        // A new run on a fresh state grades with the defaults: the grade at rest.
        auto r = huevane::test::run_host(HUEVANE_HOST_EXE, dir, {"run", HUEVANE_PS_PLUGIN, src.string(), "-o",
                                                                 out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto in = read_image(src.string(), &error);
        auto back = read_image(out.string(), &error);
        ASSERT_TRUE(in && back) << error;
        // Alpha is never requested: identical. A colour sample whose host value came back as it
        // went is identical in the file; the grade at rest moves the others by one host step
        // at most.
        int alpha_changed = 0, untouched_changed = 0, moved = 0, moved_far = 0;
        for (std::size_t i = 0; i < in->file16.size() / 2; ++i) {
            std::uint16_t a, b, ha, hb;
            std::memcpy(&a, in->file16.data() + 2 * i, 2);
            std::memcpy(&b, back->file16.data() + 2 * i, 2);
            std::memcpy(&ha, in->pixels.data() + 2 * i, 2);
            std::memcpy(&hb, back->pixels.data() + 2 * i, 2);
            if (i % 4 == 3) {
                alpha_changed += a != b;
            } else if (ha == hb) {
                untouched_changed += a != b;
            } else {
                ++moved;
                moved_far += std::abs(int(ha) - int(hb)) > 1;
            }
        }
        EXPECT_EQ(alpha_changed, 0);
        EXPECT_EQ(untouched_changed, 0);
        EXPECT_EQ(moved_far, 0);
        std::printf("%s: %d of %zu colour samples moved by the grade at rest\n", ext, moved,
                    in->file16.size() / 8 * 3);
        fs::remove_all(dir / "state");
    }
}
