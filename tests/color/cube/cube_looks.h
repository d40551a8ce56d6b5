#pragma once
// Looks a grader makes, and the entries of a table that applies one (red fastest, as .cube
// files hold them), for the tests that import tables into a grade.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace cube_test {

using rgb = std::array<float, 3>;
using look = rgb (*)(rgb);

inline rgb identity_look(rgb c) {
    return c;
}

// 25 % more saturated, about the luma.
inline rgb more_saturated(rgb c) {
    const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    rgb out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = std::clamp(y + (c[k] - y) * 1.25f, 0.0f, 1.0f);
    return out;
}

// A table of n points a side (17, as the usual tools write them) applying `f`.
template <class F>
std::vector<float> table_entries_of(const F& f, unsigned n = 17) {
    std::vector<float> v;
    v.reserve(std::size_t(n) * n * n * 3);
    const float last = float(n - 1);
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                const rgb out = f({float(r) / last, float(g) / last, float(b) / last});
                v.insert(v.end(), out.begin(), out.end());
            }
    return v;
}

inline std::vector<float> table_entries(look f, unsigned n = 17) {
    return table_entries_of(f, n);
}

} // namespace cube_test
