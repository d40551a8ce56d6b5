/*
 * Samples a colour mapper into the float table of a 3D LUT and chains mappers into one.
 * get_lut_data checks the size, then fills the whole table itself or splits the cells among
 * asynchronous tasks. Each task runs fill_lut_slice, which turns each float index back into a
 * lattice colour and stores map_color's result there. WarpCombiner feeds the colour through its
 * mappers in order.
 */
#include "src/color_mapper.h"

#include <future>

#include "core/debug_assert.h"
#include "core/log.h"

namespace zem {

ColorMapper::~ColorMapper() = default;

glm::vec3 ColorMapper::map_color(const glm::vec3& in, const fenk::color::color_transform& transform) const {
    glm::vec3 out{0.0f};
    // One scratch serves both points, so the out point overwrites the in point; both are thrown
    // away.
    glm::vec2 scratch{0.0f};
    map_color(out, in, transform, &scratch, &scratch);
    return out;
}

bool ColorMapper::get_lut_data(float* buffer, unsigned lut_size, const fenk::color::color_transform& transform) const {
    FENK_ASSERT_MSG(buffer != nullptr, "buffer is nullptr");
    if (lut_size < 2) {
        // The lattice step is 1 / (n - 1): a table needs two points per edge.
        fenk::core::utils::get_logger()->error("get_lut_data: lut size {} is below 2", lut_size);
        return false;
    }
    const std::size_t total = lut_data_size(lut_size);
    if (lut_size <= 31) {
        fill_lut_slice(buffer, lut_size, 0, total, transform);
        return true;
    }
    const std::size_t cells = total / 3;
    // Example: lut_size 33 gives 35937 cells, 2 tasks and 17968 cells per task, so task 0 fills
    // floats [0, 53904) and task 1 fills [53904, 107811).
    const std::size_t tasks = lut_size / 16;
    const std::size_t per_task = cells / tasks;
    std::vector<std::future<void>> futures;
    futures.reserve(tasks);
    for (std::size_t i = 0; i < tasks; ++i) {
        const std::size_t begin = i * per_task * 3;
        // The last task also takes the cells left over by the integer division.
        const std::size_t end = i + 1 == tasks ? total : (i + 1) * per_task * 3;
        // The transform is captured by reference; it stays valid because every future is waited on
        // before the function returns.
        futures.push_back(std::async(std::launch::async, [this, buffer, lut_size, begin, end, &transform] {
            fill_lut_slice(buffer, lut_size, begin, end, transform);
        }));
    }
    for (auto& f : futures) {
        // get() rethrows any exception raised inside a task.
        f.get();
    }
    return true;
}

void ColorMapper::fill_lut_slice(float* buffer, unsigned lut_size, std::size_t begin, std::size_t end,
                                 const fenk::color::color_transform& transform) const {
    FENK_ASSERT_MSG(begin % 3 == 0 && end <= lut_data_size(lut_size), "slice outside the table");
    const std::size_t n = lut_size;
    const std::size_t n2 = n * n;
    const float step = static_cast<float>(n - 1);
    for (std::size_t k = begin; k < end; k += 3) {
        // Example: n 4, k 75 gives i 25, b 1, g 2, r 1, so the input is (1/3, 2/3, 1/3).
        const std::size_t i = k / 3;
        const std::size_t b = i / n2;
        const std::size_t g = (i - b * n2) / n;
        const std::size_t r = i - n * (n * b + g);
        const glm::vec3 in{static_cast<float>(r) / step, static_cast<float>(g) / step, static_cast<float>(b) / step};
        const glm::vec3 out = map_color(in, transform);
        buffer[k] = out.r;
        buffer[k + 1] = out.g;
        buffer[k + 2] = out.b;
    }
}

void WarpCombiner::map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                             glm::vec2*, glm::vec2*) const {
    glm::vec3 c = in;
    for (const ColorMapper* m : m_mappers) {
        // Each mapper is tested and applied to the colour the earlier mappers produced, not to the
        // original input.
        if (m->affects_color(c, transform)) {
            c = m->map_color(c, transform);
        }
    }
    out = c;
}

bool WarpCombiner::affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const {
    for (const ColorMapper* m : m_mappers) {
        if (m->affects_color(c, transform)) {
            return true;
        }
    }
    return false;
}

void WarpCombiner::add_mapper(const ColorMapper* mapper) {
    if (mapper != nullptr) {
        m_mappers.push_back(mapper);
    }
}

} // namespace zem
