#pragma once
// Helpers shared by the ICC tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "color/icc_profile.h"
#include "color/icc_transform.h"

namespace icc_test {

// Serialises a profile with lcms2 (what an embedded or on-disk profile looks like).
std::vector<std::uint8_t> profile_bytes(const fenk::color::icc_profile& profile);

// The process log: installed on first use (call it before the lines to capture) in a file
// of the test's temporary folder.
// Returns everything logged so far.
std::string log_text();

// ICC files shipped by Debian packages (colord-data, icc-profiles-free), sorted.
std::vector<std::filesystem::path> system_profiles();
std::filesystem::path system_profile(const std::string& name);  // "" when absent

// Lattice of n points per edge over [0, 1], red fastest: 3 floats (or 4 with alpha = 0.25).
std::vector<float> float_lattice(int n, bool alpha);
// Every `step`-th 8-bit level, plus 255: 3 bytes (or 4 with alpha = 77) per pixel.
std::vector<std::uint8_t> byte_lattice(int step, bool alpha);

// The same transform made by lcms2 directly on the profiles' handles and applied in one call.
std::vector<std::uint8_t> lcms_reference(const fenk::color::icc_profile& in, const fenk::color::icc_profile& out,
                                         fenk::color::icc_format format, const void* pixels, std::size_t count,
                                         const std::vector<std::uint8_t>& initial_out);

} // namespace icc_test
