// What each stage of the GPU remap program costs under llvmpipe: the program built with its
// main applying one part of the grade (through HV_GRADE) and drawn over a 4-megapixel
// lattice of colours with the "Teal And Orange" grade, every grid enabled. Reported per 24
// megapixels as the CPU time of the whole process (llvmpipe's threads included), which
// other work on a shared machine moves far less than wall time; a stage's own cost is the
// difference to the stage it builds on:
//
//   read and write        source read, nothing computed, result written
//   forward               + the colour model's forward transform
//   forward and inverse   + its inverse
//   main wheel            forward and the colour's place on the hue/saturation wheel
//   main lookup           + the main grid's lookup (circular or rectangular)
//   main grid, cl1 .. hl2 one grid each: forward, wheel or slice placement, lookup, inverse
//   whole                 the evaluator's program as the filter runs it: the grids of the
//                         grade's enable mask (those not at rest)
//   whole, every grid     all five grids, "whole, no grid" none (a grade at rest)
// and the same read, write and whole program on 16-bit host samples (the filter's 16-bit tiles).
//
// BENCH_REMAP_CORE=FILE puts another text of the core in place of the built one, e.g. an
// earlier commit's resources/shaders/remap_core.glsl, for before-and-after figures (with
// BENCH_RING_ROWS=0 for a core that reads the circular main grid one point a texel).
#include <GL/glew.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl/opengl_context.h"
#include "gl/shader.h"
#include "gl/texture.h"
#include "src/eval/remap_program.h"
#include "src/presets.h"
#include "src/remap_data.h"

namespace {

constexpr int side = 2048;
constexpr double per_24mp = 24e6 / (double(side) * side);

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The grids of the grade's enable mask.
constexpr int grade_grids = -1;

struct stage {
    const char* name;
    const char* body;  // of vec3 hv_stage(vec3 col), M the program's colour model
    bool host16;
    int grids;  // the enable flags of the block, and the grids the program is built with
};

// The colour's place on the hue/saturation wheel, as the main grid finds it.
#define WHEEL "vec3 src = hv_forward(M, col); vec2 p = hv_wheel_position(src.x, src.y); "

const stage stages[] = {
    {"read and write", "return col;", false, 31},
    {"forward", "return hv_forward(M, col);", false, 31},
    {"forward and inverse", "return hv_inverse(M, hv_forward(M, col));", false, 31},
    {"main wheel", WHEEL "return vec3(p, src.z);", false, 31},
    {"main lookup",
     "\n#ifndef HV_MAIN_RECTANGULAR\n#define HV_MAIN_RECTANGULAR (params.warp_type == 0)\n#endif\n" WHEEL
     "vec2 q = HV_MAIN_RECTANGULAR ? hv_surface(warp_data_tex_smp_nf, p, params.wres, params.hres, "
     "params.warp_point_num, false) : hv_circular(p); return vec3(q, src.z);",
     false, 31},
    {"main grid", "return hv_main_warp(M, col);", false, 31},
    {"cl1", "return hv_slice(M, col, cl1_warp_data_tex_smp_nf, params.cl_hue);", false, 31},
    {"cl2", "return hv_slice(M, col, cl2_warp_data_tex_smp_nf, hv_fmod1(params.cl_hue + 0.25));", false, 31},
    {"hl1", "return hv_plane(M, col, hl1_warp_data_tex_smp_nf, params.hl_hue);", false, 31},
    {"hl2", "return hv_plane(M, col, hl2_warp_data_tex_smp_nf, hv_fmod1(params.hl_hue + 0.25));", false, 31},
    {"whole", "return hv_remap(col);", false, grade_grids},
    {"whole, every grid", "return hv_remap(col);", false, 31},
    {"whole, no grid", "return hv_remap(col);", false, 0},
    {"host16 read and write", "return col;", true, 31},
    {"host16 whole", "return hv_remap(col);", true, grade_grids},
};

// A full-screen triangle; no vertex data.
constexpr const char* vertex_text =
    "#version 330\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "    v_texcoord = p;\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

std::string stage_fragment(const stage& s, int model, int grids) {
    std::string text =
        zem::evaluator_program_text(zem::RemapProgramVariant::glsl_330, model, 0, s.host16 ? 16 : 0, grids).fragment;
    if (const char* path = std::getenv("BENCH_REMAP_CORE")) {
        std::ifstream file(path);
        const std::string other((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string core = zem::remap_core_glsl();
        if (const std::size_t at = text.find(core); !other.empty() && at != std::string::npos) {
            text.replace(at, core.size(), other);
        }
    }
    const std::size_t line = text.find('\n') + 1;
    text.insert(line, "#define HV_GRADE hv_stage\nvec3 hv_stage(vec3 col);\n");
    return text + "vec3 hv_stage(vec3 col) {\n    const int M = HV_FIXED_MODEL;\n    " + s.body + "\n}\n";
}

// Every hue, dark to bright and grey to saturated, in a few slow waves.
std::vector<float> lattice_image() {
    std::vector<float> px(std::size_t(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float u = float(x) / side, v = float(y) / side;
            float* p = &px[(std::size_t(y) * side + x) * 4];
            p[0] = 0.5f + 0.45f * std::sin(6.2831855f * u) * v;
            p[1] = 0.5f + 0.45f * std::sin(6.2831855f * (u + 0.333f)) * v;
            p[2] = 0.5f + 0.45f * std::sin(6.2831855f * (u + 0.667f)) * (1.0f - 0.5f * v);
            p[3] = 1.0f;
        }
    return px;
}

void BM_RemapStage(benchmark::State& state, const stage* s) {
    auto context = fenk::gl::make_opengl_context();
    if (!context->create(nullptr)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    auto data = zem::RemapData::create_default();
    const zem::Preset* preset = zem::find_preset("Teal And Orange");
    if (preset == nullptr || !data->load_preset(preset->json)) {
        state.SkipWithError("preset missing");
        return;
    }
    data->update_all_warp_points();
    const int model = data->m_color_space;
    const int grids = s->grids == grade_grids ? static_cast<int>(data->get_enable_mask()) : s->grids;

    fenk::gl::shader program;
    // The program holds the main grid's one lookup, as the filter's does.
    const int built = static_cast<int>(zem::program_grids(static_cast<unsigned>(grids), *data->m_warp_data));
    if (!program.load_shader_string(vertex_text, stage_fragment(*s, model, built), s->name)) {
        state.SkipWithError("the stage's program does not build");
        return;
    }
    const auto pixels = lattice_image();
    auto src = std::make_unique<fenk::gl::texture_2d_gl>("source", GL_NEAREST, GL_NEAREST);
    auto dst = std::make_unique<fenk::gl::texture_2d_gl>("result", GL_NEAREST, GL_NEAREST);
    if (s->host16) {
        std::vector<std::uint16_t> samples(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) samples[i] = std::uint16_t(pixels[i] * 32768.0f);
        src->upload_raw(side, side, samples.data(), GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, GL_RGBA16UI);
        dst->upload_raw(side, side, nullptr, GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, GL_RGBA16UI);
    } else {
        src->upload_float(side, side, pixels.data(), GL_RGBA, GL_RGBA32F);
        dst->upload_float(side, side, static_cast<const float*>(nullptr), GL_RGBA, GL_RGBA32F);
    }
    const zem::PointBuffer* buffers[5] = {data->m_warp_points.get(), data->m_cl1_warp_points.get(),
                                          data->m_cl2_warp_points.get(), data->m_hl1_warp_points.get(),
                                          data->m_hl2_warp_points.get()};
    std::vector<std::unique_ptr<fenk::gl::texture_2d_gl>> points;
    for (const auto* b : buffers) {
        points.push_back(std::make_unique<fenk::gl::texture_2d_gl>("points", GL_NEAREST, GL_NEAREST));
        points.back()->upload_float(int(b->size()), 1, reinterpret_cast<const float*>(b->data()), GL_RGBA, GL_RGBA32F);
    }
    // A circular main grid as the filter hands it to the lookup; BENCH_RING_ROWS=0 keeps the
    // one-row layout, for a core from before the rows.
    const char* ring_rows = std::getenv("BENCH_RING_ROWS");
    if (data->m_warp_data->type != 0 && !(ring_rows != nullptr && std::string(ring_rows) == "0")) {
        const zem::RingRows rows = zem::circular_ring_rows(*data->m_warp_data, buffers[0]->data(), buffers[0]->size());
        points[0]->upload_float(rows.width, rows.height, rows.texels.data(), GL_RGBA, GL_RGBA32F);
    }

    GLuint fbo = 0, vao = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst->id(), 0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glViewport(0, 0, side, side);
    glUseProgram(program.program());
    const zem::RemapPassParams params = zem::make_remap_pass_params(*data->m_warp_data, static_cast<unsigned>(grids), model);
    const auto* fields = reinterpret_cast<const std::int32_t*>(&params);
    for (int i = 0; i < zem::remap_param_count; ++i) {
        const int location = program.uniform_location(zem::remap_param_names[i]);
        const bool is_float = i == 3 || i == 4 || i == 5 || i == 21;
        if (is_float)
            program.set_uniform(location, reinterpret_cast<const float*>(fields)[i]);
        else
            program.set_uniform(location, fields[i]);
    }
    for (int unit = 0; unit < zem::remap_sampler_count; ++unit) {
        program.set_uniform(program.uniform_location(zem::remap_sampler_names[unit]), unit);
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, unit == 0 ? src->id() : points[std::size_t(unit - 1)]->id());
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);  // compiles the program's code
    glFinish();

    double cpu = 0.0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        const auto t1 = std::chrono::steady_clock::now();
        cpu += process_cpu_seconds() - c0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() * per_24mp);
    }
    state.counters["cpu_s_per_24MP"] = benchmark::Counter(cpu * per_24mp / double(state.iterations()));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
}

[[maybe_unused]] const bool registered = [] {
    for (const stage& s : stages)
        benchmark::RegisterBenchmark(s.name, BM_RemapStage, &s)->UseManualTime()->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
