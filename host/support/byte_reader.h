/*
 * Reads little-endian integers, length-prefixed strings and raw slices from a byte span, moving
 * one cursor forward. Every read first calls need, which throws parse_error with the position, the
 * count wanted and the count left before the cursor moves, so a failed read leaves position()
 * unchanged.
 */
#pragma once
// Bounds-checked little-endian reading of untrusted bytes (plug-in files and resources).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace huevane::host {

struct parse_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class byte_reader {
public:
    explicit byte_reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    bool at_end() const { return m_pos == m_bytes.size(); }

    std::uint8_t u8() {
        need(1);
        return m_bytes[m_pos++];
    }
    std::int16_t i16() {
        need(2);
        // The low byte comes first, so bytes FE FF give 0xFFFE, which the cast turns into -2.
        auto v = static_cast<std::uint16_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
        m_pos += 2;
        return static_cast<std::int16_t>(v);
    }
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::string pstring() {
        // The length is a single byte, so a pstring holds at most 255 characters.
        std::size_t n = u8();
        return chars(n);
    }
    std::string chars(std::size_t n) {
        need(n);
        std::string s(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
        m_pos += n;
        return s;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        need(n);
        // The returned span views the reader's own bytes and is valid only as long as they are.
        auto s = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return s;
    }

private:
    void need(std::size_t n) const {
        // Comparing n with remaining(), rather than adding n to m_pos, keeps a huge n from
        // wrapping past the check.
        if (n > remaining())
            throw parse_error("truncated at byte " + std::to_string(m_pos) + " (need " + std::to_string(n) +
                              ", have " + std::to_string(remaining()) + ")");
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

} // namespace huevane::host
