// A TIFF file of several pages for the host's input tests. Apart from the tests' own sources:
// libtiff's headers deprecate the integer names the host's filter interface declares.
#include "tests/host/session/multipage_tiff.h"

#include <tiffio.h>

namespace huevane::test {

bool write_rgb8_pages(const std::string& path, int width, int height,
                      const std::vector<std::vector<std::uint8_t>>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    bool ok = true;
    const std::size_t row = std::size_t(width) * 3;
    for (const auto& page : pages) {
        ok = ok && page.size() == row * std::size_t(height);
        if (!ok) break;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
        for (int y = 0; y < height && ok; ++y)
            ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.data() + row * std::size_t(y)),
                                   std::uint32_t(y), 0) == 1;
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace huevane::test
