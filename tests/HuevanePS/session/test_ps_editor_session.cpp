// Whole editor runs through huevane-host: the editor opens on a small image with a recorded
// grade, an editor script looks at it, reads values and applies, cancels or closes; and a
// run without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "color/lut.h"
#include "host/support/image_io.h"
#include "host/support/state_store.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

const fs::path kExamples = HUEVANE_EXAMPLES_DIR;

// Four flat quadrants, each a colour the example grade moves: which way up the preview is
// shows in every quadrant.
const std::array<colour8, 4> kQuadrants = {{{70, 150, 190}, {60, 170, 90}, {60, 80, 200}, {210, 190, 60}}};

struct editor_session : host_session {
    editor_session() : host_session("editor-session", flat_quadrants(kQuadrants)) {
        add_examples({"teal_and_orange", "golden_look"});
    }
    std::vector<std::uint8_t> parameters() const {
        std::string error;
        auto bytes = stored_parameters(&error);
        EXPECT_TRUE(bytes.has_value()) << error;
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }
};

std::optional<std::array<int, 3>> rgb(const std::string& text) { return parse_colour(text); }

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::array<std::pair<float, float>, 4> kPoints = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}};

std::string uv_name(const char* what, std::pair<float, float> p) {
    std::ostringstream s;
    s << what << ':' << p.first << ':' << p.second;
    return s.str();
}

} // namespace

// The editor opens on the replayed grade: the preview it reads back agrees with the filter's
// output, the window shows it upright, Space shows the source instead, and applying filters
// the image exactly as the replay without the editor does.
TEST(PsEditorSession, TheGradedPreviewIsUprightSpaceShowsTheSourceAndApplyFilters) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    auto r = s.replay("teal_and_orange", "replayed.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // W closes the floating Adjust window, which sits over the preview's top right corner.
    std::string script = "wait 10\nkey w\nwait 3\n";
    for (auto p : kPoints) script += "print " + uv_name("preview", p) + "\nprint " + uv_name("source", p) + "\n";
    script += "screenshot " + (s.dir / "graded.png").string() +
              "\nkey-down space\nwait 3\nexpect show-unremapped 1\nscreenshot " + (s.dir / "source.png").string() +
              "\nkey-up space\nwait 3\nexpect show-unremapped 0\nexpect result 0\napply\n";
    r = s.replay("teal_and_orange", "applied.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image replayed = s.load("replayed.png"), applied = s.load("applied.png");
    EXPECT_LE(max_difference(applied, replayed), 1.0 / 255.0 + 1e-9);

    const auto values = printed_values(r.out);
    const image graded_shot = s.load("graded.png"), source_shot = s.load("source.png");
    ASSERT_EQ(graded_shot.width, source_shot.width);
    ASSERT_EQ(graded_shot.height, source_shot.height);
    // Where the two screenshots differ is the preview.
    int x0 = graded_shot.width, y0 = graded_shot.height, x1 = -1, y1 = -1;
    for (int y = 0; y < graded_shot.height; ++y)
        for (int x = 0; x < graded_shot.width; ++x)
            if (distance(pixel(graded_shot, x, y), pixel(source_shot, x, y)) > 12) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_GT(x1, x0) << "Space changed nothing on screen";
    ASSERT_GT(y1, y0);

    for (auto p : kPoints) {
        SCOPED_TRACE(uv_name("at", p));
        ASSERT_TRUE(values.count(uv_name("preview", p)) && values.count(uv_name("source", p))) << r.out;
        const auto preview = rgb(values.at(uv_name("preview", p)));
        const auto source = rgb(values.at(uv_name("source", p)));
        ASSERT_TRUE(preview && source);
        const int ox = std::min(int(p.first * float(replayed.width)), replayed.width - 1);
        const int oy = std::min(int(p.second * float(replayed.height)), replayed.height - 1);
        EXPECT_LE(distance(*preview, pixel(replayed, ox, oy)), 2);
        EXPECT_LE(distance(*source, pixel(s.load("doc.png"), ox, oy)), 1);
        EXPECT_GT(distance(*preview, *source), 12) << "the grade moves every quadrant";
        const int sx = x0 + int(p.first * float(x1 - x0 + 1)), sy = y0 + int(p.second * float(y1 - y0 + 1));
        EXPECT_LE(distance(pixel(graded_shot, sx, sy), *preview), 8);
        EXPECT_LE(distance(pixel(source_shot, sx, sy), *source), 8);
    }
}

// Cancelling and closing the window are the user's cancel: nothing is filtered and the
// parameters are those before the run.
TEST(PsEditorSession, CancelOrCloseLeavesTheParameters) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    ASSERT_EQ(s.replay("teal_and_orange", "replayed.png").exit_code, 0);
    const auto before = s.parameters();
    for (const char* script : {"wait 3\ncancel\n", "wait 3\nclose\n"}) {
        SCOPED_TRACE(script);
        fs::remove(s.dir / "out.png");
        auto r = s.replay("golden_look", "out.png", script);
        EXPECT_EQ(r.exit_code, 6) << r.out;
        EXPECT_EQ(r.events("end").back().get("result"), "-128");
        EXPECT_FALSE(r.called(5));
        EXPECT_FALSE(fs::exists(s.dir / "out.png"));
        EXPECT_EQ(s.parameters(), before);
        EXPECT_EQ(r.events("leaks").back().number("buffers", -1), 0);
    }
}

// Without a display the editor cannot run: an error, not the user's cancel, and no wait; the person
// reads in one plain line what became of the image.
TEST(PsEditorSession, WithoutADisplayTheRunIsAnErrorThatKeepsTheParameters) {
    editor_session s;
    ASSERT_EQ(s.replay("teal_and_orange", "replayed.png").exit_code, 0);
    const auto before = s.parameters();
    auto r = s.replay("golden_look", "out.png", {}, {"DISPLAY=:7777"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(r.events("end").back().get("result"), std::to_string(kExceptionErr));
    EXPECT_EQ(r.out.find("(cancelled)"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "error: the editor could not run, so the image is not graded and the last grade stays "
                              "as it was\n"),
              1u)
        << r.out;
    EXPECT_EQ(function_name_in(r.out), "") << r.out;
    EXPECT_EQ(s.parameters(), before);
    EXPECT_EQ(r.events("leaks").back().number("buffers", -1), 0);
}

// A block holding HSV opens the editor in HSV, and applying untouched writes HSV back.
// A failed expectation ends the host with its own status.
TEST(PsEditorSession, AnHsvBlockOpensInHsvAndWritesHsvBack) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    std::string action = read_text(kExamples / "teal_and_orange.desc");
    const auto at = action.find("'ClrS' enum 'ClrS' 'hsp0'");
    ASSERT_NE(at, std::string::npos);
    action.replace(at, 25, "'ClrS' enum 'ClrS' 'hsv0'");
    write_text(s.dir / "state" / "actions" / "hsv.desc", action);
    ASSERT_EQ(s.replay("hsv", "plain.png").exit_code, 0);
    auto colour_space = [&] {
        const auto block = s.parameters();
        int32 v = -1;
        if (block.size() == sizeof(FilterParameters))
            std::memcpy(&v, block.data() + offsetof(FilterParameters, color_space), sizeof v);
        return v;
    };
    EXPECT_EQ(colour_space(), 0);

    auto r = s.replay("hsv", "wrong.png", "wait 3\nexpect color-space 3\ncancel\n");
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.out.find("expect color-space"), std::string::npos) << r.out;

    r = s.replay("hsv", "applied.png", "wait 3\nexpect color-space 0\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(colour_space(), 0);
    EXPECT_EQ(s.load("applied.png").pixels, s.load("plain.png").pixels);
}

// --- a grade comes back as it was applied ---------------------------------------------------

namespace {

// Flat blocks of 8 x 8 pixels in 36 colours (every 30 degrees of hue, each strong, dark and
// pale): each grid of the example grade, and each colour model, moves some of them.
image colour_blocks() {
    image img = *make_image(48, 48, 3, 8);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const int block = (y / 8) * 6 + x / 8;
            const double hue = (block / 3) / 12.0;
            const double sv[3][2] = {{0.7, 0.8}, {0.5, 0.4}, {0.3, 0.95}};
            const double sat = sv[block % 3][0], val = sv[block % 3][1];
            for (int c = 0; c < 3; ++c) {
                const double k = std::fmod(6.0 * hue + 5.0 - 2.0 * c + 6.0, 6.0);
                const double f = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
                img.set_sample(x, y, c, std::round(val * (1.0 - sat * f) * 255.0) / 255.0);
            }
        }
    return img;
}

// The centres of the blocks, as the preview's U and V.
std::vector<std::pair<float, float>> block_centres() {
    std::vector<std::pair<float, float>> centres;
    for (int by = 0; by < 6; ++by)
        for (int bx = 0; bx < 6; ++bx) centres.emplace_back((bx * 8 + 4) / 48.0f, (by * 8 + 4) / 48.0f);
    return centres;
}

struct comeback_case {
    std::string name;
    std::string edit;  // editor script lines before Apply
    int model;
    int mask;
    const char* bypass;  // as `expect bypass` reads it
};

// The Adjust panel's combo lists the models in the order of their ids, a row of 18 pixels each.
comeback_case model_case(int id) {
    static const char* names[9] = {"HSV", "HSV_LOG", "HSV_LOG2", "HSP", "HSP_LOG", "HSP_LOG2", "HSL", "HSL_LOG",
                                   "HSL_LOG2"};
    return {names[id],
            "click \"@item:Color space\"\nwait 3\nclick +0,+" + std::to_string(12 + 18 * id) + "\nwait 4\n", id, 31,
            "0,0,0"};
}

// A point of the grid dragged on its page, then the grid's Bypass box ticked: the grid moves
// colours, so a bypass lost on the way shows in the image.
comeback_case bypass_case(const char* name, const char* page, int grid, const char* box, int mask,
                          const char* bypass) {
    std::string edit = page ? std::string("click @item:") + page + "\nwait 4\n" : std::string();
    const std::string g = std::to_string(grid);
    edit += "drag @point:" + g + ":30 " + (grid == 0 ? "+30,+20" : "+0,-25") + "\nwait 4\nexpect point-moved:" + g +
            ":30 1\nclick @item:" + box + "\nwait 3\n";
    return {name, edit, 3, mask, bypass};
}

std::vector<comeback_case> comeback_cases() {
    std::vector<comeback_case> cases;
    for (int id = 0; id <= 8; ++id) cases.push_back(model_case(id));
    cases.push_back(bypass_case("HueSatBypassed", nullptr, 0, "Hue/Sat", 30, "1,0,0"));
    cases.push_back(bypass_case("LumSatBypassed", "LUM_SAT", 1, "Lum/Sat", 25, "0,1,0"));
    cases.push_back(bypass_case("HueLumBypassed", "HUE_LUM", 3, "Hue/Lum", 7, "0,0,1"));
    return cases;
}

// The row's name in the test's name and in messages.
void PrintTo(const comeback_case& c, std::ostream* os) { *os << c.name; }

class PsGradeComesBack : public ::testing::TestWithParam<comeback_case> {};

const char* kEnumerators[9] = {"hsv0", "hsv1", "hsv2", "hsp0", "hsp1", "hsp2", "hsl0", "hsl1", "hsl2"};

} // namespace

// A grade applied in the editor comes back as it was, in each colour model and with each
// grid bypassed: a new run opens on it with the same model and bypasses and, applied untouched,
// writes the same image (its preview showing that image), and so does the recorded action
// replayed on a state of its own.
TEST_P(PsGradeComesBack, ANewRunAndTheRecordedActionGradeAsItWasApplied) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const comeback_case& c = GetParam();
    const double level = 1.0 / 255.0 + 1e-9;
    host_session s("comes-back", colour_blocks());
    s.add_examples({"golden_look"});
    const std::string expected = "expect color-space " + std::to_string(c.model) + "\nexpect enable-mask " +
                                 std::to_string(c.mask) + "\nexpect bypass " + c.bypass + "\n";

    auto r = s.host({"--record", "mine", "--dialog", "replay", HUEVANE_PS_PLUGIN, s.document().string(), "golden_look"},
                    "applied.png", "wait 6\n" + c.edit + expected + "apply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("warning: "), std::string::npos) << "the action carries the grade whole: " << r.out;
    const image applied = s.load("applied.png");
    const std::string action = read_text(s.dir / "state" / "actions" / "mine.desc");
    const std::string model_line = std::string("'ClrS' enum 'ClrS' '") + kEnumerators[c.model] + "'\n";
    const std::string mask_line = "'kEnM' long " + std::to_string(c.mask) + "\n";
    ASSERT_NE(action.find(model_line), std::string::npos) << action;
    ASSERT_NE(action.find(mask_line), std::string::npos) << action;

    std::string check = "wait 6\n" + expected;
    for (auto p : block_centres()) check += "print " + uv_name("preview", p) + "\n";
    r = s.run("reopened.png", check + "apply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image reopened = s.load("reopened.png");
    EXPECT_LE(max_difference(reopened, applied), level);
    const auto values = printed_values(r.out);
    for (auto p : block_centres()) {
        SCOPED_TRACE(uv_name("at", p));
        ASSERT_TRUE(values.count(uv_name("preview", p))) << r.out;
        const auto preview = rgb(values.at(uv_name("preview", p)));
        ASSERT_TRUE(preview);
        EXPECT_LE(distance(*preview, pixel(reopened, int(p.first * 48.0f), int(p.second * 48.0f))), 2);
    }

    host_session elsewhere("comes-back-elsewhere", colour_blocks());
    fs::create_directories(elsewhere.dir / "state" / "actions");
    write_text(elsewhere.dir / "state" / "actions" / "mine.desc", action);
    r = elsewhere.replay("mine", "replayed.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_LE(max_difference(elsewhere.load("replayed.png"), applied), level);

    // The row's model or bypass shows in the image: the same grade in HSP with every grid on
    // differs (the HSP row is that grade).
    std::string plain = action;
    plain.replace(plain.find(model_line), model_line.size(), "'ClrS' enum 'ClrS' 'hsp0'\n");
    plain.erase(plain.find(mask_line), mask_line.size());
    write_text(elsewhere.dir / "state" / "actions" / "plain.desc", plain);
    ASSERT_EQ(elsewhere.replay("plain", "plain.png").exit_code, 0);
    if (c.model == 3 && c.mask == 31) {
        EXPECT_LE(max_difference(applied, elsewhere.load("plain.png")), level);
    } else {
        EXPECT_GT(max_difference(applied, elsewhere.load("plain.png")), 8.0 / 255.0);
    }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndBypasses, PsGradeComesBack, ::testing::ValuesIn(comeback_cases()),
                         [](const ::testing::TestParamInfo<comeback_case>& info) { return info.param.name; });

// --- .cube exchange through the Options menu ----------------------------------------------

namespace {

std::size_t cube_entries(const fs::path& p) {
    std::ifstream in(p);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) ++n;
    return n;
}

const char* kOpenOptions = "click @item:Options\nwait 2\n";

} // namespace

// An answered save dialog starts the export; closing the window while it runs returns only
// once the file is complete. A new bare name gets the suffix in lower case.
TEST(PsEditorSession, ExportThenCloseWritesTheWholeFile) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    const fs::path out = s.dir / "look";
    const std::string script = std::string("wait 5\nanswer-dialog save ") + out.string() + "\n" + kOpenOptions +
                               "click \"@item:Export 3D LUT\"\nwait 1\nprint notifications\nprint export-running\nclose\n";
    auto r = s.replay("teal_and_orange", "out.png", script);
    EXPECT_EQ(r.exit_code, 6) << r.out;  // closing is the user's cancel
    const auto notes = printed_all(r.out, "notifications");
    ASSERT_EQ(notes.size(), 1u) << r.out;
    // Usually still running when the window closes; on a quick machine it may already be done.
    EXPECT_TRUE(notes[0].starts_with("Exporting a 3D LUT file - this might take a moment...")) << notes[0];
    EXPECT_EQ(cube_entries(s.dir / "look.cube"), 262'144u);
    EXPECT_FALSE(fs::exists(s.dir / "look.CUBE"));
}

// The export finishes while the editor runs and says so; a cancelled dialog shows nothing.
TEST(PsEditorSession, ExportNotifiesAndACancelledDialogDoesNothing) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    const fs::path out = s.dir / "graded.cube";
    std::string script = std::string("wait 5\nanswer-dialog cancel\n") + kOpenOptions +
                         "click \"@item:Export 3D LUT\"\nwait 2\nprint notifications\nprint export-running\n";
    script += std::string("answer-dialog save ") + out.string() + "\n" + kOpenOptions +
              "click \"@item:Export 3D LUT\"\nwait 400\nprint notifications\nprint export-running\ncancel\n";
    auto r = s.replay("teal_and_orange", "out.png", script);
    EXPECT_EQ(r.exit_code, 6) << r.out;
    const auto notes = printed_all(r.out, "notifications");
    const auto running = printed_all(r.out, "export-running");
    ASSERT_EQ(notes.size(), 2u) << r.out;
    ASSERT_EQ(running.size(), 2u) << r.out;
    EXPECT_EQ(notes[0], "");
    EXPECT_EQ(running[0], "0");
    EXPECT_EQ(notes[1], "Exporting a 3D LUT file - this might take a moment... | A 3D LUT has been exported to: " +
                            out.string());
    EXPECT_EQ(running[1], "0");
    EXPECT_EQ(cube_entries(out), 262'144u);
}

// An export the file system refuses tells why, in the notification and in one terminal line,
// and leaves what stands at that name as it was.
TEST(PsEditorSession, ARefusedExportSaysWhy) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    const fs::path folder = s.dir / "looks.cube";
    fs::create_directories(folder);
    const std::string script = std::string("wait 5\nanswer-dialog save ") + folder.string() + "\n" + kOpenOptions +
                               "click \"@item:Export 3D LUT\"\nwait 400\nprint notifications\ncancel\n";
    auto r = s.replay("teal_and_orange", "out.png", script);
    EXPECT_EQ(r.exit_code, 6) << r.out;
    const auto notes = printed_all(r.out, "notifications");
    ASSERT_EQ(notes.size(), 1u) << r.out;
    const std::string why = folder.string() + ": is not a regular file (a folder); left as it is";
    EXPECT_EQ(notes[0], "Exporting a 3D LUT file - this might take a moment... | The 3D LUT could not be written: " + why)
        << r.out;
    const std::string line = "error: The 3D LUT was not exported: " + why + "\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("was not exported", r.out.find(line) + line.size()), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("could not be written to"), std::string::npos) << "one line, not two\n" << r.out;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// An imported table changes the preview, and applying filters the image as the preview shows.
TEST(PsEditorSession, ImportChangesThePreviewAndApplyAgrees) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    editor_session s;
    // Red and green swapped.
    std::vector<float> v;
    constexpr int n = 17;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) v.insert(v.end(), {g / 16.0f, r / 16.0f, b / 16.0f});
    const fs::path table = s.dir / "swap.cube";
    ASSERT_TRUE(Lut::write_cube(v.data(), n, table.string(), 3, "swap"));

    std::string script = "wait 5\n";
    for (auto p : kPoints) script += "print " + uv_name("preview", p) + "\n";
    script += "answer-dialog open " + table.string() + "\n" + kOpenOptions + "click \"@item:Import 3D LUT\"\nwait 5\n";
    for (auto p : kPoints) script += "print " + uv_name("preview", p) + "\n";
    script += "apply\n";
    auto r = s.replay("teal_and_orange", "applied.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image applied = s.load("applied.png");
    for (auto p : kPoints) {
        SCOPED_TRACE(uv_name("at", p));
        const auto values = printed_all(r.out, uv_name("preview", p));
        ASSERT_EQ(values.size(), 2u) << r.out;
        const auto before = rgb(values[0]), after = rgb(values[1]);
        ASSERT_TRUE(before && after);
        EXPECT_GT(distance(*before, *after), 12) << "the import changes the preview";
        const int ox = std::min(int(p.first * float(applied.width)), applied.width - 1);
        const int oy = std::min(int(p.second * float(applied.height)), applied.height - 1);
        EXPECT_LE(distance(*after, pixel(applied, ox, oy)), 2);
    }
}
