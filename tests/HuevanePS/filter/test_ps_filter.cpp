// The filter run: Start walks the filter rectangle in the host's tiles through the OpenGL
// evaluator. Driven in this process through the host library, which logs every request,
// commit and progress call and keeps the committed document.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HuevanePS/plugin/filter_run.h"
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "color/lut.h"
#include "core/log.h"
#include "gl/opengl_context.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "src/config/config.h"
#include "src/editor/lut_exchange.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/src/remap/damaged_strings.h"
#include "tests/support/test_support.h"
#include "tools/sample_document.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

// One host session of the plug-in in this process.
struct run_session {
    explicit run_session(image doc, host_options options = {}, std::optional<image> mask = std::nullopt)
        : dir(make_temp_dir("filter")), log((dir / "call.log").string()), host(std::move(options), log) {
        std::string error;
        EXPECT_TRUE(host.set_document(std::move(doc), std::move(mask), &error)) << error;
    }
    // A run with the given grade in the parameter block, as a repeated filter would have it.
    int16 run(const FilterParameters& grade) {
        host.set_parameters(block_bytes(grade));
        host.set_data(data_bytes(0));
        return host.run(PluginMain, false);
    }
    std::vector<call_log_entry> events(const std::string& name, const std::string& field = {},
                                       const std::string& value = {}) const {
        std::vector<call_log_entry> out;
        for (auto& e : parse_call_log(read_text(dir / "call.log")))
            if (e.event == name && (field.empty() || e.get(field) == value)) out.push_back(e);
        return out;
    }

    fs::path dir;
    call_log log;
    filter_host host;
};

std::string ps_log() {
    fenk::core::utils::get_logger()->flush();
    return read_text(fs::path(std::getenv("XDG_DATA_HOME")) / "Huevane" / "ps.log");
}

image run_grade(image doc, const FilterParameters& grade, int16 expected = noErr) {
    run_session s(std::move(doc));
    EXPECT_EQ(s.run(grade), expected);
    return s.host.result();
}

} // namespace

TEST(PsFilterTiles, ThePartsOfARectangleInOrderWithProgress) {
    struct walk_case {
        const char* what;
        int width, height;
        std::optional<VRect> rect;
        int tile_w, tile_h;
        std::vector<std::string> tiles;
    };
    const walk_case cases[] = {
        {"1000 x 700 in 512 x 512 tiles", 1000, 700, std::nullopt, 512, 512,
         {"0,0,512,512", "0,512,512,1000", "512,0,700,512", "512,512,700,1000"}},
        {"a selection of 300 x 50 in 256 x 256 tiles", 520, 160, VRect{100, 200, 150, 500}, 256, 256,
         {"100,200,150,456", "100,456,150,500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_options o;
        o.tile_width = c.tile_w;
        o.tile_height = c.tile_h;
        o.filter_rect = c.rect;
        run_session s(make_document(c.width, c.height, 3, 8), o);
        ASSERT_EQ(s.run(preset_parameters("Teal And Orange")), noErr);

        std::vector<std::string> requested, committed, progress;
        for (const auto& e : s.events("request", "via", "advance")) {
            requested.push_back(e.get("out"));
            EXPECT_EQ(e.get("in"), e.get("out"));
            EXPECT_EQ(e.get("in_planes"), "0-2");
            EXPECT_EQ(e.get("out_planes"), "0-2");
        }
        for (const auto& e : s.events("commit")) committed.push_back(e.get("out"));
        for (const auto& e : s.events("progress")) progress.push_back(e.get("done") + "/" + e.get("total"));
        EXPECT_EQ(requested, c.tiles);
        // Every tile is committed (the last one also after Continue's empty request).
        committed.resize(std::min(committed.size(), c.tiles.size()));
        EXPECT_EQ(committed, c.tiles);
        std::vector<std::string> expected_progress;
        for (std::size_t i = 1; i <= c.tiles.size(); ++i)
            expected_progress.push_back(std::to_string(i) + "/" + std::to_string(c.tiles.size()));
        EXPECT_EQ(progress, expected_progress);
        EXPECT_EQ(s.events("abort").size(), c.tiles.size());
        // The pixels outside the filter rectangle are the original ones.
        if (c.rect) {
            const image out = s.host.result();
            EXPECT_TRUE(same_pixels(out, s.host.original(), 0, 0, c.rect->top, c.width));
            EXPECT_TRUE(same_pixels(out, s.host.original(), c.rect->top, 0, c.rect->bottom, c.rect->left));
            EXPECT_FALSE(same_pixels(out, s.host.original(), c.rect->top, c.rect->left, c.rect->bottom,
                                     c.rect->right));
        }
    }
}

TEST(PsFilterTiles, WithASelectionTheMaskFollowsEachTile) {
    auto mask = *make_image(40, 30, 1, 8);
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 40; ++x) mask.set_sample(x, y, 0, 1.0);
    host_options o;
    o.tile_width = o.tile_height = 16;
    run_session s(make_document(40, 30, 3, 8), o, mask);
    ASSERT_EQ(s.run(preset_parameters("Teal And Orange")), noErr);
    const auto requests = s.events("request", "via", "advance");
    ASSERT_EQ(requests.size(), 4u);  // the mask's bounds, 30 x 20, in 16 x 16 tiles
    for (const auto& e : requests) EXPECT_EQ(e.get("mask"), e.get("out"));
}

TEST(PsFilterTiles, AZeroTileSizeFiltersNothing) {
    host_options o;
    o.faults.zero_tile = true;
    run_session s(make_document(40, 30, 3, 8), o);
    EXPECT_EQ(s.run(preset_parameters("Teal And Orange")), filterBadParameters);
    EXPECT_TRUE(s.events("request").empty());
    EXPECT_TRUE(s.events("progress").empty());
    EXPECT_EQ(s.host.result().pixels, s.host.original().pixels);
}

// Ten tiles of 10 x 20 in one row; the host answers an abort after the third.
TEST(PsFilterTiles, AnAbortAfterTheThirdOfTenTiles) {
    host_options o;
    o.tile_width = 10;
    o.tile_height = 20;
    o.faults.abort_after = 3;
    run_session s(make_document(100, 20, 3, 8), o);
    EXPECT_EQ(s.run(preset_parameters("Teal And Orange")), userCanceledErr);
    EXPECT_EQ(s.events("request", "via", "advance").size(), 3u);
    const auto progress = s.events("progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back().get("done"), "3");
    EXPECT_EQ(progress.back().get("total"), "10");
    const image out = s.host.result();
    for (int tile = 0; tile < 10; ++tile) {
        const bool untouched = same_pixels(out, s.host.original(), 0, tile * 10, 20, tile * 10 + 10);
        EXPECT_EQ(untouched, tile >= 3) << "tile " << tile + 1;
    }
}

TEST(PsFilterTiles, AnAdvanceStateErrorIsReturnedUnchanged) {
    host_options o;
    o.tile_width = o.tile_height = 16;
    o.faults.advance_error_at = 2;
    o.faults.advance_error_code = -4242;
    run_session s(make_document(40, 30, 3, 8), o);
    EXPECT_EQ(s.run(preset_parameters("Teal And Orange")), -4242);
    EXPECT_EQ(s.events("progress").size(), 1u);
    const image out = s.host.result();
    EXPECT_FALSE(same_pixels(out, s.host.original(), 0, 0, 16, 16));
    EXPECT_TRUE(same_pixels(out, s.host.original(), 0, 16, 16, 40));
    EXPECT_TRUE(same_pixels(out, s.host.original(), 16, 0, 30, 40));
}

TEST(PsFilterGrades, TheDefaultGradeLeavesTheImageUnchanged) {
    struct depth_case {
        int depth;
        double tolerance;
    };
    for (const auto& c : {depth_case{8, 1.0 / 255.0}, depth_case{16, 2.0 / 32768.0}, depth_case{32, 1e-5}}) {
        SCOPED_TRACE(c.depth);
        const image doc = make_document(48, 32, 3, c.depth);
        const image out = run_grade(doc, default_parameters());
        EXPECT_LE(max_difference(out, doc), c.tolerance + 1e-9);
        // Not only close: a grade at rest hands back every sample as it was.
        EXPECT_EQ(out.pixels, doc.pixels);
    }
}

TEST(PsFilterGrades, APresetGradeChangesTheImage) {
    const image doc = make_document(48, 32, 3, 8);
    for (const char* preset : {"Teal And Orange", "Film Stock 01", "Duo Tone"}) {
        SCOPED_TRACE(preset);
        const image out = run_grade(doc, preset_parameters(preset));
        EXPECT_GT(mean_difference(out, doc), 0.02);
    }
}

TEST(PsFilterGrades, EightSixteenAndThirtyTwoBitRunsAgree) {
    const FilterParameters grade = preset_parameters("Film Stock 01");
    const image f32 = run_grade(make_document(48, 32, 3, 32), grade);
    const image f16 = run_grade(make_document(48, 32, 3, 16), grade);
    const image f8 = run_grade(make_document(48, 32, 3, 8), grade);
    EXPECT_LE(max_difference(f16, f32), 4.0 / 32768.0);
    EXPECT_LE(max_difference(f8, f32), 1.0 / 255.0 + 1e-4);
    EXPECT_GT(mean_difference(f32, make_document(48, 32, 3, 32)), 0.02);
}

TEST(PsFilterPlanes, TransparencyIsNeverTouched) {
    const image doc = make_document(40, 30, 4, 8);
    image out;
    {
        run_session s(doc);
        ASSERT_EQ(s.run(preset_parameters("Teal And Orange")), noErr);
        for (const auto& e : s.events("request", "via", "advance")) {
            EXPECT_EQ(e.get("in_planes"), "0-2");
            EXPECT_EQ(e.get("out_planes"), "0-2");
        }
        out = s.host.result();
    }
    EXPECT_EQ(max_difference(out, doc, 3), 0.0);
    EXPECT_GT(mean_difference(out, doc), 0.02);
    // The colour planes match an RGB run of the same colours.
    const image rgb = run_grade(make_document(40, 30, 3, 8), preset_parameters("Teal And Orange"));
    for (int c = 0; c < 3; ++c) {
        double worst = 0.0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) worst = std::max(worst, std::abs(out.sample(x, y, c) - rgb.sample(x, y, c)));
        EXPECT_EQ(worst, 0.0) << "plane " << c;
    }
}

// One plane is read as grey and written as the luminance of the result; a grey document's
// transparency plane is left as it was.
TEST(PsFilterPlanes, GreyDocumentsTakeTheLuminanceOfTheResult) {
    const FilterParameters grade = preset_parameters("Film Stock 01");
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const image doc = make_document(40, 30, channels, 8);
        image out;
        {
            run_session s(doc);
            ASSERT_EQ(s.run(grade), noErr);
            for (const auto& e : s.events("request", "via", "advance")) {
                EXPECT_EQ(e.get("in_planes"), "0-0");
                EXPECT_EQ(e.get("out_planes"), "0-0");
            }
            out = s.host.result();
        }
        if (channels == 2) {
            EXPECT_EQ(max_difference(out, doc, 1), 0.0);
        }

        // The same greys as an RGB document, graded, then weighed.
        image rgb_doc = *make_image(40, 30, 3, 8);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c) rgb_doc.set_sample(x, y, c, doc.sample(x, y, 0));
        const image rgb = run_grade(rgb_doc, grade);
        double worst = 0.0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const double lum =
                    0.2126 * rgb.sample(x, y, 0) + 0.7152 * rgb.sample(x, y, 1) + 0.0722 * rgb.sample(x, y, 2);
                worst = std::max(worst, std::abs(out.sample(x, y, 0) - lum));
            }
        EXPECT_LE(worst, 1.5 / 255.0);
        EXPECT_LE(max_difference(run_grade(doc, default_parameters()), doc, 0), 1.0 / 255.0 + 1e-9);
    }
}

TEST(PsFilterFailures, AnEvaluatorFailureWritesNothing) {
    auto context = fenk::gl::make_opengl_context();
    ASSERT_TRUE(context->create(nullptr));
    {
        zem::RemapData empty;  // no grids, no point buffers
        zem::OpenGLBridge bridge;
        auto input = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
        auto output = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
        fenk::gl::framebuffer readback("");
        std::vector<float> scratch;
        std::vector<std::uint8_t> in(8 * 4 * 3, 100), out(8 * 4 * 3, 7);
        EXPECT_FALSE(RemapRectangle(in.data(), 8 * 3, out.data(), 8 * 3, VRect{0, 0, 4, 8}, 8, 3, empty, bridge,
                                    scratch, *input, *output, readback));
        EXPECT_EQ(out, std::vector<std::uint8_t>(8 * 4 * 3, 7));

        // The same tile through a complete grade is written.
        auto grade = zem::RemapData::create_default();
        EXPECT_TRUE(RemapRectangle(in.data(), 8 * 3, out.data(), 8 * 3, VRect{0, 0, 4, 8}, 8, 3, *grade, bridge,
                                   scratch, *input, *output, readback));
        EXPECT_NE(out, std::vector<std::uint8_t>(8 * 4 * 3, 7));
    }
}

// Whatever context the host had current comes back after every way out of a run.
TEST(PsFilterContext, TheHostsContextIsCurrentAgain) {
    auto host_context = fenk::gl::make_opengl_context();
    ASSERT_TRUE(host_context->create(nullptr));
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext mine = eglGetCurrentContext();
    ASSERT_NE(mine, EGL_NO_CONTEXT);
    struct way_out {
        const char* what;
        const char* fault;
        int16 result;
    };
    for (const auto& w : {way_out{"completed", nullptr, noErr}, way_out{"zero tile size", "zero-tile", filterBadParameters},
                          way_out{"aborted", "abort-after=1", userCanceledErr},
                          way_out{"advanceState error", "advance-error=1", memFullErr}}) {
        SCOPED_TRACE(w.what);
        host_options o;
        o.tile_width = o.tile_height = 16;
        std::string error;
        if (w.fault) {
            ASSERT_TRUE(add_fault(w.fault, o.faults, &error)) << error;
        }
        run_session s(make_document(40, 30, 3, 8), o);
        EXPECT_EQ(s.run(preset_parameters("Duo Tone")), w.result);
        eglBindAPI(EGL_OPENGL_API);
        EXPECT_EQ(eglGetCurrentContext(), mine);
    }
    {
        SCOPED_TRACE("an exception from a host callback in the middle of a tile");
        run_session s(make_document(40, 30, 3, 8));
        s.host.record().progressProc = [](int32, int32) { throw std::runtime_error("progress failed"); };
        EXPECT_EQ(s.run(preset_parameters("Duo Tone")), kExceptionErr);
        eglBindAPI(EGL_OPENGL_API);
        EXPECT_EQ(eglGetCurrentContext(), mine);
    }
    // With no context current before the run, none is current after it.
    host_context->done_current();
    EXPECT_EQ(run_grade(make_document(8, 8, 3, 8), default_parameters()).width, 8);
    eglBindAPI(EGL_OPENGL_API);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// A host that draws its progress through a context of its own leaves that one current
// between tiles: every later tile still goes through the run's context, to the same pixels
// as a run the host leaves alone.
TEST(PsFilterContext, AContextTheHostMakesCurrentBetweenTilesIsPutAside) {
    static EGLDisplay host_display = EGL_NO_DISPLAY;
    static EGLContext host_egl = EGL_NO_CONTEXT;
    static int switches = 0;
    auto host_context = fenk::gl::make_opengl_context();
    ASSERT_TRUE(host_context->create(nullptr));
    host_display = static_cast<EGLDisplay>(static_cast<fenk::gl::opengl_context_egl&>(*host_context).display());
    host_egl = static_cast<EGLContext>(host_context->native_handle());
    host_options o;
    o.tile_width = o.tile_height = 16;
    const image doc = make_document(40, 30, 3, 8);

    image undisturbed;
    {
        run_session s(doc, o);
        ASSERT_EQ(s.run(preset_parameters("Duo Tone")), noErr);
        undisturbed = s.host.result();
    }
    run_session drawing(doc, o);
    drawing.host.record().progressProc = [](int32, int32) {
        eglBindAPI(EGL_OPENGL_API);
        switches += eglMakeCurrent(host_display, EGL_NO_SURFACE, EGL_NO_SURFACE, host_egl) == EGL_TRUE;
    };
    ASSERT_EQ(drawing.run(preset_parameters("Duo Tone")), noErr);
    EXPECT_EQ(switches, 6);  // 3 x 2 tiles
    EXPECT_EQ(drawing.host.result().pixels, undisturbed.pixels);
    EXPECT_NE(drawing.host.result().pixels, drawing.host.original().pixels);
    eglBindAPI(EGL_OPENGL_API);
    EXPECT_EQ(eglGetCurrentContext(), host_egl);
}

TEST(PsFilterIcc, TheDocumentProfileIsReadWithinItsHandle) {
    image doc = make_document(8, 8, 3, 8);
    doc.icc_profile = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    run_session s(doc);
    gFilterRecord = &s.host.record();
    std::vector<std::uint8_t> profile;
    EXPECT_TRUE(DoReadICCProfile(profile));
    EXPECT_EQ(profile, doc.icc_profile);

    // A size beyond the handle is not believed.
    s.host.record().iCCprofileSize = 100;
    EXPECT_FALSE(DoReadICCProfile(profile));
    s.host.record().iCCprofileSize = 9;
    s.host.record().canUseICCProfiles = 0;
    EXPECT_FALSE(DoReadICCProfile(profile));
    gFilterRecord = nullptr;
}

// The run does not read the document's profile: a document without one is filtered, and
// exactly as the same document with a profile is. No profile line comes from the run.
TEST(PsFilterIcc, ADocumentWithoutAProfileIsStillFiltered) {
    const image doc = make_document(16, 16, 3, 8);
    image with_profile = doc;
    with_profile.icc_profile = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const FilterParameters grade = preset_parameters("Duo Tone");
    const image out = run_grade(doc, grade);
    EXPECT_EQ(ps_log().find("DoReadICCProfile"), std::string::npos);
    EXPECT_GT(mean_difference(out, doc), 0.01);
    const image out_with_profile = run_grade(with_profile, grade);
    EXPECT_EQ(out.pixels, out_with_profile.pixels);
}

// Damaged warp strings in the parameter block (a damaged action): the loader refuses each
// with a log line, the grid falls back to its default, and with every other grid at rest
// the run hands the image back unchanged, with no wild colours.
TEST(PsFilterGrades, DamagedWarpStringsFallBackWithALine) {
    const image doc = make_document(24, 16, 3, 16);
    for (const auto& c : damaged_test::damaged_strings()) {
        SCOPED_TRACE(c.name);
        FilterParameters grade = default_parameters();
        char* slots[5] = {grade.hue, grade.luma1, grade.luma2, grade.hl1, grade.hl2};
        ASSERT_LT(c.text.size(), kWarpSlotSize);
        std::memcpy(slots[c.slot], c.text.c_str(), c.text.size() + 1);
        const image out = run_grade(doc, grade);
        EXPECT_EQ(out.pixels, doc.pixels);
        EXPECT_NE(ps_log().find(c.log), std::string::npos);
    }
}

// A preset's grade exported as a .cube table and applied by the table's own 8-bit lookup gives
// the picture the filter gives: a lattice of 64 points per edge and its trilinear lookup differ
// from the grade only between lattice points. Exported through the GPU evaluator (the filter's),
// the two agree closely everywhere; through the CPU evaluator they differ more where a grade
// drives fully saturated colours out of range, where the two evaluators differ on purpose.
TEST(PsFilterGrades, AnExportedTableAppliedByLookupMatchesTheFilter) {
    struct cube_case {
        const char* preset;
        bool gpu;
        double largest, mean, share_within_2;
    };
    const cube_case cases[] = {
        {"Teal And Orange", true, 4, 0.15, 0.999},
        {"Film Stock 01", true, 6, 0.1, 0.999},
        {"Teal And Orange", false, 4, 0.15, 0.999},
        {"Film Stock 01", false, 24, 0.25, 0.98},
    };
    const image doc = sample_document(512, 320, 8);
    std::filesystem::create_directories(std::filesystem::path(zem::zem_config_path()).parent_path());
    for (const cube_case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + (c.gpu ? " (GPU export)" : " (CPU export)"));
        zem::Config config = zem::get_zem_config(false);
        config.use_gpu_lut = c.gpu;
        zem::save_zem_config(config);
        const image filtered = run_grade(doc, preset_parameters(c.preset));
        EXPECT_GT(mean_difference(filtered, doc), 0.02) << "the preset grades the picture";

        const zem::Preset* preset = zem::find_preset(c.preset);
        ASSERT_NE(preset, nullptr);
        auto data = zem::RemapData::create_default();
        ASSERT_TRUE(data->load_preset(preset->json));
        const auto path = make_temp_dir("cube") / "preset.cube";
        ASSERT_TRUE(zem::export_lut_file(*data, path.string(), 64));
        Lut lut;
        ASSERT_TRUE(lut.load_slow(path.string()));

        image looked_up = doc;
        for (std::size_t i = 0; i + 2 < looked_up.pixels.size(); i += 3) {
            auto* p = &looked_up.pixels[i];
            ASSERT_TRUE(lut.lookup(p[0], p[1], p[2], p[0], p[1], p[2]));
        }
        std::size_t close = 0;
        for (std::size_t i = 0; i < looked_up.pixels.size(); ++i)
            close += std::abs(int(looked_up.pixels[i]) - int(filtered.pixels[i])) <= 2 ? 1 : 0;
        const double largest = std::round(max_difference(looked_up, filtered) * 255.0);
        const double mean = mean_difference(looked_up, filtered) * 255.0;
        const double share = double(close) / double(looked_up.pixels.size());
        std::printf("%s, %s export: largest difference %.0f, mean %.3f (8-bit code values), %.2f %% within 2\n",
                    c.preset, c.gpu ? "GPU" : "CPU", largest, mean, 100.0 * share);
        EXPECT_LE(largest, c.largest);
        EXPECT_LE(mean, c.mean);
        EXPECT_GE(share, c.share_within_2);
    }
}
