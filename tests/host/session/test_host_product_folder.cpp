// huevane-host with the real plug-in and the files they open in the product folder: the
// plug-in's log, its shader dump and settings, the host's state folder and a call log put
// there. A FIFO at any of them must not stop a run: it is never opened (a program at its other
// end stays waiting), the run ends on its own with one line about it, and the FIFO is
// left as it is.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/support/image_io.h"
#include "tests/support/test_support.h"


namespace fs = std::filesystem;
using huevane::test::fifo_peer;
using huevane::test::read_text;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

struct run_result {
    int exit_code = -1;  // -1: still running at the hang guard (then killed)
    std::string out, err;
};

// The program with its standard output and error apart; killed when it has not ended within
// the hang guard.
run_result run_guarded(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                       const fs::path& dir, std::chrono::seconds guard) {
    const auto out = dir / "run.out", err = dir / "run.err";
    const pid_t pid = huevane::test::spawn_child(argv, extra_env, out, err);
    run_result r;
    if (pid < 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

} // namespace

TEST(HostProductFolder, AFifoAtAnyFileTheRunOpensNeverStopsIt) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    const std::string state = "huevane-host/";
    const std::string plugin_state = state + "plugins/HuevanePS.8bf/";
    struct fifo_case {
        std::string file;    // below the product folder
        fifo_peer::side peer;  // the side a program waits on: the other side of what the run does
        int exit_code;
        bool image;          // the graded image is written
        std::string warning;   // the one line on standard error; "@" stands for the FIFO's path
    };
    const std::vector<fifo_case> cases = {
        // Logs and dumps are written: left alone with one warning, and the run goes on.
        {"ps.log", fifo_peer::side::reader, 0, true,
         "warning: the log file @ is not used: not a regular file (a FIFO); it is left as it is"},
        // The shader copy is for debugging only: its warning goes to the log, not to the person.
        {"shader.glsl", fifo_peer::side::reader, 0, true, ""},
        {"call.log", fifo_peer::side::reader, 0, true,
         "huevane-host: @: cannot write the call log (not a regular file (a FIFO)); left as it is, and the run "
         "goes on without it"},
        // The settings and the registry are read: the run goes on without them.
        {"config.json", fifo_peer::side::writer, 0, true,
         "warning: the settings file @ cannot be read (not a regular file (a FIFO)); the defaults are used and the "
         "file is left as it is"},
        {state + "registry/5E0C3A7B-92D4-4F1E-B8A6-1D3F7C9E2B40.desc", fifo_peer::side::writer, 0, true,
         "huevane-host: @: cannot read the registry entry (not a regular file (a FIFO)); the run goes on without it"},
        // The filter's blocks are read before the run: left out, the plug-in starts afresh.
        {plugin_state + "parameters.handle", fifo_peer::side::writer, 0, true,
         "huevane-host: @: cannot read the handle file (not a regular file (a FIFO)); the run goes on without it"},
        {plugin_state + "data.handle", fifo_peer::side::writer, 0, true,
         "huevane-host: @: cannot read the handle file (not a regular file (a FIFO)); the run goes on without it"},
        // The recorded action is written after the image: the state is not kept.
        {state + "actions/last.desc", fifo_peer::side::reader, 4, true,
         "huevane-host: this run's state was not kept for the next run: @: is not a regular file (a FIFO); left as "
         "it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto dir = huevane::test::make_temp_dir("product-fifo");
        const auto product = dir / "xdg" / "Huevane";
        const auto src = dir / "in.png";
        auto doc = *huevane::host::make_image(48, 32, 3, 8);
        for (std::size_t i = 0; i < doc.pixels.size(); ++i) doc.pixels[i] = static_cast<std::uint8_t>(i * 7);
        std::string error;
        ASSERT_TRUE(huevane::host::write_image(src.string(), doc, &error)) << error;
        const auto fifo = product / c.file;
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fifo_peer peer(fifo, c.peer);

        const auto out = dir / "out.png";
        const auto r = run_guarded({HUEVANE_HOST_EXE, "--quiet", "--call-log", (product / "call.log").string(), "-o",
                                    out.string(), "replay", HUEVANE_PS_PLUGIN, src.string(),
                                    std::string(HUEVANE_EXAMPLES_DIR) + "/teal_and_orange.desc"},
                                   {"XDG_DATA_HOME=" + (dir / "xdg").string(), "HUEVANE_HOST_STATE="}, dir,
                                   std::chrono::seconds(60));
        ASSERT_NE(r.exit_code, -1) << "still running after a minute\n" << r.err;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(huevane::host::read_image(out.string(), nullptr).has_value(), c.image) << r.err;
        // One line, naming the file and why it is left alone; none for the shader copy, which is
        // for debugging only.
        std::string warning = c.warning;
        if (const auto at = warning.find('@'); at != std::string::npos) warning.replace(at, 1, fifo.string());
        EXPECT_EQ(lines_of(r.err), warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
        EXPECT_EQ(huevane::test::function_name_in(r.err), "") << r.err;
        // Never opened: the program at its other end still waits, and the FIFO is as it was.
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
        EXPECT_TRUE(peer.waiting());
        EXPECT_TRUE(peer.release());
    }
}

namespace {

// A small document to grade, in `dir`.
fs::path small_document(const fs::path& dir) {
    const auto src = dir / "in.png";
    auto doc = *huevane::host::make_image(48, 32, 3, 8);
    for (std::size_t i = 0; i < doc.pixels.size(); ++i) doc.pixels[i] = static_cast<std::uint8_t>(i * 7);
    std::string error;
    EXPECT_TRUE(huevane::host::write_image(src.string(), doc, &error)) << error;
    return src;
}

std::string example_action() { return std::string(HUEVANE_EXAMPLES_DIR) + "/teal_and_orange.desc"; }

} // namespace

// A parameter handle the state folder cannot give back is what a host application would have
// lost with its memory: one line names it, the plug-in starts afresh, and the editor opens or
// the main command runs. A damaged file is then replaced by the sound one; what is no file
// stays as it is. (Every kind of damage is told apart in the state folder's own tests.)
TEST(HostProductFolder, ADamagedParameterHandleIsLeftOutAndTheRunGoesOn) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    const bool display = std::getenv("DISPLAY") != nullptr;
    struct damage_case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string why;
        bool editor;   // a new run in the editor, else a replay (the main command)
        bool regular;  // a damaged file, replaced by the run
    };
    std::string header_only = "HVHANDLE";
    header_only += std::string("\x01\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::vector<damage_case> cases = {
        {"empty", [](const fs::path& p) { huevane::test::write_text(p, ""); },
         "the handle file is damaged (not a handle file)", true, true},
        {"header only", [&](const fs::path& p) { huevane::test::write_text(p, header_only); },
         "the handle file is damaged (its size does not match its header)", false, true},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "cannot read the handle file (not a regular file (a FIFO))", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.editor && !display) continue;
        const auto dir = huevane::test::make_temp_dir("damaged-handle");
        const auto src = small_document(dir);
        const auto handle = dir / "xdg" / "Huevane" / "huevane-host" / "plugins" / "HuevanePS.8bf" / "parameters.handle";
        fs::create_directories(handle.parent_path());
        c.make(handle);
        huevane::test::write_text(dir / "apply.txt", "wait 2\napply\n");
        const auto out = dir / "out.png";
        std::vector<std::string> argv{HUEVANE_HOST_EXE, "--quiet", "-o", out.string()};
        const std::vector<std::string> command =
            c.editor ? std::vector<std::string>{"--editor-script", (dir / "apply.txt").string(), "run",
                                                HUEVANE_PS_PLUGIN, src.string()}
                     : std::vector<std::string>{"replay", HUEVANE_PS_PLUGIN, src.string(), example_action()};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto r = run_guarded(argv, {"XDG_DATA_HOME=" + (dir / "xdg").string(), "HUEVANE_HOST_STATE="}, dir,
                                   std::chrono::seconds(120));
        ASSERT_NE(r.exit_code, -1) << "still running after two minutes\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(huevane::host::read_image(out.string(), nullptr).has_value()) << r.err;
        EXPECT_EQ(lines_of(r.err),
                  std::vector<std::string>{"huevane-host: " + handle.string() + ": " + c.why +
                                           "; the run goes on without it"});
        if (c.regular) EXPECT_EQ(read_text(handle).substr(0, 8), "HVHANDLE");
        else EXPECT_EQ(fs::symlink_status(handle).type(), fs::file_type::fifo);
    }
}

// Every log follows the rule every output follows: a link whose file is not there yet is
// written through, the file it leads to created, the link left as it is.
TEST(HostProductFolder, LogsThroughALinkToAFileNotThereYetAreWritten) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    const auto dir = huevane::test::make_temp_dir("log-link");
    const auto src = small_document(dir);
    const auto product = dir / "xdg" / "Huevane";
    fs::create_directories(product);
    fs::create_directories(dir / "kept");
    fs::create_symlink(dir / "kept" / "ps.log", product / "ps.log");
    fs::create_symlink("../../kept/calls.log", product / "call.log");
    const auto out = dir / "out.png";
    const auto r = run_guarded({HUEVANE_HOST_EXE, "--quiet", "--call-log", (product / "call.log").string(), "-o",
                                out.string(), "replay", HUEVANE_PS_PLUGIN, src.string(), example_action()},
                               {"XDG_DATA_HOME=" + (dir / "xdg").string(), "HUEVANE_HOST_STATE="}, dir,
                               std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_symlink(product / "ps.log"));
    EXPECT_TRUE(fs::is_symlink(product / "call.log"));
    EXPECT_NE(read_text(dir / "kept" / "ps.log"), "");
    EXPECT_NE(read_text(dir / "kept" / "calls.log").find("session"), std::string::npos);
}

// What the person reads when a run stops short of what was asked, or goes on in spite of it:
// the line names what is missing and why, in figures that tell the sizes apart.
TEST(HostProductFolder, EachShortfallIsOneLineThatSaysWhatIsMissing) {
    ::setenv("LP_NUM_THREADS", "2", 0);
    const bool display = std::getenv("DISPLAY") != nullptr;
    struct line_case {
        std::string name;
        std::function<std::vector<std::string>(const fs::path& dir)> args;  // after the host; may prepare files
        std::function<std::string(const fs::path& dir)> line;
        int exit_code;
        bool needs_display = false;
        bool old_output_kept = false;  // out.png holds what it held before the run
    };
    const std::string plugin = HUEVANE_PS_PLUGIN;
    const std::string long_name(240, 'n');
    const std::vector<line_case> cases = {
        {"--record with a name past the file system's limit",
         [&](const fs::path& dir) {
             return std::vector<std::string>{"--record", long_name, "replay", plugin, (dir / "in.png").string(),
                                             example_action()};
         },
         [&](const fs::path& dir) {
             const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
             return "huevane-host: the action " + std::string(60, 'n') + "\u2026 cannot be recorded: its name takes "
                    "240 bytes in a file name, and at most " + std::to_string(limit - 20) +
                    " fit (the file system's limit of " + std::to_string(limit) + " bytes, less the file's endings)";
         },
         1, false, true},
        {"an editor script one byte past its limit",
         [&](const fs::path& dir) {
             huevane::test::write_text(dir / "script.txt", "");
             fs::resize_file(dir / "script.txt", (16u << 20) + 1);
             return std::vector<std::string>{"--editor-script", (dir / "script.txt").string(), "run", plugin,
                                             (dir / "in.png").string()};
         },
         [](const fs::path& dir) {
             return "huevane-host: " + (dir / "script.txt").string() +
                    ": cannot read the editor script (too large (16,777,217 bytes; at most 16,777,216 bytes is "
                    "read))";
         },
         4, false, true},
        {"a log_level that names no level, read many times by the editor",
         [&](const fs::path& dir) {
             huevane::test::write_text(dir / "xdg" / "Huevane" / "config.json", R"({"log_level": "debug"})");
             huevane::test::write_text(dir / "apply.txt", "wait 2\napply\n");
             return std::vector<std::string>{"--editor-script", (dir / "apply.txt").string(), "run", plugin,
                                             (dir / "in.png").string()};
         },
         [](const fs::path& dir) {
             return "warning: the settings file " + (dir / "xdg" / "Huevane" / "config.json").string() +
                    " sets log_level to debug, which is not one of its values (Default, Debug, Trace); Default is "
                    "used";
         },
         0, true},
        {"a Ctrl-C while the output is written",
         [&](const fs::path& dir) {
             return std::vector<std::string>{"--fault", "interrupt=write", "replay", plugin, (dir / "in.png").string(),
                                             example_action()};
         },
         [](const fs::path& dir) {
             return "huevane-host: nothing was written to " + (dir / "out.png").string() + " (cancelled)";
         },
         6, false, true},
        {"a Ctrl-C once the output is written",
         [&](const fs::path& dir) {
             return std::vector<std::string>{"--fault", "interrupt=written", "replay", plugin,
                                             (dir / "in.png").string(), example_action()};
         },
         [](const fs::path& dir) {
             return "huevane-host: the Ctrl-C came too late: " + (dir / "out.png").string() + " was written already";
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_display && !display) continue;
        const auto dir = huevane::test::make_temp_dir("shortfall");
        small_document(dir);
        fs::create_directories(dir / "xdg" / "Huevane");
        huevane::test::write_text(dir / "out.png", "the old output");
        std::vector<std::string> argv{HUEVANE_HOST_EXE, "--quiet", "-o", (dir / "out.png").string()};
        for (auto& a : c.args(dir)) argv.push_back(std::move(a));
        const auto r = run_guarded(argv, {"XDG_DATA_HOME=" + (dir / "xdg").string(), "HUEVANE_HOST_STATE="}, dir,
                                   std::chrono::seconds(120));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(lines_of(r.err), std::vector<std::string>{c.line(dir)});
        if (c.old_output_kept) EXPECT_EQ(read_text(dir / "out.png"), "the old output");
        else EXPECT_TRUE(huevane::host::read_image((dir / "out.png").string(), nullptr).has_value()) << r.err;
        EXPECT_FALSE(fs::exists(dir / "xdg" / "Huevane" / "huevane-host" / "actions" / (long_name + ".desc")));
        EXPECT_EQ(huevane::test::function_name_in(r.err), "") << r.err;
    }
}
