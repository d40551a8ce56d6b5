// The GLSL 1.20 variant of the evaluator's program, in a process whose OpenGL offers GLSL
// 1.20 only, against the GLSL 3.30 variant computed by a child process on full OpenGL.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gl/opengl_context.h"
#include "src/eval/opengl_bridge.h"
#include "tests/src/eval/eval_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace huevane::test;
using fenk::color::color_space;

// The grades both processes run: every model over two main-grid kinds.
std::vector<grade> grades() {
    std::vector<grade> out;
    for (const bool circular : {true, false}) {
        for (int model = 0; model < 9; ++model) {
            grade_spec spec;
            spec.circular = circular;
            spec.model = static_cast<color_space>(model);
            spec.amp_main = 0.1f;
            out.push_back(make_grade(spec));
        }
    }
    return out;
}

// All results, one grade after the other, through a fresh evaluator.
std::vector<float> run_all(std::string* variant) {
    const auto src = lattice(11);
    zem::OpenGLBridge bridge;
    std::vector<float> out;
    for (const auto& g : grades()) {
        const auto r = gpu_remap(bridge, g, src, g.mask);
        out.insert(out.end(), r.begin(), r.end());
    }
    *variant = bridge.processor().program().variant_name();
    return out;
}

// Child mode: writes the 3.30 results to the file named by HUEVANE_EVAL_DUMP.
TEST(Glsl120, ChildWritesThe330Results) {
    const char* path = std::getenv("HUEVANE_EVAL_DUMP");
    if (path == nullptr) {
        GTEST_SKIP() << "runs as the child of Glsl120.AgreesWithThe330Variant";
    }
    auto ctx = make_context();
    ASSERT_TRUE(ctx);
    std::string variant;
    const auto out = run_all(&variant);
    ASSERT_EQ(variant, "opengl_processor.330");
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    ASSERT_TRUE(f.good());
}

TEST(Glsl120, AgreesWithThe330Variant) {
    if (std::getenv("HUEVANE_EVAL_DUMP") != nullptr) {
        GTEST_SKIP();
    }
    auto ctx = make_context();
    ASSERT_TRUE(ctx);
    ASSERT_LT(fenk::gl::detect_glsl_version(), fenk::gl::GLSL_1_30) << "run with the GL 2.1 override";
    std::string variant;
    const auto mine = run_all(&variant);
    EXPECT_EQ(variant, "opengl_processor.120");

    const auto dump = make_temp_dir("glsl330") / "results.bin";
    const auto r = run_child({self_exe(), "--gtest_filter=Glsl120.ChildWritesThe330Results"},
                             {"HUEVANE_EVAL_DUMP=" + dump.string(), "MESA_GL_VERSION_OVERRIDE=4.5COMPAT",
                              "MESA_GLSL_VERSION_OVERRIDE=450"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string bytes = read_text(dump);
    ASSERT_EQ(bytes.size(), mine.size() * sizeof(float));
    std::vector<float> theirs(mine.size());
    std::memcpy(theirs.data(), bytes.data(), bytes.size());
    // Both variants compute the same core; only the texel fetch differs, and a nearest
    // sample at a texel's centre reads the same value.
    EXPECT_LE(max_rgb_difference(mine, theirs), 1e-6f);
}

TEST(Glsl120, AgreesWithTheCpu) {
    if (std::getenv("HUEVANE_EVAL_DUMP") != nullptr) {
        GTEST_SKIP();
    }
    auto ctx = make_context();
    ASSERT_TRUE(ctx);
    const auto src = lattice(9);
    zem::OpenGLBridge bridge;
    for (const auto& g : grades()) {
        const auto skip = out_of_range_on_any_stage(bridge, g, src);
        EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, g.mask), cpu_remap(g, src, g.mask), &skip), 1e-4f)
            << zem::get_color_space_name(static_cast<int>(g.model));
    }
}

} // namespace
