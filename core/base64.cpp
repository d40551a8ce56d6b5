#include "core/base64.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define HUEVANE_BASE64_SSSE3 1
#endif

namespace fenk::core::utils {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t k_invalid = 0xff;
constexpr std::uint8_t k_pad = 0xfe;

struct decode_table {
    std::uint8_t v[256];
    constexpr decode_table() : v() {
        for (auto& x : v) x = k_invalid;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
        v[static_cast<unsigned char>('=')] = k_pad;
    }
};
constexpr decode_table k_decode{};

inline std::uint8_t lookup(char c) { return k_decode.v[static_cast<unsigned char>(c)]; }

// Byte-wise bodies. They start on a quantum boundary and finish the text.

std::size_t encode_tail(const unsigned char* in, std::size_t n, char* out) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *o++ = k_alphabet[(v >> 18) & 63];
        *o++ = k_alphabet[(v >> 12) & 63];
        *o++ = k_alphabet[(v >> 6) & 63];
        *o++ = k_alphabet[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        *o++ = k_alphabet[(v >> 18) & 63];
        *o++ = k_alphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *o++ = k_alphabet[(v >> 18) & 63];
        *o++ = k_alphabet[(v >> 12) & 63];
        *o++ = k_alphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return static_cast<std::size_t>(o - out);
}

// Returns 1 when the text ends on a quantum boundary or on correct padding with nothing
// invalid met; *written counts the bytes produced before decoding stopped.
int decode_tail(const char* in, std::size_t n, unsigned char* out, std::size_t* written) {
    std::size_t i = 0;
    std::size_t o = 0;
    int status = 0;
    for (;;) {
        if (i == n) {
            status = 1;
            break;
        }
        const std::uint8_t a = lookup(in[i++]);
        if (a >= 64 || i == n) break;  // a lone final character yields nothing
        const std::uint8_t b = lookup(in[i++]);
        if (b >= 64) break;
        out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        if (i == n) break;  // two characters without padding
        const std::uint8_t c = lookup(in[i++]);
        if (c == k_pad) {
            // "xx=" must be followed by exactly one more "=".
            status = (i + 1 == n && lookup(in[i]) == k_pad) ? 1 : 0;
            break;
        }
        if (c >= 64) break;
        out[o++] = static_cast<unsigned char>((b << 4) | (c >> 2));
        if (i == n) break;  // three characters without padding
        const std::uint8_t d = lookup(in[i++]);
        if (d == k_pad) {
            status = i == n ? 1 : 0;
            break;
        }
        if (d >= 64) break;
        out[o++] = static_cast<unsigned char>((c << 6) | d);
    }
    *written = o;
    return status;
}

void encode_scalar_body(const char* src, std::size_t srclen, char* out, std::size_t* outlen) {
    *outlen = encode_tail(reinterpret_cast<const unsigned char*>(src), srclen, out);
}

int decode_scalar_body(const char* src, std::size_t srclen, char* out, std::size_t* outlen) {
    return decode_tail(src, srclen, reinterpret_cast<unsigned char*>(out), outlen);
}

#ifdef HUEVANE_BASE64_SSSE3

// 12 bytes -> 16 characters per step. Each 32-bit lane gathers bytes (b, a, c, b) of one
// triple so that two multiplies move the four 6-bit fields into their own bytes.
__attribute__((target("ssse3"))) inline __m128i encode_block(__m128i in) {
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(t1, t3);
    // Offset to add per index range: 0..25 'A', 26..51 'a'-26, 52..61 '0'-52, 62 '+', 63 '/'.
    __m128i sel = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    sel = _mm_or_si128(sel, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, sel), indices);
}

__attribute__((target("ssse3"))) void encode_ssse3_body(const char* src, std::size_t srclen, char* out,
                                                         std::size_t* outlen) {
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    char* o = out;
    std::size_t i = 0;
    for (; srclen - i >= 16; i += 12, o += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), encode_block(block));
    }
    *outlen = static_cast<std::size_t>(o - out) + encode_tail(in + i, srclen - i, o);
}

__attribute__((target("ssse3"))) inline __m128i in_range(__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), v));
}

// 16 characters -> 12 bytes per step. A block with any byte outside the alphabet ("="
// included) is left to the byte-wise body, which stops at it.
__attribute__((target("ssse3"))) int decode_ssse3_body(const char* src, std::size_t srclen, char* out,
                                                        std::size_t* outlen) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (srclen - i > 23) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i upper = in_range(in, 'A', 'Z');
        const __m128i lower = in_range(in, 'a', 'z');
        const __m128i digit = in_range(in, '0', '9');
        const __m128i plus = _mm_cmpeq_epi8(in, _mm_set1_epi8('+'));
        const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
        const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
        if (_mm_movemask_epi8(valid) != 0xffff) break;
        __m128i values = _mm_and_si128(upper, _mm_sub_epi8(in, _mm_set1_epi8('A')));
        values = _mm_or_si128(values, _mm_and_si128(lower, _mm_sub_epi8(in, _mm_set1_epi8('a' - 26))));
        values = _mm_or_si128(values, _mm_and_si128(digit, _mm_add_epi8(in, _mm_set1_epi8(52 - '0'))));
        values = _mm_or_si128(values, _mm_and_si128(plus, _mm_set1_epi8(62)));
        values = _mm_or_si128(values, _mm_and_si128(slash, _mm_set1_epi8(63)));
        // (v0 << 6 | v1) and (v2 << 6 | v3) per 16 bits, then one 24-bit value per lane.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes =
            _mm_shuffle_epi8(lanes, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        // 16 bytes stored, 12 kept: at least 24 characters remain, so the buffer has 18 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
        i += 16;
        o += 12;
    }
    std::size_t tail = 0;
    const int status = decode_tail(src + i, srclen - i, reinterpret_cast<unsigned char*>(out + o), &tail);
    *outlen = o + tail;
    return status;
}

bool cpu_has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#endif

using encode_fn = void (*)(const char*, std::size_t, char*, std::size_t*);
using decode_fn = int (*)(const char*, std::size_t, char*, std::size_t*);

std::atomic<encode_fn> g_encode{nullptr};
std::atomic<decode_fn> g_decode{nullptr};
std::atomic<bool> g_vector{false};

void ensure_codec(int flags) {
    // The decoder is stored first, so a visible encoder means both are set.
    if (flags != 0 || g_encode.load() == nullptr) base64_select_codec(flags);
}

} // namespace

void base64_select_codec(int flags) {
    (void)flags;
    // Only the 128-bit codec exists; forcing it or asking the processor gives the same choice.
    // A processor without SSSE3 gets the byte-wise codec, whose results are identical.
#ifdef HUEVANE_BASE64_SSSE3
    if (cpu_has_ssse3()) {
        g_decode.store(&decode_ssse3_body);
        g_vector.store(true);
        g_encode.store(&encode_ssse3_body);
        return;
    }
#endif
    g_decode.store(&decode_scalar_body);
    g_vector.store(false);
    g_encode.store(&encode_scalar_body);
}

bool base64_vector_codec_selected() {
    ensure_codec(0);
    return g_vector.load();
}

void base64_encode_raw(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags) {
    ensure_codec(flags);
    g_encode.load()(src, srclen, out, outlen);
}

int base64_decode_raw(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags) {
    ensure_codec(flags);
    return g_decode.load()(src, srclen, out, outlen);
}

void base64_encode_scalar(const char* src, std::size_t srclen, char* out, std::size_t* outlen) {
    encode_scalar_body(src, srclen, out, outlen);
}

int base64_decode_scalar(const char* src, std::size_t srclen, char* out, std::size_t* outlen) {
    return decode_scalar_body(src, srclen, out, outlen);
}

std::string base64_encode(const void* data, std::size_t n) {
    std::string out((n * 4 / 3 + 3) & ~std::size_t{3}, ' ');
    if (n == 0) return out;
    std::size_t written = 0;
    base64_encode_raw(static_cast<const char*>(data), n, out.data(), &written, base64_force_ssse3);
    out.resize(written);
    return out;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    const std::size_t len = text.size();
    if (len * 3 <= 3) return {};
    std::vector<std::uint8_t> out(len * 3 / 4, 0);
    std::size_t written = 0;
    // A malformed text's prefix is no blob: a character more or less puts every later byte
    // out of step, and the prefix can still have the length of a whole record.
    if (base64_decode_raw(text.data(), len, reinterpret_cast<char*>(out.data()), &written, base64_force_ssse3) != 1)
        return {};
    out.resize(written);
    return out;
}

} // namespace fenk::core::utils
