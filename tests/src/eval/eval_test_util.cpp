/*
 * Builds test grades by moving the points of warp grids with smooth fields, then runs them through
 * the CPU evaluator and through a GPU bridge over one-row float textures so the two results can be
 * compared. The grade's record and its five point buffers (main, cl1, cl2, hl1, hl2) travel
 * together; each evaluator call receives them in that order. gpu_cpu_difference first runs the GPU
 * once per growing stage prefix to find pixels that leave [0, 1], then compares the full-mask
 * results over the remaining pixels. core_probe compiles the remap core with a caller-supplied
 * main body and draws one fragment per input texel, reading the output back as vec4s.
 */
#include "tests/src/eval/eval_test_util.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/framebuffer.h"
#include "gl/texture_utils.h"
#include "gl/vertex.h"
#include "src/circular_warp.h"
#include "src/eval/cpu_bridge.h"
#include "src/surface_warp.h"

namespace huevane::test {

// Output keeps the order of get_points: src is the rest position, dst is rest plus d(rest, i), so
// a zero displacement gives a point whose src and dst are equal.
std::vector<zem::PointWarpRaw> moved_points(const zem::WarpBase& warp, const displacement& d) {
    std::vector<zem::PointWarpRaw> out;
    const auto& pts = warp.get_points();
    out.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const glm::vec2 rest(pts[i].src_x, pts[i].src_y);
        const glm::vec2 m = rest + d(rest, static_cast<int>(i));
        out.push_back({rest.x, rest.y, m.x, m.y});
    }
    return out;
}

displacement wave(float amp, float phase, int cells) {
    return [amp, phase, cells](glm::vec2 p, int index) {
        // With cells + 1 points per row, this selects columns 0 and 1 of rows 0 and 1; for cells =
        // 8 that is indices 0, 1, 9 and 10.
        if (cells > 0 && index % (cells + 1) <= 1 && index / (cells + 1) <= 1) {
            return glm::vec2(0.0f);
        }
        // k is zero whenever x or y is 0 or 1, so border points never move; at (0.5, 0.5) k is 1
        // and each component reaches up to amp.
        const float k = std::sin(3.1415927f * p.x) * std::sin(3.1415927f * p.y);
        return glm::vec2(amp * k * std::sin(6.0f * p.y + phase), amp * k * std::cos(5.0f * p.x + phase));
    };
}

grade make_grade(const grade_spec& s) {
    grade g;
    g.model = s.model;
    g.mask = s.mask;
    zem::WarpDataRaw& info = g.info;
    info.cl_hue = s.cl_hue;
    info.hl_hue = s.hl_hue;
    info.cl_hue_range = s.cl_hue_range;
    info.angle_shift = s.angle_shift;
    info.smooth_saturation = s.smooth_saturation ? 1 : 0;
    // The circular main grid always has 6 rings and main_size spokes, and its wave has no cell
    // kept at rest.
    if (s.circular) {
        zem::CircularWarp w;
        w.create(6, s.main_size);
        info.type = zem::WT_CIRCLE;
        info.rcount = 6;
        info.fcount = s.main_size;
        g.points[0] = moved_points(w, wave(s.amp_main, 0.3f));
    } else {
        zem::SurfaceWarp w;
        w.create(s.main_size, s.main_size);
        info.type = zem::WT_SURFACE;
        info.wres = info.hres = s.main_size;
        g.points[0] = moved_points(w, wave(s.amp_main, 0.3f, s.main_size));
    }
    info.warp_point_num = static_cast<std::int32_t>(g.points[0].size());
    // Slot 1 + i holds cl grid i and slot 3 + i holds hl grid i; the second grid of each pair gets
    // the negated amplitude and a phase one higher, so the two grids differ.
    for (int i = 0; i < 2; ++i) {
        zem::ClSurfaceWarp cl(static_cast<std::uint8_t>(i));
        cl.create(s.grid_size, s.grid_size);
        g.points[1 + i] = moved_points(cl, wave(i == 0 ? s.amp_cl : -s.amp_cl, 1.0f + i, s.grid_size));
        zem::HlSurfaceWarp hl(static_cast<std::uint8_t>(i));
        hl.create(s.grid_size, s.grid_size);
        g.points[3 + i] = moved_points(hl, wave(i == 0 ? s.amp_hl : -s.amp_hl, 2.0f + i, s.grid_size));
    }
    info.cl_wres = info.cl_hres = info.hl_wres = info.hl_hres = s.grid_size;
    // Counts come from the first grid of each pair, which matches the second because both are
    // created with grid_size.
    info.cl_warp_point_num = static_cast<std::int32_t>(g.points[1].size());
    info.hl_warp_point_num = static_cast<std::int32_t>(g.points[3].size());
    return g;
}

grade grade_of(zem::RemapData& data) {
    grade g;
    // Dereferencing copies the record and every buffer, so the grade does not change when data is
    // edited later.
    g.info = *data.m_warp_data;
    g.points = {*data.m_warp_points, *data.m_cl1_warp_points, *data.m_cl2_warp_points, *data.m_hl1_warp_points,
                *data.m_hl2_warp_points};
    g.model = static_cast<fenk::color::color_space>(data.m_color_space);
    g.mask = data.get_enable_mask();
    return g;
}

std::vector<float> lattice(int n, float lo, float hi) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(4 * n * n * n));
    // Maps index 0..n-1 evenly onto [lo, hi]; for n = 5 over [0, 1] this gives 0, 0.25, 0.5, 0.75,
    // 1.
    const auto v = [&](int i) { return lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n - 1); };
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                out.insert(out.end(), {v(r), v(g), v(b), 1.0f});
            }
        }
    }
    return out;
}

std::vector<float> cpu_remap(const grade& g, const std::vector<float>& rgba, unsigned mask) {
    zem::CpuBridge cpu;
    // Prefilled with -1 so pixels the evaluator does not write stand out.
    std::vector<float> out(rgba.size(), -1.0f);
    const int n = static_cast<int>(rgba.size() / 4);
    const bool ok = cpu.process(n, 1, rgba.data(), out.data(), g.info, g.points[0].data(), g.points[1].data(),
                                g.points[2].data(), g.points[3].data(), g.points[4].data(), g.model, false, 0, mask);
    EXPECT_TRUE(ok) << cpu.get_last_error();
    return out;
}

std::unique_ptr<fenk::gl::opengl_context> make_context() {
    auto ctx = fenk::gl::make_opengl_context();
    if (!ctx->create(nullptr)) {
        return nullptr;
    }
    return ctx;
}

std::unique_ptr<fenk::gl::texture_2d_gl> float_texture(int w, int h, const float* rgba) {
    auto t = std::make_unique<fenk::gl::texture_2d_gl>("test", GL_NEAREST, GL_NEAREST);
    t->upload_float(w, h, rgba, GL_RGBA, GL_RGBA32F);
    return t;
}

std::vector<float> read_texture(const fenk::gl::texture_2d_gl& t) {
    std::vector<float> out(static_cast<std::size_t>(4 * t.width() * t.height()), 0.0f);
    EXPECT_TRUE(fenk::gl::texture_utils::download(t.id(), t.width(), t.height(), 4, out.data(), GL_FLOAT, true));
    return out;
}

std::vector<float> gpu_remap(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba, unsigned mask,
                             bool* ok) {
    const int n = static_cast<int>(rgba.size() / 4);
    auto src = float_texture(n, 1, rgba.data());
    // Filling the destination with -7 makes texels the pass never wrote distinguishable from real
    // results.
    const std::vector<float> sentinel(rgba.size(), -7.0f);
    auto dst = float_texture(n, 1, sentinel.data());
    const bool result = bridge.process_tex_raw(static_cast<unsigned>(n), 1, src->id(), dst->id(), GL_TEXTURE_2D,
                                               &g.info, g.points[0].data(), g.points[1].data(), g.points[2].data(),
                                               g.points[3].data(), g.points[4].data(), g.model, false, 0, mask);
    // With ok given, a failed pass is reported to the caller instead of failing the test; the
    // texture is read back either way.
    if (ok != nullptr) {
        *ok = result;
    } else {
        EXPECT_TRUE(result) << bridge.get_last_error();
    }
    return read_texture(*dst);
}

float max_rgb_difference(const std::vector<float>& a, const std::vector<float>& b, const std::vector<char>* skip,
                         std::size_t* worst) {
    float m = 0.0f;
    // Only pixels present in both lists are compared, and alpha (k = 3) never is.
    const std::size_t n = std::min(a.size(), b.size()) / 4;
    for (std::size_t i = 0; i < n; ++i) {
        if (skip != nullptr && (*skip)[i] != 0) {
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const float d = std::fabs(a[4 * i + k] - b[4 * i + k]);
            // Written as !(d <= m) so a NaN difference also replaces the maximum instead of being
            // passed over.
            if (!(d <= m)) {
                m = d;
                if (worst != nullptr) {
                    *worst = i;
                }
            }
        }
    }
    return m;
}

std::vector<char> out_of_range_on_any_stage(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba) {
    std::vector<char> out(rgba.size() / 4, 0);
    // prefix runs 1, 3, 7, 15, 31, enabling one more stage each time; ANDing with g.mask keeps
    // stages the grade disables off, so the GPU runs five times.
    for (unsigned prefix = 1; prefix <= 31; prefix = prefix * 2 + 1) {
        const auto stage = gpu_remap(bridge, g, rgba, g.mask & prefix);
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                const float v = stage[4 * i + k];
                // The negated test also marks NaN channels.
                if (!(v >= 0.0f && v <= 1.0f)) {
                    out[i] = 1;
                }
            }
        }
    }
    return out;
}

float gpu_cpu_difference(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba) {
    // The skip list comes from GPU-only runs; the comparison then uses the grade's own mask on
    // both sides.
    const auto skip = out_of_range_on_any_stage(bridge, g, rgba);
    return max_rgb_difference(gpu_remap(bridge, g, rgba, g.mask), cpu_remap(g, rgba, g.mask), &skip);
}

void set_params(fenk::gl::shader& program, const zem::RemapPassParams& p) {
    // The parameter block is read as consecutive 32-bit words, word i belonging to
    // remap_param_names[i]; the four hue and angle members are floats, so their bits are copied
    // with memcpy rather than converted.
    const auto* words = reinterpret_cast<const std::int32_t*>(&p);
    for (int i = 0; i < zem::remap_param_count; ++i) {
        const std::string name = zem::remap_param_names[i];
        const int location = program.uniform_location(name);
        if (name == "params.cl_hue" || name == "params.hl_hue" || name == "params.cl_hue_range" ||
            name == "params.angle_shift") {
            float v = 0.0f;
            std::memcpy(&v, &words[i], sizeof v);
            program.set_uniform(location, v);
        } else {
            program.set_uniform(location, static_cast<int>(words[i]));
        }
    }
}

core_probe::core_probe(const std::string& main_body) {
    const std::string vertex =
        zem::evaluator_program_text(zem::RemapProgramVariant::glsl_330, 3, 0).vertex;
    // The macros map the core's texel reads to texelFetch on row 0 or at (x, y); the wrapped main
    // samples probe_args at the fragment's texcoord and writes whatever the body left in result.
    const std::string fragment = std::string("#version 330\n#define HV_TEXEL(s, i, n) texelFetch(s, ivec2(i, 0), 0)\n"
                                             "#define HV_TEXEL2(s, x, y, w, h) texelFetch(s, ivec2(x, y), 0)\n") +
                                 zem::remap_core_constants() + zem::remap_core_glsl() +
                                 "uniform sampler2D probe_args;\n"
                                 "in vec2 v_texcoord;\n"
                                 "out vec4 frag_color;\n"
                                 "void main() {\n"
                                 "    vec4 arg = texture(probe_args, v_texcoord);\n"
                                 "    vec4 result = vec4(0.0);\n" +
                                 main_body + "\n    frag_color = result;\n}\n";
    // m_ok records whether compile and link succeeded; log() returns the messages when they did
    // not.
    m_ok = m_program.load_shader_string(vertex, fragment, "core_probe");
}

std::vector<glm::vec4> core_probe::run(const std::vector<glm::vec4>& args, const zem::RemapPassParams& params,
                                       const point_set& points) {
    const int n = static_cast<int>(args.size());
    auto in = float_texture(n, 1, &args[0].x);
    // Null data leaves the output undefined, since every texel is overwritten by the draw.
    auto out = float_texture(n, 1, nullptr);
    std::array<std::unique_ptr<fenk::gl::texture_2d_gl>, 5> point_textures;
    for (std::size_t i = 0; i < 5; ++i) {
        // Empty buffers get no texture, but their sampler uniforms are still pointed at their
        // units below.
        if (!points[i].empty()) {
            point_textures[i] = float_texture(static_cast<int>(points[i].size()), 1,
                                              reinterpret_cast<const float*>(points[i].data()));
        }
    }
    // A nonzero warp_type replaces the main point texture with the ring-row layout built from
    // points[0].
    if (params.warp_type != 0) {
        // A circular main grid as the bridges hand it to the lookup.
        zem::WarpDataRaw info{};
        info.type = params.warp_type;
        info.rcount = params.rcount;
        info.fcount = params.fcount;
        info.warp_point_num = params.warp_point_num;
        const zem::RingRows rows = zem::circular_ring_rows(info, points[0].data(), points[0].size());
        point_textures[0] = float_texture(rows.width, rows.height, rows.texels.data());
    }
    const float w = static_cast<float>(n);
    // Four vertices of (x, y, u, v), 16 bytes each, span x in [0, w] and y in [0, 1]; the
    // column-major projection maps x to 2x/w - 1 and y to 2y - 1, so the strip covers the whole n
    // by 1 target.
    const float quad[16] = {w, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, w, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float projection[16] = {2.0f / w, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, 0, -1.0f, -1.0f, 0, 1.0f};
    fenk::gl::vertex_buffer buffer;
    buffer.upload(quad, sizeof quad, GL_STATIC_DRAW);
    fenk::gl::vertex_array array;
    fenk::gl::framebuffer fbo("probe");
    fbo.create(1, 1, GL_UNSIGNED_BYTE, GL_RGB, -1, 1, false);
    // The framebuffer is sized n by 1 so that each output texel receives exactly one fragment.
    fbo.resize(n, 1, true);

    // The program stays in use while attributes and uniforms are set and the draw runs.
    const fenk::gl::scoped_program use(m_program);
    array.add_attribute(m_program.attribute_location("vertexPosition_modelspace"), buffer, GL_FLOAT, 2, 16, 0);
    array.add_attribute(m_program.attribute_location("texcoord"), buffer, GL_FLOAT, 2, 16, 8);
    set_params(m_program, params);
    m_program.set_uniform(m_program.uniform_location("projection"), projection);
    // Point textures use units 1 to 5, matched to remap_sampler_names[1..5]; the probe input uses
    // unit 6.
    for (std::size_t i = 0; i < 5; ++i) {
        if (point_textures[i]) {
            point_textures[i]->bind_unit(static_cast<int>(i) + 1);
        }
        m_program.set_uniform(m_program.uniform_location(zem::remap_sampler_names[i + 1]), static_cast<int>(i) + 1);
    }
    in->bind_unit(6);
    m_program.set_uniform(m_program.uniform_location("probe_args"), 6);
    // Resets the active unit to 0 after the texture bindings above.
    glActiveTexture(GL_TEXTURE0);
    fbo.bind();
    fbo.attach_texture(out->id());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The output texture is detached before it is read back.
    fbo.attach_texture(0);
    fbo.unbind();
    array.disable_attributes();

    const std::vector<float> raw = read_texture(*out);
    std::vector<glm::vec4> result;
    for (int i = 0; i < n; ++i) {
        result.emplace_back(raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]);
    }
    return result;
}

} // namespace huevane::test
