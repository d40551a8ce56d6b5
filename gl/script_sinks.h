#pragma once
// Sinks for scripted dialog runs: a console sink for programs (values on standard output,
// failures on standard error, screenshots as PNG files) and the PNG writer it uses.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "gl/dialog.h"

namespace fenk::gl {

// Writes 8-bit RGBA rows, top row first, as a PNG file. False (with a log line) on failure.
bool write_png_rgba(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

class console_script_sink : public script_sink {
public:
    console_script_sink(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    void print(const std::string& name, const std::string& value) override;
    void fail(int line, const std::string& message) override;
    bool write_image(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) override;

    // Failed expectations, unknown anchors and unwritten screenshots so far.
    int failures() const { return m_failures; }

private:
    std::ostream& m_out;
    std::ostream& m_err;
    int m_failures = 0;
};

} // namespace fenk::gl
