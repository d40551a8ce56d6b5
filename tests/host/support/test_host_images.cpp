// Image files through the host's fast paths: TIFF strips read straight into place against
// the row-by-row reader, 16-bit rows written in parallel bands, PNG image data deflated in
// parallel pieces. A file of its own: libtiff's header, needed to write odd layouts, marks
// the interface's short type names deprecated.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host/support/image_io.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using huevane::test::make_temp_dir;

namespace {

// A TIFF written by libtiff itself in a chosen layout: rows per strip, byte order ("l" or
// "b") and compression; `samples` holds the file's samples, rows packed.
void write_tiff_layout(const fs::path& path, int width, int height, int channels, int depth,
                       const std::vector<std::uint8_t>& samples, std::uint32_t rows_per_strip, const char* order,
                       std::uint16_t compression) {
    TIFF* t = TIFFOpen(path.c_str(), (std::string("w") + order).c_str());
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(depth));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::uint16_t(depth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(channels < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    const std::size_t row = std::size_t(width) * channels * (depth / 8);
    std::vector<std::uint8_t> line(row);
    for (int y = 0; y < height; ++y) {
        std::memcpy(line.data(), samples.data() + std::size_t(y) * row, row);
        ASSERT_GE(TIFFWriteScanline(t, line.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(t);
}

std::vector<std::uint8_t> random_samples(std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

} // namespace

// Uncompressed strips in the machine's byte order are read straight into place; every other
// layout goes row by row. Both give the same samples.
TEST(HostImages, TiffLayoutsReadAlike) {
    auto dir = make_temp_dir("layouts");
    const int w = 37, h = 300;
    struct layout_case {
        int channels, depth;
        std::uint32_t rows_per_strip;
        const char* order;
        std::uint16_t compression;
    };
    const layout_case cases[] = {
        {3, 16, 1, "l", COMPRESSION_NONE},   {3, 16, 7, "l", COMPRESSION_NONE},
        {4, 16, 300, "l", COMPRESSION_NONE}, {3, 16, 7, "b", COMPRESSION_NONE},
        {3, 16, 16, "l", COMPRESSION_LZW},   {1, 8, 5, "b", COMPRESSION_NONE},
        {2, 8, 1000, "l", COMPRESSION_NONE}, {3, 32, 9, "l", COMPRESSION_NONE},
        {3, 32, 9, "b", COMPRESSION_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.depth) + " bits, " +
                     std::to_string(c.rows_per_strip) + " rows per strip, order " + c.order + ", compression " +
                     std::to_string(c.compression));
        auto samples = random_samples(std::size_t(w) * h * c.channels * (c.depth / 8), c.rows_per_strip);
        if (c.depth == 32) {  // finite floats only: NaN payloads need not survive
            auto* f = reinterpret_cast<float*>(samples.data());
            for (std::size_t i = 0; i < samples.size() / 4; ++i) f[i] = float(i % 1000) / 999.0f - 0.25f;
        }
        const auto path = dir / "layout.tif";
        write_tiff_layout(path, w, h, c.channels, c.depth, samples, c.rows_per_strip, c.order, c.compression);
        std::string error;
        auto img = read_image(path.string(), &error);
        ASSERT_TRUE(img.has_value()) << error;
        if (c.depth == 16) {
            ASSERT_EQ(img->file16.size(), samples.size());
            EXPECT_EQ(std::memcmp(img->file16.data(), samples.data(), samples.size()), 0);
            const auto* file = reinterpret_cast<const std::uint16_t*>(samples.data());
            const auto* host = reinterpret_cast<const std::uint16_t*>(img->pixels.data());
            for (std::size_t i = 0; i < samples.size() / 2; ++i) ASSERT_EQ(host[i], file16_to_host(file[i])) << i;

            // Read for the file's samples alone: those, and the host's made from them on demand.
            read_options file_only;
            file_only.file_samples_only = true;
            auto lean = read_image(path.string(), &error, file_only);
            ASSERT_TRUE(lean.has_value()) << error;
            EXPECT_TRUE(lean->pixels.empty());
            EXPECT_TRUE(lean->file16 == img->file16);
            ASSERT_TRUE(make_host_samples(*lean));
            EXPECT_TRUE(lean->pixels == img->pixels);
        } else {
            ASSERT_EQ(img->pixels.size(), samples.size());
            EXPECT_EQ(std::memcmp(img->pixels.data(), samples.data(), samples.size()), 0);
        }
    }
}

// A file whose strips end early is refused with a message, not read as garbage.
TEST(HostImages, ATruncatedTiffIsRefused) {
    auto dir = make_temp_dir("truncated");
    const auto path = dir / "cut.tif";
    write_tiff_layout(path, 64, 64, 3, 16, random_samples(64 * 64 * 6, 3), 8, "l", COMPRESSION_NONE);
    fs::resize_file(path, fs::file_size(path) / 2);
    std::string error;
    EXPECT_FALSE(read_image(path.string(), &error).has_value());
    EXPECT_FALSE(error.empty());
}

// 16-bit rows are written in bands converted in parallel: across band edges every sample is
// the file's own where its host value came back unchanged, and the mapped host value
// elsewhere, in TIFF and PNG alike.
TEST(HostImages, SixteenBitWritesKeepUnchangedFileSamplesAcrossBands) {
    auto dir = make_temp_dir("bands");
    const int w = 5, h = 700, channels = 3;
    const auto samples = random_samples(std::size_t(w) * h * channels * 2, 11);
    write_tiff_layout(dir / "in.tif", w, h, channels, 16, samples, 3, "l", COMPRESSION_NONE);
    std::string error;
    auto img = read_image((dir / "in.tif").string(), &error);
    ASSERT_TRUE(img.has_value()) << error;
    auto* host = reinterpret_cast<std::uint16_t*>(img->pixels.data());
    for (std::size_t i = 0; i < img->pixels.size() / 2; i += 7) host[i] = static_cast<std::uint16_t>((i * 13) % 40000);

    const auto* file = reinterpret_cast<const std::uint16_t*>(samples.data());
    std::vector<std::uint16_t> expected(samples.size() / 2);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = host[i] == file16_to_host(file[i]) ? file[i] : host16_to_file(host[i]);
    for (const char* name : {"out.tif", "out.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_image((dir / name).string(), *img, &error)) << error;
        auto back = read_image((dir / name).string(), &error);
        ASSERT_TRUE(back.has_value()) << error;
        ASSERT_EQ(back->file16.size(), expected.size() * 2);
        EXPECT_EQ(std::memcmp(back->file16.data(), expected.data(), back->file16.size()), 0);
    }
}

// PNG image data is filtered and deflated in rounds of rows and pieces on several threads:
// whatever the layout, one row or many rounds, rows narrower than the deflate window or
// wider than a piece, the pixels come back exactly.
TEST(HostImages, PngWritesOfEveryLayoutReadBackExactly) {
    auto dir = make_temp_dir("pngs");
    struct size_case {
        int width, height;
    };
    unsigned seed = 1;
    for (const auto& size : {size_case{1, 1}, size_case{3, 700}, size_case{2000, 300}, size_case{257, 513}}) {
        for (int depth : {8, 16}) {
            for (int channels : {1, 2, 3, 4}) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                             std::to_string(channels) + " channels of " + std::to_string(depth) + " bits");
                auto img = *make_image(size.width, size.height, channels, depth);
                // Smooth runs and noise, so that every filter gets chosen somewhere.
                std::mt19937 rng(seed++);
                for (std::size_t i = 0; i < img.pixels.size(); ++i)
                    img.pixels[i] = (i / 997) % 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i / 7);
                if (depth == 16) {  // host samples: 0..32768
                    auto* v = reinterpret_cast<std::uint16_t*>(img.pixels.data());
                    for (std::size_t i = 0; i < img.pixels.size() / 2; ++i) v[i] %= 32769;
                }
                const auto path = dir / "out.png";
                std::string error;
                ASSERT_TRUE(write_image(path.string(), img, &error)) << error;
                auto back = read_image(path.string(), &error);
                ASSERT_TRUE(back.has_value()) << error;
                ASSERT_EQ(back->channels, channels);
                ASSERT_EQ(back->depth, depth);
                EXPECT_TRUE(back->pixels == img.pixels);
            }
        }
    }
}

