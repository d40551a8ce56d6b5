#pragma once
// ICC profiles over Little CMS 2: shared, immutable values that own an lcms2 profile handle.
// Profile bytes usually come from outside (a document, the screen), so loading never fails
// hard: bytes that are not a usable profile give an empty profile, and making a transform
// from an empty profile reports failure instead of stopping the process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fenk::color {

// Owns one lcms2 profile handle (cmsHPROFILE, possibly null) and closes it on destruction.
class icc_data {
public:
    explicit icc_data(void* handle) noexcept : m_handle(handle) {}
    ~icc_data();
    icc_data(const icc_data&) = delete;
    icc_data& operator=(const icc_data&) = delete;

    void* handle() const noexcept { return m_handle; }

private:
    void* m_handle = nullptr;
};

// A profile value; copies share the lcms2 profile.
class icc_profile {
public:
    icc_profile() = default;
    explicit icc_profile(std::shared_ptr<icc_data> data) noexcept : m_data(std::move(data)) {}

    // True when there is no profile (never loaded, or bytes lcms2 could not parse).
    bool empty() const noexcept { return !m_data || m_data->handle() == nullptr; }
    // The cmsHPROFILE, or null when empty.
    void* handle() const noexcept { return m_data ? m_data->handle() : nullptr; }
    const std::shared_ptr<icc_data>& data() const noexcept { return m_data; }

    // The profile's description tag in English ("" when empty or absent), for log lines.
    std::string description() const;

private:
    std::shared_ptr<icc_data> m_data;
};

// The built-in profiles of make_icc_profile / get_icc_profile.
enum class icc_profile_id : int {
    srgb = 0,            // lcms2's built-in sRGB
    rec709 = 1,          // BT.709 primaries, D65, pure power 2.4
    rec2020 = 2,         // BT.2020 primaries, D65, power 2.4
    dci_d65 = 3,         // DCI-P3 primaries, D65, power 2.6
    dci_d60 = 4,         // DCI-P3 primaries, D60, power 2.6
    dci_p3 = 5,          // DCI-P3 primaries, DCI white, power 2.6
    xyz_d65 = 6,         // channels are CIE XYZ relative to D65, linear
    xyz_d65_scaled = 7,  // like xyz_d65 with X and Z divided by the D65 white's X and Z
};

// Parses profile bytes (copied; the caller's buffer may go away). Returns an empty profile
// for no bytes, a truncated profile (fewer bytes than its header declares) or anything
// lcms2 cannot parse.
icc_profile load_icc_profile(const std::uint8_t* bytes, std::size_t size);
icc_profile load_icc_profile(const std::vector<std::uint8_t>& bytes);
// Reads a profile file with the same checks; empty when it cannot be read or used.
icc_profile load_icc_profile_file(const std::string& path);

// A new profile object on every call; empty for an id outside icc_profile_id.
icc_profile make_icc_profile(unsigned id);
icc_profile get_icc_profile(int id);
icc_profile get_icc_profile(icc_profile_id id);

struct xy_chromaticity {
    float x = 0.0f;
    float y = 0.0f;
};

// Row-major 3x3 matrix: m[row][column].
using matrix3 = std::array<std::array<float, 3>, 3>;

// The RGB-to-XYZ matrix of the given primaries and white point: white (1, 1, 1) maps to the
// white's XYZ with Y = 1. Degenerate input (a chromaticity with y = 0, collinear primaries)
// gives a matrix of zeros.
matrix3 rgb_to_xyz_matrix(xy_chromaticity red, xy_chromaticity green, xy_chromaticity blue,
                          xy_chromaticity white);

namespace detail {
// The lcms2 context (cmsContext) that every profile and transform here is made in; its error
// handler forwards lcms2's messages to the process log at debug level.
void* lcms_context();
} // namespace detail

} // namespace fenk::color
