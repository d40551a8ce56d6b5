// Sessions of huevane-host with the plug-in, as a user runs them: replaying recorded
// actions, repeating the last filter, a new run after Finish, which runs open the editor, a
// GPU that cannot build the program, and the example actions the main command ships.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/support/descriptor.h"
#include "host/support/image_io.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

const std::string kHost = HUEVANE_HOST_EXE;
const std::string kPlugin = HUEVANE_PS_PLUGIN;
const fs::path kExamples = HUEVANE_EXAMPLES_DIR;

// A folder with the document and a state folder holding the example actions.
struct session {
    session() : dir(make_temp_dir("session")) {
        std::string error;
        EXPECT_TRUE(write_image(document().string(), make_document(48, 32, 3, 8), &error)) << error;
        fs::create_directories(dir / "state" / "actions");
        for (const char* name : {"teal_and_orange", "golden_look"})
            fs::copy_file(kExamples / (std::string(name) + ".desc"), dir / "state" / "actions" / (std::string(name) + ".desc"));
    }
    fs::path document() const { return dir / "doc.png"; }

    // One invocation; the output image (empty when none was written).
    host_result host(std::vector<std::string> args, const std::string& output, std::vector<std::string> env = {}) {
        std::vector<std::string> all{"-o", (dir / output).string()};
        all.insert(all.end(), args.begin(), args.end());
        return run_host(kHost, dir, all, std::move(env));
    }
    host_result replay(const std::string& action, const std::string& output, bool dialog = false) {
        std::vector<std::string> args;
        if (dialog) args.push_back("--dialog");
        args.insert(args.end(), {"replay", kPlugin, document().string(), action});
        return host(args, output);
    }
    image output(const std::string& name) const {
        std::string error;
        auto img = read_image((dir / name).string(), &error);
        EXPECT_TRUE(img.has_value()) << error;
        return img ? *img : image{};
    }
    image original() const { return output("doc.png"); }

    fs::path dir;
};

std::string ps_log() { return read_text(fs::path(std::getenv("XDG_DATA_HOME")) / "Huevane" / "ps.log"); }

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

descriptor load_descriptor(const fs::path& p) {
    std::string error;
    auto d = parse_descriptor(read_text(p), &error);
    EXPECT_TRUE(d.has_value()) << p << ": " << error;
    return d ? *d : descriptor{};
}

} // namespace

TEST(PsSession, ReplayingARecordedRunReproducesItsImage) {
    session s;
    auto r = s.replay("teal_and_orange", "first.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image first = s.output("first.png");
    EXPECT_GT(mean_difference(first, s.original()), 0.02);
    // Finish recorded the grade it ran, unchanged.
    EXPECT_EQ(serialize_descriptor(load_descriptor(s.dir / "state" / "actions" / "last.desc")),
              serialize_descriptor(load_descriptor(kExamples / "teal_and_orange.desc")));

    r = s.replay("last", "again.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.output("again.png").pixels, first.pixels);
    r = s.host({"repeat", kPlugin, s.document().string()}, "repeated.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.output("repeated.png").pixels, first.pixels);
}

// A config.json nested far deeper than the settings ever are used to end every run on the
// stack: now it is a malformed file, logged and kept aside, and the run grades on the defaults.
TEST(PsSession, ADeeplyNestedConfigFileIsKeptAsideAndTheRunGoesOn) {
    session s;
    const fs::path product = fs::path(std::getenv("XDG_DATA_HOME")) / "Huevane";
    fs::create_directories(product);
    const std::string nested = "{\"log_level\": " + std::string(100000, '[');
    write_text(product / "config.json", nested);
    auto r = s.replay("teal_and_orange", "nested.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(product / "config.json"));
    EXPECT_EQ(read_text(product / "config.json.bad"), nested);
    const std::string log = ps_log();
    EXPECT_NE(log.find("read_zem_config exception " + (product / "config.json").string() + "(1): nested deeper"),
              std::string::npos)
        << log;

    // The same grade without a settings file: the defaults.
    r = s.replay("teal_and_orange", "defaults.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.output("nested.png").pixels, s.output("defaults.png").pixels);
}

TEST(PsSession, TheRecordedActionWinsOverTheRegistry) {
    image alone;
    {
        session fresh;
        ASSERT_EQ(fresh.replay("teal_and_orange", "alone.png").exit_code, 0);
        alone = fresh.output("alone.png");
    }
    session s;
    ASSERT_EQ(s.replay("golden_look", "golden.png").exit_code, 0);  // the registry now holds Golden Look
    auto r = s.replay("teal_and_orange", "teal.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.output("teal.png").pixels, alone.pixels);
    EXPECT_NE(s.output("golden.png").pixels, alone.pixels);
}

// A newly chosen filter resets the parameters to the defaults, then Start loads the last
// Finish's grade from the registry.
TEST(PsSession, ANewRunStartsFromTheLastFinishedGrade) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    ASSERT_EQ(s.replay("golden_look", "golden.png").exit_code, 0);
    auto args = apply_at_once(s.dir);
    args.insert(args.end(), {"run", kPlugin, s.document().string()});
    auto r = s.host(args, "new.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.called(1));
    EXPECT_EQ(s.output("new.png").pixels, s.output("golden.png").pixels);

    session empty;
    args = apply_at_once(empty.dir);
    args.insert(args.end(), {"run", kPlugin, empty.document().string()});
    r = empty.host(args, "default.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_LE(max_difference(empty.output("default.png"), empty.original()), 1.0 / 255.0 + 1e-9);
}

// Which runs open the editor follows the play mode and the data block's flag; here the
// editor applies at once, so each run filters with the parameters as they are.
TEST(PsSession, TheEditorIsAskedForOnlyWhereTheRunWantsIt) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    const std::string line = "DoUI: the editor opens";
    struct step {
        const char* what;
        std::vector<std::string> args;
        bool asks;
    };
    const std::string doc = s.document().string();
    const step steps[] = {
        {"a new run", {"run", kPlugin, doc}, true},
        {"repeating it", {"repeat", kPlugin, doc}, false},
        {"an action played silently", {"replay", kPlugin, doc, "teal_and_orange"}, false},
        {"an action played with its dialog", {"--dialog", "replay", kPlugin, doc, "teal_and_orange"}, true},
        {"another new run", {"run", kPlugin, doc}, true},
    };
    std::size_t seen = count(ps_log(), line);
    for (const auto& st : steps) {
        SCOPED_TRACE(st.what);
        auto args = apply_at_once(s.dir);
        args.insert(args.end(), st.args.begin(), st.args.end());
        auto r = s.host(args, "out.png");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::size_t now = count(ps_log(), line);
        EXPECT_EQ(now - seen, st.asks ? 1u : 0u);
        seen = now;
    }
}

// An action is read up to a key this filter does not know: the grade goes on with what came
// before it, the terminal names the key and says the grade is partial, and a play with its
// dialog still opens the editor.
TEST(PsSession, AnActionWithAForeignKeyIsToldAndItsDialogStillOpens) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    write_text(s.dir / "state" / "actions" / "foreign.desc",
               "huevane-descriptor 1\n'ClrS' enum 'ClrS' 'hsv0'\n'xxxx' TEXT \"?\"\n'kSmS' bool false\n");
    const std::size_t before = count(ps_log(), "DoUI: the editor opens");
    auto args = apply_at_once(s.dir);
    args.insert(args.end(), {"--dialog", "replay", kPlugin, s.document().string(), "foreign"});
    auto r = s.host(args, "out.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(ps_log(), "DoUI: the editor opens"), before + 1);
    EXPECT_EQ(count(r.out, "warning: ReadScriptParameters: the action holds the key 'xxxx', which this filter does "
                           "not know; the keys after it are not read, so the grade is partial\n"),
              1u)
        << r.out;
}

// A hue shift is an angle, from an action, the registry or the block the host kept from the
// last run: a value of any size grades as the same angle within one turn (the evaluators add
// it to each hue in float, where 1e7 leaves no fraction and every hue collapses), and one that
// is not a number (it grades every pixel black) is refused with one warning, the default
// taking its place and nothing of it stored for a later run.
TEST(PsSession, AHueShiftGradesAsItsAngleWithinOneTurnOrIsRefused) {
    const std::string teal = read_text(kExamples / "teal_and_orange.desc");
    const std::string recorded_shift = "'kHuS' doub 0x1p-3\n";
    ASSERT_NE(teal.find(recorded_shift), std::string::npos);
    const auto with_shift = [&](const std::string& text, const std::string& line) {
        std::string out = text;
        return out.replace(out.find(recorded_shift), recorded_shift.size(), line);
    };
    image at_eighth, at_zero;  // Teal And Orange as recorded, and turned to 0
    {
        session fresh;
        write_text(fresh.dir / "state" / "actions" / "zero.desc", with_shift(teal, "'kHuS' doub 0\n"));
        ASSERT_EQ(fresh.replay("teal_and_orange", "eighth.png").exit_code, 0);
        ASSERT_EQ(fresh.replay("zero", "zero.png").exit_code, 0);
        at_eighth = fresh.output("eighth.png");
        at_zero = fresh.output("zero.png");
        ASSERT_NE(at_eighth.pixels, at_zero.pixels) << "the shift is part of the grade";
    }
    struct shift_case {
        const char* value;
        const image* grades_as;
        bool refused;
    };
    const shift_case shifts[] = {
        {"0.125", &at_eighth, false}, {"5.125", &at_eighth, false}, {"-0.875", &at_eighth, false},
        {"1e7", &at_zero, false},     {"3e38", &at_zero, false},    {"nan", &at_eighth, true},
        {"inf", &at_eighth, true},
    };
    enum class source { action, registry, kept_block };
    const std::pair<source, const char*> sources[] = {
        {source::action, "action"}, {source::registry, "registry"}, {source::kept_block, "kept block"}};
    const auto parameters_handle = [](const session& s) {
        fs::path plugin;
        for (const auto& e : fs::directory_iterator(s.dir / "state" / "plugins")) plugin = e.path();
        return plugin / "parameters.handle";
    };
    // The hue shift of the block kept in the state folder (a .handle file: 20 bytes of header).
    const std::size_t shift_at = 20 + offsetof(FilterParameters, angle_shift);
    const auto kept_shift = [&](const session& s) {
        const std::string bytes = read_text(parameters_handle(s));
        float v = 0.0f;
        if (bytes.size() >= shift_at + sizeof v) std::memcpy(&v, bytes.data() + shift_at, sizeof v);
        return v;
    };
    for (const auto& [from, from_name] : sources) {
        for (const auto& c : shifts) {
            SCOPED_TRACE(std::string(from_name) + ", " + c.value);
            session s;
            const fs::path actions = s.dir / "state" / "actions";
            host_result r;
            if (from == source::action) {
                write_text(actions / "shifted.desc", with_shift(teal, "'kHuS' doub " + std::string(c.value) + "\n"));
                r = s.replay("shifted", "out.png");
            } else {
                ASSERT_EQ(s.replay("teal_and_orange", "first.png").exit_code, 0);
                if (from == source::registry) {
                    // The next run's action records no hue shift: it starts from the registry.
                    for (const auto& e : fs::directory_iterator(s.dir / "state" / "registry"))
                        write_text(e.path(), with_shift(read_text(e.path()),
                                                        "'kHuS' doub " + std::string(c.value) + "\n"));
                    write_text(actions / "no_shift.desc", with_shift(teal, ""));
                    r = s.replay("no_shift", "out.png");
                } else {
                    // A repeat with neither a registry entry nor a recorded last run reads the block alone.
                    fs::remove_all(s.dir / "state" / "registry");
                    fs::remove(actions / "last.desc");
                    std::string bytes = read_text(parameters_handle(s));
                    ASSERT_GE(bytes.size(), shift_at + sizeof(float));
                    const float v = std::strtof(c.value, nullptr);
                    std::memcpy(bytes.data() + shift_at, &v, sizeof v);
                    write_text(parameters_handle(s), bytes);
                    r = s.host({"repeat", kPlugin, s.document().string()}, "out.png");
                }
            }
            ASSERT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(s.output("out.png").pixels, c.grades_as->pixels);
            EXPECT_EQ(count(r.out, "warning: "), c.refused ? 1u : 0u) << r.out;
            EXPECT_EQ(r.out.find("::"), std::string::npos) << "a function name for the log only: " << r.out;
            EXPECT_TRUE(std::isfinite(kept_shift(s)));
            if (c.refused) {
                EXPECT_EQ(kept_shift(s), 0.125f);
                for (const auto& e : fs::directory_iterator(s.dir / "state" / "registry"))
                    EXPECT_NE(read_text(e.path()).find(recorded_shift), std::string::npos) << e.path();
            }
        }
    }
}

// An action carries neither the bypass of a grid nor the HSL models: recording such a grade
// says, in one line, what its replay will do differently, and the replay does differ.
TEST(PsSession, RecordingWhatAnActionCannotCarrySaysSo) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    struct record_case {
        const char* what;
        std::string edit;   // editor script lines before Apply
        const char* line;   // the warning, or nullptr
    };
    const record_case cases[] = {
        {"as opened", "", nullptr},
        {"the Lum/Sat grids bypassed", "click @item:Lum/Sat\nwait 2\nexpect enable-mask 25\n",
         "warning: WriteScriptParameters: the action cannot carry this grade whole; it replays with the bypassed "
         "luminosity/saturation grids on\n"},
        {"HSL", "click \"@item:Color space\"\nwait 3\nclick +0,+120\nwait 4\nexpect color-space 6\n",
         "warning: WriteScriptParameters: the action cannot carry this grade whole; it replays in HSP instead of "
         "HSL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        write_text(s.dir / "edit.txt", "wait 5\n" + c.edit + "apply\n");
        auto r = s.host({"--editor-script", (s.dir / "edit.txt").string(), "--record", "mine", "--dialog", "replay",
                         kPlugin, s.document().string(), "teal_and_orange"},
                        "edited.png");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(count(r.out, "WriteScriptParameters: the action cannot carry"), c.line ? 1u : 0u) << r.out;
        if (c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }

        // Played where the recording session's blocks are not, as scripts/grade.sh plays it.
        session elsewhere;
        fs::copy_file(s.dir / "state" / "actions" / "mine.desc", elsewhere.dir / "state" / "actions" / "mine.desc");
        r = elsewhere.replay("mine", "replayed.png");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(elsewhere.output("replayed.png").pixels == s.output("edited.png").pixels, c.line == nullptr);
    }
}

TEST(PsSession, AProgramTheGpuCannotBuildFailsTheRunWithoutWritingPixels) {
    session s;
    auto r = s.host({"--write-on-error", "replay", kPlugin, s.document().string(), "teal_and_orange"}, "out.png",
                    {"MESA_GL_VERSION_OVERRIDE=2.0", "MESA_GLSL_VERSION_OVERRIDE=110"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(r.events("end").back().get("result"), "-1");
    EXPECT_EQ(r.events("progress").size(), 0u);
    EXPECT_EQ(s.output("out.png").pixels, s.original().pixels);
    EXPECT_NE(ps_log().find("bridge process_tex failed"), std::string::npos);
}

TEST(PsSession, TheExampleActionsAreWhatTheToolMakes) {
    auto r = run_child({HUEVANE_MAKE_ACTIONS, "--check", kExamples.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto names = {"cold_feel.desc", "film_stock_01.desc", "golden_look.desc", "teal_and_orange.desc"};
    for (const char* name : names) EXPECT_TRUE(fs::exists(kExamples / name)) << name;
}

// A document whose samples are spread over every level of its depth (not only multiples of
// 1/255), so that a round trip through the colour model would show.
image noisy_document(int width, int height, int depth) {
    image img = make_document(width, height, 3, depth);
    std::uint32_t state = 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                img.set_sample(x, y, c, double(state >> 8) / double(1u << 24));
            }
    return img;
}

// A new run on a fresh state grades with the default grade (every grid at rest): whatever the
// depth, every sample comes back as it was.
TEST(PsSession, TheDefaultGradeHandsEveryDepthBackBitForBit) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    for (const int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        session s;
        const image doc = noisy_document(40, 24, depth);
        std::string error;
        ASSERT_TRUE(write_image((s.dir / "doc.tif").string(), doc, &error)) << error;
        auto args = apply_at_once(s.dir);
        args.insert(args.end(), {"run", kPlugin, (s.dir / "doc.tif").string()});
        const auto r = s.host(args, "out.tif");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const image out = s.output("out.tif");
        ASSERT_EQ(out.depth, depth);
        EXPECT_EQ(out.pixels, doc.pixels);
    }
    EXPECT_NE(ps_log().find("the grade is at rest"), std::string::npos);
}

// A host that sends the whole width as one tile, wider than the GPU's texture limit
// (llvmpipe: 16,384), gets the same image as with small tiles.
TEST(PsSession, ATileWiderThanTheTextureLimitGradesAsSmallTilesDo) {
    session s;
    const image doc = noisy_document(17000, 16, 16);
    std::string error;
    ASSERT_TRUE(write_image((s.dir / "wide.tif").string(), doc, &error)) << error;
    const std::string wide = (s.dir / "wide.tif").string();
    const auto huge = s.host({"--tile", "17000x8", "replay", kPlugin, wide, "teal_and_orange"}, "huge.tif");
    ASSERT_EQ(huge.exit_code, 0) << huge.out;
    EXPECT_EQ(huge.events("request", "via", "advance").size(), 2u);
    const auto small = s.host({"--tile", "512x512", "replay", kPlugin, wide, "teal_and_orange"}, "small.tif");
    ASSERT_EQ(small.exit_code, 0) << small.out;
    const image a = s.output("huge.tif");
    const image b = s.output("small.tif");
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_GT(mean_difference(a, doc), 0.02);
    EXPECT_NE(ps_log().find("goes to the GPU in 2 pieces"), std::string::npos);
}
