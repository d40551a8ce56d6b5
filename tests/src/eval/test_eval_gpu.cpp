// The OpenGL evaluator: the whole remap on textures, built-in grades, and the bridge's own
// behaviour (program builds, failures, GL state, the debug copy of the program text).
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/utils.h"
#include "gl/framebuffer.h"
#include "gl/texture_utils.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "system/render_pass.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/system.h"
#include "tests/src/eval/eval_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace huevane::test;
using fenk::color::color_space;

// Each test gets its own GL context. TearDown requires the GL error flag to be clear, so every
// test must leave no pending GL error.
class GpuEval : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = make_context();
        ASSERT_TRUE(m_context);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // process_tex over one row of pixels; the destination starts as a sentinel.
    static std::vector<float> run_tex(zem::GpuBridge& bridge, zem::RemapData& data, const std::vector<float>& rgba,
                                      bool* ok) {
        // The image is one row of n pixels.
        const int n = static_cast<int>(rgba.size() / 4);
        auto src = float_texture(n, 1, rgba.data());
        // The destination texture starts at -7 everywhere. A failed or skipped draw reads back as
        // -7, never as source colours.
        const std::vector<float> sentinel(rgba.size(), -7.0f);
        auto dst = float_texture(n, 1, sentinel.data());
        *ok = bridge.process_tex(static_cast<unsigned>(n), 1, src->id(), dst->id(), GL_TEXTURE_2D, data, false, 0);
        return read_texture(*dst);
    }

    std::unique_ptr<fenk::gl::opengl_context> m_context;
};

// Lattice colours plus values outside [0, 1] that a float document can hold.
std::vector<float> float_image() {
    // Appends three pixels outside [0, 1]: (1.5, 0.25, -0.125), (-0.5, 2, 0.75) and (4, 4, 4).
    std::vector<float> px = lattice(11);
    px.insert(px.end(), {1.5f, 0.25f, -0.125f, 1.0f, -0.5f, 2.0f, 0.75f, 1.0f, 4.0f, 4.0f, 4.0f, 1.0f});
    return px;
}

bool all_finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The default grade must be an identity within 1e-5 on float data, out-of-range values included,
// and must force alpha to 1.
TEST_F(GpuEval, DefaultGradeMapsAFloatTextureToItself) {
    auto data = zem::RemapData::create_default();
    const auto src = float_image();
    zem::OpenGLBridge bridge;
    ASSERT_TRUE(bridge.init(0, 0));
    bool ok = false;
    const auto out = run_tex(bridge, *data, src, &ok);
    ASSERT_TRUE(ok) << bridge.get_last_error();
    for (std::size_t i = 0; i < src.size() / 4; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[4 * i + k], src[4 * i + k], 1e-5f) << "pixel " << i;
        }
        EXPECT_EQ(out[4 * i + 3], 1.0f);
    }
}

// Host samples given to the evaluator as unsigned integers come back exactly as the float
// path's result converted on the CPU would: a 16-bit sample (32768 is 1.0) read as
// min(s / 32768, 1), an 8-bit one as s / 255 (not s times 1/255, which rounds differently),
// a result clamped (NaN to 0) and truncated to a sample. Every value on each plane, every
// colour model, both grid kinds, and a strong grade that throws results outside [0, 1]. The
// alpha given is not read.
template <typename Sample>
void check_host_samples() {
    // The sample width picks an integer texture format: 8-bit samples use RGBA8UI and unsigned
    // bytes, 16-bit samples use RGBA16UI and unsigned shorts.
    constexpr bool eight = sizeof(Sample) == 1;
    constexpr GLenum type = eight ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
    constexpr GLint format = eight ? GL_RGBA8UI : GL_RGBA16UI;
    SCOPED_TRACE(eight ? "8-bit samples" : "16-bit samples");
    // 65536 pixels make the 16-bit index i take every value from 0 to 65535. Channel 1 multiplies
    // by the odd number 7919 and channel 2 counts down, so each is also a permutation of all
    // values. For 8-bit samples the casts wrap modulo 256, so each value appears 256 times.
    const int w = 1024, h = 64;  // 65536 pixels
    std::vector<Sample> samples(std::size_t(w) * h * 4);
    std::vector<float> unit(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const Sample s[3] = {static_cast<Sample>(i), static_cast<Sample>(i * 7919u), static_cast<Sample>(65535u - i)};
        for (int c = 0; c < 3; ++c) {
            samples[i * 4 + c] = s[c];
            // Example: the 16-bit sample 49152 gives 1.5, clamped to 1, while the 8-bit sample 128
            // gives 128 / 255.
            unit[i * 4 + c] = eight ? float(s[c]) / 255.0f : std::min(float(s[c]) * (1.0f / 32768.0f), 1.0f);
        }
        // Alpha samples are scrambled while the float copy uses 1. Matching results therefore
        // prove the given alpha is not read.
        samples[i * 4 + 3] = static_cast<Sample>(i * 31u);
        unit[i * 4 + 3] = 1.0f;
    }
    // NaN fails v >= 0 and becomes 0. The value is then clamped to 1, scaled, and truncated by the
    // cast. For example, 0.5 gives 16384 for 16-bit and 127 for 8-bit (127.5 truncated), and 1.2
    // gives 32768.
    auto to_sample = [](float v) {
        if (!(v >= 0.0f)) v = 0.0f;
        return static_cast<Sample>(std::min(v, 1.0f) * (eight ? 255.0f : 32768.0f));
    };

    // A null upload allocates the integer texture, and glTexSubImage2D then fills it. Integer
    // textures take nearest filtering here.
    fenk::gl::texture_2d_gl in16("host samples", GL_NEAREST, GL_NEAREST);
    in16.upload_raw(w, h, nullptr, type, GL_RGBA_INTEGER, format);
    in16.bind();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA_INTEGER, type, samples.data());
    fenk::gl::texture_2d_gl out16("host results", GL_NEAREST, GL_NEAREST);
    out16.upload_raw(w, h, nullptr, type, GL_RGBA_INTEGER, format);
    // The float path gets the samples already converted, so both paths grade the same inputs.
    auto in_float = float_texture(w, h, unit.data());
    auto out_float = float_texture(w, h, nullptr);
    // A separate read framebuffer lets glReadPixels fetch the integer result as raw samples.
    GLuint read = 0;
    glGenFramebuffers(1, &read);

    std::size_t outside = 0;
    for (bool circular : {true, false}) {
        for (int model = 0; model <= 8; ++model) {
            SCOPED_TRACE(std::string(circular ? "circular" : "rectangular") + " grid, model " + std::to_string(model));
            grade_spec spec;
            spec.circular = circular;
            // An amplitude of 0.2 on every grid pushes many results outside [0, 1], so clamping
            // and NaN handling are exercised.
            spec.amp_main = spec.amp_cl = spec.amp_hl = 0.2f;
            spec.model = static_cast<color_space>(model);
            const grade g = make_grade(spec);
            // A fresh bridge per grade runs the float path and then the integer path with
            // identical grade data.
            zem::OpenGLBridge bridge;
            for (auto [src, dst] : {std::pair{in_float->id(), out_float->id()}, std::pair{in16.id(), out16.id()}})
                ASSERT_TRUE(bridge.process_tex_raw(w, h, src, dst, GL_TEXTURE_2D, &g.info, g.points[0].data(),
                                                   g.points[1].data(), g.points[2].data(), g.points[3].data(),
                                                   g.points[4].data(), g.model, false, 0, g.mask))
                    << bridge.get_last_error();
            const std::vector<float> floats = read_texture(*out_float);
            std::vector<Sample> got(std::size_t(w) * h * 4);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out16.id(), 0);
            glReadPixels(0, 0, w, h, GL_RGBA_INTEGER, type, got.data());
            // Detaching and unbinding restores framebuffer 0, so the next iteration and TearDown
            // start clean.
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

            std::size_t differ = 0, first = 0;
            for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
                for (std::size_t c = 0; c < 3; ++c) {
                    const float v = floats[i * 4 + c];
                    outside += !(v >= 0.0f && v <= 1.0f);
                    // differ++ == 0 holds only for the first mismatch, so first points at the
                    // earliest bad pixel.
                    if (got[i * 4 + c] != to_sample(v) && differ++ == 0) first = i;
                }
            }
            // The unary + prints 8-bit samples as numbers rather than characters.
            EXPECT_EQ(differ, 0u) << "first at pixel " << first << ": " << floats[first * 4] << " "
                                  << floats[first * 4 + 1] << " " << floats[first * 4 + 2] << " came back as "
                                  << +got[first * 4] << " " << +got[first * 4 + 1] << " " << +got[first * 4 + 2];
        }
    }
    // outside sums over all 18 grades of one sample width. Over 1000 out-of-range channels
    // confirms the clamp path was actually hit.
    EXPECT_GT(outside, 1000u);
    glDeleteFramebuffers(1, &read);
}

TEST_F(GpuEval, HostSamplesComeBackAsTheFloatPathConvertedOnTheCpu) {
    check_host_samples<std::uint16_t>();
    check_host_samples<std::uint8_t>();
}

TEST_F(GpuEval, EveryBuiltInPresetRuns) {
    const auto src = lattice(13);
    zem::OpenGLBridge bridge;
    for (const auto& preset : zem::get_presets()) {
        SCOPED_TRACE(preset.name);
        auto data = zem::RemapData::create_default();
        // Each preset is loaded into a fresh default document, and its warp points are regenerated
        // before the mask is checked.
        ASSERT_TRUE(data->load_preset(preset.json));
        data->update_all_warp_points();
        ASSERT_NE(data->get_enable_mask(), 0u) << "a preset edits something";
        bool ok = false;
        const auto out = run_tex(bridge, *data, src, &ok);
        ASSERT_TRUE(ok) << bridge.get_last_error();
        EXPECT_TRUE(all_finite(out));
        EXPECT_GT(max_rgb_difference(out, src), 1e-2f) << "the preset changes colours";

        // The CPU form agrees on the colours that stay inside [0, 1] at every stage; a
        // preset's grids may also touch the few spots where the forms differ on purpose.
        const grade g = grade_of(*data);
        // The comparison counts only pixels that out_of_range_on_any_stage leaves unflagged. It
        // requires more than half of them to be compared and at least 98% of those to agree within
        // 1e-4.
        const auto cpu = cpu_remap(g, src, g.mask);
        const auto skip = out_of_range_on_any_stage(bridge, g, src);
        std::size_t compared = 0, close = 0;
        for (std::size_t i = 0; i < skip.size(); ++i) {
            if (skip[i] != 0) {
                continue;
            }
            ++compared;
            const std::vector<float> a(out.begin() + 4 * i, out.begin() + 4 * i + 4);
            const std::vector<float> b(cpu.begin() + 4 * i, cpu.begin() + 4 * i + 4);
            if (max_rgb_difference(a, b) <= 1e-4f) {
                ++close;
            }
        }
        EXPECT_GT(compared, skip.size() / 2);
        EXPECT_GE(static_cast<double>(close), 0.98 * static_cast<double>(compared)) << close << " of " << compared;
    }
}

// Each case empties, shortens or drops one part of the document. The bridge must fail with that
// part's exact message and draw nothing.
TEST_F(GpuEval, EmptyOrShortPointBuffersAreReportedFailures) {
    using buffer_ptr = std::shared_ptr<zem::PointBuffer>;
    const struct {
        const char* what;
        std::function<void(zem::RemapData&)> spoil;
        const char* message;
    } cases[] = {
        {"main missing", [](zem::RemapData& d) { d.m_warp_points.reset(); }, "Empty warp points vector!"},
        {"main empty", [](zem::RemapData& d) { d.m_warp_points->clear(); }, "Empty warp points vector!"},
        {"cl1 empty", [](zem::RemapData& d) { d.m_cl1_warp_points->clear(); }, "Empty cl1 warp points vector!"},
        {"cl2 missing", [](zem::RemapData& d) { d.m_cl2_warp_points = buffer_ptr(); }, "Empty cl2 warp points vector!"},
        {"hl1 empty", [](zem::RemapData& d) { d.m_hl1_warp_points->clear(); }, "Empty hl1 warp points vector!"},
        {"hl2 empty", [](zem::RemapData& d) { d.m_hl2_warp_points->clear(); }, "Empty hl2 warp points vector!"},
        {"hl2 short", [](zem::RemapData& d) { d.m_hl2_warp_points->pop_back(); },
         "Point buffer shorter than its record count!"},
        {"record missing", [](zem::RemapData& d) { d.m_warp_data.reset(); }, "Missing warp data record!"},
    };
    const auto src = lattice(3);
    for (const auto& c : cases) {
        auto data = zem::RemapData::create_default();
        c.spoil(*data);
        zem::OpenGLBridge bridge;
        bool ok = true;
        const auto out = run_tex(bridge, *data, src, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(bridge.get_last_error(), c.message) << c.what;
        EXPECT_EQ(out, std::vector<float>(src.size(), -7.0f)) << c.what << ": nothing drawn";
    }
}

// A rectangular grid with one point more than the maximum texture size cannot fit in a single row
// of texels.
TEST_F(GpuEval, AProcessorFailureStaysUntilReset) {
    // One row of points cannot hold more texels than the largest texture (a circular grid goes
    // as rows of rings, far within it).
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    grade_spec rectangular;
    rectangular.circular = false;
    grade big = make_grade(rectangular);
    // The count and the buffer grow together, so only the texture-size limit is exceeded.
    big.info.warp_point_num = max_size + 1;
    big.points[0].resize(static_cast<std::size_t>(max_size) + 1);
    const grade good = make_grade({});
    const auto src = lattice(3);

    zem::OpenGLBridge bridge;
    bool ok = true;
    // Mask 1 runs only the oversized main grid.
    auto out = gpu_remap(bridge, big, src, 1, &ok);
    EXPECT_FALSE(ok);
    const std::string message = "OpenGLProcessor ERROR: Point count exceeds the texture size limit!";
    EXPECT_EQ(bridge.get_last_error(), message);
    // error_buffer() carries the same message as a C string.
    EXPECT_STREQ(bridge.error_buffer(), message.c_str());
    EXPECT_EQ(out, std::vector<float>(src.size(), -7.0f));

    // Even a valid grade fails until reset(), and the destination still shows the sentinel.
    out = gpu_remap(bridge, good, src, 31, &ok);
    EXPECT_FALSE(ok) << "the failure sticks";
    EXPECT_EQ(bridge.get_last_error(), message);
    EXPECT_EQ(out, std::vector<float>(src.size(), -7.0f));

    // After reset the error and buffer are empty, and the valid grade runs and matches the CPU.
    bridge.reset();
    EXPECT_TRUE(bridge.get_last_error().empty());
    EXPECT_STREQ(bridge.error_buffer(), "");
    out = gpu_remap(bridge, good, src, 31, &ok);
    EXPECT_TRUE(ok);
    EXPECT_LE(gpu_cpu_difference(bridge, good, src), 1e-4f);
}

TEST_F(GpuEval, ProgramIsBuiltOncePerColourModelAndGridSet) {
    const grade g = make_grade({});
    const auto src = lattice(3);
    zem::OpenGLBridge bridge;
    auto& processor = bridge.processor();
    EXPECT_FALSE(processor.initialised());
    EXPECT_EQ(processor.current_color_space(), zem::OpenGLProcessor::no_color_space);

    // The default grade's model reports colour space 3.
    gpu_remap(bridge, g, src, 31);  // HSP: built once by the first call's initialisation
    EXPECT_TRUE(processor.initialised());
    EXPECT_EQ(processor.build_count(), 1);
    EXPECT_EQ(processor.current_color_space(), 3);
    EXPECT_EQ(processor.program().variant_name(), "opengl_processor.330");
    gpu_remap(bridge, g, src, 31);
    EXPECT_EQ(processor.build_count(), 1);

    grade hsv = g;
    hsv.model = color_space::hsv;
    const auto out = gpu_remap(bridge, hsv, src, 31);
    // Changing to HSV builds once more and reports colour space 0.
    EXPECT_EQ(processor.build_count(), 2);
    EXPECT_EQ(processor.current_color_space(), 0);
    EXPECT_LE(max_rgb_difference(out, cpu_remap(hsv, src, 31)), 1e-4f) << "HSV clamps alike on both sides";

    // Another set of grids is another program, holding only those grids.
    for (const unsigned mask : {1u, 6u, 24u, 0u}) {
        SCOPED_TRACE(mask);
        const int builds = processor.build_count();
        const auto some = gpu_remap(bridge, hsv, src, mask);
        EXPECT_EQ(processor.build_count(), builds + 1);
        EXPECT_LE(max_rgb_difference(some, cpu_remap(hsv, src, mask)), 1e-4f);
        gpu_remap(bridge, hsv, src, mask);
        EXPECT_EQ(processor.build_count(), builds + 1);
    }

    // The main grid's shape is another program, holding only that grid's lookup; without the
    // main grid the shape makes no difference.
    grade_spec rect_spec;
    rect_spec.circular = false;
    rect_spec.model = color_space::hsv;
    const grade rect = make_grade(rect_spec);
    const grade& circular = hsv;
    // Going rect, circular, rect rebuilds every time, because each step changes the main grid's
    // shape.
    for (const grade* shape : {&rect, &circular, &rect}) {
        const int builds = processor.build_count();
        const auto out_shape = gpu_remap(bridge, *shape, src, 31);
        EXPECT_EQ(processor.build_count(), builds + 1);
        EXPECT_LE(max_rgb_difference(out_shape, cpu_remap(*shape, src, 31)), 1e-4f);
    }
    // Mask 6 is cl1 plus cl2 without the main grid, so switching from rect to the circular HSV
    // grade reuses the program.
    gpu_remap(bridge, rect, src, 6);
    const int builds = processor.build_count();
    gpu_remap(bridge, hsv, src, 6);
    EXPECT_EQ(processor.build_count(), builds);
}

TEST_F(GpuEval, AcesModeRebuildsAtOnceAndGradesEncodedValues) {
    grade g = make_grade({});
    g.model = color_space::hsl;
    const auto src = lattice(5, 0.02f, 0.9f);
    zem::OpenGLBridge bridge;
    auto& processor = bridge.processor();
    const auto plain = gpu_remap(bridge, g, src, 31);
    const int builds = processor.build_count();

    // ACES mode 3 rebuilds immediately, not on the next remap, and the processor then reports
    // colour space 6.
    processor.set_aces_mode(3);
    EXPECT_EQ(processor.build_count(), builds + 1) << "rebuilt at once";
    EXPECT_EQ(processor.current_color_space(), 6);
    EXPECT_EQ(processor.aces_mode(), 3);

    // Without a grid the encoding and its inverse give the pixels back.
    const auto round_trip = gpu_remap(bridge, g, src, 0);
    for (std::size_t i = 0; i < src.size(); ++i) {
        EXPECT_NEAR(round_trip[i], src[i], 2e-4f * std::max(1.0f, std::fabs(src[i])));
    }
    // With the grids the grade acts on ACEScct values of the linear pixels.
    const auto graded = gpu_remap(bridge, g, src, 31);
    EXPECT_GT(max_rgb_difference(graded, plain), 1e-3f);
}

// Toggling the shader flag neither rebuilds nor changes a single output value.
TEST_F(GpuEval, ShaderFlagChangesNothing) {
    const grade g = make_grade({});
    const auto src = lattice(7);
    zem::OpenGLBridge bridge;
    const auto before = gpu_remap(bridge, g, src, 31);
    const int builds = bridge.processor().build_count();
    bridge.processor().set_shader_flag(true);
    EXPECT_TRUE(bridge.processor().shader_flag());
    EXPECT_EQ(bridge.processor().build_count(), builds);
    EXPECT_EQ(gpu_remap(bridge, g, src, 31), before) << "the filter computes what the preview shows";
}

TEST_F(GpuEval, MaskZeroUploadsNoPointsAndCopiesTheSource) {
    const grade g = make_grade({});
    const auto src = float_image();
    zem::OpenGLBridge bridge;
    const auto out = gpu_remap(bridge, g, src, 0);
    for (int i = 0; i < 5; ++i) {
        // None of the five point textures receives data when no grid runs.
        EXPECT_TRUE(bridge.processor().point_texture(i)->empty()) << i;
    }
    for (std::size_t i = 0; i < src.size() / 4; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(out[4 * i + k], src[4 * i + k]);
        }
        EXPECT_EQ(out[4 * i + 3], 1.0f);
    }
}

// The first remap sizes the processor's framebuffer to n pixels. That size is checked again after
// the direct draw.
TEST_F(GpuEval, WithoutATargetDrawsIntoTheBoundFramebuffer) {
    const grade g = make_grade({});
    const auto src = lattice(4);
    const int n = static_cast<int>(src.size() / 4);
    zem::OpenGLBridge bridge;
    const auto expected = gpu_remap(bridge, g, src, 31);
    ASSERT_EQ(bridge.processor().framebuffer()->width(), n);

    auto in = float_texture(n, 1, src.data());
    auto out = float_texture(n, 1, nullptr);
    fenk::gl::framebuffer fbo("caller");
    // The caller's framebuffer is created at 1 by 1 and resized to n by 1. Its colour attachment
    // is replaced by the out texture.
    fbo.create(1, 1, GL_UNSIGNED_BYTE, GL_RGB, -1, 1, false);
    fbo.resize(n, 1, true);
    fbo.bind();
    fbo.attach_texture(out->id());
    // A different size is drawn where the caller's viewport says; the framebuffer of the
    // processor is not resized for it.
    EXPECT_TRUE(bridge.process_tex_raw(5, 5, in->id(), 0, GL_TEXTURE_2D, &g.info, g.points[0].data(),
                                       g.points[1].data(), g.points[2].data(), g.points[3].data(), g.points[4].data(),
                                       g.model, false, 0, 31));
    fbo.attach_texture(0);
    fbo.unbind();
    EXPECT_EQ(bridge.processor().framebuffer()->width(), n);
    // The output must equal the earlier texture-to-texture run exactly.
    EXPECT_EQ(read_texture(*out), expected);
}

TEST_F(GpuEval, ResizesForEachImageSize) {
    const grade g = make_grade({});
    zem::OpenGLBridge bridge;
    for (int n : {3, 20, 7}) {
        const auto src = lattice(n);
        EXPECT_LE(gpu_cpu_difference(bridge, g, src), 1e-4f) << n;
        // lattice(n) holds n³ pixels, and the framebuffer width follows each image, growing from
        // 27 to 8000 and shrinking to 343.
        EXPECT_EQ(bridge.processor().framebuffer()->width(), n * n * n);
    }
}

// The caller's program, the textures on units 0 and 3, the active unit 2 and the viewport must all
// survive a remap. The framebuffer binding must be back to 0.
TEST_F(GpuEval, CallerGlStateIsKept) {
    const grade g = make_grade({});
    const auto src = lattice(3);
    auto unit0 = float_texture(2, 2, nullptr);
    auto unit3 = float_texture(2, 2, nullptr);
    fenk::gl::shader other;
    ASSERT_TRUE(other.load_shader_string("#version 330\nvoid main() { gl_Position = vec4(0.0); }\n",
                                         "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", "other"));
    glUseProgram(other.program());
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, unit3->id());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, unit0->id());
    glActiveTexture(GL_TEXTURE2);
    glViewport(1, 2, 30, 40);

    zem::OpenGLBridge bridge;
    gpu_remap(bridge, g, src, 31);

    const auto get = [](GLenum what) {
        GLint v = 0;
        glGetIntegerv(what, &v);
        return v;
    };
    EXPECT_EQ(get(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    EXPECT_EQ(get(GL_CURRENT_PROGRAM), static_cast<GLint>(other.program()));
    EXPECT_EQ(get(GL_FRAMEBUFFER_BINDING), 0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), static_cast<GLint>(unit0->id()));
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), static_cast<GLint>(unit3->id()));
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{1, 2, 30, 40}));
    // Unbinding the program before the test ends keeps the later destruction of other from leaving
    // a bound program.
    glUseProgram(0);
}

TEST_F(GpuEval, ReleaseReturnsToTheFirstState) {
    const grade g = make_grade({});
    const auto src = lattice(3);
    zem::OpenGLBridge bridge;
    const auto first = gpu_remap(bridge, g, src, 31);
    // release() drops initialisation, the colour space and the framebuffer. The next remap
    // rebuilds and gives identical output.
    bridge.release();
    EXPECT_FALSE(bridge.processor().initialised());
    EXPECT_EQ(bridge.processor().current_color_space(), zem::OpenGLProcessor::no_color_space);
    EXPECT_EQ(bridge.processor().framebuffer(), nullptr);
    EXPECT_EQ(gpu_remap(bridge, g, src, 31), first);
    EXPECT_TRUE(bridge.processor().initialised());
}

TEST_F(GpuEval, FragmentTextIsCopiedBesideTheLogs) {
    const std::string path = fenk::core::utils::join_path(fenk::core::utils::product_dir(), "shader.glsl");
    const grade g = make_grade({});
    const auto src = lattice(3);
    zem::OpenGLBridge bridge;
    gpu_remap(bridge, g, src, 31);
    // The copied text is the 3.30 fragment program for model 3 with the grids that mask 31 selects
    // for this grade.
    EXPECT_EQ(read_text(path), zem::evaluator_program_text(zem::RemapProgramVariant::glsl_330, 3, 0, false,
                                                           static_cast<int>(zem::program_grids(31, g.info)))
                                   .fragment)
        << "the program of the grids that run and the main grid's shape";
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The copy is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A symbolic link planted at that name is not followed: the file it names stays as it
    // was, and the remap still runs.
    const auto victim = make_temp_dir("victim") / "precious.txt";
    write_text(victim, "keep me");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    grade hsv = g;
    hsv.model = color_space::hsv;
    bool ok = false;
    // Switching to HSV builds another program, which is checked by the reported colour space 0.
    // The copy is therefore written again through a path that is now a link.
    gpu_remap(bridge, hsv, src, 31, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bridge.processor().current_color_space(), 0);
    EXPECT_EQ(read_text(victim), "keep me");

    // Nor is a FIFO opened there, which would hold the remap until someone reads it: the
    // remap runs, and a program reading the FIFO still waits for a writer.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    huevane::test::fifo_peer reader(path, huevane::test::fifo_peer::side::reader);
    grade hsl = g;
    hsl.model = color_space::hsl;
    ok = false;
    // Switching to HSL builds yet another program. The reader must still be waiting, meaning no
    // writer opened the FIFO, and the path stays a FIFO.
    gpu_remap(bridge, hsl, src, 31, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(reader.waiting());
    EXPECT_TRUE(reader.release());
    EXPECT_EQ(std::filesystem::status(path).type(), std::filesystem::file_type::fifo);
}

TEST_F(GpuEval, InterfaceOfTheGpuForm) {
    zem::OpenGLBridge bridge;
    EXPECT_TRUE(bridge.is_gpu());
    EXPECT_EQ(bridge.get_gpu_mode(), zem::WindowGpuMode::OpenGL);
    EXPECT_TRUE(bridge.init(1920, 1080));
    EXPECT_NE(fenk::system::get_resource_system(), nullptr);
    EXPECT_NE(fenk::system::get_render_system(), nullptr);
    // A second call must find the systems set up and still return true.
    EXPECT_TRUE(zem::ensure_fenk_system_initialized()) << "a second call finds it set up";
    const grade g = make_grade({});
    std::vector<float> buffer(16, 0.5f), out(16, -1.0f);
    // The GPU form refuses host buffers and leaves the output untouched.
    EXPECT_FALSE(bridge.process(2, 2, buffer.data(), out.data(), g.info, g.points[0].data(), g.points[1].data(),
                                g.points[2].data(), g.points[3].data(), g.points[4].data(), g.model, false, 0, 31));
    EXPECT_EQ(out, std::vector<float>(16, -1.0f));
    bridge.prepare(2, 2);
    EXPECT_TRUE(bridge.get_last_error().empty());
    // An empty image returns success before initialisation, so the processor stays uninitialised.
    EXPECT_TRUE(bridge.process_tex_raw(0, 0, 0, 0, GL_TEXTURE_2D, &g.info, g.points[0].data(), g.points[1].data(),
                                       g.points[2].data(), g.points[3].data(), g.points[4].data(), g.model, false, 0,
                                       31))
        << "an empty image has nothing to draw";
    EXPECT_FALSE(bridge.processor().initialised());
}

TEST_F(GpuEval, ProjectionAndQuadCoverTheImage) {
    const grade g = make_grade({});
    zem::OpenGLBridge bridge;
    // lattice(2) is 8 pixels in one row. The projection maps x from 0 to 8 and y from 0 to 1 onto
    // -1 to 1: 2 / 8 = 0.25, 2 / 1 = 2, and the offsets are -1.
    gpu_remap(bridge, g, lattice(2), 31);  // 8 x 1
    const auto& p = bridge.processor().projection();
    EXPECT_EQ(p, (std::array<float, 16>{0.25f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, 0, -1.0f, -1.0f, 0, 1.0f}));
    // Four vertices of x, y, u, v. Their positions span 0 to 8 by 0 to 1, and their texture
    // coordinates span 0 to 1.
    EXPECT_EQ(bridge.processor().quad(), (std::array<float, 16>{8, 1, 1, 1, 0, 1, 0, 1, 8, 0, 1, 0, 0, 0, 0, 0}));
}

// --- a program that cannot be built -------------------------------------------------------

// Runs in a child process whose OpenGL offers GLSL 1.10 only, where neither variant builds.
TEST_F(GpuEval, ChildWithoutUsableGlsl) {
    // Runs only when the parent sets HUEVANE_EVAL_CHILD, and is skipped otherwise.
    if (std::getenv("HUEVANE_EVAL_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as the child of ProgramThatCannotBeBuiltDrawsNothing";
    }
    const grade g = make_grade({});
    const auto src = lattice(3);
    zem::OpenGLBridge bridge;
    bool ok = true;
    const auto out = gpu_remap(bridge, g, src, 31, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(bridge.get_last_error(), "OpenGLProcessor ERROR: init failed!");
    EXPECT_EQ(bridge.processor().current_color_space(), zem::OpenGLProcessor::no_color_space);
    // The sentinel must remain, so no fallback copy of the source is drawn.
    EXPECT_EQ(out, std::vector<float>(src.size(), -7.0f)) << "the source must not come back as a result";
}

TEST(GpuEvalFailure, ProgramThatCannotBeBuiltDrawsNothing) {
    // The child's OpenGL is limited through Mesa's version overrides.
    const auto r = run_child({self_exe(), "--gtest_filter=GpuEval.ChildWithoutUsableGlsl"},
                             {"HUEVANE_EVAL_CHILD=1", "MESA_GL_VERSION_OVERRIDE=2.0",
                              "MESA_GLSL_VERSION_OVERRIDE=110"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // A skipped child would also exit with 0. Finding the passed line proves the child test
    // actually ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// --- the preview's pass -------------------------------------------------------------------

class PreviewPass : public GpuEval {
protected:
    void SetUp() override {
        GpuEval::SetUp();
        // The pass shader comes from the resource system, so the fenk systems must be set up
        // first. A handle of 0 means it was not created.
        ASSERT_TRUE(zem::ensure_fenk_system_initialized());
        m_resources = fenk::system::get_resource_system();
        fenk::system::shader_request request;
        request.label = "remap pass (test)";
        request.desc = &zem::remap_pass_shader_desc();
        m_shader = m_resources->new_shader(request);
        ASSERT_NE(m_shader, 0u);
    }
    void TearDown() override {
        // Every texture made through texture() is released before the base class checks the GL
        // error.
        for (auto h : m_textures) {
            m_resources->release_texture(h);
        }
        GpuEval::TearDown();
    }

    // Each texture is RGBA32F at 16 bytes per texel, so the data size is w × h × 16 bytes when
    // data is given. The texture is recorded for release.
    fenk::system::resource_handle texture(int w, int h, const void* data, bool target, bool filtered) {
        fenk::system::texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = fenk::system::pixel_format::RGBA32F;
        d.render_target = target;
        d.min_filter = d.mag_filter = filtered ? fenk::system::filter_linear : fenk::system::filter_nearest;
        d.data = data;
        d.data_size = data != nullptr ? static_cast<std::uint64_t>(w) * h * 16 : 0;
        d.label = "preview test";
        const auto handle = m_resources->new_texture(d);
        m_textures.push_back(handle);
        return handle;
    }

    // Unit 0 holds the source. Units 1 to 5 hold the five point buffers, each as a single row
    // whose width is its point count.
    std::vector<float> run_pass(const grade& g, const std::vector<float>& rgba, int model) {
        const int n = static_cast<int>(rgba.size() / 4);
        fenk::system::render_pass_desc pass;
        pass.target = texture(n, 1, nullptr, true, false);
        pass.shader = m_shader;
        pass.width = n;
        pass.height = 1;
        pass.clear_color = {0, 0, 0, 1};
        // Nearest sampling: the interpolated coordinate of a texel centre is off by a few
        // units in the last place, which linear filtering would turn into a blend.
        pass.textures[0] = {0, texture(n, 1, rgba.data(), false, false)};
        for (int i = 0; i < 5; ++i) {
            const auto& pts = g.points[static_cast<std::size_t>(i)];
            pass.textures[static_cast<std::size_t>(i + 1)] = {
                i + 1, texture(static_cast<int>(pts.size()), 1, pts.data(), false, false)};
        }
        // A circular main grid goes to the pass as rows of rings, as the editor hands it.
        const zem::RingRows rings = zem::circular_ring_rows(g.info, g.points[0].data(), g.points[0].size());
        if (g.info.type != 0) {
            pass.textures[1] = {1, texture(rings.width, rings.height, rings.texels.data(), false, false)};
        }
        // The parameters block is built from the grade, its mask and the given model, and is bound
        // as uniform slot 0.
        const zem::RemapPassParams params = zem::make_remap_pass_params(g.info, g.mask, model);
        pass.uniforms[0] = {&params, sizeof params};
        pass.label = "remap pass (test)";
        EXPECT_TRUE(fenk::system::submit_render_pass(*fenk::system::get_render_system(), pass));
        std::vector<float> out(rgba.size());
        // Reads the target back as floats for direct comparison with the evaluator.
        EXPECT_TRUE(fenk::gl::texture_utils::download(m_resources->gl_texture_id(pass.target), n, 1, 4, out.data(),
                                                      GL_FLOAT, true));
        return out;
    }

    fenk::system::resource_system* m_resources = nullptr;
    fenk::system::resource_handle m_shader = 0;
    std::vector<fenk::system::resource_handle> m_textures;
};

TEST_F(PreviewPass, ComputesWhatTheEvaluatorComputes) {
    const auto src = lattice(11);
    zem::OpenGLBridge bridge;
    for (const bool circular : {true, false}) {
        for (int model = 0; model < 9; ++model) {
            grade_spec spec;
            spec.circular = circular;
            spec.model = static_cast<color_space>(model);
            spec.amp_main = 0.1f;
            const grade g = make_grade(spec);
            const auto preview = run_pass(g, src, model);
            const auto filter = gpu_remap(bridge, g, src, g.mask);
            // The preview pass must match the evaluator within 1e-6 for every model on both grid
            // kinds.
            EXPECT_LE(max_rgb_difference(preview, filter), 1e-6f) << "model " << model;
        }
    }
}

TEST_F(PreviewPass, ModelAboveEightCopiesTheSource) {
    const grade g = make_grade({});
    const auto src = float_image();
    // Model index 9 is above the last model, so the pass copies the source unchanged, out-of-range
    // values included, and sets alpha to 1.
    const auto out = run_pass(g, src, 9);
    for (std::size_t i = 0; i < src.size() / 4; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(out[4 * i + k], src[4 * i + k]);
        }
        EXPECT_EQ(out[4 * i + 3], 1.0f);
    }
}

} // namespace
