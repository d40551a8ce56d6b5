#pragma once
// Shared pieces of the evaluator tests: grades built through the warp API, colour lattices,
// the CPU evaluator as a reference, the GPU evaluator over float textures, and a probe that
// runs single functions of the GLSL remap core.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "color/color_transform.h"
#include "gl/opengl_context.h"
#include "gl/shader.h"
#include "gl/texture.h"
#include "src/eval/gpu_bridge.h"
#include "src/eval/remap_program.h"
#include "src/remap_data.h"

namespace huevane::test {

// The five point buffers of a grade, in the order main, cl1, cl2, hl1, hl2.
using point_set = std::array<std::vector<zem::PointWarpRaw>, 5>;

struct grade {
    zem::WarpDataRaw info;
    point_set points;
    fenk::color::color_space model = fenk::color::color_space::hsp;
    unsigned mask = 31;
};

// Moves each point's rest position by d(rest); return (0, 0) to keep a point at rest.
using displacement = std::function<glm::vec2(glm::vec2 rest, int index)>;

// The points of a grid made by the warp API, moved by d.
std::vector<zem::PointWarpRaw> moved_points(const zem::WarpBase& warp, const displacement& d);

// A smooth field of amplitude `amp` that vanishes on the unit square's border. For
// rectangular grids of `cells` cells across, the four points of the cell at the origin
// stay at rest (the GPU reads a point stored at (0, 0) as missing).
displacement wave(float amp, float phase, int cells = 0);

struct grade_spec {
    bool circular = true;
    int main_size = 8;      // cells across and down, or spokes (rings: 6)
    int grid_size = 8;      // luminosity grids
    float amp_main = 0.05f;
    float amp_cl = 0.05f;
    float amp_hl = 0.05f;
    float cl_hue = 0.1f;
    float hl_hue = 0.3f;
    float cl_hue_range = 0.2f;
    float angle_shift = 0.125f;
    bool smooth_saturation = true;
    fenk::color::color_space model = fenk::color::color_space::hsp;
    unsigned mask = 31;
};

// A grade whose five grids are all edited by wave fields.
grade make_grade(const grade_spec& spec);

// The grade of a remap data (its record, buffers, model and filtered mask).
grade grade_of(zem::RemapData& data);

// n^3 colours spread over [lo, hi] on every axis, red fastest, as RGBA (alpha 1).
std::vector<float> lattice(int n, float lo = 0.0f, float hi = 1.0f);

// CPU evaluator over RGBA pixels (one row); asserts success.
std::vector<float> cpu_remap(const grade& g, const std::vector<float>& rgba, unsigned mask);

// A hidden context made current for the test.
std::unique_ptr<fenk::gl::opengl_context> make_context();

// An RGBA32F texture of w x h texels with nearest filtering (null data leaves it undefined).
std::unique_ptr<fenk::gl::texture_2d_gl> float_texture(int w, int h, const float* rgba);
std::vector<float> read_texture(const fenk::gl::texture_2d_gl& t);

// Runs the pixels (one row) through a bridge's process_tex_raw; `ok` receives its result.
std::vector<float> gpu_remap(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba, unsigned mask,
                             bool* ok = nullptr);

// Largest per-channel difference of the RGB values of two RGBA lists, skipping the pixels
// where skip[i] is set; `worst` receives the pixel index.
float max_rgb_difference(const std::vector<float>& a, const std::vector<float>& b,
                         const std::vector<char>* skip = nullptr, std::size_t* worst = nullptr);

// Marks the pixels whose GPU result leaves [0, 1] after any stage of the chain (main,
// then each further grid). There the CPU's clamp of the HSP inverse changes what the
// following grids see, which is one of the deliberate differences.
std::vector<char> out_of_range_on_any_stage(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba);

// Largest RGB difference of the GPU and CPU results of a grade (its own mask), over the
// pixels that stay inside [0, 1] at every stage.
float gpu_cpu_difference(zem::GpuBridge& bridge, const grade& g, const std::vector<float>& rgba);

// Sets the parameter block of a program by member name.
void set_params(fenk::gl::shader& program, const zem::RemapPassParams& p);

// Runs one GLSL 3.30 program made of the remap core and `main_body`, a statement list that
// reads `arg` (the input texel) and assigns `result` (vec4), over a row of input texels.
class core_probe {
public:
    explicit core_probe(const std::string& main_body);
    bool ok() const { return m_ok; }
    std::string log() const { return m_program.fragment_log() + m_program.program_log(); }
    std::vector<glm::vec4> run(const std::vector<glm::vec4>& args, const zem::RemapPassParams& params,
                               const point_set& points);

private:
    fenk::gl::shader m_program;
    bool m_ok = false;
};

} // namespace huevane::test
