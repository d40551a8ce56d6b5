#pragma once
// Colour transforms between two ICC profiles (Little CMS 2, perceptual intent).
#include <cstddef>
#include <memory>

#include "color/icc_profile.h"

namespace fenk::color {

// The pixel layout of a transform, the same on input and output. In the four-value layouts
// the fourth value is passed over: neither converted nor copied, so the output's fourth
// value keeps what it held. Values other than these are treated as rgb_float.
enum class icc_format : int {
    rgb_float = 0,   // three floats per pixel
    rgba_float = 1,  // four floats
    rgb_8 = 2,       // three bytes
    rgba_8 = 3,      // four bytes
};

// Bytes per pixel of a layout (after mapping unknown values to rgb_float).
std::size_t icc_pixel_size(icc_format format) noexcept;

// Owns one lcms2 transform handle (cmsHTRANSFORM, possibly null) and deletes it on destruction.
class icc_transform_data {
public:
    icc_transform_data(void* handle, icc_format format) noexcept : m_handle(handle), m_format(format) {}
    ~icc_transform_data();
    icc_transform_data(const icc_transform_data&) = delete;
    icc_transform_data& operator=(const icc_transform_data&) = delete;

    void* handle() const noexcept { return m_handle; }
    icc_format format() const noexcept { return m_format; }

private:
    void* m_handle = nullptr;
    icc_format m_format = icc_format::rgb_float;
};

// A transform value; copies share the lcms2 transform, which holds no reference to the
// profiles it was made from.
class icc_transform {
public:
    icc_transform() = default;
    explicit icc_transform(std::shared_ptr<icc_transform_data> data) noexcept : m_data(std::move(data)) {}

    // True for a default-made transform and for one whose creation failed.
    bool empty() const noexcept { return !m_data || m_data->handle() == nullptr; }
    const std::shared_ptr<icc_transform_data>& data() const noexcept { return m_data; }

    // Transforms `pixels` pixels of the transform's layout from `in` to `out` (which may be
    // the same buffer). Returns false, leaving `out` untouched, when creation failed.
    // Calling it on a default-made transform is a programming error (consistency check).
    bool apply(const void* in, void* out, std::size_t pixels) const;

private:
    std::shared_ptr<icc_transform_data> m_data;
};

// A perceptual transform from profile_in to profile_out. When either profile is empty or
// lcms2 refuses the pair (say a CMYK or grey profile, or a profile missing the tags it
// needs), the failure is logged and the result is empty: apply then returns false and
// callers skip the conversion.
icc_transform create_icc_transform(const icc_profile& profile_in, const icc_profile& profile_out,
                                   icc_format format);

} // namespace fenk::color
