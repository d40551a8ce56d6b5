// The editor's .cube callbacks on a renderer without a window: a refused import says which
// file and why, a good one says nothing; an export asked for while one runs is refused at
// once (the editor thread never waits for one); and the export takes the colour model the
// interface shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "HuevanePS/plugin/editor_lut.h"
#include "color/lut.h"
#include "core/file_dialog.h"
#include "core/log.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/lut_exchange.h"
#include "src/eval/cpu_bridge.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace fenk::core::utils;
using namespace huevane::ps;

namespace {

std::shared_ptr<zem::DialogRenderer> make_renderer() {
    auto r = std::make_shared<zem::DialogRenderer>(zem::PluginPlatform::Photoshop, std::make_shared<zem::CpuBridge>());
    r->m_remap_data = zem::RemapData::create_default();
    return r;
}

// A 9-point table that pulls every colour toward orange: it moves every grid kind.
fs::path warm_table(const fs::path& dir) {
    std::vector<float> v;
    for (int b = 0; b < 9; ++b)
        for (int g = 0; g < 9; ++g)
            for (int r = 0; r < 9; ++r)
                v.insert(v.end(), {0.2f + 0.8f * r / 8.0f, 0.1f + 0.7f * g / 8.0f, 0.6f * b / 8.0f});
    const fs::path p = dir / "warm.cube";
    EXPECT_TRUE(Lut::write_cube(v.data(), 9, p.string(), 3, "warm"));
    return p;
}

// Counts the dialogs that really ran (not answered by the script seam).
struct dialog_counter {
    int* count;
    dialog_runner old;
    explicit dialog_counter(int& n)
        : count(&n), old(exchange_dialog_runner([c = &n](dialog_kind, const dialog_request&) {
              ++*c;
              return dialog_result{k_dialog_cancel, {}};
          })) {}
    ~dialog_counter() { set_dialog_runner(old); }
};

} // namespace

TEST(PsEditorLut, ARefusedImportNamesTheFileAndWhyAndAGoodOneIsSilent) {
    const auto dir = huevane::test::make_temp_dir("import");
    huevane::test::write_text(dir / "ramp.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    huevane::test::write_text(dir / "big.cube", "LUT_3D_SIZE 257\n0 0 0\n");
    auto r = make_renderer();
    for (const char* name : {"ramp.cube", "big.cube"}) {
        const std::string path = (dir / name).string();
        answer_next_dialog(dialog_kind::open, {k_dialog_okay, path});
        OnImportLut(*r, nullptr);
        const auto notes = r->m_ui.notifications();
        ASSERT_FALSE(notes.empty()) << name;
        EXPECT_EQ(notes.back(), "The 3D LUT could not be imported from:\n" + path + "\n" +
                                    zem::cube_refusal_reason(path) + "\n\n");
    }
    EXPECT_EQ(r->m_ui.notifications().size(), 2u);

    answer_next_dialog(dialog_kind::open, {k_dialog_okay, warm_table(dir).string()});
    OnImportLut(*r, nullptr);
    EXPECT_EQ(r->m_ui.notifications().size(), 2u) << "a good import says nothing";
    EXPECT_EQ(r->m_remap_data->m_history.back()->label, "Import 3D LUT");
}

// A table with a line in it that is no row (a word, a short row), with or without one row
// more at the end that would make the count come out right: the import is refused, the grade
// as the earlier import left it, and the person told which line in the notification and in one
// terminal line.
TEST(PsEditorLut, ATableWithALineThatIsNoRowLeavesTheGradeAndSaysWhichLine) {
    const auto dir = huevane::test::make_temp_dir("import-rows");
    const fs::path log = dir / "ps.log";
    setup_logger(log.string(), 1, false);
    auto r = make_renderer();
    ASSERT_TRUE(r->import_lut(warm_table(dir).string()));
    const auto grids = [&] {
        const zem::RemapData& d = *r->m_remap_data;
        return std::vector<std::string>{d.m_warp->save_to_string(), d.m_cl1_warp->save_to_string(),
                                        d.m_cl2_warp->save_to_string(), d.m_hl1_warp->save_to_string(),
                                        d.m_hl2_warp->save_to_string()};
    };
    const auto graded = grids();
    const std::size_t history = r->m_remap_data->m_history.size();

    const char* rows = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    for (const char* line : {"warm 0.5 0.5", "0.5 0.5"}) {
        for (bool row_more : {false, true}) {
            SCOPED_TRACE(std::string(line) + (row_more ? ", one row more" : ""));
            const fs::path path = dir / (row_more ? "more.cube" : "bad.cube");
            std::string text = "LUT_3D_SIZE 2\n" + std::string(rows);
            text.insert(std::string("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n").size(), std::string(line) + "\n");
            huevane::test::write_text(path, row_more ? text + "0.5 0.5 0.5\n" : text);
            const std::string reason = "Its line 4 is not a row of three numbers: \"" + std::string(line) + "\".";
            const std::size_t notes = r->m_ui.notifications().size();
            answer_next_dialog(dialog_kind::open, {k_dialog_okay, path.string()});
            OnImportLut(*r, nullptr);
            EXPECT_EQ(grids(), graded);
            EXPECT_EQ(r->m_remap_data->m_history.size(), history);
            ASSERT_EQ(r->m_ui.notifications().size(), notes + 1);
            EXPECT_EQ(r->m_ui.notifications().back(),
                      "The 3D LUT could not be imported from:\n" + path.string() + "\n" + reason + "\n\n");
            get_logger()->flush();
            const std::string said = huevane::test::read_text(log);
            EXPECT_NE(said.find("Import 3D LUT: " + path.string() + " refused: " + reason + "\n"), std::string::npos)
                << said;
        }
    }
}

// An export still running: the second request returns at once with a notification, asks for
// no file, and leaves the running export's handle alone.
TEST(PsEditorLut, ASecondExportWhileOneRunsIsRefusedWithoutWaiting) {
    auto r = make_renderer();
    std::promise<void> running;
    ExportTaskHandle task = running.get_future();
    int dialogs = 0;
    dialog_counter counter(dialogs);
    std::weak_ptr<zem::DialogRenderer> weak = r;
    auto call = std::async(std::launch::async, [&] { OnExportLut(weak, &task, nullptr); });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the editor thread waited";
    call.get();
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(r->m_ui.notifications().size(), 1u);
    EXPECT_EQ(r->m_ui.notifications()[0], "A 3D LUT is still being exported - try again when it is done.\n\n");
    EXPECT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the handle was replaced";

    // Once it has ended, the next request asks for a file again.
    running.set_value();
    OnExportLut(weak, &task, nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(r->m_ui.notifications().size(), 1u);
}

// The colour model chosen on the interface (the Adjust panel's combo) is the one the table is
// evaluated in, not the one the grade was opened with.
TEST(PsEditorLut, TheExportTakesTheColourModelOfTheInterface) {
    const auto dir = huevane::test::make_temp_dir("export-model");
    auto r = make_renderer();
    ASSERT_TRUE(r->import_lut(warm_table(dir).string()));
    ASSERT_EQ(r->m_remap_data->m_color_space, static_cast<std::uint8_t>(fenk::color::color_space::hsp));
    r->m_ui.set_color_space(static_cast<int>(fenk::color::color_space::hsv_log));

    const fs::path exported = dir / "exported.cube";
    ExportTaskHandle task;
    answer_next_dialog(dialog_kind::save, {k_dialog_okay, exported.string()});
    OnExportLut(r, &task, nullptr);
    ASSERT_TRUE(task.valid());
    task.wait();

    // The same grade evaluated in each model directly.
    auto in_model = [&](fenk::color::color_space model, const char* name) {
        auto copy = r->m_remap_data->clone();
        copy->m_color_space = static_cast<std::uint8_t>(model);
        const fs::path p = dir / name;
        EXPECT_TRUE(zem::export_lut_file(*copy, p.string(), kExportLutSize));
        return huevane::test::read_text(p);
    };
    const std::string got = huevane::test::read_text(exported);
    EXPECT_EQ(got, in_model(fenk::color::color_space::hsv_log, "hsv_log.cube"));
    EXPECT_NE(got, in_model(fenk::color::color_space::hsp, "hsp.cube")) << "the two models differ on this grade";
}
