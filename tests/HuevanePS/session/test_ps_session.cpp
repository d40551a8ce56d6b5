// Sessions of huevane-host with the plug-in, as a user runs them: replaying recorded
// actions, repeating the last filter, a new run after Finish, which runs open the editor, a
// GPU that cannot build the program, and the example actions the main command ships.
#include <gtest/gtest.h>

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

TEST(PsSession, AnActionWithAForeignKeySkipsTheEditor) {
    session s;
    write_text(s.dir / "state" / "actions" / "foreign.desc",
               "huevane-descriptor 1\n'ClrS' enum 'ClrS' 'hsv0'\n'xxxx' TEXT \"?\"\n'kSmS' bool false\n");
    const std::size_t before = count(ps_log(), "DoUI:");
    auto r = s.replay("foreign", "out.png", true);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(ps_log(), "DoUI:"), before);
    EXPECT_NE(ps_log().find("ReadScriptParameters: unknown key 0x78787878"), std::string::npos);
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
