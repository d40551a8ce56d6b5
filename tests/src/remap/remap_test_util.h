#pragma once
// Helpers shared by the warp-string, remap-data and history tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/log.h"
#include "src/warp_base.h"
#include "tests/support/test_support.h"

namespace remap_test {

// Installs the process logger at trace level into a file (each test runs in a process of its
// own) and reads back what was written so far.
class LogCapture {
public:
    LogCapture() : m_path((huevane::test::temp_root() / "remap_test.log").string()) {
        fenk::core::utils::setup_logger(m_path, 2, false);
    }
    std::string text() const {
        fenk::core::utils::get_logger()->flush();
        return huevane::test::read_text(m_path);
    }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    std::string m_path;
};

inline std::vector<std::uint8_t> decode(const std::string& text) {
    return fenk::core::utils::base64_decode(text);
}

inline std::string encode(const std::vector<std::uint8_t>& bytes) {
    return fenk::core::utils::base64_encode(bytes.data(), bytes.size());
}

inline float get_float(const std::vector<std::uint8_t>& rec, std::size_t at) {
    float v;
    std::memcpy(&v, rec.data() + at, 4);
    return v;
}

inline void put_float(std::vector<std::uint8_t>& rec, std::size_t at, float v) {
    std::memcpy(rec.data() + at, &v, 4);
}

// Every field of every point equal (floats compared bit for bit through ==).
inline ::testing::AssertionResult same_points(const zem::WarpBase& a, const zem::WarpBase& b,
                                              bool compare_flags = true) {
    const auto& pa = a.get_points();
    const auto& pb = b.get_points();
    if (pa.size() != pb.size())
        return ::testing::AssertionFailure() << "sizes " << pa.size() << " and " << pb.size();
    for (std::size_t i = 0; i < pa.size(); ++i) {
        const auto& p = pa[i];
        const auto& q = pb[i];
        if (p.src_x != q.src_x || p.src_y != q.src_y || p.dst_x != q.dst_x || p.dst_y != q.dst_y ||
            p.pinned != q.pinned)
            return ::testing::AssertionFailure()
                   << "point " << i << ": (" << p.src_x << ", " << p.src_y << ") -> (" << p.dst_x << ", " << p.dst_y
                   << ") pinned " << int(p.pinned) << " vs (" << q.src_x << ", " << q.src_y << ") -> (" << q.dst_x
                   << ", " << q.dst_y << ") pinned " << int(q.pinned);
        if (compare_flags && (p.center != q.center || p.movable_x != q.movable_x || p.movable_y != q.movable_y))
            return ::testing::AssertionFailure() << "point " << i << ": flags differ";
    }
    return ::testing::AssertionSuccess();
}

// Moves point i to `to` and pins it, through set_points (which interpolates the others).
inline void move_point(zem::WarpBase& warp, int i, glm::vec2 to) {
    auto pts = warp.get_points();
    pts.at(static_cast<std::size_t>(i)).dst_x = to.x;
    pts.at(static_cast<std::size_t>(i)).dst_y = to.y;
    pts.at(static_cast<std::size_t>(i)).pinned = 1;
    warp.set_points(pts);
}

} // namespace remap_test
