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
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/support/image_io.h"
#include "tests/support/test_support.h"

extern char** environ;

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
    std::vector<std::string> env = huevane::test::merged_env(extra_env);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    const auto out = dir / "run.out", err = dir / "run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    run_result r;
    if (spawned != 0) return r;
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
        {"shader.glsl", fifo_peer::side::reader, 0, true,
         "warning: the shader copy @ is not written: not a regular file (a FIFO); it is left as it is"},
        {"call.log", fifo_peer::side::reader, 0, true,
         "huevane-host: @: cannot write the call log (not a regular file (a FIFO)); left as it is, and the run "
         "goes on without it"},
        // The settings and the registry are read: the run goes on without them.
        {"config.json", fifo_peer::side::writer, 0, true,
         "warning: the settings file @ cannot be read (not a regular file (a FIFO)); the defaults are used and the "
         "file is left as it is"},
        {state + "registry/5E0C3A7B-92D4-4F1E-B8A6-1D3F7C9E2B40.desc", fifo_peer::side::writer, 0, true,
         "huevane-host: @: cannot read the registry entry (not a regular file (a FIFO)); the run goes on without it"},
        // The filter's blocks are read before the run: refused, the run ends before it starts.
        {plugin_state + "parameters.handle", fifo_peer::side::writer, 4, false,
         "huevane-host: @: cannot read the file (not a regular file (a FIFO))"},
        {plugin_state + "data.handle", fifo_peer::side::writer, 4, false,
         "huevane-host: @: cannot read the file (not a regular file (a FIFO))"},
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
        // One line, naming the file and why it is left alone.
        std::string warning = c.warning;
        warning.replace(warning.find('@'), 1, fifo.string());
        EXPECT_EQ(lines_of(r.err), std::vector<std::string>{warning});
        EXPECT_EQ(huevane::test::function_name_in(r.err), "") << r.err;
        // Never opened: the program at its other end still waits, and the FIFO is as it was.
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
        EXPECT_TRUE(peer.waiting());
        EXPECT_TRUE(peer.release());
    }
}
