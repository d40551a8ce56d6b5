#pragma once
// The plug-in's resources as the host reads them: a property list (PIPL) and a terminology
// list (AETE), each a byte blob in a named ELF section of the plug-in file, so the host can
// learn what the plug-in is before loading it.
//
// Multi-byte values are little-endian; four-character codes are stored as little-endian
// 32-bit values; length-prefixed strings are one length byte and the characters.
//
// PIPL: int16 version 1, int32 0, int32 property count, then each property as
// {vendor code, key, int32 id, int32 length, data padded to a multiple of 4}; the length
// counts the padded data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/filter_api.h"

namespace huevane::resources {

inline constexpr const char* k_pipl_section = ".huevane.pipl";
inline constexpr const char* k_aete_section = ".huevane.aete";

inline constexpr uint32 k_vendor_8bim = FourCC("8BIM");

// PIPL property keys.
inline constexpr uint32 k_prop_kind = FourCC("kind");
inline constexpr uint32 k_prop_name = FourCC("name");
inline constexpr uint32 k_prop_category = FourCC("catg");
inline constexpr uint32 k_prop_version = FourCC("vers");
inline constexpr uint32 k_prop_component = FourCC("cmpt");
inline constexpr uint32 k_prop_code_x64 = FourCC("8664");
inline constexpr uint32 k_prop_mode = FourCC("mode");
inline constexpr uint32 k_prop_terminology = FourCC("hstm");
inline constexpr uint32 k_prop_enable = FourCC("enbl");
inline constexpr uint32 k_prop_max_size = FourCC("ms32");
inline constexpr uint32 k_prop_filter_layers = FourCC("flly");
inline constexpr uint32 k_prop_filter_cases = FourCC("fici");

// Value of the 'kind' property for a filter module.
inline constexpr uint32 k_kind_filter = FourCC("8BFM");

// Bits of the 'mode' property, first byte most significant: bit 15 is bitmap, then
// grayscale, indexed, RGB, CMYK, HSL, HSB, multichannel, duotone, Lab, gray 16, RGB 48,
// Lab 48, CMYK 64, deep multichannel, duotone 16 (bit 0); a third and fourth byte carry
// RGB 96 (bit 31) and gray 32 (bit 30).
constexpr uint32 mode_flag_bit(int16 image_mode) {
    if (image_mode >= plugInModeBitmap && image_mode <= plugInModeDuotone16) return 1u << (15 - image_mode);
    if (image_mode == plugInModeRGB96) return 1u << 31;
    if (image_mode == plugInModeGray32) return 1u << 30;
    return 0;
}

// Fixed-capacity byte writer usable in constant expressions. A string that does not fit its
// length byte, or a blob larger than the capacity, stops compilation.
template <std::size_t Cap>
struct blob_writer {
    std::array<std::uint8_t, Cap> bytes{};
    std::size_t size = 0;

    constexpr void u8(unsigned v) {
        if (size >= Cap) throw "blob_writer: capacity exceeded";
        bytes[size++] = static_cast<std::uint8_t>(v & 0xFFu);
    }
    constexpr void i16(std::int32_t v) {
        u8(static_cast<unsigned>(v));
        u8(static_cast<unsigned>(v) >> 8);
    }
    constexpr void i32(std::int64_t v) {
        auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) u8(u >> (8 * i));
    }
    constexpr void code(std::uint32_t c) { i32(c); }
    constexpr void chars(std::string_view s) {
        for (char ch : s) u8(static_cast<unsigned char>(ch));
    }
    constexpr void pstring(std::string_view s) {
        if (s.size() > 255) throw "blob_writer: string too long for its length byte";
        u8(static_cast<unsigned>(s.size()));
        chars(s);
    }
    constexpr void cstring(std::string_view s) {
        chars(s);
        u8(0);
    }
    constexpr void patch_i32(std::size_t at, std::int64_t v) {
        auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
};

// Writes a PIPL: begin(), then begin_property/…data…/end_property for each property.
// Lengths and the property count are filled in from what was written.
template <std::size_t Cap>
struct pipl_writer {
    blob_writer<Cap> w;
    std::size_t count_at = 0;
    std::size_t length_at = 0;
    std::size_t data_at = 0;
    std::int32_t count = 0;

    constexpr void begin() {
        w.i16(1);
        w.i32(0);
        count_at = w.size;
        w.i32(0);
    }
    constexpr void begin_property(std::uint32_t key) {
        w.code(k_vendor_8bim);
        w.code(key);
        w.i32(0);
        length_at = w.size;
        w.i32(0);
        data_at = w.size;
    }
    constexpr void end_property() {
        while ((w.size - data_at) % 4 != 0) w.u8(0);
        w.patch_i32(length_at, static_cast<std::int64_t>(w.size - data_at));
        w.patch_i32(count_at, ++count);
    }
};

// A blob cut to its written size, for placing into a section.
template <std::size_t N, std::size_t Cap>
constexpr std::array<std::uint8_t, N> fit_blob(const blob_writer<Cap>& w) {
    if (w.size != N) throw "fit_blob: size mismatch";
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = w.bytes[i];
    return out;
}

} // namespace huevane::resources
