// The runtime as the editor and the filter use it: start-up once per process, built-in
// programs, later runs on new threads with new contexts, and a clean end of the process.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/render_pass.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/system.h"
#include "system/task_manager.h"
#include "tests/system/common/gl_readback.h"
#include "tests/system/common/pass_programs.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;
using huevane::test::read_rgba32f;
using huevane::test::read_rgba8;

namespace {

// Records the calling thread as the main thread before init. The start-up test shows that a second
// call in the same process registers nothing again, so every test can call this after making its
// own context current.
void start_runtime() {
    fs::init_desc d;
    d.main_thread_id = fs::current_thread_id();
    fs::init(d);
}

// Defaults to nearest filtering so read-backs hold exact texel values. The filter tests turn on
// linear filtering where the GPU must interpolate like cpu_image::sample. Pass target = true for
// textures used as pass targets.
fs::texture_desc rgba_desc(int w, int h, fs::pixel_format f = fs::pixel_format::RGBA8, bool target = false) {
    fs::texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = f;
    d.render_target = target;
    d.min_filter = d.mag_filter = fs::filter_nearest;
    d.label = "run texture";
    return d;
}

// What one editor or filter run does: its own textures, a program from the shared cache
// (compiled in the first run's context, linked here on first use), a built-in program,
// read-back. Returns whether every result was right.
void one_run(fs::resource_system& res, fs::render_system& rs, std::uint64_t& serial, bool& ok) {
    // Set false first: an ASSERT below returns only from this helper, and the caller must then see
    // a failed run.
    ok = false;
    // The caller compares these serials to show that each run had a context of its own.
    serial = fs::current_gl_context_serial();
    fs::shader_request request;
    request.label = "copy";
    request.desc = &huevane::test::copy_desc();
    // The request goes through the shared cache. The two-run test counts one 'copy' store and one
    // 'copy' hit in the log.
    const fs::resource_handle copy = res.new_shader(request);
    ASSERT_NE(copy, 0u);

    // Four RGBA8 texels for a 2x2 image, each fully opaque, so the copy must reproduce every byte.
    const std::vector<std::uint8_t> texels = {9, 8, 7, 255, 50, 60, 70, 255, 1, 2, 3, 255, 200, 100, 0, 255};
    fs::texture_desc sd = rgba_desc(2, 2);
    sd.data = texels.data();
    sd.data_size = texels.size();
    const auto src = res.new_texture(sd);
    const auto dst = res.new_texture(rgba_desc(2, 2, fs::pixel_format::RGBA8, true));
    fs::render_pass_desc p;
    p.target = dst;
    p.shader = copy;
    p.textures[0] = {0, src};
    p.label = "run copy";
    ASSERT_TRUE(fs::submit_render_pass(rs, p));
    EXPECT_EQ(read_rgba8(res.gl_texture_id(dst), 2, 2), texels);

    // The built-in convert program, made at start-up, with red and blue exchanged.
    fs::convert_params cp;
    // Texel 0 is {9, 8, 7, 255}. With red and blue exchanged it reads {7, 8, 9, 255}, which the
    // checks on bytes 0 and 2 below confirm.
    cp.flip_rgb = 1;
    fs::render_pass_desc c;
    c.target = dst;
    c.shader = rs.convert_shader;
    c.textures[0] = {0, src};
    c.uniforms[0] = {&cp, sizeof cp};
    ASSERT_TRUE(fs::submit_render_pass(rs, c));
    const auto swapped = read_rgba8(res.gl_texture_id(dst), 2, 2);
    EXPECT_EQ(swapped[0], 7);
    EXPECT_EQ(swapped[2], 9);
    res.release_texture(src);
    res.release_texture(dst);
    // HasFailure covers every failure recorded in the current test so far, including the EXPECTs
    // above.
    ok = !::testing::Test::HasFailure();
}

} // namespace

// The log is captured before start-up so the registration messages of the built-in programs can be
// counted.
TEST(SystemRuns, StartUpRegistersTheBuiltInsOnce) {
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    // Nothing is registered before start-up has run in this process.
    EXPECT_EQ(fs::get_render_system(), nullptr);
    start_runtime();
    fs::render_system* rs = fs::get_render_system();
    fs::resource_system* res = fs::get_resource_system();
    ASSERT_NE(rs, nullptr);
    ASSERT_NE(res, nullptr);
    ASSERT_NE(fs::get_texture_cache(), nullptr);
    ASSERT_NE(fs::get_scheduler(), nullptr);
    EXPECT_TRUE(fs::is_main_thread());

    // The expected list is in registration order, so a missing, extra or reordered built-in
    // program fails this check.
    const auto stores = log.matching("shared shader cache store");
    const std::vector<std::string> expected = {
        "shared shader cache store '3D LUT shader'",
        "shared shader cache store '1D LUT shader'",
        "shared shader cache store '3D LUT shader (tetrahedral)'",
        "shared shader cache store 'Convert pass shader'",
        "shared shader cache store 'Downsample pass shader'",
        "shared shader cache store 'Lanczos pass vert shader'",
        "shared shader cache store 'Lanczos pass shader'",
        "shared shader cache store 'Gaussian pass vert shader'",
        "shared shader cache store 'Gaussian pass shader'",
        "shared shader cache store 'Geometry pass shader'",
    };
    EXPECT_EQ(stores, expected);
    // Each of the ten built-in program handles must be non-zero.
    for (auto h : {rs->lut_shader, rs->lut_1d_shader, rs->lut_tetra_shader, rs->convert_shader, rs->downsample_shader,
                   rs->lanczos_horiz_shader, rs->lanczos_vert_shader, rs->gaussian_horiz_shader,
                   rs->gaussian_vert_shader, rs->geometry_shader}) {
        EXPECT_NE(h, 0u);
    }
    // Start-up also makes an empty 3D table and a 1x1 white frame marked swap_on_update; the frame
    // reads back as opaque white.
    EXPECT_EQ(res->texture_slot(rs->empty_lut)->label, "empty 3D Lut");
    EXPECT_EQ(res->texture_slot(rs->empty_lut)->desc.type, fs::texture_type_3d);
    EXPECT_EQ(res->texture_slot(rs->white_frame)->label, "white frame");
    EXPECT_TRUE(res->texture_slot(rs->white_frame)->desc.swap_on_update);
    EXPECT_EQ(read_rgba8(res->gl_texture_id(rs->white_frame), 1, 1), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(rs->frame.load(), 0u);
    // hardware_concurrency may return 0, so the expected worker count is never below one.
    EXPECT_EQ(fs::get_task_manager()->thread_count(), std::max(1u, std::thread::hardware_concurrency()));

    // A second start-up changes nothing.
    start_runtime();
    // A repeated start-up returns the same render system, and the store count stays at ten.
    EXPECT_EQ(fs::get_render_system(), rs);
    EXPECT_EQ(log.count("shared shader cache store"), 10u);
}

TEST(SystemRuns, ConvertPassKeepsEqualAspectsAndLetterboxesAWiderImage) {
    auto ctx = huevane::test::make_current_context();
    start_runtime();
    fs::render_system& rs = *fs::get_render_system();
    fs::resource_system& res = *rs.resources;
    // 4x4 RGBA8 image: alpha is always 200, and the other bytes are i * 3, at most 63 * 3 = 189,
    // so every value is distinct enough to show a shift.
    std::vector<std::uint8_t> texels(4 * 4 * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = i % 4 == 3 ? 200 : static_cast<std::uint8_t>(i * 3);
    }
    fs::texture_desc sd = rgba_desc(4, 4);
    sd.data = texels.data();
    sd.data_size = texels.size();
    const auto src = res.new_texture(sd);
    const auto dst = res.new_texture(rgba_desc(4, 4, fs::pixel_format::RGBA8, true));

    fs::convert_params cp;
    fs::render_pass_desc p;
    p.target = dst;
    p.shader = rs.convert_shader;
    p.textures[0] = {0, src};
    p.uniforms[0] = {&cp, sizeof cp};
    ASSERT_TRUE(fs::submit_render_pass(rs, p));
    // With the default params the aspects match, so the pass is a plain copy that keeps alpha 200.
    EXPECT_EQ(read_rgba8(res.gl_texture_id(dst), 4, 4), texels) << "equal aspects: unchanged, alpha kept";

    // The image is twice as wide as the target. Fitting its width leaves 4 / 2 = 2 rows of image,
    // centred on rows 1 and 2, and rows 0 and 3 are filled with opaque black.
    cp.image_aspect_ratio[0] = 2.0f;  // twice as wide as the target
    ASSERT_TRUE(fs::submit_render_pass(rs, p));
    const auto img = read_rgba8(res.gl_texture_id(dst), 4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 4 + x) * 4;
            if (y == 0 || y == 3) {
                EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + i, img.begin() + i + 4),
                          (std::vector<std::uint8_t>{0, 0, 0, 255}))
                    << "row " << y << " must be opaque black";
            } else {
                EXPECT_EQ(img[i + 3], 200) << "row " << y << " comes from the image";
            }
        }
    }
}

TEST(SystemRuns, LookUpTablePassesWithAnIdentityTableKeepTheColours) {
    auto ctx = huevane::test::make_current_context();
    start_runtime();
    fs::render_system& rs = *fs::get_render_system();
    fs::resource_system& res = *rs.resources;
    // A 5-point identity table: grid index k along each axis maps to k / 4. For example, index 2
    // gives 0.5.
    constexpr int n = 5;
    std::vector<float> lut;
    // Red varies fastest, then green, then blue, matching the x, y, z order of the 3D texture, so
    // entry (r, g, b) holds its own coordinates.
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                lut.insert(lut.end(), {r / float(n - 1), g / float(n - 1), b / float(n - 1), 1.0f});
            }
        }
    }
    // A 3D RGBA32F texture of depth n with linear filtering, so colours between grid points are
    // interpolated.
    fs::texture_desc ld = rgba_desc(n, n, fs::pixel_format::RGBA32F);
    ld.type = fs::texture_type_3d;
    ld.depth = n;
    ld.min_filter = ld.mag_filter = fs::filter_linear;
    ld.data = lut.data();
    ld.data_size = lut.size() * sizeof(float);
    const auto table = res.new_texture(ld);
    // Four float colours for a 2x2 source, chosen off the grid points so interpolation matters.
    const std::vector<float> colours = {0.2f, 0.6f, 0.9f, 1, 0.9f, 0.1f, 0.4f, 1, 0.33f, 0.33f, 0.8f, 1,
                                        0.7f, 0.5f, 0.05f, 1};
    fs::texture_desc cd = rgba_desc(2, 2, fs::pixel_format::RGBA32F);
    cd.data = colours.data();
    cd.data_size = colours.size() * sizeof(float);
    const auto src = res.new_texture(cd);
    const auto dst = res.new_texture(rgba_desc(2, 2, fs::pixel_format::RGBA32F, true));

    struct row {
        const char* what;
        fs::resource_handle program;
        fs::lut_params params;
    };
    // The tetrahedral row is given n as its first parameter; the trilinear row keeps default
    // params.
    for (const row& r : {row{"tetrahedral", rs.lut_tetra_shader, {n, 0, 0, 0}}, row{"trilinear", rs.lut_shader, {}}}) {
        fs::render_pass_desc p;
        p.target = dst;
        p.shader = r.program;
        p.textures[0] = {0, src};
        p.textures[1] = {1, table};
        p.uniforms[0] = {&r.params, sizeof r.params};
        ASSERT_TRUE(fs::submit_render_pass(rs, p)) << r.what;
        const auto out = read_rgba32f(res.gl_texture_id(dst), 2, 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The trilinear pass samples at the raw colour (no texel-centre scaling), so
            // only the tetrahedral one is exact on an identity table.
            const float tolerance = r.program == rs.lut_tetra_shader ? 1e-3f : 0.15f;
            EXPECT_NEAR(out[i], colours[i], tolerance) << r.what << " component " << i;
        }
    }
}

namespace {

// CPU forms of the built-in filter programs, sampling as the GPU does (linear filtering,
// clamped to the edge), so that weights, tap ranges and axes are checked one by one.
struct cpu_image {
    int w = 0, h = 0;
    std::vector<float> rgba;

    // Clamps coordinates to the edge, as GPU sampling with edge clamping does, so taps beyond the
    // image repeat the border texel.
    std::array<double, 3> texel(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const float* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // texture() at (u, v) with linear filtering.
    std::array<double, 3> sample(double u, double v) const {
        // Texel centres lie at half-integers. With w = 7 and u = 0.5, px = 3.0, so x0 = 3 and fx =
        // 0, which returns texel 3 exactly.
        const double px = u * w - 0.5, py = v * h - 0.5;
        const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
        const double fx = px - x0, fy = py - y0;
        std::array<double, 3> out{};
        // Bilinear mix: interpolate along x on rows y0 and y0 + 1, then between the two rows by
        // fy.
        for (int c = 0; c < 3; ++c)
            out[c] = (1 - fy) * ((1 - fx) * texel(x0, y0)[c] + fx * texel(x0 + 1, y0)[c]) +
                     fy * ((1 - fx) * texel(x0, y0 + 1)[c] + fx * texel(x0 + 1, y0 + 1)[c]);
        return out;
    }
};

// Normalized sinc, which returns 1 near zero to avoid dividing by zero.
double sinc(double x) {
    const double pi = 3.14159265358979;
    return std::abs(x) < 1e-5 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// Kind 2 is a cubic with support 2 (0 at a = 1 and a = 2), kind 3 is sinc windowed by sinc(d / 3)
// with support 3, and any other kind is a cosine-windowed sinc with support 4. These match
// downsample filter types 2, 3 and 4 in the test's names.
double kernel_weight(int kind, double d) {
    const double pi = 3.14159265358979;
    const double a = std::abs(d);
    if (kind == 2) {
        if (a <= 1.0) return a * a * a - 2.0 * a * a + 1.0;
        if (a <= 2.0) return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
        return 0.0;
    }
    if (kind == 3) return a >= 3.0 ? 0.0 : sinc(d) * sinc(d / 3.0);
    if (a >= 4.0) return 0.0;
    return sinc(d) * (0.42 + 0.5 * std::cos(2.0 * pi * d / 4.0) + 0.08 * std::cos(4.0 * pi * d / 4.0));
}

// The downsample program at target pixel (x, y) of a tw x th target.
std::array<double, 3> downsample_ref(const cpu_image& src, int type, int x, int y, int tw, int th) {
    // u and v are the centre of target pixel (x, y) in texture coordinates.
    const double u = (x + 0.5) / tw, v = (y + 0.5) / th;
    // Nearest picks the source texel under the target centre. With tw = 5, x = 2 and src.w = 7: u
    // = 0.5, and 0.5 * 7 = 3.5 selects texel 3.
    if (type == 0) {
        return src.texel(std::clamp(static_cast<int>(u * src.w), 0, src.w - 1),
                         std::clamp(static_cast<int>(v * src.h), 0, src.h - 1));
    }
    if (type == 1) return src.sample(u, v);
    // Tap ranges per kernel: -2..2 for type 2, -3..2 for type 3, and -4..4 for type 4.
    const int lo = type == 2 ? -2 : type == 3 ? -3 : -4;
    const int hi = type == 2 ? 2 : type == 3 ? 2 : 4;
    const double ix = 1.0 / src.w, iy = 1.0 / src.h;
    // ox is the offset of u from the nearest source texel centre, in texels. For x = 0: u = 0.1, u
    // / ix = 0.7, ox = 0.2, and bu = 0.1 - 0.2 / 7 = 0.5 / 7, the centre of texel 0.
    const double ox = u / ix - std::floor(u / ix) - 0.5, oy = v / iy - std::floor(v / iy) - 0.5;
    const double bu = u - ox * ix, bv = v - oy * iy;
    std::array<double, 3> sum{};
    double weights = 0.0;
    for (int j = lo; j <= hi; ++j)
        for (int i = lo; i <= hi; ++i) {
            // The 2D weight is the product of the two 1D weights, and each tap is sampled
            // bilinearly at a texel centre.
            const double w = kernel_weight(type, i - ox) * kernel_weight(type, j - oy);
            const auto t = src.sample(bu + i * ix, bv + j * iy);
            for (int c = 0; c < 3; ++c) sum[c] += w * t[c];
            weights += w;
        }
    // Dividing by the sum of weights keeps a flat region flat even when the kernel weights do not
    // sum to one.
    for (double& c : sum) c /= weights;
    return sum;
}

// One axis of the windowed-sinc program at (x, y) of a same-size target.
std::array<double, 3> lanczos_ref(const cpu_image& src, int axis, double scale, int x, int y) {
    // pos is the target centre in source texels along the axis. For x = 2 with w = 7, pos = 2.5.
    const double size = axis == 0 ? src.w : src.h;
    const double u = (x + 0.5) / src.w, v = (y + 0.5) / src.h;
    const double pos = (axis == 0 ? u : v) * size;
    // Tap radius is ceil(3 * scale), capped at 64. With scale 1.5 that gives 5, so taps k run from
    // -5 to 5.
    const int r = std::min(static_cast<int>(std::ceil(3.0 * scale)), 64);
    const auto window = [](double t, double a) {
        if (t == 0.0) return 1.0;
        if (std::abs(t) >= a) return 0.0;
        const double pt = 3.14159 * t;
        return a * std::sin(pt) * std::sin(pt / a) / (pt * pt);
    };
    std::array<double, 3> sum{};
    double weights = 0.0;
    for (int k = -r; k <= r; ++k) {
        const double p = pos + k;
        // Taps that fall outside the image are skipped, not clamped, so edge pixels are normalized
        // over fewer taps.
        if (p < 0.0 || p >= size) continue;
        const double w = window(k / scale, r);
        // Since pos + k is a half-integer, p / size is always a texel centre, so each sample is an
        // exact texel.
        const auto t = axis == 0 ? src.sample(p / size, v) : src.sample(u, p / size);
        for (int c = 0; c < 3; ++c) sum[c] += w * t[c];
        weights += w;
    }
    for (double& c : sum) c /= weights;
    return sum;
}

// One axis of the Gaussian program at (x, y) of a same-size target.
std::array<double, 3> gaussian_ref(const cpu_image& src, int axis, int radius, double sigma, int x, int y) {
    // su and sv step exactly one texel along the chosen axis and zero along the other.
    const double u = (x + 0.5) / src.w, v = (y + 0.5) / src.h;
    const double su = axis == 0 ? 1.0 / src.w : 0.0, sv = axis == 0 ? 0.0 : 1.0 / src.h;
    const auto g = [sigma](double t) { return std::exp(-t * t / (2.0 * sigma * sigma)); };
    // The centre tap has weight 1, and each pair at distance i has weight g(i). With sigma 1.5,
    // g(1) = exp(-1 / 4.5), about 0.80.
    std::array<double, 3> sum = src.sample(u, v);
    double weights = 1.0;
    for (int i = 1; i <= radius; ++i) {
        const auto a = src.sample(u + i * su, v + i * sv), b = src.sample(u - i * su, v - i * sv);
        for (int c = 0; c < 3; ++c) sum[c] += g(i) * (a[c] + b[c]);
        weights += 2.0 * g(i);
    }
    for (double& c : sum) c /= weights;
    return sum;
}

} // namespace

// The filter programs on an image of distinct texels (not square, each channel its own
// pattern), against their CPU forms: a wrong weight, tap range or axis shows.
TEST(SystemRuns, BuiltInFiltersMatchTheirCpuForms) {
    // The log shows whether any pass was refused; the last check below counts render_pass_backend
    // messages.
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    start_runtime();
    fs::render_system& rs = *fs::get_render_system();
    fs::resource_system& res = *rs.resources;
    constexpr int w = 7;
    constexpr int h = 5;
    // A 7x5 image, not square, so a swapped width and height or axis shows.
    cpu_image img{w, h, {}};
    // Red is (3x + 5y) mod 11 / 10, green is x squared / 36 (reaching 1 at x = 6), blue is (7y mod
    // 5) / 4, and alpha is 0.5.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.rgba.insert(img.rgba.end(), {static_cast<float>((x * 3 + y * 5) % 11) / 10.0f,
                                             static_cast<float>(x * x) / 36.0f, static_cast<float>(y * 7 % 5) / 4.0f,
                                             0.5f});
    fs::texture_desc sd = rgba_desc(w, h, fs::pixel_format::RGBA32F);
    // Linear filtering is needed so the GPU's samples match cpu_image::sample.
    sd.min_filter = sd.mag_filter = fs::filter_linear;
    sd.data = img.rgba.data();
    sd.data_size = img.rgba.size() * sizeof(float);
    const auto src = res.new_texture(sd);
    // The downsample target is 5x3, so its texel centres fall between source texels.
    constexpr int dw = 5;
    constexpr int dh = 3;
    const auto same = res.new_texture(rgba_desc(w, h, fs::pixel_format::RGBA32F, true));
    const auto smaller = res.new_texture(rgba_desc(dw, dh, fs::pixel_format::RGBA32F, true));

    // inv_resolution is one over the source size, not the target size.
    auto downsample = [&](int type) {
        fs::downsample_params p;
        p.inv_resolution[0] = 1.0f / w;
        p.inv_resolution[1] = 1.0f / h;
        p.filter_type = type;
        return p;
    };
    const fs::downsample_params params[5] = {downsample(0), downsample(1), downsample(2), downsample(3),
                                             downsample(4)};
    // The scale 1.5, radius 3 and sigma 1.5 given here are the same values the CPU references
    // below are called with.
    const fs::lanczos_params lanczos{w, h, 1.5f, 1.5f};
    const fs::gaussian_params gaussian{{w, h}, 3, 1.5f};
    struct row {
        const char* what;
        fs::resource_handle program;
        const void* params;
        std::size_t size;
        bool downsampled;
        std::function<std::array<double, 3>(int, int)> reference;
    };
    const char* names[5] = {"downsample nearest", "downsample bilinear", "downsample bicubic", "downsample lanczos",
                            "downsample blackman"};
    std::vector<row> rows;
    // All five downsample types draw into the smaller target; the Lanczos and Gaussian axes draw
    // into the same-size target.
    for (int type = 0; type < 5; ++type)
        rows.push_back({names[type], rs.downsample_shader, &params[type], sizeof params[type], true,
                        [&img, type](int x, int y) { return downsample_ref(img, type, x, y, dw, dh); }});
    rows.push_back({"lanczos horizontal", rs.lanczos_horiz_shader, &lanczos, sizeof lanczos, false,
                    [&img](int x, int y) { return lanczos_ref(img, 0, 1.5, x, y); }});
    rows.push_back({"lanczos vertical", rs.lanczos_vert_shader, &lanczos, sizeof lanczos, false,
                    [&img](int x, int y) { return lanczos_ref(img, 1, 1.5, x, y); }});
    rows.push_back({"gaussian horizontal", rs.gaussian_horiz_shader, &gaussian, sizeof gaussian, false,
                    [&img](int x, int y) { return gaussian_ref(img, 0, 3, 1.5, x, y); }});
    rows.push_back({"gaussian vertical", rs.gaussian_vert_shader, &gaussian, sizeof gaussian, false,
                    [&img](int x, int y) { return gaussian_ref(img, 1, 3, 1.5, x, y); }});
    for (const auto& r : rows) {
        const int tw = r.downsampled ? dw : w, th = r.downsampled ? dh : h;
        fs::render_pass_desc p;
        p.target = r.downsampled ? smaller : same;
        p.shader = r.program;
        p.textures[0] = {0, src};
        p.uniforms[0] = {r.params, r.size};
        p.label = r.what;
        ASSERT_TRUE(fs::submit_render_pass(rs, p)) << r.what;
        const auto out = read_rgba32f(res.gl_texture_id(p.target), tw, th);
        // worst is the largest error against the reference. spread is the largest gap between a
        // channel and another channel in the reference, which shows the channels differ, so a
        // channel mix-up would also be caught.
        double worst = 0.0, spread = 0.0;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const auto want = r.reference(x, y);
                const float* got = &out[(static_cast<std::size_t>(y) * tw + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    worst = std::max(worst, std::abs(got[c] - want[c]));
                    spread = std::max(spread, std::abs(want[c] - want[0 == c ? 1 : 0]));
                }
                // The source alpha is 0.5, so reading 1 shows the pass writes alpha itself.
                ASSERT_EQ(got[3], 1.0f) << r.what << ": these passes write alpha 1";
            }
        EXPECT_LT(worst, 2e-4) << r.what;
        EXPECT_GT(spread, 0.05) << r.what << ": the image is not uniform";
    }

    // The same-size target is reused for the 1D table pass.
    const auto dst = same;
    // The 1D table pass in bypass gives the luma as grey.
    fs::lut_params bypass;
    // With bypass.x set to 1 the white frame stands in as the table. The output is expected to be
    // Rec. 601 luma in the red and blue channels.
    bypass.x = 1;
    fs::render_pass_desc p;
    p.target = dst;
    p.shader = rs.lut_1d_shader;
    p.textures[0] = {0, src};
    p.textures[1] = {1, rs.white_frame};
    p.uniforms[0] = {&bypass, sizeof bypass};
    ASSERT_TRUE(fs::submit_render_pass(rs, p));
    const auto out = read_rgba32f(res.gl_texture_id(dst), w, h);
    // Texel 1 is (1, 0): r = 0.3, g = 1/36, b = 0, so luma is about 0.106. Texel 9 is (2, 1).
    for (const std::size_t texel : {std::size_t{1}, std::size_t{9}}) {
        const float* c = &img.rgba[texel * 4];
        const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        EXPECT_NEAR(out[texel * 4], luma, 1e-4f) << texel;
        EXPECT_NEAR(out[texel * 4 + 2], luma, 1e-4f) << texel;
    }
    EXPECT_EQ(log.count("render_pass_backend"), 0u);
}

// The join inside the loop makes the two runs strictly sequential, each on a fresh thread with its
// own context.
TEST(SystemRuns, TwoRunsOnNewThreadsWithNewContextsBothRender) {
    huevane::test::log_capture log;
    std::uint64_t serials[2] = {};
    bool ok[2] = {};
    for (int run = 0; run < 2; ++run) {
        std::thread t([&, run] {
            auto ctx = huevane::test::make_current_context();
            ASSERT_TRUE(ctx);
            start_runtime();  // the first run sets the runtime up; the second finds it
            one_run(*fs::get_resource_system(), *fs::get_render_system(), serials[run], ok[run]);
            // The context ends with the run, without telling the render system.
        });
        t.join();
    }
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    // Different serials show the second run really used a new context.
    EXPECT_NE(serials[0], serials[1]);
    // The first run compiles and stores 'copy'; the second finds it in the cache exactly once.
    EXPECT_EQ(log.count("shared shader cache store 'copy'"), 1u);
    EXPECT_EQ(log.count("shared shader cache hit 'copy'"), 1u);
    EXPECT_EQ(log.count("render_pass_backend"), 0u) << "no pass may be refused";
}

// Texture names are numbers local to a context, so the same number can belong to live objects in
// two contexts.
TEST(SystemRuns, ASecondRunNeverDeletesTheNamesOfARunStillAlive) {
    auto first = huevane::test::make_current_context();
    start_runtime();
    fs::resource_system& res = *fs::get_resource_system();
    const auto kept = res.new_texture(rgba_desc(2, 2));
    const GLuint kept_name = res.gl_texture_id(kept);
    // The first context's state is kept to compare against after the other thread has run.
    const auto first_state = fs::current_gl_context();
    first->done_current();

    std::thread second([&] {
        auto ctx = huevane::test::make_current_context();
        std::uint64_t serial = 0;
        bool ok = false;
        // Occupy the first run's texture number here, then run and release its texture.
        std::vector<GLuint> mine(kept_name + 2);
        glGenTextures(static_cast<GLsizei>(mine.size()), mine.data());
        for (GLuint n : mine) {
            glBindTexture(GL_TEXTURE_2D, n);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        one_run(res, *fs::get_render_system(), serial, ok);
        EXPECT_TRUE(ok);
        // The texture from the first context is released while the second context is current.
        res.release_texture(kept);
        // The second context's own texture with that number must survive the release.
        EXPECT_EQ(glIsTexture(kept_name), GL_TRUE);
        EXPECT_NE(serial, first_state->serial);
    });
    second.join();

    // Making the first context current again brings back the same recorded state object.
    ASSERT_TRUE(first->push_current());
    EXPECT_EQ(fs::current_gl_context(), first_state);
    // Once the first context is current again, the released texture's number is gone there.
    EXPECT_EQ(glIsTexture(kept_name), GL_FALSE) << "the released texture goes in its own context";
    // The first context's vertex buffer must be untouched by anything the second run did.
    EXPECT_EQ(glIsBuffer(first_state->vertex_buffers[0]), GL_TRUE);
    first->pop_current();
}

TEST(SystemRuns, DeferredReleasesAreBoundedAndRunWhenDue) {
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    start_runtime();
    fs::resource_system& res = *fs::get_resource_system();
    int ran = 0;
    // The first entry is queued with 2 and all the others with 0.
    for (std::size_t i = 0; i < fs::resource_system::max_deferred_releases; ++i) {
        ASSERT_TRUE(res.deferred_release([&] { ++ran; }, i == 0 ? 2 : 0));
    }
    // One more than max_deferred_releases is refused and logged once, naming the limit of 1024
    // entries.
    EXPECT_FALSE(res.deferred_release([&] { ++ran; }, 0));
    EXPECT_EQ(log.count("resource_system::deferred_release: list is full (1024 entries), refused"), 1u);
    // A call with 0 runs the 1023 entries queued with 0; the entry queued with 2 waits.
    EXPECT_EQ(res.run_deferred_releases(0), fs::resource_system::max_deferred_releases - 1);
    EXPECT_EQ(ran, 1023);
    // The call with 2 runs the remaining entry and empties the list.
    EXPECT_EQ(res.run_deferred_releases(2), 1u);
    EXPECT_EQ(res.deferred_release_count(), 0u);
}

// Run as a child: starts the runtime, gives a worker a job that outlasts main, and lets
// the process end. The threads must be stopped and joined, the running job finished.
TEST(SystemRuns, ChildEndsWhileAWorkerIsBusy) {
    // The variable is set only by the parent test, so a normal test run skips this test.
    const char* out = std::getenv("HUEVANE_SYSTEM_CHILD_OUT");
    if (out == nullptr) {
        GTEST_SKIP() << "only run as a child";
    }
    auto ctx = huevane::test::make_current_context();
    start_runtime();
    const std::string path = out;
    // Main returns only after the job has begun, so the worker is busy when the process ends.
    std::atomic<bool> started{false};
    // The job outlasts main by about 300 ms and writes "done" only at its end.
    fs::get_task_manager()->enqueue("slow job", [path, &started] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(path) << "done";
    });
    while (!started.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This marker shows that main reached its return before the job finished.
    std::ofstream(path + ".main") << "returning";
}

TEST(SystemRuns, TheProcessEndsCleanlyWithBusyWorkers) {
    // The parent re-runs this executable, filtered to the child test, with the output path in the
    // environment.
    const auto dir = huevane::test::make_temp_dir("child");
    const std::string out = (dir / "job.txt").string();
    const auto result = huevane::test::run_child(
        {huevane::test::self_exe(), "--gtest_filter=SystemRuns.ChildEndsWhileAWorkerIsBusy"},
        {"HUEVANE_SYSTEM_CHILD_OUT=" + out});
    // The child's output is printed on failure. Both files must hold their texts, which proves the
    // process waited for the running job.
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(huevane::test::read_text(out + ".main"), "returning");
    EXPECT_EQ(huevane::test::read_text(out), "done") << "the running job must finish before the process ends";
}
