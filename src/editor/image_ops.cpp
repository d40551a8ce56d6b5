// The editor's pure image helpers: preview cap, bilinear scaler, plane conversion.
#include "src/editor/image_ops.h"

#include <algorithm>
#include <cmath>

namespace zem {

// Images within the cap, or with a zero side, come back unchanged; larger ones are scaled by the
// smaller of the two ratios so that both sides fit.
std::pair<unsigned, unsigned> capped_preview_size(int resize_mode, unsigned width, unsigned height) {
    unsigned cap_w = 0, cap_h = 0;
    switch (resize_mode) {
    case 1: cap_w = 640; cap_h = 480; break;
    case 2: cap_w = 1280; cap_h = 720; break;
    case 3: cap_w = 1920; cap_h = 1080; break;
    default: return {width, height};
    }
    if (width == 0 || height == 0 || (width <= cap_w && height <= cap_h)) {
        return {width, height};
    }
    // 64-bit products keep height * cap_w from overflowing for large sides; the division
    // truncates.
    std::uint64_t w = 0, h = 0;
    // The tighter axis wins. For 4000 x 1000 under 1280 x 720 the height ratio is 0.72 and the
    // width ratio 0.32, so the width becomes 1280 and the height 1000 * 1280 / 4000 = 320.
    if (static_cast<float>(cap_h) / static_cast<float>(height) > static_cast<float>(cap_w) / static_cast<float>(width)) {
        w = cap_w;
        h = static_cast<std::uint64_t>(height) * cap_w / width;
    } else {
        w = static_cast<std::uint64_t>(width) * cap_h / height;
        h = cap_h;
    }
    // A very thin image would lose a side entirely.
    return {static_cast<unsigned>(std::max<std::uint64_t>(w, 1)), static_cast<unsigned>(std::max<std::uint64_t>(h, 1))};
}

namespace {

// Source index and weight of the next sample for output position i of n, over a source
// side of s samples.
struct axis_sample {
    unsigned i0 = 0;
    unsigned i1 = 0;
    float f = 0.0f;
};

// Maps output i linearly so that output 0 reads source 0 and output n-1 reads source s-1; e.g. i 1
// of n 3 over s 4 gives pos 1.5, i0 1, i1 2 and f 0.5.
axis_sample sample_axis(unsigned i, unsigned n, unsigned s) {
    axis_sample a;
    if (s < 2) {
        return a;  // one source sample: every output reads it
    }
    // A single output (n of 1) reads position 0.
    const float pos = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) * static_cast<float>(s - 1) : 0.0f;
    auto i0 = static_cast<long>(std::floor(pos));
    // Clamped to s-2 so i1 stays inside the source: at the last output pos is s-1, giving i0 s-2
    // and f 1.0.
    i0 = std::clamp<long>(i0, 0, static_cast<long>(s) - 2);
    a.i0 = static_cast<unsigned>(i0);
    a.i1 = a.i0 + 1;
    a.f = pos - static_cast<float>(i0);
    return a;
}

} // namespace

std::shared_ptr<std::vector<std::uint8_t>> resample_bilinear_rgb8(const std::uint8_t* source, unsigned source_width,
                                                                  unsigned source_height, int channels,
                                                                  unsigned target_width, unsigned target_height) {
    auto out = std::make_shared<std::vector<std::uint8_t>>();
    if (source == nullptr || source_width == 0 || source_height == 0 || channels < 1 || target_width == 0 ||
        target_height == 0) {
        return out;
    }
    const auto n = static_cast<std::size_t>(channels);
    out->resize(static_cast<std::size_t>(target_width) * target_height * n);
    // Column samples are the same for every row, so they are computed once.
    std::vector<axis_sample> xs(target_width);
    for (unsigned j = 0; j < target_width; ++j) {
        xs[j] = sample_axis(j, target_width, source_width);
    }
    const std::size_t row = static_cast<std::size_t>(source_width) * n;
    for (unsigned i = 0; i < target_height; ++i) {
        const axis_sample y = sample_axis(i, target_height, source_height);
        // A one-row source gives y with i0, i1 and f all 0, so both row pointers read row 0.
        const std::uint8_t* r0 = source + y.i0 * row;
        const std::uint8_t* r1 = source + y.i1 * row;
        std::uint8_t* dst = out->data() + static_cast<std::size_t>(i) * target_width * n;
        for (unsigned j = 0; j < target_width; ++j) {
            const axis_sample& x = xs[j];
            // The four weights sum to 1, so a flat area stays flat; the result is clamped and then
            // truncated to 8 bits.
            const float w00 = (1.0f - x.f) * (1.0f - y.f), w10 = x.f * (1.0f - y.f);
            const float w01 = (1.0f - x.f) * y.f, w11 = x.f * y.f;
            for (std::size_t c = 0; c < n; ++c) {
                const float v = w00 * r0[x.i0 * n + c] + w10 * r0[x.i1 * n + c] + w01 * r1[x.i0 * n + c] +
                                w11 * r1[x.i1 * n + c];
                dst[j * n + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

// Both outputs are zero-filled to width*height*4 first, so a null source or channels below 1
// leaves black, transparent rows.
void convert_preview_pixels(unsigned width, unsigned height, const std::uint8_t* source, int channels, bool flip_rows,
                            bool swap_red_blue, std::vector<std::uint8_t>& rgba8, std::vector<float>& rgba_float) {
    const std::size_t count = static_cast<std::size_t>(width) * height;
    rgba8.assign(count * 4, 0);
    rgba_float.assign(count * 4, 0.0f);
    if (source == nullptr || channels < 1) {
        return;
    }
    const auto n = static_cast<std::size_t>(channels);
    for (unsigned y = 0; y < height; ++y) {
        // With flip_rows, output row 0 is read from the source's last row.
        const unsigned sy = flip_rows ? height - 1 - y : y;
        const std::uint8_t* src = source + static_cast<std::size_t>(sy) * width * n;
        std::uint8_t* d8 = rgba8.data() + static_cast<std::size_t>(y) * width * 4;
        float* df = rgba_float.data() + static_cast<std::size_t>(y) * width * 4;
        // src advances by n per pixel, so planes beyond the fourth are skipped.
        for (unsigned x = 0; x < width; ++x, src += n, d8 += 4, df += 4) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            if (n >= 3) {
                g = src[1];
                // swap_red_blue reads BGR-ordered input into RGB.
                r = swap_red_blue ? src[2] : src[0];
                b = swap_red_blue ? src[0] : src[2];
                if (n >= 4) {
                    a = src[3];
                }
            } else {
                // Grey, and grey with alpha: the filter grades both as grey.
                r = g = b = src[0];
                if (n == 2) {
                    a = src[1];
                }
            }
            d8[0] = r; d8[1] = g; d8[2] = b; d8[3] = a;
            // The float copy holds the same values divided by 255, so 255 becomes 1.0.
            df[0] = r / 255.0f; df[1] = g / 255.0f; df[2] = b / 255.0f; df[3] = a / 255.0f;
        }
    }
}

// x and y are fractions of the image; the !(>=) tests also send NaN to black. With width 100, x
// 0.505 gives column 50, while x 1.0 gives fx 100, which lies outside.
glm::vec3 rgba_pixel_at(const std::vector<float>& rgba, unsigned width, unsigned height, float x, float y) {
    if (rgba.empty() || width == 0 || height == 0 || !(x >= 0.0f) || !(y >= 0.0f)) {
        return {0.0f, 0.0f, 0.0f};
    }
    const double fx = static_cast<double>(width) * x, fy = static_cast<double>(height) * y;
    if (fx >= width || fy >= height) {
        return {0.0f, 0.0f, 0.0f};
    }
    const std::size_t i = (static_cast<std::size_t>(fy) * width + static_cast<std::size_t>(fx)) * 4;
    // Guards a buffer shorter than width*height*4.
    if (i + 2 >= rgba.size()) {
        return {0.0f, 0.0f, 0.0f};
    }
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

} // namespace zem
