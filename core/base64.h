#pragma once
// Base64 (standard alphabet, "=" padding, no line breaks) for the binary blobs inside
// warp strings. A 128-bit vector codec does the bulk; a byte-wise codec with identical
// results covers the tails and processors without SSSE3.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::core::utils {

// Flag of the raw operations: select the 128-bit vector codec.
inline constexpr int base64_force_ssse3 = 16;

// 4 * ceil(n / 3) characters, padded; empty for n == 0.
std::string base64_encode(const void* data, std::size_t n);

// The bytes of a text that is valid base64 (whole quanta, padded); empty for any other text.
// Never reports an error: a caller checks the blob it gets, and an empty one is no blob.
std::vector<std::uint8_t> base64_decode(std::string_view text);

// Encodes into out (room for 4 * ceil(srclen / 3) characters); *outlen = characters written.
void base64_encode_raw(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags);

// Decodes into out (room for srclen * 3 / 4 bytes); *outlen = bytes written. Returns 1 when
// the input was complete and valid, 0 otherwise (the bytes before the fault are still written).
int base64_decode_raw(const char* src, std::size_t srclen, char* out, std::size_t* outlen, int flags);

// Fills the process-wide codec pair. The raw operations call it on first use and whenever
// their flags are not 0. base64_force_ssse3 picks the vector codec when the processor has it.
void base64_select_codec(int flags);

// Which codec is selected: true for the vector codec (for tests and benchmarks).
bool base64_vector_codec_selected();

// The byte-wise codec alone, bypassing the selection (reference for tests and fuzzing).
void base64_encode_scalar(const char* src, std::size_t srclen, char* out, std::size_t* outlen);
int base64_decode_scalar(const char* src, std::size_t srclen, char* out, std::size_t* outlen);

} // namespace fenk::core::utils
