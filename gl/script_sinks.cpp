/*
 * Holds the PNG writer and the console sink for scripted runs. write_png_rgba checks the buffer
 * size, opens the file and streams the rows through libpng, catching libpng's errors with setjmp.
 * The console sink prints values and screenshot notes to one stream and errors to the other, and
 * it counts each failure it reports.
 */
#include "gl/script_sinks.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <ostream>

#include "core/log.h"

namespace fenk::gl {

bool write_png_rgba(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    auto log = core::utils::get_logger();
    // The buffer must hold exactly four bytes per pixel: a 2x3 image needs 24 bytes, and any other
    // size is refused before the file is touched.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        log->error("PNG {}: {}x{} does not match {} bytes", path, width, height, rgba.size());
        return false;
    }
    // The unique_ptr closes the file on every return, including the libpng error path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        log->error("PNG {}: cannot open the file", path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Each row pointer points into the caller's buffer at y*width*4; the const_cast is there only
    // because libpng's write calls take non-const rows.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4);
    }
    // libpng reports errors by longjmp; nothing with a destructor is made after this point.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        log->error("PNG {}: libpng failed", path);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void console_script_sink::print(const std::string& name, const std::string& value) {
    m_out << name << " = " << value << std::endl;
}

// Each report raises the count that failures() returns.
void console_script_sink::fail(int line, const std::string& message) {
    ++m_failures;
    m_err << "script line " << line << ": " << message << std::endl;
}

bool console_script_sink::write_image(const std::string& path, int width, int height,
                                      const std::vector<std::uint8_t>& rgba) {
    // A failed write counts as a failure, so a run's result reflects missing screenshots.
    if (!write_png_rgba(path, width, height, rgba)) {
        ++m_failures;
        m_err << "screenshot " << path << " was not written" << std::endl;
        return false;
    }
    m_out << "screenshot " << path << " " << width << "x" << height << std::endl;
    return true;
}

} // namespace fenk::gl
