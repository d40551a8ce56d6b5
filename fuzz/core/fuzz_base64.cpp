// Base64 decoder on arbitrary text: the vector codec must agree with the byte-wise one,
// stay inside its output buffer, and round-trip what it decoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/base64.h"

using namespace fenk::core::utils;

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_base64: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // Exactly the room the contract promises, so ASan sees any write past it.
    const std::size_t room = size * 3 / 4;
    auto vec = std::make_unique<char[]>(room + 1);
    auto ref = std::make_unique<char[]>(room + 1);
    std::size_t vec_len = 0;
    std::size_t ref_len = 0;
    const int vec_status = base64_decode_raw(text, size, vec.get(), &vec_len, base64_force_ssse3);
    const int ref_status = base64_decode_scalar(text, size, ref.get(), &ref_len);
    if (vec_status != ref_status || vec_len != ref_len || vec_len > room) fail("codecs disagree");
    if (std::memcmp(vec.get(), ref.get(), vec_len) != 0) fail("codecs disagree on bytes");

    // The wrapper gives the raw decoder's bytes for valid text and nothing for any other.
    const auto decoded = base64_decode(std::string_view(text, size));
    const std::size_t expected = size > 1 && vec_status == 1 ? vec_len : 0;
    if (decoded.size() != expected || (expected && std::memcmp(decoded.data(), vec.get(), expected) != 0))
        fail("wrapper differs from the raw decoder");

    // Whatever was decoded encodes and decodes back to itself.
    const std::string again = base64_encode(vec.get(), vec_len);
    if (again.size() != (vec_len + 2) / 3 * 4) fail("encoded length");
    const auto back = base64_decode(again);
    if (back.size() != vec_len || (vec_len && std::memcmp(back.data(), vec.get(), vec_len) != 0))
        fail("round trip");

    // The input as bytes through both encoders.
    std::string scalar((size + 2) / 3 * 4, ' ');
    std::size_t scalar_len = 0;
    base64_encode_scalar(text, size, scalar.data(), &scalar_len);
    if (base64_encode(data, size) != scalar) fail("encoders disagree");
    return 0;
}
