// The file dialogs' own rules: the save suffix and the file a bare name means, the helper's
// argument vector, the result codes through the runner seam and the one-shot scripted answer,
// and where the helper's own diagnostics go.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_dialog.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;

namespace {

struct runner_guard {
    ~runner_guard() {
        set_dialog_runner({});
        clear_dialog_answer();
    }
};

} // namespace

// A bare name gets the extension in lower case; one already there in any case stays.
TEST(FileDialog, SaveSuffixIgnoresLetterCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "a.cube"},
        {"a.CUBE", "a.CUBE"},
        {"a.cube", "a.cube"},
        {"/x/look.Cube", "/x/look.Cube"},
        {"E", "E.cube"},
        {"CUBE", "CUBE.cube"},
        {"a.cub", "a.cub.cube"},
        {"a.cube.txt", "a.cube.txt.cube"},
        {"/d.cube/x", "/d.cube/x.cube"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(with_filter_suffix(in, "CUBE"), out) << in;
    }
    EXPECT_EQ(with_filter_suffix("a", ""), "a");
}

// A name given without the extension names the file already there with it in any letter
// case; a name given with the extension stays as given.
TEST(FileDialog, SaveTargetFindsTheFileTheNameMeans) {
    struct row {
        std::vector<std::string> present;  // files in the folder; a trailing '/' makes a folder
        std::string given;
        std::string written;
    };
    const std::vector<row> rows = {
        {{}, "look", "look.cube"},
        {{"look.cube"}, "look", "look.cube"},
        {{"look.Cube"}, "look", "look.Cube"},
        {{"look.CUBE"}, "look", "look.CUBE"},
        // Several spellings: the filter's own first, then the first in byte order.
        {{"look.cube", "look.CUBE"}, "look", "look.CUBE"},
        {{"look.cube", "look.cUbe"}, "look", "look.cUbe"},
        // Given with its extension: as given, even when another spelling is there.
        {{"look.CUBE"}, "look.cube", "look.cube"},
        {{"look.cube"}, "look.Cube", "look.Cube"},
        // The name's own case counts; only the extension's is ignored.
        {{"Look.cube"}, "look", "look.cube"},
        {{"look.cube.cube"}, "look", "look.cube"},
        {{"look"}, "look", "look.cube"},
        // A folder holding the lower-case name leaves the filter's spelling for the file.
        {{"look.cube/"}, "look", "look.CUBE"},
        {{"look.cub"}, "look", "look.cube"},
    };
    for (const row& r : rows) {
        const auto dir = huevane::test::make_temp_dir("save-target");
        for (const std::string& name : r.present) {
            if (name.back() == '/')
                std::filesystem::create_directories(dir / name);
            else
                huevane::test::write_text(dir / name, "x");
        }
        EXPECT_EQ(save_target((dir / r.given).string(), "CUBE"), (dir / r.written).string())
            << r.given << " beside " << ::testing::PrintToString(r.present);
    }
    // A folder that cannot be listed: the suffix rule alone.
    EXPECT_EQ(save_target("/nonexistent-huevane/look", "CUBE"), "/nonexistent-huevane/look.cube");
    EXPECT_EQ(save_target("look", ""), "look");
}

TEST(FileDialog, HelperArgumentVectors) {
    struct row {
        dialog_kind kind;
        dialog_request request;
        std::vector<std::string> args;
    };
    const std::vector<row> rows = {
        {dialog_kind::open, {"CUBE", "", 0x1400007, "Import 3D LUT"},
         {"open", "--filter", "CUBE", "--title", "Import 3D LUT", "--parent", "20971527"}},
        {dialog_kind::save, {"CUBE", "/tmp/my look.cube", 0, "Export"},
         {"save", "--filter", "CUBE", "--default", "/tmp/my look.cube", "--title", "Export"}},
        // No filter: no filter argument at all, not an empty one.
        {dialog_kind::open, {"", "", 0, ""}, {"open"}},
        // Text that looks like options stays one argument of its own.
        {dialog_kind::save, {"", "--parent 5; rm -rf ~", 0, "$(x)"},
         {"save", "--default", "--parent 5; rm -rf ~", "--title", "$(x)"}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(file_dialog_arguments(r.kind, r.request), r.args);
    }
}

TEST(FileDialog, CancelAndErrorLeaveTheCallersPathAlone) {
    runner_guard guard;
    for (const int code : {k_dialog_cancel, k_dialog_error}) {
        set_dialog_runner([code](dialog_kind, const dialog_request&) { return dialog_result{code, "/ignored"}; });
        std::string path = "/earlier.cube";
        EXPECT_FALSE(open_file_dialog("CUBE", path)) << code;
        EXPECT_EQ(path, "/earlier.cube");
        EXPECT_FALSE(save_file_dialog("CUBE", path)) << code;
        EXPECT_EQ(path, "/earlier.cube");
    }
}

TEST(FileDialog, ChosenPathsAndWhatTheRunnerIsGiven) {
    runner_guard guard;
    std::vector<std::pair<dialog_kind, dialog_request>> seen;
    set_dialog_runner([&](dialog_kind kind, const dialog_request& request) {
        seen.emplace_back(kind, request);
        return dialog_result{k_dialog_okay, "/tmp/look.cube"};
    });
    std::string path;
    ASSERT_TRUE(open_file_dialog("CUBE", path, "", 42, "Import"));
    EXPECT_EQ(path, "/tmp/look.cube");
    // A bare name gets the extension, or names the file already there with it.
    const auto dir = huevane::test::make_temp_dir("save-dialog");
    huevane::test::write_text(dir / "kept.cube", "x");
    for (const auto& [chosen, stored] : std::vector<std::pair<std::string, std::string>>{
             {"look", "look.cube"}, {"kept", "kept.cube"}}) {
        set_dialog_runner([&, chosen = chosen](dialog_kind kind, const dialog_request& request) {
            seen.emplace_back(kind, request);
            return dialog_result{k_dialog_okay, (dir / chosen).string()};
        });
        ASSERT_TRUE(save_file_dialog("CUBE", path, "/tmp", 43, "Export"));
        EXPECT_EQ(path, (dir / stored).string());
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, dialog_kind::open);
    EXPECT_EQ(seen[0].second.parent, 42u);
    EXPECT_EQ(seen[0].second.title, "Import");
    EXPECT_EQ(seen[1].first, dialog_kind::save);
    EXPECT_EQ(seen[1].second.default_path, "/tmp");
    EXPECT_EQ(seen[1].second.filter, "CUBE");
}

TEST(FileDialog, ScriptedAnswerServesOneDialogOfItsKind) {
    runner_guard guard;
    int runner_calls = 0;
    set_dialog_runner([&](dialog_kind, const dialog_request&) {
        ++runner_calls;
        return dialog_result{k_dialog_cancel, {}};
    });
    answer_next_dialog(dialog_kind::save, {k_dialog_okay, "/out/a.cube"});
    std::string path = "/before";
    ASSERT_TRUE(save_file_dialog("CUBE", path));
    EXPECT_EQ(path, "/out/a.cube");
    EXPECT_FALSE(save_file_dialog("CUBE", path));  // the answer is used up: the runner cancels
    EXPECT_EQ(runner_calls, 1);

    // An answer for a save dialog given to an open dialog is an error, and is used up.
    answer_next_dialog(dialog_kind::save, {k_dialog_okay, "/out/b.cube"});
    EXPECT_EQ(run_open_dialog({"CUBE", "", 0, ""}).code, k_dialog_error);
    EXPECT_EQ(runner_calls, 1);

    // A cancel answers either kind.
    answer_next_dialog(std::nullopt, {k_dialog_cancel, {}});
    EXPECT_EQ(run_open_dialog({"CUBE", "", 0, ""}).code, k_dialog_cancel);
    EXPECT_EQ(runner_calls, 1);

    answer_next_dialog(dialog_kind::open, {k_dialog_okay, "/x.cube"});
    clear_dialog_answer();
    EXPECT_EQ(run_open_dialog({"CUBE", "", 0, ""}).code, k_dialog_cancel);
    EXPECT_EQ(runner_calls, 2);
}

TEST(FileDialog, MissingHelperIsAnError) {
    const dialog_result r = run_file_dialog_helper("/nonexistent/huevane-file-dialog", dialog_kind::open, {});
    EXPECT_EQ(r.code, k_dialog_error);
    EXPECT_TRUE(r.path.empty());
}

// The helper's own diagnostics (the toolkit warns a dozen times per chooser when its settings
// service cannot start) go to the log, not to the person's terminal, and however many there
// are they never hold up the answer; nor does a process the helper left running with its
// output still open.
TEST(FileDialog, TheHelpersDiagnosticsStayOffTheTerminal) {
    struct row {
        const char* what;
        int warnings;
        bool leaves_a_process;
        int status;
        dialog_result wanted;
    };
    const row rows[] = {
        {"a chosen path", 12, false, k_helper_chosen, {k_dialog_okay, "/tmp/look.cube"}},
        {"a cancel", 12, false, k_helper_cancelled, {k_dialog_cancel, ""}},
        {"more than a pipe holds", 4000, false, k_helper_chosen, {k_dialog_okay, "/tmp/look.cube"}},
        {"a service left running", 12, true, k_helper_chosen, {k_dialog_okay, "/tmp/look.cube"}},
    };
    const auto dir = huevane::test::make_temp_dir("dialog-noise");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto helper = dir / "noisy-helper";
        huevane::test::write_text(
            helper, "#!/bin/sh\ni=0\nwhile [ $i -lt " + std::to_string(r.warnings) +
                        " ]; do\n  echo '(huevane-file-dialog:4242): dconf-WARNING **: 14:02:11.123: failed to "
                        "commit changes to dconf: Failed to execute child process \"dbus-launch\"' >&2\n"
                        "  i=$((i + 1))\ndone\n" +
                        (r.leaves_a_process ? "sleep 600 &\necho $! > '" + (dir / "left.pid").string() + "'\n"
                                            : std::string()) +
                        (r.status == k_helper_chosen ? "printf '%s' /tmp/look.cube\n" : std::string()) + "exit " +
                        std::to_string(r.status) + "\n");
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        ::testing::internal::CaptureStderr();
        const dialog_result got = run_file_dialog_helper(helper.string(), dialog_kind::save, {"CUBE", "", 0, "Save"});
        const std::string terminal = ::testing::internal::GetCapturedStderr();
        if (r.leaves_a_process) {
            ::kill(std::stoi(huevane::test::read_text(dir / "left.pid")), SIGKILL);
        }
        EXPECT_EQ(got.code, r.wanted.code);
        EXPECT_EQ(got.path, r.wanted.path);
        EXPECT_EQ(terminal, "");
    }
}
