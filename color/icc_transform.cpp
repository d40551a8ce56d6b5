/*
 * Wraps Little CMS 2 colour transforms between two ICC profiles. create_icc_transform builds a
 * perceptual transform that uses one pixel layout for both input and output, and apply runs it
 * over a buffer. A failed creation still returns a transform object, but one holding a null
 * handle, so apply returns false instead of converting. Copies share one icc_transform_data, whose
 * destructor deletes the lcms2 handle.
 */
#include "color/icc_transform.h"

#include <algorithm>
#include <limits>

#include <lcms2.h>

#include "core/debug_assert.h"
#include "core/log.h"

namespace fenk::color {

namespace {

// Maps any value outside the four enumerators to rgb_float, such as an int cast into the enum.
// This keeps lcms_type and icc_pixel_size describing the same layout.
icc_format normalized(icc_format format) {
    switch (format) {
    case icc_format::rgb_float:
    case icc_format::rgba_float:
    case icc_format::rgb_8:
    case icc_format::rgba_8:
        return format;
    }
    return icc_format::rgb_float;
}

// Without cmsFLAGS_COPY_ALPHA lcms2 leaves the extra channel of the output alone.
cmsUInt32Number lcms_type(icc_format format) {
    switch (normalized(format)) {
    case icc_format::rgba_float:
        return TYPE_RGBA_FLT;
    case icc_format::rgb_8:
        return TYPE_RGB_8;
    case icc_format::rgba_8:
        return TYPE_RGBA_8;
    case icc_format::rgb_float:
        break;
    }
    return TYPE_RGB_FLT;
}

// The result of a failed creation: a null handle, so empty() is true and apply returns false.
icc_transform failed(icc_format format) {
    return icc_transform(std::make_shared<icc_transform_data>(nullptr, normalized(format)));
}

} // namespace

std::size_t icc_pixel_size(icc_format format) noexcept {
    switch (normalized(format)) {
    case icc_format::rgba_float:
        return 4 * sizeof(float);
    case icc_format::rgb_8:
        return 3;
    case icc_format::rgba_8:
        return 4;
    case icc_format::rgb_float:
        break;
    }
    return 3 * sizeof(float);
}

icc_transform_data::~icc_transform_data() {
    if (m_handle)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_handle));
}

bool icc_transform::apply(const void* in, void* out, std::size_t pixels) const {
    FENK_ASSERT_MSG(m_data != nullptr, "empty data");
    auto handle = static_cast<cmsHTRANSFORM>(m_data->handle());
    if (!handle)
        return false;
    // lcms2 counts pixels in 32 bits.
    const std::size_t pixel_size = icc_pixel_size(m_data->format());
    auto src = static_cast<const std::uint8_t*>(in);
    auto dst = static_cast<std::uint8_t*>(out);
    // Each lcms2 call takes at most 4294967295 pixels. For example, 5000000000 pixels run as
    // 4294967295 and then 705032705, and both pointers advance n * pixel_size bytes after each
    // call.
    constexpr std::size_t max_chunk = std::numeric_limits<cmsUInt32Number>::max();
    while (pixels > 0) {
        const std::size_t n = std::min(pixels, max_chunk);
        cmsDoTransform(handle, src, dst, static_cast<cmsUInt32Number>(n));
        src += n * pixel_size;
        dst += n * pixel_size;
        pixels -= n;
    }
    return true;
}

icc_transform create_icc_transform(const icc_profile& profile_in, const icc_profile& profile_out,
                                   icc_format format) {
    auto log = core::utils::get_logger();
    if (profile_in.empty() || profile_out.empty()) {
        log->error("the colours are not converted between profiles: the {} profile is empty",
                   profile_in.empty() ? "input" : "output");
        return failed(format);
    }
    // One type serves both sides because the header defines the layout as the same on input and
    // output.
    const cmsUInt32Number type = lcms_type(format);
    cmsHTRANSFORM handle = cmsCreateTransformTHR(static_cast<cmsContext>(detail::lcms_context()),
                                                 profile_in.handle(), type, profile_out.handle(), type,
                                                 INTENT_PERCEPTUAL, 0);
    if (!handle) {
        log->error("the colours are not converted: no conversion from the profile \"{}\" to \"{}\"",
                   profile_in.description(), profile_out.description());
        return failed(format);
    }
    // Keeps the normalized layout, so the strides in apply match the type lcms2 was given.
    return icc_transform(std::make_shared<icc_transform_data>(handle, normalized(format)));
}

} // namespace fenk::color
