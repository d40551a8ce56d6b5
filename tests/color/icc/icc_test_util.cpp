/*
 * Helpers the ICC tests share: serialising a profile to bytes with lcms2, reading back the process
 * log from a file in the test temp folder, listing ICC files under /usr/share/color/icc, building
 * RGB lattices as floats or bytes, and computing the expected result of a transform by calling
 * lcms2 directly. The lattice buffers and lcms_reference both use the icc_format pixel layouts, so
 * a test can pass one buffer to the wrapper and to lcms2 and compare the bytes.
 */
#include "tests/color/icc/icc_test_util.h"

#include <algorithm>
#include <cstring>

#include <lcms2.h>

#include "core/log.h"
#include "tests/support/test_support.h"

namespace icc_test {

using namespace fenk::color;

std::vector<std::uint8_t> profile_bytes(const icc_profile& profile) {
    // Two calls: a null buffer first asks for the size, then the second call fills the buffer. An
    // empty profile or a failure in either call gives an empty vector.
    cmsUInt32Number size = 0;
    if (profile.empty() || !cmsSaveProfileToMem(profile.handle(), nullptr, &size))
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.handle(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

std::string log_text() {
    const auto path = huevane::test::temp_root() / "icc.log";
    // Flushing before the read puts buffered lines in the file. A log file that does not exist yet
    // reads as an empty string.
    fenk::core::utils::setup_logger(path.string(), 1, false);
    fenk::core::utils::get_logger()->flush();
    return std::filesystem::exists(path) ? huevane::test::read_text(path) : std::string{};
}

std::vector<std::filesystem::path> system_profiles() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::filesystem::path root = "/usr/share/color/icc";
    if (!std::filesystem::is_directory(root, ec))
        return files;
    // Passing ec makes a filesystem error end the walk, keeping what was found so far, instead of
    // throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // Lower-casing the extension lets .ICC and .ICM match too.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (it->is_regular_file() && (ext == ".icc" || ext == ".icm"))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path system_profile(const std::string& name) {
    for (const auto& p : system_profiles())
        if (p.filename() == name)
            return p;
    return {};
}

std::vector<float> float_lattice(int n, bool alpha) {
    std::vector<float> v;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Red varies fastest, and n must be at least 2. For example, n = 3 gives levels 0,
                // 0.5 and 1.
                v.push_back(float(r) / float(n - 1));
                v.push_back(float(g) / float(n - 1));
                v.push_back(float(b) / float(n - 1));
                if (alpha)
                    v.push_back(0.25f);
            }
    return v;
}

std::vector<std::uint8_t> byte_lattice(int step, bool alpha) {
    std::vector<int> levels;
    // For example, step 15 gives 0, 15, ..., 240 and then 255: 18 levels.
    for (int l = 0; l < 255; l += step)
        levels.push_back(l);
    levels.push_back(255);
    std::vector<std::uint8_t> v;
    for (int b : levels)
        for (int g : levels)
            for (int r : levels) {
                v.push_back(std::uint8_t(r));
                v.push_back(std::uint8_t(g));
                v.push_back(std::uint8_t(b));
                if (alpha)
                    v.push_back(77);
            }
    return v;
}

std::vector<std::uint8_t> lcms_reference(const icc_profile& in, const icc_profile& out, icc_format format,
                                         const void* pixels, std::size_t count,
                                         const std::vector<std::uint8_t>& initial_out) {
    // Unlisted formats fall back to RGB float.
    cmsUInt32Number type = TYPE_RGB_FLT;
    switch (format) {
    case icc_format::rgba_float: type = TYPE_RGBA_FLT; break;
    case icc_format::rgb_8: type = TYPE_RGB_8; break;
    case icc_format::rgba_8: type = TYPE_RGBA_8; break;
    default: break;
    }
    cmsHTRANSFORM t = cmsCreateTransform(in.handle(), type, out.handle(), type, INTENT_PERCEPTUAL, 0);
    if (!t)
        return {};
    // Output starts as initial_out, so any bytes lcms2 leaves unwritten keep their values. Its
    // size must cover count pixels.
    std::vector<std::uint8_t> result = initial_out;
    cmsDoTransform(t, pixels, result.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(t);
    return result;
}

} // namespace icc_test
