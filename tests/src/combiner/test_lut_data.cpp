// Sampling a mapper into a LUT table: cell order, the parallel split for large tables and
// the refusal of tables without two points per edge.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "color/color_transform.h"
#include "src/color_mapper.h"

namespace {

using fenk::color::color_transform;

// Every mapper in this file ignores the transform. It is built only to satisfy the get_lut_data
// and map_color signatures.
std::unique_ptr<color_transform> hsv() {
    return fenk::color::create_color_transform(fenk::color::color_space::hsv, 0.0f, 0.0f, 0.25f, false, 0.0f);
}

// Returns its input unchanged. The local test classes below derive from it and override only
// map_color.
class identity_mapper : public zem::ColorMapper {
public:
    using ColorMapper::map_color;
    void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2*,
                   glm::vec2*) const override {
        out = in;
    }
    bool affects_color(const glm::vec3&, const color_transform&) const override { return true; }
};

// Counts the calls per lattice cell and records the threads that made them.
class counting_mapper : public zem::ColorMapper {
public:
    using ColorMapper::map_color;
    // The counters hold one slot per lattice cell, n * n * n in all. They are atomic because the
    // large-table path may call map_color from several threads at once.
    explicit counting_mapper(unsigned n) : m_n(n), m_counts(static_cast<std::size_t>(n) * n * n) {}

    void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2*,
                   glm::vec2*) const override {
        // Lattice inputs are i / (n - 1), so multiplying by n - 1 and rounding recovers i. For n =
        // 4, 2/3 * 3 gives 2, and the cell is r + n * (g + n * b), with red varying fastest.
        const float step = static_cast<float>(m_n - 1);
        const auto idx = [&](float v) { return static_cast<std::size_t>(std::lround(v * step)); };
        const std::size_t cell = idx(in.r) + m_n * (idx(in.g) + m_n * idx(in.b));
        // Relaxed ordering is enough because only each cell's final count is read, after
        // get_lut_data has returned.
        m_counts[cell].fetch_add(1, std::memory_order_relaxed);
        {
            // std::set is not safe for concurrent inserts, so the thread record is taken under the
            // mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.insert(std::this_thread::get_id());
        }
        out = in;
    }
    bool affects_color(const glm::vec3&, const color_transform&) const override { return true; }

    unsigned m_n;
    mutable std::vector<std::atomic<int>> m_counts;
    mutable std::mutex m_mutex;
    mutable std::set<std::thread::id> m_threads;
};

// `table` (sized by lut_data_size) holds the lattice of n points per edge, red fastest, and
// nothing beyond it.
void expect_lattice(const std::vector<float>& table, unsigned n) {
    int failures = 0;
    std::size_t checked = 0;
    for (unsigned b = 0; b < n; ++b) {
        for (unsigned g = 0; g < n; ++g) {
            for (unsigned r = 0; r < n; ++r) {
                // Each cell is three floats, so k is the cell index times 3. For n = 2, cell (1,
                // 0, 0) starts at float 3.
                const std::size_t k = (r + n * (g + static_cast<std::size_t>(n) * b)) * 3;
                // ASSERT_LE inside a void helper returns from the helper only. Without it, a short
                // table would be read past its end.
                ASSERT_LE(k + 3, table.size()) << "n " << n << ": the table ends inside the lattice";
                checked += 3;
                const float d = static_cast<float>(n - 1);
                // The comparison is exact: the identity table must hold precisely r / (n - 1) and
                // never a rounded neighbour.
                if (table[k] != r / d || table[k + 1] != g / d || table[k + 2] != b / d) {
                    // Only the first three bad cells are printed, which keeps the output short for
                    // n = 64 and its 262144 cells.
                    if (++failures <= 3) {
                        ADD_FAILURE() << "n " << n << " cell (" << r << ", " << g << ", " << b << ") holds ("
                                      << table[k] << ", " << table[k + 1] << ", " << table[k + 2] << ")";
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << n;
    // Every float has been checked once, so lut_data_size(n) must be exactly 3 * n^3 with no
    // padding.
    EXPECT_EQ(checked, table.size()) << "n " << n << ": floats beyond the lattice";
}

} // namespace

TEST(LutData, IdentityTableIsTheLatticeRedFastest) {
    const auto t = hsv();
    const identity_mapper m;
    for (const unsigned n : {2u, 3u, 17u, 31u, 32u, 33u, 64u}) {
        // The buffer starts as NaN, which fails every equality test, so any float the table never
        // writes is reported.
        std::vector<float> table(zem::lut_data_size(n), std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE(m.get_lut_data(table.data(), n, *t)) << n;
        expect_lattice(table, n);
    }
}

TEST(LutData, TwoPointTableMapsFirstAndLastCorners) {
    const auto t = hsv();
    class invert : public identity_mapper {
    public:
        using ColorMapper::map_color;
        void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2*,
                       glm::vec2*) const override {
            out = glm::vec3(1.0f) - in;
        }
    } m;
    // lut_data_size(2) is 3 * 2^3 = 24 floats. Cell 0 (0, 0, 0) inverts to (1, 1, 1), cell 1 (1,
    // 0, 0) inverts to (0, 1, 1), and the last cell (1, 1, 1) inverts to zeros.
    std::vector<float> table(zem::lut_data_size(2), -1.0f);
    ASSERT_TRUE(m.get_lut_data(table.data(), 2, *t));
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(table[0], 1.0f);
    EXPECT_EQ(table[1], 1.0f);
    EXPECT_EQ(table[2], 1.0f);
    EXPECT_EQ(table[3], 0.0f);  // cell 1 is (1, 0, 0)
    EXPECT_EQ(table[4], 1.0f);
    EXPECT_EQ(table[21], 0.0f);
    EXPECT_EQ(table[22], 0.0f);
    EXPECT_EQ(table[23], 0.0f);
}

TEST(LutData, ValuesOutsideTheUnitRangeAreKept) {
    const auto t = hsv();
    class stretch : public identity_mapper {
    public:
        using ColorMapper::map_color;
        void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2*,
                       glm::vec2*) const override {
            // The first cell maps to 0 * 3 - 1 = -1 and the last to 1 * 3 - 1 = 2, so neither end
            // may be clamped into [0, 1].
            out = in * 3.0f - glm::vec3(1.0f);
        }
    } m;
    for (const unsigned n : {5u, 40u}) {
        std::vector<float> table(zem::lut_data_size(n));
        ASSERT_TRUE(m.get_lut_data(table.data(), n, *t));
        EXPECT_EQ(table.front(), -1.0f);
        EXPECT_EQ(table.back(), 2.0f);
    }
}

TEST(LutData, EveryCellOnceAndTheSplitBySize) {
    const auto t = hsv();
    // These sizes sit on both sides of the 31/32 boundary between work on the caller's thread and
    // work in tasks.
    for (const unsigned n : {31u, 32u, 33u, 47u, 64u}) {
        counting_mapper m(n);
        std::vector<float> table(zem::lut_data_size(n), std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE(m.get_lut_data(table.data(), n, *t));
        int wrong = 0;
        for (const auto& c : m.m_counts) {
            // A count other than 1 means a cell was skipped or computed by two slices.
            wrong += c.load() != 1;
        }
        EXPECT_EQ(wrong, 0) << "cells not mapped exactly once, n " << n;
        expect_lattice(table, n);
        // Up to 31 points per edge the calling thread does the work; above, only the tasks.
        const bool on_caller = m.m_threads.count(std::this_thread::get_id()) != 0;
        if (n <= 31) {
            EXPECT_TRUE(on_caller);
            EXPECT_EQ(m.m_threads.size(), 1u);
        } else {
            EXPECT_FALSE(on_caller) << n;
        }
    }
}

namespace {

// Records which thread computed each cell. The first call on a thread waits (up to a bound)
// until `expected` threads are working at once, so that the threads seen are distinct tasks
// running side by side, never one thread taken for several.
class concurrent_mapper : public zem::ColorMapper {
public:
    using ColorMapper::map_color;
    concurrent_mapper(unsigned n, std::size_t expected)
        : m_n(n), m_expected(expected), m_thread_of(static_cast<std::size_t>(n) * n * n) {}

    void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2*,
                   glm::vec2*) const override {
        // One pointer per thread marks the mapper this thread has already joined. Only the first
        // call on each thread goes through the rendezvous.
        thread_local const concurrent_mapper* joined = nullptr;
        if (joined != this) {
            joined = this;
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_alive;
            m_ready.notify_all();
            // wait_for with a predicate returns false only if 30 seconds pass without enough
            // threads arriving. The flag turns that into a test failure rather than a hang.
            if (!m_ready.wait_for(lock, std::chrono::seconds(30), [this] { return m_alive >= m_expected; }))
                m_timed_out = true;
        }
        const float step = static_cast<float>(m_n - 1);
        const auto idx = [&](float v) { return static_cast<std::size_t>(std::lround(v * step)); };
        // Each cell index is a distinct vector element, so threads writing different cells do not
        // race.
        m_thread_of[idx(in.r) + m_n * (idx(in.g) + m_n * idx(in.b))] = std::this_thread::get_id();
        out = in;
    }
    bool affects_color(const glm::vec3&, const color_transform&) const override { return true; }

    unsigned m_n;
    std::size_t m_expected;
    mutable std::vector<std::thread::id> m_thread_of;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    mutable std::size_t m_alive = 0;
    mutable bool m_timed_out = false;
};

} // namespace

// Above 31 points per edge the table is cut into n / 16 slices of whole cells, each computed
// by its own task, all at once; the last slice takes the remainder.
TEST(LutData, LargeTablesAreSplitIntoOneSliceForEachOfTheTasks) {
    const auto t = hsv();
    for (const unsigned n : {32u, 47u, 64u}) {
        SCOPED_TRACE(n);
        // One task per 16 points of edge: 32 gives 2 tasks, 47 gives 2 and 64 gives 4.
        const std::size_t tasks = n / 16;
        concurrent_mapper m(n, tasks);
        std::vector<float> table(zem::lut_data_size(n));
        ASSERT_TRUE(m.get_lut_data(table.data(), n, *t));
        EXPECT_FALSE(m.m_timed_out) << "fewer than " << tasks << " tasks worked at once";
        const std::size_t cells = static_cast<std::size_t>(n) * n * n;
        // For n = 47 there are 103823 cells; 103823 / 2 gives 51911 cells for slice 0, and the
        // last slice takes the remaining 51912.
        const std::size_t per_task = cells / tasks;
        std::set<std::thread::id> slice_threads;
        for (std::size_t k = 0; k < tasks; ++k) {
            const std::size_t begin = k * per_task;
            const std::size_t end = k + 1 == tasks ? cells : begin + per_task;
            // A slice's owner is the thread of its first cell, and every other cell in the slice
            // must share it.
            const std::thread::id owner = m.m_thread_of[begin];
            std::size_t others = 0;
            for (std::size_t c = begin; c < end; ++c)
                others += m.m_thread_of[c] != owner;
            EXPECT_EQ(others, 0u) << "slice " << k;
            slice_threads.insert(owner);
        }
        EXPECT_EQ(slice_threads.size(), tasks);
        // No slice may have been computed on the calling thread.
        EXPECT_EQ(slice_threads.count(std::this_thread::get_id()), 0u);
    }
}

TEST(LutData, SliceFillsOnlyItsRange) {
    const auto t = hsv();
    const identity_mapper m;
    const unsigned n = 4;
    std::vector<float> table(zem::lut_data_size(n), -7.0f);
    // Begin and end here are float offsets: floats 30 up to 60 cover cells 10 through 19. Cell 10
    // is 2 + 4 * 2, giving (2, 2, 0), and each coordinate 2 is written as 2/3.
    m.fill_lut_slice(table.data(), n, 30, 60, *t);
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (k < 30 || k >= 60) {
            EXPECT_EQ(table[k], -7.0f) << k;
        } else {
            EXPECT_NE(table[k], -7.0f) << k;
        }
    }
    // Float 30 is cell 10 = (2, 2, 0).
    EXPECT_FLOAT_EQ(table[30], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(table[31], 2.0f / 3.0f);
    EXPECT_EQ(table[32], 0.0f);
}

TEST(LutData, TablesWithoutTwoPointsPerEdgeAreRefused) {
    const auto t = hsv();
    const identity_mapper m;
    // The 8 floats start at -3. After both refusals, for n = 0 and n = 1, every float must still
    // be -3.
    std::vector<float> table(8, -3.0f);
    EXPECT_FALSE(m.get_lut_data(table.data(), 0, *t));
    EXPECT_FALSE(m.get_lut_data(table.data(), 1, *t));
    for (const float v : table) {
        EXPECT_EQ(v, -3.0f);
    }
}

TEST(LutDataDeathTest, NullBufferIsAConsistencyFault) {
    // The threadsafe style re-runs the test binary for the death check instead of forking the
    // current process, which is the style gtest advises when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto t = hsv();
    const identity_mapper m;
    // The empty pattern matches any output, so only the process's death is checked.
    EXPECT_DEATH(m.get_lut_data(nullptr, 8, *t), "");
}
