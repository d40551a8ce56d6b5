#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace huevane::test {

// Writes an 8-bit RGB TIFF file with one page per entry of `pages` (rows top to bottom, no
// padding), all of one size. False when it cannot.
bool write_rgb8_pages(const std::string& path, int width, int height,
                      const std::vector<std::vector<std::uint8_t>>& pages);

} // namespace huevane::test
