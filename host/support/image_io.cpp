#include "host/support/image_io.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>
#include <tiffio.h>

namespace huevane::host {
namespace {

constexpr int k_max_side = 2'000'000;
constexpr std::uint64_t k_max_bytes = std::uint64_t(1) << 34;

bool valid_format(int width, int height, int channels, int depth) {
    if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return false;
    if (channels < 1 || channels > 4) return false;
    if (depth != 8 && depth != 16 && depth != 32) return false;
    return std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(channels) * std::uint64_t(depth / 8) <=
           k_max_bytes;
}

std::string lower_extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// ---- PNG ---------------------------------------------------------------------------------

// State that outlives a longjmp out of libpng: everything lives here, on the heap, and is
// reached through a pointer that is not modified after setjmp.
struct png_state {
    char message[256] = {};
    image img;
    std::vector<png_bytep> rows;
};

void png_error_fn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<png_state*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// Runs libpng with setjmp error handling. Nothing with a destructor lives in this frame:
// every C++ object is in *st, which outlives a longjmp.
bool png_read_into(std::FILE* f, png_state* st) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st, png_error_fn, png_warning_fn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, low-bit gray to 8 bits, transparency to alpha
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int width = static_cast<int>(png_get_image_width(png, info));
    int height = static_cast<int>(png_get_image_height(png, info));
    int channels = png_get_channels(png, info);
    int depth = png_get_bit_depth(png, info);
    if (!valid_format(width, height, channels, depth)) png_error(png, "unsupported PNG size or format");
    st->img.width = width;
    st->img.height = height;
    st->img.channels = channels;
    st->img.depth = depth;
    st->img.pixels.assign(st->img.row_bytes() * std::size_t(height), 0);
    st->rows.resize(std::size_t(height));
    for (int y = 0; y < height; ++y)
        st->rows[std::size_t(y)] = st->img.pixels.data() + std::size_t(y) * st->img.row_bytes();
    png_read_image(png, st->rows.data());
    png_read_end(png, nullptr);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) == PNG_INFO_iCCP && profile)
        st->img.icc_profile.assign(profile, profile + profile_len);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<image> read_png(std::FILE* f, const std::string& path, std::string* error) {
    auto st = std::make_unique<png_state>();
    if (!png_read_into(f, st.get())) {
        if (error) *error = path + ": " + (st->message[0] ? st->message : "invalid PNG");
        return std::nullopt;
    }
    if (st->img.depth == 16) {
        auto* s = reinterpret_cast<std::uint16_t*>(st->img.pixels.data());
        for (std::size_t i = 0, n = st->img.pixels.size() / 2; i < n; ++i) s[i] = file16_to_host(s[i]);
    }
    return std::move(st->img);
}

bool png_write_from(std::FILE* f, png_state* st) {
    static constexpr int k_color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                            PNG_COLOR_TYPE_RGB_ALPHA};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st, png_error_fn, png_warning_fn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const image& img = st->img;
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.depth,
                 k_color_types[img.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!img.icc_profile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, img.icc_profile.data(),
                     png_uint_32(img.icc_profile.size()));
    png_write_info(png, info);
    if (img.depth == 16) png_set_swap(png);
    png_write_image(png, st->rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_png(const std::string& path, const image& img, std::string* error) {
    if (img.depth == 32) {
        if (error) *error = path + ": PNG has no 32-bit float samples; write a TIFF file";
        return false;
    }
    file_ptr f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        if (error) *error = path + ": cannot create the file";
        return false;
    }
    auto st = std::make_unique<png_state>();
    st->img = img;
    if (st->img.depth == 16) {
        auto* s = reinterpret_cast<std::uint16_t*>(st->img.pixels.data());
        for (std::size_t i = 0, n = st->img.pixels.size() / 2; i < n; ++i) s[i] = host16_to_file(s[i]);
    }
    st->rows.resize(std::size_t(img.height));
    for (int y = 0; y < img.height; ++y)
        st->rows[std::size_t(y)] = st->img.pixels.data() + std::size_t(y) * st->img.row_bytes();
    if (!png_write_from(f.get(), st.get())) {
        if (error) *error = path + ": " + (st->message[0] ? st->message : "PNG write failed");
        return false;
    }
    if (std::fflush(f.get()) != 0) {
        if (error) *error = path + ": write failed";
        return false;
    }
    return true;
}

// ---- TIFF --------------------------------------------------------------------------------

thread_local std::string t_tiff_error;

void tiff_error_handler(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    t_tiff_error = module ? std::string(module) + ": " + buf : std::string(buf);
}
void tiff_warning_handler(const char*, const char*, va_list) {}

void install_tiff_handlers() {
    static const bool once = [] {
        TIFFSetErrorHandler(tiff_error_handler);
        TIFFSetWarningHandler(tiff_warning_handler);
        return true;
    }();
    (void)once;
}

struct tiff_closer {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

std::optional<image> read_tiff(const std::string& path, std::string* error) {
    install_tiff_handlers();
    t_tiff_error.clear();
    auto fail = [&](const std::string& why) -> std::optional<image> {
        if (error) *error = path + ": " + why + (t_tiff_error.empty() ? "" : " (" + t_tiff_error + ")");
        return std::nullopt;
    };
    tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) return fail("cannot open the TIFF file");
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return fail("no photometric interpretation");
    if (TIFFIsTiled(tif.get())) return fail("tiled TIFF files are not supported");

    if (photometric == PHOTOMETRIC_MINISBLACK) {
        if (spp != 1 && spp != 2) return fail("gray TIFF with " + std::to_string(spp) + " samples per pixel");
    } else if (photometric == PHOTOMETRIC_RGB) {
        if (spp != 3 && spp != 4) return fail("RGB TIFF with " + std::to_string(spp) + " samples per pixel");
    } else {
        return fail("only gray and RGB TIFF files are supported");
    }
    bool ok_format = (bps == 8 && format == SAMPLEFORMAT_UINT) || (bps == 16 && format == SAMPLEFORMAT_UINT) ||
                     (bps == 32 && format == SAMPLEFORMAT_IEEEFP);
    if (!ok_format) return fail("samples must be 8- or 16-bit unsigned or 32-bit float");
    if (!valid_format(int(std::min<std::uint32_t>(width, k_max_side + 1)),
                      int(std::min<std::uint32_t>(height, k_max_side + 1)), spp, bps))
        return fail("unsupported TIFF size");

    image img;
    img.width = int(width);
    img.height = int(height);
    img.channels = spp;
    img.depth = bps;
    img.pixels.assign(img.row_bytes() * height, 0);
    const std::size_t bytes = img.bytes_per_sample();

    tmsize_t line = TIFFScanlineSize(tif.get());
    std::vector<std::uint8_t> buf(std::size_t(std::max<tmsize_t>(line, 1)));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = img.pixels.data() + std::size_t(y) * img.row_bytes();
        if (planar == PLANARCONFIG_CONTIG) {
            if (std::size_t(line) < img.row_bytes()) return fail("scanline shorter than a row");
            if (TIFFReadScanline(tif.get(), buf.data(), y, 0) < 0) return fail("cannot read row " + std::to_string(y));
            std::memcpy(dst, buf.data(), img.row_bytes());
        } else {
            if (std::size_t(line) < std::size_t(width) * bytes) return fail("scanline shorter than a plane row");
            for (std::uint16_t s = 0; s < spp; ++s) {
                if (TIFFReadScanline(tif.get(), buf.data(), y, s) < 0)
                    return fail("cannot read row " + std::to_string(y));
                for (std::uint32_t x = 0; x < width; ++x)
                    std::memcpy(dst + (std::size_t(x) * spp + s) * bytes, buf.data() + std::size_t(x) * bytes, bytes);
            }
        }
    }
    std::uint32_t profile_len = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profile_len, &profile) && profile && profile_len > 0) {
        auto* p = static_cast<const std::uint8_t*>(profile);
        img.icc_profile.assign(p, p + profile_len);
    }
    if (img.depth == 16) {
        auto* s = reinterpret_cast<std::uint16_t*>(img.pixels.data());
        for (std::size_t i = 0, n = img.pixels.size() / 2; i < n; ++i) s[i] = file16_to_host(s[i]);
    }
    return img;
}

bool write_tiff(const std::string& path, const image& img, std::string* error) {
    install_tiff_handlers();
    t_tiff_error.clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why + (t_tiff_error.empty() ? "" : " (" + t_tiff_error + ")");
        return false;
    };
    tiff_ptr tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) return fail("cannot create the TIFF file");
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(img.width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(img.height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(img.channels));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(img.depth));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT,
                 std::uint16_t(img.depth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                 std::uint16_t(img.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    if (img.channels == 2 || img.channels == 4) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &extra);
    }
    if (!img.icc_profile.empty())
        TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, std::uint32_t(img.icc_profile.size()), img.icc_profile.data());
    std::vector<std::uint8_t> row(img.row_bytes());
    for (int y = 0; y < img.height; ++y) {
        std::memcpy(row.data(), img.pixels.data() + std::size_t(y) * img.row_bytes(), row.size());
        if (img.depth == 16) {
            auto* s = reinterpret_cast<std::uint16_t*>(row.data());
            for (std::size_t i = 0, n = row.size() / 2; i < n; ++i) s[i] = host16_to_file(s[i]);
        }
        if (TIFFWriteScanline(tif.get(), row.data(), std::uint32_t(y), 0) < 0)
            return fail("cannot write row " + std::to_string(y));
    }
    TIFF* raw = tif.release();
    TIFFClose(raw);  // flushes; errors surface through the handler
    if (!t_tiff_error.empty()) return fail("write failed");
    return true;
}

} // namespace

double image::sample(int x, int y, int c) const {
    const std::uint8_t* p = sample_ptr(x, y, c);
    switch (depth) {
    case 8: return *p / 255.0;
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0;
    }
    default: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    }
}

void image::set_sample(int x, int y, int c, double v) {
    std::uint8_t* p = sample_ptr(x, y, c);
    switch (depth) {
    case 8: *p = static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); break;
    case 16: {
        auto s = static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 32768.0 + 0.5);
        std::memcpy(p, &s, 2);
        break;
    }
    default: {
        auto f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
        break;
    }
    }
}

std::optional<image> make_image(int width, int height, int channels, int depth) {
    if (!valid_format(width, height, channels, depth)) return std::nullopt;
    image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.depth = depth;
    img.pixels.assign(img.row_bytes() * std::size_t(height), 0);
    return img;
}

std::optional<image> read_image(const std::string& path, std::string* error) {
    file_ptr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        if (error) *error = path + ": cannot open the file";
        return std::nullopt;
    }
    unsigned char sig[8] = {};
    std::size_t n = std::fread(sig, 1, sizeof sig, f.get());
    if (n == 8 && png_sig_cmp(sig, 0, 8) == 0) {
        std::fseek(f.get(), 0, SEEK_SET);
        return read_png(f.get(), path, error);
    }
    if (n >= 4 && ((sig[0] == 'I' && sig[1] == 'I') || (sig[0] == 'M' && sig[1] == 'M'))) {
        f.reset();
        return read_tiff(path, error);
    }
    if (error) *error = path + ": neither a PNG nor a TIFF file";
    return std::nullopt;
}

bool write_image(const std::string& path, const image& img, std::string* error) {
    if (!valid_format(img.width, img.height, img.channels, img.depth) ||
        img.pixels.size() != img.row_bytes() * std::size_t(img.height)) {
        if (error) *error = path + ": invalid image";
        return false;
    }
    auto ext = lower_extension(path);
    if (ext == "png") return write_png(path, img, error);
    if (ext == "tif" || ext == "tiff") return write_tiff(path, img, error);
    if (error) *error = path + ": unknown image extension (use .png, .tif or .tiff)";
    return false;
}

std::uint16_t file16_to_host(std::uint16_t v) {
    return static_cast<std::uint16_t>((std::uint32_t(v) * 32768u + 32767u) / 65535u);
}

std::uint16_t host16_to_file(std::uint16_t v) {
    if (v >= 32768) return 65535;
    return static_cast<std::uint16_t>((std::uint32_t(v) * 65535u + 16384u) / 32768u);
}

} // namespace huevane::host
