// Sessions of huevane-host with the plug-in, as a user runs them: replaying recorded
// actions, repeating the last filter, a new run after Finish, which runs open the editor, a
// GPU that cannot build the program, and the example actions the main command ships.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/support/descriptor.h"
#include "host/support/image_io.h"
#include "src/surface_warp.h"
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

// A whole host run with its standard error apart from its standard output, and what it cost.
struct split_run {
    int exit_code = -1;
    std::string err;
    long max_rss_kb = 0;
    double seconds = 0;
};

split_run run_split(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const fs::path& dir) {
    const auto out = dir / "stdout.txt";
    const auto err = dir / "stderr.txt";
    split_run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = huevane::test::spawn_child(argv, extra_env, out, err);
    if (pid < 0) return r;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = usage.ru_maxrss;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_text(err);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

fs::file_type kind_at(const fs::path& p) { return fs::symlink_status(p).type(); }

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

// Whatever lies at config.json, a grade runs on the defaults in the memory of an ordinary run
// and says one line about it. Only a file that was read and is no settings file goes aside;
// what cannot be read (a file of mode 000 for the person running, a FIFO, a folder, a link to
// nothing) stays exactly as it was. As root, the unreadable file's run is made as "nobody"
// (setpriv), for whom the file is really unreadable.
TEST(PsSession, EveryKindOfConfigFileGradesOnTheDefaultsWithOneLine) {
    session s;
    const bool as_root = ::getuid() == 0;
    // A run of another user reaches the session's folder and writes its output there.
    if (as_root) {
        ::chmod(temp_root().c_str(), 0711);
        ::chmod(s.dir.c_str(), 0777);
    }
    const auto run = [&](const fs::path& xdg, const std::string& output, bool as_nobody) {
        std::vector<std::string> argv;
        if (as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        for (const std::string& a : {kHost, std::string("--state"), (xdg / "state").string(), std::string("--quiet"),
                                     std::string("-o"), (s.dir / output).string(), std::string("replay"), kPlugin,
                                     s.document().string(), std::string("teal_and_orange")})
            argv.push_back(a);
        return run_split(argv, {"XDG_DATA_HOME=" + xdg.string(), "XDG_CACHE_HOME=" + (xdg / "cache").string()},
                         xdg);
    };
    const auto new_xdg = [&](const std::string& name) {
        // Each row a first run: a product folder and a state folder of its own.
        const fs::path xdg = s.dir / ("xdg-" + name);
        fs::create_directories(xdg / "Huevane");
        fs::copy(s.dir / "state", xdg / "state", fs::copy_options::recursive);
        for (const fs::path& p : {xdg, xdg / "Huevane", xdg / "state", xdg / "state" / "actions"})
            ::chmod(p.c_str(), 0777);
        return xdg;
    };
    const split_run plain = run(new_xdg("none"), "none.png", false);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.err, "") << "an ordinary run says nothing";
    const auto defaults = s.output("none.png").pixels;

    const std::string settings = R"({"log_level": "Trace", "angle_shift": "0.5"})";
    struct Case {
        const char* name;
        std::function<void(const fs::path& config)> make;
        bool aside;         // kept as config.json.bad
        const char* told;   // in the one line on standard error
        bool as_nobody = false;
    };
    const Case cases[] = {
        {"unreadable",
         [&](const fs::path& c) {
             write_text(c, settings);
             ::chmod(c.c_str(), 0);
         },
         false, "cannot be read (Permission denied)", as_root},
        {"FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }, false,
         "cannot be read (not a regular file (a FIFO))"},
        {"folder", [](const fs::path& c) { fs::create_directory(c); }, false,
         "cannot be read (not a regular file (a folder))"},
        {"dangling link", [](const fs::path& c) { fs::create_symlink("kept/config.json", c); }, false, "leads to"},
        {"damaged", [&](const fs::path& c) { write_text(c, settings.substr(0, 20)); }, true, "is damaged"},
        {"nested too deep", [](const fs::path& c) { write_text(c, "{\"x\": " + std::string(100000, '[')); }, true,
         "is damaged"},
        {"50 MB", [&](const fs::path& c) { write_text(c, settings + std::string(50u << 20, ' ')); }, true,
         "is too large ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path xdg = new_xdg(c.name);
        const fs::path config = xdg / "Huevane" / "config.json";
        c.make(config);
        const fs::file_type kind = kind_at(config);
        const auto size = kind == fs::file_type::regular ? fs::file_size(config) : 0;

        const split_run r = run(xdg, std::string(c.name) + ".png", c.as_nobody);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(s.output(std::string(c.name) + ".png").pixels, defaults) << "graded on the defaults";
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("warning: the settings file " + config.string())) << lines[0];
        EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
        EXPECT_EQ(function_name_in(r.err), "") << r.err;
        // Not a byte more than an ordinary run: the 50 MB file is never read whole.
        EXPECT_LT(r.max_rss_kb, plain.max_rss_kb + 32 * 1024) << r.max_rss_kb << " kB against " << plain.max_rss_kb;
        std::printf("config.json %s: %.2f s, %ld kB resident at most (without one: %.2f s, %ld kB)\n", c.name,
                    r.seconds, r.max_rss_kb, plain.seconds, plain.max_rss_kb);
        if (c.aside) {
            EXPECT_EQ(kind_at(config), fs::file_type::not_found);
            EXPECT_EQ(fs::file_size(config.string() + ".bad"), size);
            EXPECT_NE(lines[0].find("kept as " + config.string() + ".bad"), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(kind_at(config), kind);
            EXPECT_FALSE(fs::exists(config.string() + ".bad"));
            EXPECT_FALSE(fs::exists(xdg / "Huevane" / "kept")) << "nothing written through the link";
        }
        if (std::string(c.name) == "unreadable") {
            ::chmod(config.c_str(), 0600);
            EXPECT_EQ(read_text(config), settings);
        }
    }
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

// A key this filter does not know is named on the terminal and passed over: the keys after it
// are read, and a play with its dialog still opens the editor.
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
    EXPECT_EQ(count(r.out, "warning: the action being played holds the key 'xxxx', which this filter does not know; "
                           "it is left out\n"),
              1u)
        << r.out;
    // The key after it was read.
    EXPECT_NE(read_text(s.dir / "state" / "actions" / "last.desc").find("'kSmS' bool false\n"), std::string::npos);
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
            // The action without a hue shift says it keeps the registry's (or the default).
            const std::size_t lacks = count(r.out, "warning: the action being played lacks the key 'kHuS'; the grade "
                                                   "keeps the hue shift ");
            EXPECT_EQ(lacks, from == source::registry ? 1u : 0u) << r.out;
            EXPECT_EQ(count(r.out, "warning: "), (c.refused ? 1u : 0u) + lacks) << r.out;
            EXPECT_EQ(function_name_in(r.out), "") << "a function name for the log only: " << r.out;
            EXPECT_TRUE(std::isfinite(kept_shift(s)));
            if (c.refused) {
                EXPECT_EQ(kept_shift(s), 0.125f);
                for (const auto& e : fs::directory_iterator(s.dir / "state" / "registry"))
                    EXPECT_NE(read_text(e.path()).find(recorded_shift), std::string::npos) << e.path();
            }
        }
    }
}

// The parameter block the last run kept (a .handle file: 20 bytes of header, then the block).
FilterParameters kept_block(const session& s) {
    FilterParameters p{};
    for (const auto& e : fs::directory_iterator(s.dir / "state" / "plugins")) {
        const std::string bytes = read_text(e.path() / "parameters.handle");
        if (bytes.size() >= 20 + sizeof p) std::memcpy(&p, bytes.data() + 20, sizeof p);
    }
    return p;
}

// An action recorded before every colour model and the bypasses were recorded (no enable
// mask, 'hsp0') grades as it did, with every grid on in HSP, whatever grade the state held;
// so does a colour model this filter does not know (a later version's).
TEST(PsSession, AnOlderActionReadsAsBefore) {
    image before;
    {
        session fresh;
        ASSERT_EQ(fresh.replay("teal_and_orange", "before.png").exit_code, 0);
        before = fresh.output("before.png");
    }
    session s;
    // The example as it was recorded before the mask was.
    std::string teal = read_text(kExamples / "teal_and_orange.desc");
    const std::string mask = "'kEnM' long 31\n";
    ASSERT_NE(teal.find(mask), std::string::npos);
    teal.erase(teal.find(mask), mask.size());
    const std::string hsp = "'ClrS' enum 'ClrS' 'hsp0'\n";
    ASSERT_NE(teal.find(hsp), std::string::npos);
    const auto with_model = [&](const char* enumerator) {
        std::string text = teal;
        return text.replace(text.find(hsp), hsp.size(), std::string("'ClrS' enum 'ClrS' '") + enumerator + "'\n");
    };
    const fs::path actions = s.dir / "state" / "actions";
    write_text(actions / "everything_bypassed.desc", with_model("hsl2") + "'kEnM' long 0\n");
    write_text(actions / "older.desc", teal);
    write_text(actions / "later.desc", with_model("hsx9"));
    for (const char* played : {"older", "later"}) {
        SCOPED_TRACE(played);
        ASSERT_EQ(s.replay("everything_bypassed", "bypassed.png").exit_code, 0);
        EXPECT_EQ(s.output("bypassed.png").pixels, s.original().pixels) << "every grid bypassed";
        EXPECT_EQ(kept_block(s).color_space, 8);
        EXPECT_EQ(kept_block(s).enable_mask, 0);

        const auto r = s.replay(played, "out.png");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(s.output("out.png").pixels, before.pixels);
        EXPECT_EQ(kept_block(s).color_space, 3);
        EXPECT_EQ(kept_block(s).enable_mask, 31);
        // Recorded again, it carries the grade whole.
        const std::string last = read_text(actions / "last.desc");
        EXPECT_NE(last.find(hsp + "'kSmS' bool true\n'kHuS' doub 0x1p-3\n'kEnM' long 31\n"), std::string::npos) << last;
    }
}

// A hostile or damaged action is told on standard error in one plain line, which names no
// function of ours, and the run grades with the rest of the action. A hue shift the filter
// cannot use is played after a grade that left another one in the state folder: the default
// it is told to take is what it grades with, not what that grade left.
TEST(PsSession, AHostileActionIsToldInOnePlainLine) {
    const std::string teal = read_text(kExamples / "teal_and_orange.desc");
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = teal;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string shift = "'kHuS' doub 0x1p-3\n";
    const std::string first_piece = "'wrp0' TEXT \"";
    struct hostile_case {
        const char* what;
        std::string action;
        std::string err;  // all of standard error
        bool after_other_shift = false;  // played after a grade with another hue shift
    };
    const hostile_case cases[] = {
        {"a hue shift that is not a number", replaced(shift, "'kHuS' doub nan\n"),
         "warning: the action being played holds the hue shift nan, which the filter cannot use; the grade uses the "
         "hue shift 0.125, the default\n",
         true},
        {"an infinite hue shift", replaced(shift, "'kHuS' doub -inf\n"),
         "warning: the action being played holds the hue shift -inf, which the filter cannot use; the grade uses the "
         "hue shift 0.125, the default\n",
         true},
        {"a hue shift beyond a float", replaced(shift, "'kHuS' doub 0x1p+200\n"), ""},
        {"a foreign key", replaced(shift, "'xxxx' TEXT \"?\"\n" + shift),
         "warning: the action being played holds the key 'xxxx', which this filter does not know; it is left out\n"},
        // The host hands over 255 characters of it: the grid's string is cut and the grid left out.
        {"a grid piece longer than a scripting string", replaced(first_piece, first_piece + std::string(300, 'A')),
         "warning: the main hue/saturation grid is damaged and was left out\n"},
        {"an enable mask naming grids the filter lacks", replaced("'kEnM' long 31\n", "'kEnM' long -1\n"), ""},
    };
    // The action as recorded, whose hue shift is the default: what the unusable shifts grade as.
    sample_buffer at_default;
    {
        session s;
        ASSERT_EQ(s.replay("teal_and_orange", "own.png").exit_code, 0);
        at_default = s.output("own.png").pixels;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        if (c.after_other_shift) {
            write_text(s.dir / "state" / "actions" / "shifted.desc", replaced(shift, "'kHuS' doub 0.375\n"));
            ASSERT_EQ(s.replay("shifted", "shifted.png").exit_code, 0);
            ASSERT_FALSE(s.output("shifted.png").pixels == at_default) << "the shift is part of the grade";
        }
        write_text(s.dir / "state" / "actions" / "hostile.desc", c.action);
        const split_run r = run_split({kHost, "--state", (s.dir / "state").string(), "--quiet", "-o",
                                       (s.dir / "out.png").string(), "replay", kPlugin, s.document().string(), "hostile"},
                                      {}, s.dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(function_name_in(r.err), "") << r.err;
        if (c.after_other_shift) {
            EXPECT_TRUE(s.output("out.png").pixels == at_default) << "not graded at the default";
        }
    }
}

// A hostile or damaged action played after another grade (Golden Look) left its grade in the
// state folder: each change is told in one short clean line, and the image is the action's
// own grade (without a grid left out as damaged) or the run is refused; never the grade the
// state folder held. (Colour models and keys of every kind are read in-process too.)
TEST(PsSession, AHostileActionAfterAnotherGradeGradesAsItsOwnOrIsRefused) {
    session s;
    const fs::path fresh_state = s.dir / "fresh-state";  // the example actions only
    fs::copy(s.dir / "state", fresh_state, fs::copy_options::recursive);
    ASSERT_EQ(s.replay("golden_look", "golden.png").exit_code, 0);
    const fs::path golden_state = s.dir / "state";

    const std::string teal = read_text(kExamples / "teal_and_orange.desc");
    const std::string header = "huevane-descriptor 1\n";
    ASSERT_TRUE(teal.starts_with(header));
    // The line of a key, with its line end.
    const auto line_of = [&](const std::string& key) {
        const auto at = teal.find("\n'" + key + "' ");
        EXPECT_NE(at, std::string::npos) << key;
        return teal.substr(at + 1, teal.find('\n', at + 1) - at);
    };
    const auto without = [&](std::string text, const std::vector<std::string>& keys) {
        for (const auto& key : keys) text.erase(text.find(line_of(key)), line_of(key).size());
        return text;
    };
    const auto first = [&](const std::string& text, const std::string& lines) {
        return header + lines + text.substr(header.size());
    };
    const char* grids[5][2] = {{"wrp", "the main hue/saturation grid"},
                               {"cl1", "the luminosity/saturation grid 1"},
                               {"cl2", "the luminosity/saturation grid 2"},
                               {"hl1", "the hue/luminosity grid 1"},
                               {"hl2", "the hue/luminosity grid 2"}};
    // The grid's first piece with a base64 character more, or one less, in its middle.
    const auto piece_changed = [&](int grid, bool more) {
        const std::string line = line_of(std::string(grids[grid][0]) + "0");
        std::string changed = line;
        const std::size_t at = line.find('"') + 100;
        if (more) changed.insert(at, "A");
        else changed.erase(at, 1);
        std::string text = teal;
        return text.replace(text.find(line), line.size(), changed);
    };

    int runs = 1;
    const auto play = [&](const fs::path& state, const std::string& name, const std::string& action) {
        const fs::path dir = s.dir / name;
        fs::create_directories(dir);
        fs::copy(state, dir / "state", fs::copy_options::recursive);
        write_text(dir / "state" / "actions" / "hostile.desc", action);
        ++runs;
        return run_split({kHost, "--state", (dir / "state").string(), "--quiet", "-o", (dir / "out.png").string(),
                          "replay", kPlugin, s.document().string(), "hostile"},
                         {}, dir);
    };
    const auto graded = [&](const std::string& name) { return s.output(name + "/out.png").pixels; };

    // The action's own grade, on a state folder that holds none.
    ASSERT_EQ(play(fresh_state, "own", teal).err, "");
    const auto own = graded("own");
    ASSERT_NE(own, s.output("golden.png").pixels);

    // A character more or one less in a grid: the grid is left out, the same way both times.
    // (One less was always caught; one more gave a grid of bits out of step.)
    std::vector<sample_buffer> own_without(5);
    for (int grid = 0; grid < 5; ++grid) {
        for (bool more : {false, true}) {
            SCOPED_TRACE(std::string(grids[grid][1]) + (more ? " with a character more" : " with one less"));
            const std::string name = std::string(grids[grid][0]) + (more ? "-more" : "-less");
            const split_run r = play(golden_state, name, piece_changed(grid, more));
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, std::string("warning: ") + grids[grid][1] + " is damaged and was left out\n");
            if (!more) own_without[std::size_t(grid)] = graded(name);
            else EXPECT_TRUE(graded(name) == own_without[std::size_t(grid)]) << "the action's own grade without it";
        }
    }
    EXPECT_FALSE(own_without[0] == own) << "the main grid is part of the grade";

    const std::string played = "warning: the action being played holds ";
    struct hostile_case {
        std::string what;
        std::string action;
        std::string err;  // all of standard error
        int left_out;     // the grid the image is without: -1 none, 5 the run is refused
    };
    std::vector<hostile_case> cases = {
        {"keys of another type first",
         first(without(teal, {"ClrS", "kSmS", "kHuS", "kEnM"}),
               "'ClrS' long 3\n'kSmS' long 1\n'kHuS' bool true\n'kEnM' doub 0\n"),
         played + "the key 'ClrS' as an integer, where the filter expects a colour model; the grade uses HSP\n" +
             played +
             "the key 'kSmS' as an integer, where the filter expects true or false (smooth saturation); the grade "
             "uses smooth saturation on, the default\n" +
             played +
             "the key 'kHuS' as true or false, where the filter expects a floating-point number (the hue shift); the "
             "grade uses the hue shift 0.125, the default\n" +
             played +
             "the key 'kEnM' as a floating-point number, where the filter expects an integer (which grids are on); "
             "the grade has every grid on\n",
         -1},
        {"a grid's piece of another type first", first(without(teal, {"wrp3"}), "'wrp3' doub 1\n"),
         played +
             "the key 'wrp3' as a floating-point number, where the filter expects text (a piece of the main "
             "hue/saturation grid); the main hue/saturation grid is left out\n",
         0},
        {"keys of another type last", without(teal, {"ClrS", "kEnM"}) + "'kEnM' doub 31\n'ClrS' TEXT \"hsp0\"\n",
         played +
             "the key 'kEnM' as a floating-point number, where the filter expects an integer (which grids are on); "
             "the grade has every grid on\n" +
             played + "the key 'ClrS' as text, where the filter expects a colour model; the grade uses HSP\n",
         -1},
        {"unknown keys first, one of control bytes", first(teal, "'xxxx' TEXT \"?\"\n'\x1b[2J' TEXT \"x\"\n"),
         played + "the key 'xxxx', which this filter does not know; it is left out\n" + played +
             "the key 0x1B5B324A, which this filter does not know; it is left out\n",
         -1},
    };
    for (const char* enumerator : {"'hsl3'", "'\x1b]0;'"}) {
        std::string text = teal;
        const std::string line = line_of("ClrS");
        text.replace(text.find(line), line.size(), "'ClrS' enum 'ClrS' " + std::string(enumerator) + "\n");
        const std::string quoted = enumerator[1] == '\x1b' ? "0x1B5D303B" : enumerator;
        cases.push_back({"the colour model " + quoted, text,
                         played + "the colour model " + quoted + ", which this filter does not know; the grade uses "
                                                                 "HSP\n",
                         -1});
    }
    // Refused as the host reads the file: the quote of the word is short and shows no control byte.
    const std::string refusal = "huevane-host: /state/actions/hostile.desc: descriptor line 2: unknown type '";
    cases.push_back({"control bytes in a type", first(teal, "'kSmS' \x1b]0;owned\x07\x1b[2J true\n"),
                     refusal + "?]0;owned??[2J'\n", 5});
    cases.push_back({"a 20 MB word", first(teal, "'kSmS' " + std::string(20u << 20, 'W') + " true\n"),
                     refusal + std::string(60, 'W') + "\u2026'\n", 5});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "case-" + std::to_string(i);
        const split_run r = play(golden_state, name, c.action);
        std::string err = c.err;
        if (c.left_out == 5) err.insert(err.find(": ") + 2, (s.dir / name).string());
        EXPECT_EQ(r.err, err);
        if (r.err.size() < 2000) { EXPECT_EQ(function_name_in(r.err), "") << r.err; }
        if (c.left_out == 5) {
            EXPECT_EQ(r.exit_code, 4);
            EXPECT_FALSE(fs::exists(s.dir / name / "out.png"));
            continue;
        }
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(graded(name) == (c.left_out < 0 ? own : own_without[std::size_t(c.left_out)]))
            << "the action's own grade";
    }

    // A grid too long for an action and damaged, kept from the last run, is left out of the
    // image: one line says so, and none that the image is graded with it.
    zem::SurfaceWarp big;
    big.create(12, 12);
    std::string damaged = big.save_to_string();
    damaged.insert(600, "A");
    ASSERT_GT(damaged.size(), 1524u);
    const fs::path kept = s.dir / "own" / "state";
    for (const auto& e : fs::directory_iterator(kept / "registry")) {
        descriptor entry = load_descriptor(e.path());
        descriptor_item main = *entry.find(FourCC("wrp0"));
        main.text = damaged;
        entry.put(main);
        write_text(e.path(), serialize_descriptor(entry));
    }
    fs::remove(kept / "actions" / "last.desc");
    ++runs;
    const split_run r = run_split({kHost, "--state", kept.string(), "--quiet", "-o", (s.dir / "repeat.png").string(),
                                   "repeat", kPlugin, s.document().string()},
                                  {}, s.dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "warning: the main hue/saturation grid is damaged and was left out\n");
    EXPECT_TRUE(s.output("repeat.png").pixels == own_without[0]);
    std::printf("%d runs of the host\n", runs);
}

// An action that lacks keys, played after another grade (HSV LOG, smooth saturation off, the
// hue shift 0.296875, Golden Look's grids) left that grade in the state folder: it keeps that
// grade's value for each key it lacks, as the same action filled in with them grades, and one
// line names the keys and the values kept; on a fresh state the same line names the defaults.
// A hue shift the filter cannot use takes the default on either state: the action's own grade.
TEST(PsSession, AnActionThatLacksKeysKeepsTheLastGradesValuesAndSaysWhich) {
    session s;
    const fs::path fresh_state = s.dir / "fresh-state";
    fs::copy(s.dir / "state", fresh_state, fs::copy_options::recursive);
    const auto line_of = [](const std::string& text, const std::string& key) {
        const auto at = text.find("\n'" + key + "' ");
        EXPECT_NE(at, std::string::npos) << key;
        return text.substr(at + 1, text.find('\n', at + 1) - at);
    };
    const auto replaced = [&](std::string text, const std::string& key, const std::string& line) {
        const std::string old = line_of(text, key);
        return text.replace(text.find(old), old.size(), line);
    };
    std::string other = read_text(kExamples / "golden_look.desc");
    other = replaced(other, "ClrS", "'ClrS' enum 'ClrS' 'hsv1'\n");
    other = replaced(other, "kHuS", "'kHuS' doub 0x1.3p-2\n");
    ASSERT_NE(other.find("'kSmS' bool false\n"), std::string::npos);
    write_text(s.dir / "state" / "actions" / "other.desc", other);
    ASSERT_EQ(s.replay("other", "other.png").exit_code, 0);
    const fs::path other_state = s.dir / "state";

    const std::string teal = read_text(kExamples / "teal_and_orange.desc");
    // The action without the lines of these keys, and with the other grade's lines for them.
    const auto without = [&](const std::vector<std::string>& keys) {
        std::string text = teal;
        for (const auto& key : keys) text = replaced(text, key, "");
        return text;
    };
    const auto filled = [&](const std::vector<std::string>& keys) {
        std::string text = teal;
        for (const auto& key : keys) text = replaced(text, key, line_of(other, key));
        return text;
    };
    const std::vector<std::string> main_grid = {"wrp0", "wrp1", "wrp2", "wrp3", "wrp4", "wrp5"};
    const std::vector<std::string> cut_keys = {"hl20", "hl21", "hl22", "hl23", "hl24", "hl25", "ClrS", "kSmS", "kHuS"};
    const std::string cut = teal.substr(0, teal.find("'hl20' "));  // at a line end
    const std::string lacks = "warning: the action being played lacks ";
    const std::string unusable = "warning: the action being played holds the hue shift ";
    struct lack_case {
        const char* what;
        std::string action;
        std::string filled;  // empty: the action's own grade on either state
        std::string after_other, on_fresh;
    };
    const lack_case cases[] = {
        {"'ClrS'", without({"ClrS"}), filled({"ClrS"}),
         lacks + "the key 'ClrS'; the grade keeps the colour model HSV LOG\n",
         lacks + "the key 'ClrS'; the grade keeps the colour model HSP\n"},
        {"'kSmS'", without({"kSmS"}), filled({"kSmS"}), lacks + "the key 'kSmS'; the grade keeps smooth saturation off\n",
         lacks + "the key 'kSmS'; the grade keeps smooth saturation on\n"},
        {"'kHuS'", without({"kHuS"}), filled({"kHuS"}), lacks + "the key 'kHuS'; the grade keeps the hue shift 0.296875\n",
         lacks + "the key 'kHuS'; the grade keeps the hue shift 0.125\n"},
        {"the main grid", without(main_grid), filled(main_grid),
         lacks + "the keys 'wrp0' to 'wrp5'; the grade keeps the main hue/saturation grid it held before\n",
         lacks + "the keys 'wrp0' to 'wrp5'; the grade keeps the default main hue/saturation grid\n"},
        {"cut at a line end", cut, filled(cut_keys),
         lacks + "the keys 'ClrS', 'kSmS', 'kHuS' and 'hl20' to 'hl25'; the grade keeps the colour model HSV LOG, "
                 "smooth saturation off, the hue shift 0.296875 and the hue/luminosity grid 2 it held before\n",
         lacks + "the keys 'ClrS', 'kSmS', 'kHuS' and 'hl20' to 'hl25'; the grade keeps the colour model HSP, smooth "
                 "saturation on, the hue shift 0.125 and the default hue/luminosity grid 2\n"},
        // The host reads 1e309 as an infinity and hands the filter that; the host names the words.
        {"a hue shift nan", replaced(teal, "kHuS", "'kHuS' doub nan\n"), "",
         unusable + "nan, which the filter cannot use; the grade uses the hue shift 0.125, the default\n", ""},
        {"a hue shift inf", replaced(teal, "kHuS", "'kHuS' doub inf\n"), "",
         unusable + "inf, which the filter cannot use; the grade uses the hue shift 0.125, the default\n", ""},
        {"a hue shift 1e309", replaced(teal, "kHuS", "'kHuS' doub 1e309\n"), "",
         "huevane-host: the action writes 'kHuS' as 1e309, past the range of a double; the filter is given inf\n" +
             unusable + "inf, which the filter cannot use; the grade uses the hue shift 0.125, the default\n",
         ""},
        {"a hue shift -1e309", replaced(teal, "kHuS", "'kHuS' doub -1e309\n"), "",
         "huevane-host: the action writes 'kHuS' as -1e309, past the range of a double; the filter is given -inf\n" +
             unusable + "-inf, which the filter cannot use; the grade uses the hue shift 0.125, the default\n",
         ""},
    };
    int runs = 0;
    const auto play = [&](const fs::path& state, const std::string& name, const std::string& action) {
        const fs::path dir = s.dir / name;
        fs::create_directories(dir);
        fs::copy(state, dir / "state", fs::copy_options::recursive);
        write_text(dir / "state" / "actions" / "played.desc", action);
        ++runs;
        const split_run r = run_split({kHost, "--state", (dir / "state").string(), "--quiet", "-o",
                                       (dir / "out.png").string(), "replay", kPlugin, s.document().string(), "played"},
                                      {}, dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.err;
    };
    const auto graded = [&](const std::string& name) { return s.output(name + "/out.png").pixels; };
    ASSERT_EQ(play(fresh_state, "own", teal), "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "case-" + std::to_string(i);
        EXPECT_EQ(play(other_state, name + "-other", c.action), c.after_other);
        EXPECT_EQ(play(fresh_state, name + "-fresh", c.action), c.on_fresh.empty() ? c.after_other : c.on_fresh);
        if (c.filled.empty()) {
            EXPECT_TRUE(graded(name + "-other") == graded("own"));
            EXPECT_TRUE(graded(name + "-fresh") == graded("own"));
            continue;
        }
        ASSERT_EQ(play(fresh_state, name + "-filled", c.filled), "");
        EXPECT_TRUE(graded(name + "-other") == graded(name + "-filled")) << "the other grade's values are kept";
        EXPECT_FALSE(graded(name + "-other") == graded(name + "-fresh")) << "the two states keep different values";
    }
    std::printf("%d runs of the host\n", runs + 1);
}

// A grid the parameters hold but an action cannot (a 12 x 12 one) is left out of the recorded
// action with one warning; the run succeeds, the image graded with the grid.
TEST(PsSession, AGridTooLongForAnActionIsAWarningOfARunThatSucceeds) {
    session s;
    ASSERT_EQ(s.replay("teal_and_orange", "first.png").exit_code, 0);
    zem::SurfaceWarp big;
    big.create(12, 12);
    auto points = big.get_points();
    points[60].dst_x += 0.1f;
    points[60].pinned = 1;
    big.set_points(points);
    const std::string text = big.save_to_string();
    ASSERT_GT(text.size(), 1524u);
    ASSERT_LE(text.size(), 2999u);
    // The grade last applied gets it as its main grid; a repeat without a recorded run reads it.
    for (const auto& e : fs::directory_iterator(s.dir / "state" / "registry")) {
        descriptor entry = load_descriptor(e.path());
        descriptor_item main = *entry.find(FourCC("wrp0"));
        main.text = text;
        entry.put(main);
        write_text(e.path(), serialize_descriptor(entry));
    }
    fs::remove(s.dir / "state" / "actions" / "last.desc");
    const split_run r = run_split({kHost, "--state", (s.dir / "state").string(), "--quiet", "-o",
                                   (s.dir / "out.png").string(), "repeat", kPlugin, s.document().string()},
                                  {}, s.dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: the main hue/saturation grid is not recorded in the action: its " +
                         std::to_string(text.size()) +
                         " characters are more than an action holds (1524); the image itself is graded with it\n");
    EXPECT_EQ(function_name_in(r.err), "") << r.err;
    EXPECT_NE(s.output("out.png").pixels, s.output("first.png").pixels);
    const descriptor last = load_descriptor(s.dir / "state" / "actions" / "last.desc");
    EXPECT_EQ(last.find(FourCC("wrp0")), nullptr);
    EXPECT_NE(last.find(FourCC("cl10")), nullptr);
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
    EXPECT_EQ(count(r.out, "error: the GPU could not grade a tile of the image, so the image is not graded\n"), 1u)
        << r.out;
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
