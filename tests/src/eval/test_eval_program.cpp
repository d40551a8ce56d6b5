// The texts and descriptions of the GPU remap program (no GL needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "src/eval/remap_program.h"
#include "src/remap_data.h"
#include "system/shader_desc.h"
#include "tests/support/test_support.h"

namespace {

using zem::RemapProgramVariant;

TEST(RemapProgramText, ColorSpaceNamesSelectTheVariant) {
    const struct {
        int id;
        const char* name;
    } cases[] = {{0, "hsv"},    {1, "hsvlog"}, {2, "hsvlog2"},  {3, "hsp"}, {4, "hsplog"}, {5, "hsplog2"},
                 {6, "hsl"},    {7, "hsllog"}, {8, "hsllog2"},  {9, "hsp"}, {250, "hsp"}, {-1, "hsp"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(zem::get_color_space_name(c.id), c.name) << c.id;
    }
}

TEST(RemapProgramText, EmbeddedCoreIsTheResourceFile) {
    // The library must carry the shader source as it stands in resources/shaders.
    const std::filesystem::path root = HUEVANE_SOURCE_DIR;
    const std::string on_disk = huevane::test::read_text(root / "resources" / "shaders" / "remap_core.glsl");
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(on_disk, zem::remap_core_glsl());
}

// Each of the nine model ids is checked in both GLSL variants, with the ACES mode held at 0.
TEST(RemapProgramText, EvaluatorVariantsShareTheCoreAndFixTheModel) {
    const std::string core = zem::remap_core_glsl();
    for (int model = 0; model < 9; ++model) {
        const auto t330 = zem::evaluator_program_text(RemapProgramVariant::glsl_330, model, 0);
        const auto t120 = zem::evaluator_program_text(RemapProgramVariant::glsl_120, model, 0);
        // `rfind(prefix, 0) == 0` is the starts-with idiom: a backward search from position 0 can
        // only match at the very start.
        EXPECT_EQ(t330.fragment.rfind("#version 330\n", 0), 0u);
        EXPECT_EQ(t120.fragment.rfind("#version 120\n", 0), 0u);
        EXPECT_EQ(t330.vertex.rfind("#version 330\n", 0), 0u);
        EXPECT_EQ(t120.vertex.rfind("#version 120\n", 0), 0u);
        for (const auto* t : {&t330, &t120}) {
            EXPECT_NE(t->fragment.find(core), std::string::npos);
            // The model is baked in as a define rather than left as a token to replace. For
            // example, model 3 must produce "#define HV_FIXED_MODEL HV_MODEL_hsp\n", with the name
            // coming from get_color_space_name.
            EXPECT_EQ(t->fragment.find("COLORSPACE"), std::string::npos);
            EXPECT_NE(t->fragment.find(std::string("#define HV_FIXED_MODEL HV_MODEL_") +
                                       zem::get_color_space_name(model) + "\n"),
                      std::string::npos);
            EXPECT_NE(t->vertex.find("vertexPosition_modelspace"), std::string::npos);
            EXPECT_NE(t->vertex.find("texcoord"), std::string::npos);
            EXPECT_NE(t->vertex.find("uniform mat4 projection;"), std::string::npos);
        }
    }
}

TEST(RemapProgramText, AcesModesAddTheirEncodings) {
    const struct {
        int mode;
        const char* define;
    } cases[] = {{0, "#define HV_ACES_MODE 0\n"}, {1, "#define HV_ACES_MODE 0\n"}, {2, "#define HV_ACES_MODE 2\n"},
                 {3, "#define HV_ACES_MODE 3\n"}, {7, "#define HV_ACES_MODE 0\n"}};
    // Modes 0, 2 and 3 keep their own number. Mode 1 and the unknown mode 7 both come out as mode
    // 0.
    for (const auto& c : cases) {
        const auto t = zem::evaluator_program_text(RemapProgramVariant::glsl_330, 3, c.mode);
        EXPECT_NE(t.fragment.find(c.define), std::string::npos) << c.mode;
    }
}

TEST(RemapProgramText, PreviewProgramReadsTheModelFromTheBlock) {
    const auto t = zem::preview_program_text();
    EXPECT_EQ(t.vertex.rfind("#version 410\n", 0), 0u);
    EXPECT_EQ(t.fragment.rfind("#version 410\n", 0), 0u);
    EXPECT_NE(t.fragment.find(zem::remap_core_glsl()), std::string::npos);
    // The no-argument preview text has no fixed-model define, so its shader must take the model
    // from the uniform block at run time.
    EXPECT_EQ(t.fragment.find("HV_FIXED_MODEL HV_MODEL"), std::string::npos);
    EXPECT_NE(t.vertex.find("layout(location = 0) in vec2 position;"), std::string::npos);
    EXPECT_NE(t.vertex.find("layout(location = 1) in vec2 uv;"), std::string::npos);
}

// Only the grids of a set are compiled in when the set is fixed: llvmpipe runs the code of a
// grid whose uniform flag is 0 all the same.
TEST(RemapProgramText, FixedGridSetsAndModels) {
    const auto block = zem::evaluator_program_text(RemapProgramVariant::glsl_330, 3, 0);
    // Without a grid set, the block's per-grid flags decide at run time which grids are evaluated.
    EXPECT_EQ(block.fragment.find("#define HV_FIXED_GRIDS"), std::string::npos) << "the block's flags choose";
    for (const auto variant : {RemapProgramVariant::glsl_330, RemapProgramVariant::glsl_120}) {
        // The fourth argument is false and the fifth is the grid set 5, which is bits 0 and 2.
        const auto t = zem::evaluator_program_text(variant, 3, 0, false, 5);
        const auto at = t.fragment.find("#define HV_FIXED_GRIDS 5\n");
        ASSERT_NE(at, std::string::npos);
        // The define must come before the core so that the core's preprocessor tests see it.
        EXPECT_LT(at, t.fragment.find(zem::remap_core_glsl())) << "defined before the core";
    }
    const auto preview = zem::preview_program_text(6, 9);
    EXPECT_NE(preview.fragment.find("#define HV_FIXED_MODEL 6\n#define HV_FIXED_GRIDS 9\n"), std::string::npos);
    // Model id 12 makes the preview ignore the grid set 9 as well, giving exactly the default
    // text.
    EXPECT_EQ(zem::preview_program_text(12, 9).fragment, zem::preview_program_text().fragment)
        << "an id outside 0..8 keeps the program that reads the block";

    // The descriptor is returned by reference. Comparing addresses shows that one object is cached
    // per (model, grids) pair and that a different model or grid set gives a different object.
    const auto& a = zem::remap_pass_shader_desc(3, 1);
    EXPECT_EQ(&a, &zem::remap_pass_shader_desc(3, 1)) << "made once per variant";
    EXPECT_NE(&a, &zem::remap_pass_shader_desc(3, 3));
    EXPECT_NE(&a, &zem::remap_pass_shader_desc(0, 1));
    EXPECT_EQ(std::string(a.fragment.source), zem::preview_program_text(3, 1).fragment);
    EXPECT_STREQ(a.uniform_blocks[0].uniforms[0].name, "params.warp_type") << "the same block as the generic pass";
    // Model -1 with the full mask 31 is the same object as the generic no-argument descriptor.
    EXPECT_EQ(&zem::remap_pass_shader_desc(-1, 31), &zem::remap_pass_shader_desc());

    // The main grid's shape joins the set only when that grid runs.
    struct {
        // The requested grid mask, where bit 0 is the main grid.
        unsigned mask;
        // The warp type stored in the record.
        int type;
        // The set program_grids is expected to return.
        unsigned grids;
    } const shapes[] = {{31, 0, 31 | zem::main_grid_rectangular}, {31, 1, 31 | zem::main_grid_circular},
                        {1, 2, 1 | zem::main_grid_circular},      {6, 1, 6},
                        {0, 0, 0},                                {0xffu, 0, 31 | zem::main_grid_rectangular}};
    for (const auto& c : shapes) {
        // Value-initialised, so only `type` can affect the result.
        zem::WarpDataRaw info{};
        info.type = c.type;
        EXPECT_EQ(zem::program_grids(c.mask, info), c.grids) << c.mask << " type " << c.type;
    }
    const auto& circular = zem::remap_pass_shader_desc(3, 1 | zem::main_grid_circular);
    EXPECT_NE(&circular, &a);
    EXPECT_NE(&circular, &zem::remap_pass_shader_desc(3, 1 | zem::main_grid_rectangular));
    // 1 | main_grid_circular is written out as 65, so the circular flag shows up in the shader as
    // 64 added to the mask.
    EXPECT_NE(std::string(circular.fragment.source).find("#define HV_FIXED_GRIDS 65\n"), std::string::npos);
}

TEST(RemapPassDescription, BlockOfTwentyThreeMembersAndSixSamplers) {
    using namespace fenk::system;
    const shader_desc& d = zem::remap_pass_shader_desc();
    EXPECT_EQ(&d, &zem::remap_pass_shader_desc()) << "built once";
    // The generic descriptor: no fixed model or grid set, so its fragment source equals the
    // default preview text.
    EXPECT_STREQ(d.label, "remap_pass_program_shader");
    EXPECT_STREQ(d.attrs[0].name, "position");
    EXPECT_STREQ(d.attrs[1].name, "uv");
    EXPECT_STREQ(d.vertex.entry, "main");
    EXPECT_STREQ(d.fragment.entry, "main");
    EXPECT_EQ(std::string(d.fragment.source), zem::preview_program_text().fragment);

    const auto& b = d.uniform_blocks[0];
    EXPECT_EQ(b.stage, shader_stage_fragment);
    // 92 bytes holds 23 four-byte scalars laid out back to back.
    EXPECT_EQ(b.size, 92u);
    EXPECT_EQ(b.layout, uniform_layout_std140);
    const char* const floats[] = {"params.cl_hue", "params.hl_hue", "params.cl_hue_range", "params.angle_shift"};
    std::uint32_t offset = 0;
    for (int i = 0; i < zem::remap_param_count; ++i) {
        const auto& u = b.uniforms[static_cast<std::size_t>(i)];
        EXPECT_STREQ(u.name, zem::remap_param_names[i]);
        // Only the four names in `floats` are float uniforms; every other member must be int.
        const bool is_float = std::find_if(std::begin(floats), std::end(floats), [&](const char* f) {
                                  return std::string(f) == u.name;
                              }) != std::end(floats);
        EXPECT_EQ(u.type, is_float ? uniform_type_float : uniform_type_int) << u.name;
        const auto span = uniform_layout_span(b.layout, u.type, u.array_count);
        // Each member's offset is rounded up to its alignment and then its size is added. With
        // std140 scalars (align 4, size 4) there is no padding, so 23 members reach 4 × 23 = 92.
        offset = (offset + span.align - 1) / span.align * span.align + span.size;
    }
    EXPECT_EQ(offset, 92u) << "the members walk exactly the 92 bytes of the block";
    // The entry after the last member is marked invalid and ends the list.
    EXPECT_EQ(b.uniforms[zem::remap_param_count].type, uniform_type_invalid);
    // A size of 0 shows the second block slot is unused.
    EXPECT_EQ(d.uniform_blocks[1].size, 0u);

    for (int i = 0; i < zem::remap_sampler_count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        EXPECT_EQ(d.images[slot].image_type, image_type_2d);
        // Slot 0 is the only filterable image and is paired with a filtering sampler. Slots 1 and
        // up are unfilterable float and use non-filtering samplers.
        EXPECT_EQ(d.images[slot].sample_type, i == 0 ? sample_type_float : sample_type_unfilterable_float);
        EXPECT_EQ(d.image_sampler_pairs[slot].image_slot, i);
        EXPECT_STREQ(d.image_sampler_pairs[slot].glsl_name, zem::remap_sampler_names[i]);
        EXPECT_EQ(d.samplers[d.image_sampler_pairs[slot].sampler_slot].sampler_type,
                  i == 0 ? sampler_type_filtering : sampler_type_nonfiltering);
    }
    // The image list ends with image_type_none right after the last sampler slot.
    EXPECT_EQ(d.images[zem::remap_sampler_count].image_type, image_type_none);
}

TEST(RemapPassParams, FilledFromTheRecordMaskAndModel) {
    zem::WarpDataRaw info;
    info.type = 1;
    info.wres = 2;
    info.hres = 3;
    info.cl_hue = 0.25f;
    info.cl_hue_range = 0.125f;
    info.cl_wres = 4;
    info.cl_hres = 5;
    info.hl_hue = 0.75f;
    info.hl_wres = 6;
    info.hl_hres = 7;
    info.rcount = 8;
    info.fcount = 9;
    info.warp_point_num = 10;
    info.cl_warp_point_num = 11;
    info.hl_warp_point_num = 12;
    // Zero is set explicitly so the pass-through check below has a known value.
    info.smooth_saturation = 0;
    info.angle_shift = 0.5f;
    // 0x2A is binary 101010, so bits 1, 3 and 5 are set. Read in the order hue, cl1, cl2, hl1,
    // hl2, that enables cl1 and hl1. Bit 5 lies beyond hl2 and is ignored, giving {0,1,0,1,0}.
    const auto p = zem::make_remap_pass_params(info, 0x2Au /* cl1, hl1 and a bit above 4 */, 6);
    EXPECT_EQ(p.warp_type, 1);
    EXPECT_EQ(p.wres, 2);
    EXPECT_EQ(p.hres, 3);
    EXPECT_EQ(p.cl_hue, 0.25f);
    EXPECT_EQ(p.hl_hue, 0.75f);
    EXPECT_EQ(p.cl_hue_range, 0.125f);
    EXPECT_EQ(p.cl_wres, 4);
    EXPECT_EQ(p.cl_hres, 5);
    EXPECT_EQ(p.hl_wres, 6);
    EXPECT_EQ(p.hl_hres, 7);
    EXPECT_EQ(p.rcount, 8);
    EXPECT_EQ(p.fcount, 9);
    EXPECT_EQ(p.warp_point_num, 10);
    EXPECT_EQ(p.cl_warp_point_num, 11);
    EXPECT_EQ(p.hl_warp_point_num, 12);
    EXPECT_EQ(p.smooth_saturation, 0);
    EXPECT_EQ(p.angle_shift, 0.5f);
    // The model argument, 6, is copied straight into color_space.
    EXPECT_EQ(p.color_space, 6);
    EXPECT_EQ((std::array<int, 5>{p.hue_enabled, p.cl1_enabled, p.cl2_enabled, p.hl1_enabled, p.hl2_enabled}),
              (std::array<int, 5>{0, 1, 0, 1, 0}));
}

} // namespace
