#pragma once
// The host's documents on disk: PNG (8 and 16 bits) and TIFF (8 and 16 bits, 32-bit float),
// gray, gray with alpha, RGB and RGBA, with an embedded ICC profile when the file has one.
// In memory, 16-bit samples are in the host's range 0..32768 (1.0 is 32768).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace huevane::host {

struct image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int depth = 8;     // bits per sample: 8 (uint8), 16 (uint16, 0..32768) or 32 (float)
    std::vector<std::uint8_t> pixels;  // rows top to bottom, channels interleaved, no padding
    std::vector<std::uint8_t> icc_profile;

    std::size_t bytes_per_sample() const { return std::size_t(depth / 8); }
    std::size_t row_bytes() const { return std::size_t(width) * std::size_t(channels) * bytes_per_sample(); }
    std::uint8_t* sample_ptr(int x, int y, int c) {
        return pixels.data() + std::size_t(y) * row_bytes() + (std::size_t(x) * channels + c) * bytes_per_sample();
    }
    const std::uint8_t* sample_ptr(int x, int y, int c) const {
        return pixels.data() + std::size_t(y) * row_bytes() + (std::size_t(x) * channels + c) * bytes_per_sample();
    }
    // Sample as a fraction of full scale (floats unchanged).
    double sample(int x, int y, int c) const;
    void set_sample(int x, int y, int c, double v);  // v as a fraction of full scale
};

// A zero-filled image; nothing for sizes or formats the host does not handle.
std::optional<image> make_image(int width, int height, int channels, int depth);

// Reads a PNG or TIFF file (recognised by its signature).
std::optional<image> read_image(const std::string& path, std::string* error);
// Writes by the file name's extension: .png, .tif or .tiff (any letter case).
bool write_image(const std::string& path, const image& img, std::string* error);

// 16-bit file samples (0..65535) to the host's range and back, rounding to nearest.
std::uint16_t file16_to_host(std::uint16_t v);
std::uint16_t host16_to_file(std::uint16_t v);

} // namespace huevane::host
