// The warp combiner: order, the affects_color gate and the convenience form of map_color.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "color/color_transform.h"
#include "src/color_mapper.h"

namespace {

using fenk::color::color_transform;

// A mapper whose colour result and gate come from the function objects it is given, and which
// records the point pointers it was called with so tests can check what a caller passes.
class fn_mapper : public zem::ColorMapper {
public:
    using ColorMapper::map_color;
    using map_fn = std::function<glm::vec3(const glm::vec3&)>;
    using affects_fn = std::function<bool(const glm::vec3&)>;

    // The default gate accepts every colour, so the mapper is skipped only when a test supplies
    // its own gate.
    explicit fn_mapper(map_fn map, affects_fn affects = [](const glm::vec3&) { return true; })
        : m_map(std::move(map)), m_affects(std::move(affects)) {}

    void map_color(glm::vec3& out, const glm::vec3& in, const color_transform&, glm::vec2* in_point,
                   glm::vec2* out_point) const override {
        // Both pointers are recorded even when null; the tests compare them with the caller's
        // addresses and with each other.
        last_in_point = in_point;
        last_out_point = out_point;
        // The pointer is read only when non-null. Otherwise seen_in_point keeps its -1 start
        // value, which cannot be confused with a zeroed point.
        if (in_point != nullptr) {
            seen_in_point = *in_point;
        }
        out = m_map(in);
    }
    bool affects_color(const glm::vec3& c, const color_transform&) const override { return m_affects(c); }

    // These are mutable because map_color is const and still has to record its calls.
    mutable glm::vec2* last_in_point = nullptr;
    mutable glm::vec2* last_out_point = nullptr;
    mutable glm::vec2 seen_in_point{-1.0f};

private:
    map_fn m_map;
    affects_fn m_affects;
};

// fn_mapper never reads the transform. It is passed only because every map_color and affects_color
// signature needs one.
std::unique_ptr<color_transform> hsp() {
    return fenk::color::create_color_transform(fenk::color::color_space::hsp, 0.0f, 0.0f, 0.25f, true, 0.125f);
}

} // namespace

// An empty combiner leaves each colour unchanged, including components below 0 and above 1, and
// reports that it affects none of them.
TEST(WarpCombiner, EmptyCombinerChangesNothing) {
    const auto combiner = std::make_shared<zem::WarpCombiner>();
    const auto t = hsp();
    for (const glm::vec3 c : {glm::vec3(0.0f), glm::vec3(0.2f, 0.7f, 0.4f), glm::vec3(1.5f, -0.5f, 2.0f)}) {
        EXPECT_FALSE(combiner->affects_color(c, *t));
        EXPECT_EQ(combiner->map_color(c, *t), c);
    }
}

TEST(WarpCombiner, AppliesMappersInOrderOnTheRunningColour) {
    const auto t = hsp();
    const fn_mapper add{[](const glm::vec3& c) { return c + glm::vec3(0.1f, 0.0f, 0.0f); }};
    const fn_mapper twice{[](const glm::vec3& c) { return c * 2.0f; }};
    zem::WarpCombiner combiner;
    combiner.add_mapper(&add);
    // The null mapper is dropped, which leaves the two real mappers counted below.
    combiner.add_mapper(nullptr);
    combiner.add_mapper(&twice);
    ASSERT_EQ(combiner.m_mappers.size(), 2u);
    // Applying add and then twice gives r = (0.2 + 0.1) * 2 = 0.6, g = 0.3 * 2 = 0.6 and b = 0.4 *
    // 2 = 0.8.
    const glm::vec3 out = combiner.map_color(glm::vec3(0.2f, 0.3f, 0.4f), *t);
    EXPECT_FLOAT_EQ(out.r, (0.2f + 0.1f) * 2.0f);
    EXPECT_FLOAT_EQ(out.g, 0.6f);
    EXPECT_FLOAT_EQ(out.b, 0.8f);

    zem::WarpCombiner reversed;
    reversed.add_mapper(&twice);
    reversed.add_mapper(&add);
    // In the opposite order red becomes 0.2 * 2 + 0.1 = 0.5 rather than 0.6, which shows that each
    // mapper works on the previous mapper's output.
    EXPECT_FLOAT_EQ(reversed.map_color(glm::vec3(0.2f, 0.3f, 0.4f), *t).r, 0.2f * 2.0f + 0.1f);
}

TEST(WarpCombiner, SkipsMappersThatDoNotAffectTheColour) {
    const auto t = hsp();
    // The gate sees the colour as the mappers before it left it.
    const fn_mapper brighten{[](const glm::vec3& c) { return c + glm::vec3(0.5f); }};
    // This mapper sends any colour to -1, but its gate accepts only colours whose red is below
    // 0.5.
    const fn_mapper only_dark{[](const glm::vec3&) { return glm::vec3(-1.0f); },
                              [](const glm::vec3& c) { return c.r < 0.5f; }};
    zem::WarpCombiner combiner;
    combiner.add_mapper(&only_dark);
    combiner.add_mapper(&brighten);
    combiner.add_mapper(&only_dark);
    // The dark colour is mapped by the first gate to -1, brightened to -0.5, then mapped again.
    EXPECT_EQ(combiner.map_color(glm::vec3(0.2f), *t), glm::vec3(-1.0f));
    // The bright colour passes the first gate, is brightened, and passes the last one too.
    EXPECT_FLOAT_EQ(combiner.map_color(glm::vec3(0.6f), *t).g, 0.6f + 0.5f);

    // The expectations below treat the combiner's gate as open when any of its mappers' gates
    // accepts the colour. An always-true mapper therefore opens it for 0.7.
    zem::WarpCombiner none;
    none.add_mapper(&only_dark);
    EXPECT_TRUE(none.affects_color(glm::vec3(0.2f), *t));
    EXPECT_FALSE(none.affects_color(glm::vec3(0.7f), *t));
    none.add_mapper(&brighten);
    EXPECT_TRUE(none.affects_color(glm::vec3(0.7f), *t));
}

TEST(WarpCombiner, PointsAreNeitherPassedOnNorWritten) {
    const auto t = hsp();
    const fn_mapper inner{[](const glm::vec3& c) { return c; }};
    zem::WarpCombiner combiner;
    combiner.add_mapper(&inner);
    glm::vec2 a{7.0f, 8.0f};
    glm::vec2 b{9.0f, 10.0f};
    glm::vec3 out{0.0f};
    // Both points are non-null. The combiner must neither write them nor hand these same addresses
    // to its mappers.
    combiner.map_color(out, glm::vec3(0.3f), *t, &a, &b);
    EXPECT_EQ(a, glm::vec2(7.0f, 8.0f));
    EXPECT_EQ(b, glm::vec2(9.0f, 10.0f));
    EXPECT_NE(inner.last_in_point, &a);
    EXPECT_NE(inner.last_out_point, &b);
}

TEST(ColorMapper, ConvenienceFormUsesOneZeroedScratchPoint) {
    const auto t = hsp();
    const fn_mapper m{[](const glm::vec3& c) { return c * 0.5f; }};
    // With this convenience overload, 0.8 * 0.5 gives 0.4. The mapper receives a single non-null
    // scratch point, used for both input and output and zeroed beforehand.
    EXPECT_EQ(m.map_color(glm::vec3(0.8f), *t), glm::vec3(0.4f));
    ASSERT_NE(m.last_in_point, nullptr);
    EXPECT_EQ(m.last_in_point, m.last_out_point);
    EXPECT_EQ(m.seen_in_point, glm::vec2(0.0f));
}
