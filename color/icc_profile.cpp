/*
 * Builds and loads ICC profiles through Little CMS 2, all in one process-wide lcms2 context whose
 * errors go to the debug log. Loaded bytes pass size checks before lcms2 parses them. Built-in
 * profiles are made on request, either as parametric-gamma RGB display profiles or as linear
 * profiles whose channels are D65-relative XYZ. Every result is wrapped in an icc_profile whose
 * shared icc_data closes the handle, and a failure anywhere gives an empty profile rather than an
 * error. rgb_to_xyz_matrix derives an RGB-to-XYZ matrix from chromaticities without lcms2.
 */
#include "color/icc_profile.h"

#include <cmath>
#include <limits>

#include <lcms2.h>

#include "core/log.h"
#include "core/utils.h"

namespace fenk::color {

namespace {

// Installed as the context's error handler; a null message is logged as empty text.
void log_lcms_error(cmsContext, cmsUInt32Number code, const char* text) {
    core::utils::get_logger()->debug("lcms2 ({}): {}", code, text ? text : "");
}

cmsContext context() { return static_cast<cmsContext>(detail::lcms_context()); }

// A null handle still yields a profile, one whose empty() is true, so every failure path can
// return through here.
icc_profile wrap(cmsHPROFILE handle) { return icc_profile(std::make_shared<icc_data>(handle)); }

// The declared size from the profile header (first four bytes, big-endian).
std::uint32_t declared_size(const std::uint8_t* bytes) {
    // For a header starting with the bytes 00 00 0C 48 this gives 3144.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

constexpr std::size_t icc_header_size = 128;

// Failures here are silent: the profile simply has no description tag.
void set_description(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(context(), 1);
    if (!mlu)
        return;
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

cmsCIExyY xyy(double x, double y) { return cmsCIExyY{x, y, 1.0}; }

constexpr cmsCIExyY d65_white{0.3127, 0.3290, 1.0};

// A version 4.3 display profile with the given primaries, white and one gamma value for all
// three channels (parametric curve).
cmsHPROFILE make_gamma_rgb_profile(const char* description, const cmsCIExyYTRIPLE& primaries,
                                   const cmsCIExyY& white, double gamma) {
    // The one curve serves all three channels and is freed right after profile creation, on
    // success and failure alike.
    cmsToneCurve* curve = cmsBuildGamma(context(), gamma);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context(), &white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return nullptr;
    cmsSetProfileVersion(profile, 4.3);
    set_description(profile, description);
    return profile;
}

// A version 2.4 display profile whose RGB channels are CIE XYZ relative to D65, each scaled
// by `scale`: the colorants are the columns of the D65-to-D50 (Bradford) adaptation, scaled.
cmsHPROFILE make_xyz_profile(const char* description, const double scale[3]) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(context());
    if (!profile)
        return nullptr;
    cmsSetProfileVersion(profile, 2.4);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(profile, INTENT_RELATIVE_COLORIMETRIC);
    set_description(profile, description);

    // The media white is D65 with Y = 1, and the luminance tag holds Y = 80.
    cmsCIEXYZ white;
    cmsxyY2XYZ(&white, &d65_white);
    const cmsCIEXYZ units[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    const cmsTagSignature colorant_tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                              cmsSigBlueColorantTag};
    const cmsTagSignature curve_tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    bool ok = cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
    const cmsCIEXYZ luminance{0.0, 80.0, 0.0};
    ok = ok && cmsWriteTag(profile, cmsSigLuminanceTag, &luminance);
    cmsToneCurve* linear = cmsBuildGamma(context(), 1.0);
    ok = ok && linear != nullptr;
    // Each channel's colorant is its unit XYZ vector, scaled, then adapted from the D65 white to
    // the D50 connection space. Every channel gets the same linear curve, and the loop stops at
    // the first failed step.
    for (int c = 0; ok && c < 3; ++c) {
        cmsCIEXYZ column;
        const cmsCIEXYZ unit{units[c].X * scale[c], units[c].Y * scale[c], units[c].Z * scale[c]};
        ok = cmsAdaptToIlluminant(&column, &white, cmsD50_XYZ(), &unit) &&
             cmsWriteTag(profile, colorant_tags[c], &column) && cmsWriteTag(profile, curve_tags[c], linear);
    }
    if (linear)
        cmsFreeToneCurve(linear);
    // Any failed step closes the half-built profile and returns null, which wrap turns into an
    // empty profile.
    if (!ok) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    return profile;
}

} // namespace

namespace detail {
void* lcms_context() {
    // Made once and kept for the life of the process: profiles and transforms refer to it.
    static cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        // If creation fails, the null context is kept for the rest of the process and never
        // retried, and no handler is set.
        if (c)
            cmsSetLogErrorHandlerTHR(c, log_lcms_error);
        return c;
    }();
    return ctx;
}
} // namespace detail

icc_data::~icc_data() {
    if (m_handle)
        cmsCloseProfile(static_cast<cmsHPROFILE>(m_handle));
}

std::string icc_profile::description() const {
    if (empty())
        return {};
    // The first call, with no buffer, asks for the size; the second fills the string, which is
    // then cut at the first NUL to drop the terminator.
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(handle(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (needed == 0)
        return {};
    std::string text(needed, '\0');
    cmsGetProfileInfoASCII(handle(), cmsInfoDescription, "en", "US", text.data(), needed);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

icc_profile load_icc_profile(const std::uint8_t* bytes, std::size_t size) {
    auto log = core::utils::get_logger();
    // Below the 128-byte header there is nothing to check. A null pointer logs 0 bytes whatever
    // size says.
    if (bytes == nullptr || size < icc_header_size) {
        log->debug("load_icc_profile: {} bytes are too few for a profile", bytes ? size : 0);
        return wrap(nullptr);
    }
    // The size must fit lcms2's 32-bit length, to which it is cast below.
    if (size > std::numeric_limits<cmsUInt32Number>::max()) {
        log->debug("load_icc_profile: {} bytes are too many for a profile", size);
        return wrap(nullptr);
    }
    // lcms2 would quietly drop the tags that lie past the end; a cut-off profile is refused.
    if (declared_size(bytes) > size) {
        log->debug("load_icc_profile: profile declares {} bytes, {} given", declared_size(bytes), size);
        return wrap(nullptr);
    }
    // lcms2 copies the bytes, so no temporary file is needed.
    return wrap(cmsOpenProfileFromMemTHR(context(), bytes, static_cast<cmsUInt32Number>(size)));
}

icc_profile load_icc_profile(const std::vector<std::uint8_t>& bytes) {
    return load_icc_profile(bytes.data(), bytes.size());
}

icc_profile load_icc_profile_file(const std::string& path) {
    // Through the bytes, so a file gets the same checks as an embedded profile.
    std::vector<std::uint8_t> bytes;
    // A returned size of 0 covers both an unreadable and an empty file. The size read, not the
    // vector's, is passed on.
    const std::uint32_t size = core::utils::read_file(path, bytes);
    if (size == 0) {
        core::utils::get_logger()->debug("load_icc_profile_file: cannot read \"{}\"", path);
        return wrap(nullptr);
    }
    return load_icc_profile(bytes.data(), size);
}

icc_profile make_icc_profile(unsigned id) {
    const cmsCIExyYTRIPLE rec709{xyy(0.640, 0.330), xyy(0.300, 0.600), xyy(0.150, 0.060)};
    const cmsCIExyYTRIPLE rec2020{xyy(0.708, 0.292), xyy(0.170, 0.797), xyy(0.131, 0.046)};
    const cmsCIExyYTRIPLE dci{xyy(0.680, 0.320), xyy(0.265, 0.690), xyy(0.150, 0.060)};
    // D65 as XYZ with Y = 1, used only by the scaled XYZ profile: X = 0.3127 / 0.3290 ≈ 0.9505, Z
    // = (1 - 0.3127 - 0.3290) / 0.3290 ≈ 1.0891.
    cmsCIEXYZ d65;
    cmsxyY2XYZ(&d65, &d65_white);

    // An id matching no enumerator falls out of the switch to an empty profile; each match builds
    // a new profile.
    switch (static_cast<icc_profile_id>(id)) {
    case icc_profile_id::srgb:
        return wrap(cmsCreate_sRGBProfileTHR(context()));
    case icc_profile_id::rec709:
        return wrap(make_gamma_rgb_profile("Rec709-Rec1886.icc", rec709, d65_white, 2.4));
    case icc_profile_id::rec2020:
        return wrap(make_gamma_rgb_profile("Rec2020-Rec1886.icc", rec2020, d65_white, 2.4));
    case icc_profile_id::dci_d65:
        return wrap(make_gamma_rgb_profile("DCID65.icc", dci, d65_white, 2.6));
    case icc_profile_id::dci_d60:
        return wrap(make_gamma_rgb_profile("DCID60.icc", dci, xyy(0.32168, 0.33767), 2.6));
    case icc_profile_id::dci_p3:
        return wrap(make_gamma_rgb_profile("DCIP3.icc", dci, xyy(0.314, 0.351), 2.6));
    case icc_profile_id::xyz_d65: {
        const double scale[3] = {1.0, 1.0, 1.0};
        return wrap(make_xyz_profile("D65 XYZ profile", scale));
    }
    case icc_profile_id::xyz_d65_scaled: {
        // Scaling the X and Z colorants by the white's X and Z makes a channel value of 1 stand
        // for X ≈ 0.9505 or Z ≈ 1.0891. D65 white is therefore (1, 1, 1) in this profile.
        const double scale[3] = {d65.X, 1.0, d65.Z};
        return wrap(make_xyz_profile("D65 channel scaled XYZ profile", scale));
    }
    }
    return icc_profile{};
}

icc_profile get_icc_profile(int id) {
    // Negative ids are refused before the unsigned cast would turn them into large values.
    if (id < 0)
        return icc_profile{};
    return make_icc_profile(static_cast<unsigned>(id));
}

icc_profile get_icc_profile(icc_profile_id id) { return get_icc_profile(static_cast<int>(id)); }

matrix3 rgb_to_xyz_matrix(xy_chromaticity red, xy_chromaticity green, xy_chromaticity blue,
                          xy_chromaticity white) {
    matrix3 result{};
    const xy_chromaticity in[4] = {red, green, blue, white};
    // A y of zero, or any coordinate that is not finite, would divide by zero or spread NaN below,
    // so the zero matrix is returned.
    for (const auto& c : in)
        if (!(c.y != 0.0f) || !std::isfinite(c.x) || !std::isfinite(c.y))
            return result;

    // Columns: the XYZ of each primary with Y = 1.
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
        const double x = in[c].x, y = in[c].y;
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    // The white's XYZ with Y = 1.
    const double w[3] = {double(white.x) / white.y, 1.0, (1.0 - white.x - white.y) / white.y};

    // Scale of each primary: S = P^-1 W, solved with the cofactor inverse.
    const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                       p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                       p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    // A determinant near zero means collinear primaries with no inverse, so the zero matrix is
    // returned again.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return result;
    double inv[3][3];
    inv[0][0] = (p[1][1] * p[2][2] - p[1][2] * p[2][1]) / det;
    inv[0][1] = (p[0][2] * p[2][1] - p[0][1] * p[2][2]) / det;
    inv[0][2] = (p[0][1] * p[1][2] - p[0][2] * p[1][1]) / det;
    inv[1][0] = (p[1][2] * p[2][0] - p[1][0] * p[2][2]) / det;
    inv[1][1] = (p[0][0] * p[2][2] - p[0][2] * p[2][0]) / det;
    inv[1][2] = (p[0][2] * p[1][0] - p[0][0] * p[1][2]) / det;
    inv[2][0] = (p[1][0] * p[2][1] - p[1][1] * p[2][0]) / det;
    inv[2][1] = (p[0][1] * p[2][0] - p[0][0] * p[2][1]) / det;
    inv[2][2] = (p[0][0] * p[1][1] - p[0][1] * p[1][0]) / det;
    double s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = inv[r][0] * w[0] + inv[r][1] * w[1] + inv[r][2] * w[2];
    // Scaling column c by s[c] gives M = P diag(S), so M (1, 1, 1) = P S = W. For BT.709 primaries
    // and D65 the first row is about (0.4124, 0.3576, 0.1805), which sums to W's X ≈ 0.9505.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result[r][c] = static_cast<float>(p[r][c] * s[c]);
    return result;
}

} // namespace fenk::color
