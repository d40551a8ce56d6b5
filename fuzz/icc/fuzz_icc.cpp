// Profile bytes from outside (a document, the screen) through loading, transform creation
// in every pixel layout and a short apply.
#include <cstddef>
#include <cstdint>

#include "color/icc_profile.h"
#include "color/icc_transform.h"

using namespace fenk::color;

// Returns 0 on every input: only crashes and sanitizer reports count as failures.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const icc_profile profile = load_icc_profile(data, size);
    if (profile.empty())
        return 0;
    (void)profile.description();
    // Built once and reused across runs.
    static const icc_profile srgb = get_icc_profile(icc_profile_id::srgb);
    float pixels[4 * 4] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                           0.5f, 0.25f, 0.75f, 1.0f, 2.0f, -1.0f, 0.5f, 1.0f};
    for (int f = 0; f < 4; ++f) {
        const auto format = static_cast<icc_format>(f);
        // The number of pixels the 64-byte buffer holds in this layout, so apply stays inside it.
        const std::size_t count = sizeof(pixels) / icc_pixel_size(format);
        // The fuzzed profile is tried both as the source and as the destination.
        for (const auto& [in, out] : {std::pair{profile, srgb}, std::pair{srgb, profile}}) {
            const icc_transform t = create_icc_transform(in, out, format);
            if (!t.empty())
                t.apply(pixels, pixels, count);
        }
    }
    return 0;
}
