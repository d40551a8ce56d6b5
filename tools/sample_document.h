#pragma once
// The sample document of the main command, also graded by the tests that compare the filter
// with the tables it exports.
#include <algorithm>
#include <cmath>

#include "host/support/image_io.h"

namespace huevane::host {

// Hues across, saturation falling and brightness varying down the upper part; below, a
// warm ramp of skin-like tones and a grey ramp.
inline image sample_document(int w, int h, int depth) {
    const int colour_rows = std::max(1, h * 3 / 4), band = std::max(1, (h - colour_rows) / 2);
    image img = *make_image(w, h, 3, depth);
    auto hsv = [](double hue, double s, double v, double rgb[3]) {
        for (int c = 0; c < 3; ++c) {
            const double k = std::fmod(hue * 6.0 + 5.0 - 2.0 * c, 6.0);  // R at 0, G at 1/3, B at 2/3
            const double f = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
            rgb[c] = v * (1.0 - s * f);
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / std::max(1, w - 1);
            double rgb[3];
            if (y < colour_rows) {
                const double t = double(y) / std::max(1, colour_rows - 1);
                hsv(u, 1.0 - 0.9 * t, 1.0 - 0.45 * t * t, rgb);
            } else if (y < colour_rows + band) {
                hsv(0.07, 0.25 + 0.35 * u, 0.25 + 0.7 * u, rgb);
            } else {
                rgb[0] = rgb[1] = rgb[2] = u;
            }
            for (int c = 0; c < 3; ++c) img.set_sample(x, y, c, rgb[c]);
        }
    }
    return img;
}

} // namespace huevane::host
