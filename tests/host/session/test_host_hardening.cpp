// huevane-host against what a new user meets: hostile and damaged files, writes that fail,
// profiles libpng disputes, 16-bit samples nobody graded, plug-ins that never finish, and the
// conveniences of the command line (default output, action files, the fault list).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/filter_api.h"
#include "host/support/faults.h"
#include "host/support/image_io.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"


namespace fs = std::filesystem;
using huevane::host::image;
using huevane::host::make_image;
using huevane::host::read_image;
using huevane::host::write_image;
using huevane::test::make_temp_dir;
using huevane::test::read_text;
using huevane::test::run_host;
using huevane::test::write_text;

namespace {

const std::string kHost = HUEVANE_HOST_EXE;
const std::string kProbe = PROBE_PLUGIN;
const fs::path kData = HOST_TEST_DATA_DIR;

image pattern8(int w, int h, int channels) {
    auto img = *make_image(w, h, channels, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) *img.sample_ptr(x, y, c) = static_cast<std::uint8_t>(x * 3 + y * 5 + c);
    return img;
}

fs::path save(const fs::path& p, const image& img) {
    std::string error;
    EXPECT_TRUE(write_image(p.string(), img, &error)) << error;
    return p;
}

// Files in a folder other than the ones listed.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

// ---- a child whose resources are measured, or that runs in the background ----------------

struct measured {
    int exit_code = -1;
    std::string out;
    long max_rss_kb = 0;
    double seconds = 0;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& output) {
    return huevane::test::spawn_child(argv, extra_env, output);
}

int wait_exit(pid_t pid, rusage* usage = nullptr) {
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) return -1;
    if (usage) *usage = ru;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

measured run_measured(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{kHost, "--state", (dir / "state").string(), "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out_file = dir / "measured.out";
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn(argv, env, out_file);
    EXPECT_GT(pid, 0);
    rusage ru{};
    measured m;
    m.exit_code = wait_exit(pid, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.max_rss_kb = ru.ru_maxrss;
    m.out = read_text(out_file);
    return m;
}

bool wait_for_text(const fs::path& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---- crafted files -----------------------------------------------------------------------

std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string c;
    put_be32(c, static_cast<std::uint32_t>(data.size()));
    c += type + data;
    put_be32(c, crc32_of(type + data));
    return c;
}

// A PNG whose header declares width x height RGB pixels, followed by a few bytes of image data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // A complete zlib stream of 16 zero bytes (one stored block): far less than a row.
    std::string z = std::string("\x78\x01\x01\x10\x00\xef\xff", 7) + std::string(16, '\0');
    put_be32(z, 0x00100001u);  // Adler-32 of 16 zero bytes
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) +
           png_chunk("IEND", "");
}

// The probe plug-in's bytes with one change made to its ELF headers.
std::string patched_plugin(const std::function<void(std::string&, Elf64_Ehdr&, std::vector<Elf64_Shdr>&)>& patch) {
    std::string bytes = read_text(kProbe);
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), bytes.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    const auto old_shoff = eh.e_shoff;
    patch(bytes, eh, sh);
    std::memcpy(bytes.data(), &eh, sizeof eh);
    std::memcpy(bytes.data() + old_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr));
    return bytes;
}

std::size_t section_index(const std::string& bytes, const Elf64_Ehdr& eh, const std::vector<Elf64_Shdr>& sh,
                          const std::string& name) {
    const auto& names = sh[eh.e_shstrndx];
    for (std::size_t i = 0; i < sh.size(); ++i)
        if (name == bytes.c_str() + names.sh_offset + sh[i].sh_name) return i;
    ADD_FAILURE() << "no section " << name;
    return 0;
}

} // namespace

TEST(HostHostileInputs, EachFailsWithItsStatusAndMessage) {
    auto dir = make_temp_dir("hostile");
    auto good = save(dir / "good.png", pattern8(64, 48, 3));

    // A PNG and a TIFF cut in the middle of their image data.
    auto whole = read_text(dir / "good.png");
    write_text(dir / "truncated.png", whole.substr(0, whole.size() / 2));
    save(dir / "good.tif", pattern8(64, 48, 3));
    const auto whole_tif = read_text(dir / "good.tif");
    write_text(dir / "truncated.tif", whole_tif.substr(0, whole_tif.size() / 2));
    // 40,000 x 40,000 declared in a file of a few dozen bytes.
    write_text(dir / "huge.png", png_header_only(40000, 40000));
    // A plug-in file whose name table starts so far out that its end wraps around.
    write_text(dir / "wrapped-names.8bf", patched_plugin([](std::string&, Elf64_Ehdr& eh, std::vector<Elf64_Shdr>& sh) {
                   sh[eh.e_shstrndx].sh_offset = ~std::uint64_t(0) - 7;
                   sh[eh.e_shstrndx].sh_size = 64;
               }));
    // Section headers placed past the end of the file (and past 2^64 when counted on).
    write_text(dir / "far-headers.8bf", patched_plugin([](std::string&, Elf64_Ehdr& eh, std::vector<Elf64_Shdr>&) {
                   eh.e_shoff = ~std::uint64_t(0) - 100;
               }));
    // The property list turned into a section without bytes that declares a terabyte.
    write_text(dir / "nobits.8bf", patched_plugin([](std::string& bytes, Elf64_Ehdr& eh, std::vector<Elf64_Shdr>& sh) {
                   auto i = section_index(bytes, eh, sh, ".huevane.pipl");
                   sh[i].sh_type = SHT_NOBITS;
                   sh[i].sh_size = std::uint64_t(1) << 40;
               }));
    // The name table index pointing at a section that is not a string table.
    write_text(dir / "names-not-strings.8bf",
               patched_plugin([](std::string& bytes, Elf64_Ehdr& eh, std::vector<Elf64_Shdr>& sh) {
                   eh.e_shstrndx = static_cast<Elf64_Half>(section_index(bytes, eh, sh, ".huevane.pipl"));
               }));
    write_text(dir / "damaged.desc", "huevane-descriptor 1\n'wrp0' TEXT \"unterminated\n");
    ASSERT_EQ(::mkfifo((dir / "plugin-fifo.8bf").c_str(), 0600), 0);
    write_text(dir / "not-a-descriptor.desc", std::string(1000, '\xff'));

    struct hostile_case {
        std::string name;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::string d = dir.string() + "/";
    const std::vector<hostile_case> cases = {
        {"truncated PNG", {"run", kProbe, d + "truncated.png", "-o", d + "out.png"}, 4,
         "truncated.png: the file is cut short"},
        {"truncated TIFF", {"run", kProbe, d + "truncated.tif", "-o", d + "out.png"}, 4, "truncated.tif: "},
        {"40,000 x 40,000 header", {"run", kProbe, d + "huge.png", "-o", d + "out.png"}, 4, "huge.png: "},
        {"name table past 2^64", {"info", d + "wrapped-names.8bf"}, 2, "runs past the end of the file"},
        {"headers past the end", {"info", d + "far-headers.8bf"}, 2, "section headers run past the end of the file"},
        {"empty section of a terabyte", {"info", d + "nobits.8bf"}, 2, "PIPL: truncated"},
        {"names in a non-string section", {"info", d + "names-not-strings.8bf"}, 2, "not a string table"},
        {"a folder as plug-in", {"info", d}, 2, "not a regular file (a folder)"},
        {"a FIFO as plug-in", {"run", d + "plugin-fifo.8bf", good.string()}, 2, "not a regular file (a FIFO)"},
        {"damaged action file", {"replay", kProbe, good.string(), d + "damaged.desc"}, 4, "descriptor line 2"},
        {"binary action file", {"replay", kProbe, good.string(), d + "not-a-descriptor.desc"}, 4, "descriptor line 1"},
        {"a device as action file", {"replay", kProbe, good.string(), "/dev/zero"}, 4, "cannot read the action file"},
    };
    for (const auto& hc : cases) {
        SCOPED_TRACE(hc.name);
        auto m = run_measured(dir, hc.args, {"PROBE_MODE=tiles", "PROBE_OUT=" + (dir / "probe.txt").string()});
        EXPECT_EQ(m.exit_code, hc.exit_code) << m.out;
        EXPECT_NE(m.out.find(hc.message), std::string::npos) << m.out;
        EXPECT_EQ(m.out.find("Sanitizer"), std::string::npos) << m.out;
        // The person reads the file's name and what is wrong, never a function of ours or
        // of the file libraries.
        EXPECT_EQ(huevane::test::function_name_in(m.out), "") << m.out;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        if (hc.name == "40,000 x 40,000 header") {
            // The buffer is not touched before rows arrive, and the first missing row ends it.
            EXPECT_LT(m.max_rss_kb, 100 * 1024) << m.max_rss_kb << " kB";
            std::printf("40,000 x 40,000 header: %.3f s, %ld kB resident at most\n", m.seconds, m.max_rss_kb);
        }
    }
    // None of them reached the plug-in.
    EXPECT_FALSE(fs::exists(dir / "probe.txt")) << read_text(dir / "probe.txt");
}

TEST(HostHostileInputs, ImageBuffersThatCannotBeHadExitWithStatus4) {
    auto dir = make_temp_dir("nomem");
    write_text(dir / "big.png", png_header_only(8000, 8000));
    auto src = save(dir / "small.png", pattern8(64, 64, 3));
    const std::string limit = "image-memory=" + std::to_string(64 << 20);
    auto r = run_host(kHost, dir, {"--fault", limit, "run", kProbe, (dir / "big.png").string()}, {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("not enough memory for a 8000 x 8000 image (192000000 bytes)"), std::string::npos) << r.out;
    EXPECT_TRUE(r.events("call").empty());
    // A document the limit holds runs as usual.
    r = run_host(kHost, dir, {"--fault", limit, "run", kProbe, src.string()}, {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(HostOutput, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        auto dir = make_temp_dir("failwrite");
        auto src = save(dir / "in.png", pattern8(40, 30, 3));
        const auto out = dir / (std::string("out.") + ext);
        write_text(out, "the user's earlier result");
        ::chmod(out.c_str(), 0640);
        auto r = run_host(kHost, dir, {"--fault", "write-fail=10", "run", kProbe, src.string(), "-o", out.string()},
                          {"PROBE_MODE=tiles"});
        EXPECT_EQ(r.exit_code, 4) << r.out;
        EXPECT_NE(r.out.find("injected write failure"), std::string::npos) << r.out;
        EXPECT_EQ(read_text(out), "the user's earlier result");
        EXPECT_EQ(other_files(dir, {"in.png", out.filename().string(), "state", "call.log", "probe.txt"}),
                  std::vector<std::string>{});

        // The same run without the fault replaces it, keeping the file's permissions.
        r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", out.string()}, {"PROBE_MODE=tiles"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(read_image(out.string(), nullptr).has_value());
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(other_files(dir, {"in.png", out.filename().string(), "state", "call.log", "probe.txt"}),
                  std::vector<std::string>{});
    }
}

// A file-size limit (ulimit -f) stops the write with SIGXFSZ unless the host ignores it: then
// the write fails like any other, the temporary file goes and the target stays as it was.
TEST(HostOutput, AFileSizeLimitFailsTheWriteAndLeavesTheOldFile) {
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        auto dir = make_temp_dir("fsize");
        // Noise, so that neither format compresses it below the limit.
        auto noise = *make_image(256, 256, 3, 8);
        std::uint32_t seed = 12345;
        for (auto& b : noise.pixels) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        auto src = save(dir / "in.tif", noise);
        const auto out = dir / (std::string("out.") + ext);
        const std::string earlier(3000, 'e');
        write_text(out, earlier);
        const auto r = huevane::test::run_child(
            {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\"", kHost, "--state", (dir / "state").string(),
             "--quiet", "run", kProbe, src.string(), "-o", out.string()},
            {"PROBE_MODE=tiles", "PROBE_OUT=" + (dir / "probe.txt").string()});
        EXPECT_EQ(r.exit_code, 4) << r.out;
        EXPECT_NE(r.out.find(out.string()), std::string::npos) << r.out;
        EXPECT_EQ(read_text(out), earlier);
        EXPECT_EQ(other_files(dir, {"in.tif", out.filename().string(), "state", "probe.txt"}),
                  std::vector<std::string>{});
    }
}

// A disk that fills up during the write: the person reads which file and the system's reason,
// not "Write Error" or a libtiff function, and the earlier file is as it was.
TEST(HostOutput, AFullDiskSaysNoSpaceAndKeepsTheOldFile) {
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const auto dir = make_temp_dir("full-out");
        // Noise, so that neither format compresses it into the room left.
        auto noise = *make_image(96, 96, 3, 8);
        std::uint32_t seed = 777;
        for (auto& b : noise.pixels) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        const auto src = save(dir / "in.png", noise);
        const auto disk = dir / "disk";
        const std::string name = std::string("out.") + ext;
        const auto r = huevane::test::run_host_on_small_disk(
            kHost, dir, disk, 64 << 10, "printf %s \"the user's earlier result\" >\"$DISK/" + name + "\" && fill",
            "echo \"old: $(cat \"$DISK/" + name + "\")\"; ls -A \"$DISK\"",
            {"run", kProbe, src.string(), "-o", (disk / name).string()}, {"PROBE_MODE=tiles"});
        if (r.exit_code == 77) GTEST_SKIP() << "no small disk here: " << r.out;
        EXPECT_EQ(r.exit_code, 4) << r.out;
        const auto after = r.out.find("--- after ---");
        ASSERT_NE(after, std::string::npos) << r.out;
        const std::string said = r.out.substr(0, after), seen = r.out.substr(after);
        EXPECT_NE(said.find((disk / name).string() + ": write failed (No space left on device)"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("Write Error"), std::string::npos) << said;
        EXPECT_EQ(huevane::test::function_name_in(said), "") << said;
        EXPECT_NE(seen.find("old: the user's earlier result\n"), std::string::npos) << seen;
        EXPECT_EQ(seen.find(".part"), std::string::npos) << "no private file left\n" << seen;
        EXPECT_EQ(r.events("write").size(), std::string(ext) == "tif" ? 1u : 0u) << "libtiff's own words, in the log";
    }
}

// The state folder on a full disk: the graded image (its folder has room) is written, and the
// state that could not be kept is named once with the reason.
TEST(HostState, AFullStateFolderStillGivesTheImage) {
    const auto dir = make_temp_dir("full-state");
    const auto in = pattern8(30, 20, 3);
    const auto src = save(dir / "in.png", in);
    const auto out = dir / "out.png";
    // The counting plug-in keeps parameter and data blocks, and leaves the image as it is.
    const auto r = huevane::test::run_host_on_small_disk(kHost, dir, dir / "state", 64 << 10, "fill",
                                                         "ls -A \"$DISK/plugins/Probe.8bf\"",
                                                         {"run", kProbe, src.string(), "-o", out.string()},
                                                         {"PROBE_MODE=counter"});
    if (r.exit_code == 77) GTEST_SKIP() << "no small disk here: " << r.out;
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("wrote " + out.string()), std::string::npos) << r.out;
    const auto back = read_image(out.string(), nullptr);
    ASSERT_TRUE(back.has_value()) << r.out;
    EXPECT_EQ(*back->sample_ptr(3, 4, 1), *in.sample_ptr(3, 4, 1));
    const auto handle = dir / "state" / "plugins" / "Probe.8bf" / "parameters.handle";
    const std::string said = "this run's state was not kept for the next run: " + handle.string() +
                             ": write failed (No space left on device)";
    const auto at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("state was not kept", at + said.size()), std::string::npos) << "said once\n" << r.out;
    EXPECT_EQ(huevane::test::function_name_in(r.out), "") << r.out;
    EXPECT_EQ(r.out.find(".part", r.out.find("--- after ---")), std::string::npos) << "no private file left\n" << r.out;
}

// What the filter's result became, in one plain line: a cancel says what became of the output
// and no code; a failure says why in words.
TEST(HostOutput, ACancelOrAFailedFilterIsOnePlainLine) {
    const auto dir = make_temp_dir("outcome");
    const auto src = save(dir / "in.png", pattern8(300, 100, 3));
    const std::string out = (dir / "out.png").string();
    struct outcome_case {
        std::vector<std::string> options;
        int exit_code;
        std::string line;
    };
    const std::vector<outcome_case> cases = {
        {{"--fault", "abort-after=2"}, 6, "huevane-host: nothing was written to " + out + " (cancelled)"},
        {{"--fault", "abort-after=2", "--write-on-error"}, 6,
         "huevane-host: " + out + " was written as the filter left it (cancelled)"},
        {{"--fault", "zero-tile"}, 3,
         "huevane-host: the filter failed: its parameters could not be used; nothing was written to " + out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::error_code ec;
        fs::remove(out, ec);
        std::vector<std::string> args = {"--tile", "100x100"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"run", kProbe, src.string(), "-o", out});
        const auto r = run_host(kHost, dir, args, {"PROBE_MODE=tiles"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        std::vector<std::string> said;
        for (std::size_t pos = 0; pos < r.out.size();) {
            auto end = r.out.find('\n', pos);
            if (end == std::string::npos) end = r.out.size();
            if (r.out.compare(pos, 6, "wrote ") != 0) said.push_back(r.out.substr(pos, end - pos));
            pos = end + 1;
        }
        EXPECT_EQ(said, std::vector<std::string>{c.line}) << r.out;
        EXPECT_EQ(r.out.find("-128"), std::string::npos) << r.out;
    }
}

// A file far past what a file of its kind holds (8 TB, sparse) is refused by its name before a
// byte of it is read or memory is taken for it: an editor script, an action file and a profile
// stop the run; the state folder's parameter block and a registry entry are left out and named.
TEST(HostHostileInputs, AFileFarPastItsSizeIsRefusedByNameBeforeItIsRead) {
    const auto dir = make_temp_dir("huge-files");
    const auto good = save(dir / "good.png", pattern8(16, 16, 3));
    const auto sparse = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        write_text(p, "");
        fs::resize_file(p, std::uintmax_t(8) << 40);
    };
    struct huge_case {
        const char* what;
        fs::path file;  // made 8 TB
        std::vector<std::string> args;
        int exit_code;
    };
    const auto state = dir / "state";
    const std::vector<huge_case> cases = {
        {"editor script", dir / "script.txt", {"--editor-script", (dir / "script.txt").string(), "run", kProbe,
                                               good.string()}, 4},
        {"parameter block", state / "plugins" / "Probe.8bf" / "parameters.handle", {"run", kProbe, good.string()}, 0},
        {"action file", dir / "big.desc", {"replay", kProbe, good.string(), (dir / "big.desc").string()}, 4},
        {"profile", dir / "big.icc", {"--icc", (dir / "big.icc").string(), "run", kProbe, good.string()}, 4},
        {"registry entry", state / "registry" / "big.desc", {"run", kProbe, good.string()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(state, ec);
        sparse(c.file);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", (dir / "out.png").string()});
        const auto m = run_measured(dir, args, {"PROBE_MODE=tiles", "PROBE_OUT=" + (dir / "probe.txt").string()});
        EXPECT_EQ(m.exit_code, c.exit_code) << m.out;
        EXPECT_NE(m.out.find(c.file.string() + ": "), std::string::npos) << m.out;
        EXPECT_NE(m.out.find("too large"), std::string::npos) << m.out;
        EXPECT_EQ(m.out.find("not enough memory"), std::string::npos) << m.out;
        EXPECT_EQ(huevane::test::function_name_in(m.out), "") << m.out;
        // Nothing of it was read: a hang guard, not a measure.
        EXPECT_LT(m.max_rss_kb, 200 * 1024) << m.max_rss_kb << " kB";
        EXPECT_LT(m.seconds, 30.0);
        std::printf("8 TB %s: refused in %.3f s, %ld kB resident at most\n", c.what, m.seconds, m.max_rss_kb);
        fs::remove(c.file, ec);
        fs::remove(dir / "out.png", ec);
    }
}

TEST(HostOutput, AnOutputThatCannotBeWrittenFailsBeforeTheRun) {
    auto dir = make_temp_dir("precheck");
    auto png = save(dir / "in.png", pattern8(20, 20, 3));
    auto f32 = *make_image(20, 20, 3, 32);
    auto tif = save(dir / "float.tif", f32);
    struct pre_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<pre_case> cases = {
        {{"run", kProbe, png.string(), "-o", (dir / "x.jpg").string()}, "unknown image extension"},
        {{"run", kProbe, tif.string(), "-o", (dir / "x.png").string()}, "PNG has no 32-bit float samples"},
        {{"run", kProbe, png.string(), "-o", (dir / "no-folder" / "x.png").string()}, "no folder"},
        {{"run", kProbe, png.string(), "-o", dir.string()}, "is a folder"},
        {{"--icc", (kData / "gray.icc").string(), "run", kProbe, png.string(), "-o", (dir / "x.png").string()},
         "the profile cannot be stored"},
        // An empty profile would have dropped the image's own without a word.
        {{"--icc", (dir / "empty.icc").string(), "run", kProbe, png.string(), "-o", (dir / "x.png").string()},
         "empty.icc: the profile file is empty"},
    };
    write_text(dir / "empty.icc", "");
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.message);
        auto r = run_host(kHost, dir, pc.args, {"PROBE_MODE=counter"});
        EXPECT_EQ(r.exit_code, 4) << r.out;
        EXPECT_NE(r.out.find(pc.message), std::string::npos) << r.out;
        EXPECT_TRUE(r.events("call").empty());
        EXPECT_FALSE(fs::exists(dir / "state" / "plugins")) << "no state saved";
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
}

// An output named through a link (results kept on another disk, say): the file the link leads
// to is replaced beside itself, keeping its permissions, and the link stays as it was.
TEST(HostOutput, AnOutputThroughALinkReplacesTheFileItLeadsTo) {
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const auto dir = make_temp_dir("link-out");
        const auto in = pattern8(30, 20, 3);
        const auto src = save(dir / "in.png", in);
        fs::create_directory(dir / "kept");
        const auto real = dir / "kept" / (std::string("result.") + ext);
        write_text(real, "the user's earlier result");
        ::chmod(real.c_str(), 0640);
        const auto link = dir / (std::string("out.") + ext);
        const fs::path relative = fs::path("kept") / real.filename();
        fs::create_symlink(relative, link);

        const auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", link.string()}, {"PROBE_MODE=tiles"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), relative);
        const auto back = read_image(real.string(), nullptr);
        ASSERT_TRUE(back.has_value()) << read_text(real);
        EXPECT_EQ(255 - *back->sample_ptr(3, 4, 1), *in.sample_ptr(3, 4, 1));
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(other_files(dir / "kept", {real.filename().string()}), std::vector<std::string>{});
        EXPECT_EQ(other_files(dir, {"in.png", "kept", link.filename().string(), "state", "call.log", "probe.txt"}),
                  std::vector<std::string>{});
    }
}

// An output named through a link to a file not there yet, or through a chain of links: the
// links stay and the file at the end of the chain holds the image. What is not a regular file
// there (a FIFO, a device node, directly or through a link) is refused before the run and
// left as it was: a link to /dev/null run as root would otherwise replace /dev/null.
TEST(HostOutput, LinksAreWrittenThroughAndWhatIsNotAFileIsRefused) {
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        const auto in = pattern8(30, 20, 3);
        struct written_case {
            const char* name;
            std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
            std::string written;
        };
        const std::string e = ext;
        const std::vector<written_case> written = {
            {"live link", {{"out." + e, "real/there." + e}}, "real/there." + e},
            {"dangling link", {{"out." + e, "real/missing." + e}}, "real/missing." + e},
            {"chain of two", {{"out." + e, "mid." + e}, {"mid." + e, "real/missing." + e}}, "real/missing." + e},
        };
        for (const auto& c : written) {
            SCOPED_TRACE(c.name);
            const auto dir = make_temp_dir("link-chain");
            const auto src = save(dir / "in.png", in);
            fs::create_directory(dir / "real");
            write_text(dir / "real" / ("there." + e), "the user's earlier result");
            for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
            const auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / ("out." + e)).string()},
                                    {"PROBE_MODE=tiles"});
            ASSERT_EQ(r.exit_code, 0) << r.out;
            for (const auto& [link, target] : c.links) {
                EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
                EXPECT_EQ(fs::read_symlink(dir / link), target);
            }
            const auto back = read_image((dir / c.written).string(), nullptr);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(255 - *back->sample_ptr(3, 4, 1), *in.sample_ptr(3, 4, 1));
            EXPECT_EQ(other_files(dir / "real", {"there." + e, "missing." + e}), std::vector<std::string>{});
        }

        const auto dir = make_temp_dir("node-out");
        const auto src = save(dir / "in.png", in);
        ASSERT_EQ(::mkfifo((dir / ("fifo." + e)).c_str(), 0600), 0);
        fs::create_symlink("fifo." + e, dir / ("to-fifo." + e));
        // A private node of /dev/null's kind where the system allows one (as root).
        const bool have_device = ::mknod((dir / ("null." + e)).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        std::vector<std::pair<std::string, fs::file_type>> refused = {{"fifo." + e, fs::file_type::fifo},
                                                                      {"to-fifo." + e, fs::file_type::fifo}};
        if (have_device) {
            fs::create_symlink("null." + e, dir / ("to-null." + e));
            refused.push_back({"null." + e, fs::file_type::character});
            refused.push_back({"to-null." + e, fs::file_type::character});
        }
        for (const auto& [name, kind] : refused) {
            SCOPED_TRACE(name);
            const auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / name).string()},
                                    {"PROBE_MODE=tiles"});
            EXPECT_EQ(r.exit_code, 4) << r.out;
            EXPECT_NE(r.out.find(name + ": "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << r.out;
            EXPECT_TRUE(r.events("call").empty()) << "refused before the run";
            EXPECT_EQ(fs::status(dir / name).type(), kind);
            EXPECT_EQ(fs::is_symlink(dir / name), name.starts_with("to-"));
        }
        if (have_device) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / ("null." + e)).c_str(), &st), 0);
            EXPECT_EQ(st.st_rdev, makedev(1, 3));
        }
        EXPECT_TRUE(huevane::test::names_containing(dir, ".part").empty());
    }
}

// An output named through a loop of links, or through a chain of more than 40 (the kernel's
// bound), is refused before the run with the reason, and every link stays as it was; a chain
// of exactly 40 is written through to the file at its end.
TEST(HostOutput, ALinkLoopOrAChainPastFortyIsRefusedAndTheLinksStay) {
    const auto in = pattern8(20, 10, 3);
    struct chain_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
        bool written;
    };
    const auto chain = [](int links) {
        std::vector<std::pair<std::string, std::string>> out;
        out.push_back({"out.png", "l1.png"});
        for (int i = 1; i < links; ++i)
            out.push_back({"l" + std::to_string(i) + ".png", i + 1 < links ? "l" + std::to_string(i + 1) + ".png"
                                                                          : "end.png"});
        return out;
    };
    const std::vector<chain_case> cases = {
        {"a loop of two", {{"out.png", "b.png"}, {"b.png", "out.png"}}, false},
        {"a link to itself", {{"out.png", "out.png"}}, false},
        {"a chain of 41", chain(41), false},
        {"a chain of 40", chain(40), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = make_temp_dir("link-loop");
        const auto src = save(dir / "in.png", in);
        for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
        const auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                                {"PROBE_MODE=tiles"});
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
            EXPECT_EQ(fs::read_symlink(dir / link), target) << link;
        }
        if (c.written) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            const auto back = read_image((dir / "end.png").string(), nullptr);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(255 - *back->sample_ptr(3, 4, 1), *in.sample_ptr(3, 4, 1));
            continue;
        }
        EXPECT_EQ(r.exit_code, 4) << r.out;
        EXPECT_NE(r.out.find((dir / "out.png").string() + ": a loop of links, or a chain of more than 40"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(huevane::test::function_name_in(r.out), "") << r.out;
        EXPECT_TRUE(r.events("call").empty()) << "refused before the run";
        EXPECT_FALSE(fs::exists(dir / "end.png"));
        EXPECT_TRUE(huevane::test::names_containing(dir, ".part").empty());
    }
}

// A FIFO, a folder or a device where the host expects a file it reads: refused at once with
// its name and why, never waited on (a FIFO without a writer blocks an ordinary open for
// ever). The state folder's files too: its parameter block and its registry entries.
TEST(HostHostileInputs, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const auto dir = make_temp_dir("not-files");
    const auto good = save(dir / "good.png", pattern8(16, 16, 3));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.desc");
    struct node_case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const fs::path& state)> make;  // in the state folder
        std::string named;                                // in the message
        std::string why;
        bool left_out = false;  // named, and the run goes on without it
    };
    const std::string fifo = (dir / "fifo").string();
    // A socket a program listens on, where a file is named.
    const std::string socket_path = (dir / "socket").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::vector<node_case> cases = {
        {"image socket", {"run", kProbe, socket_path}, {}, socket_path, "not a regular file (a socket)"},
        {"editor script socket", {"--editor-script", socket_path, "run", kProbe, good.string()}, {}, socket_path,
         "cannot read the editor script (not a regular file (a socket))"},
        {"profile socket", {"--icc", socket_path, "run", kProbe, good.string()}, {}, socket_path,
         "not a regular file (a socket)"},
        {"image", {"run", kProbe, fifo}, {}, fifo, "not a regular file (a FIFO)"},
        {"image folder", {"run", kProbe, dir.string()}, {}, dir.string(), "not a regular file (a folder)"},
        {"action", {"replay", kProbe, good.string(), fifo}, {}, fifo, "not a regular file (a FIFO)"},
        {"action folder", {"replay", kProbe, good.string(), (dir / "folder.desc").string()}, {},
         (dir / "folder.desc").string(), "not a regular file (a folder)"},
        {"profile", {"--icc", fifo, "run", kProbe, good.string()}, {}, fifo, "not a regular file (a FIFO)"},
        {"editor script", {"--editor-script", fifo, "run", kProbe, good.string()}, {}, fifo,
         "cannot read the editor script (not a regular file (a FIFO))"},
        {"recorded action", {"replay", kProbe, good.string(), "mine"},
         [](const fs::path& state) {
             fs::create_directories(state / "actions");
             ASSERT_EQ(::mkfifo((state / "actions" / "mine.desc").c_str(), 0600), 0);
         },
         "mine.desc", "not a regular file (a FIFO)"},
        // A parameter block is left out instead, and the plug-in starts afresh.
        {"parameter block", {"run", kProbe, good.string()},
         [](const fs::path& state) {
             fs::create_directories(state / "plugins" / "Probe.8bf");
             ASSERT_EQ(::mkfifo((state / "plugins" / "Probe.8bf" / "parameters.handle").c_str(), 0600), 0);
         },
         "parameters.handle", "not a regular file (a FIFO)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir / "state", ec);
        if (c.make) c.make(dir / "state");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", (dir / "out.png").string()});
        const auto r = run_host(kHost, dir, args, {"PROBE_MODE=tiles"});
        EXPECT_EQ(r.exit_code, c.left_out ? 0 : 4) << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        EXPECT_EQ(huevane::test::function_name_in(r.out), "") << r.out;
        EXPECT_EQ(r.events("call").empty(), !c.left_out) << "refused before the plug-in runs";
        EXPECT_EQ(fs::exists(dir / "out.png"), c.left_out);
        fs::remove(dir / "out.png", ec);
    }
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    ::close(listener);
}

// A registry entry that cannot be read (a folder, a link to nothing, an empty or damaged file,
// a FIFO) no longer stops every replay: it is named once with the reason, left as it is, and
// the run goes on with the entries that can be read.
TEST(HostState, AnUnreadableRegistryEntryIsNamedOnceAndTheReplayRuns) {
    const auto dir = make_temp_dir("registry-entries");
    const auto src = save(dir / "in.png", pattern8(12, 10, 3));
    write_text(dir / "mine.desc", "huevane-descriptor 1\n'tTXT' TEXT \"from a file\"\n");
    struct entry_case {
        const char* what;
        std::function<void(const fs::path& entry)> make;
        std::string why;
    };
    const std::vector<entry_case> cases = {
        {"folder", [](const fs::path& e) { fs::create_directories(e); }, "not a regular file (a folder)"},
        {"dangling link", [](const fs::path& e) { fs::create_symlink("gone.desc", e); }, "No such file or directory"},
        {"empty file", [](const fs::path& e) { write_text(e, ""); }, "the registry entry is damaged"},
        {"damaged text", [](const fs::path& e) { write_text(e, "huevane-descriptor 1\n'tTXT' TEXT \"cut"); },
         "the registry entry is damaged"},
        {"FIFO", [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(dir / "state", ec);
        // The plug-in's own entry, from an earlier run.
        auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "first.png").string()},
                          {"PROBE_MODE=registry"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const auto entry = dir / "state" / "registry" / "other-filter.desc";
        c.make(entry);
        const auto kind = fs::symlink_status(entry).type();

        r = run_host(kHost, dir, {"replay", kProbe, src.string(), (dir / "mine.desc").string(), "-o",
                                  (dir / "out.png").string()},
                     {"PROBE_MODE=registry"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("wrote " + (dir / "out.png").string()), std::string::npos) << r.out;
        EXPECT_TRUE(r.report.find("registry-get 0 found") != std::string::npos) << r.report;
        // Named once, with the reason, on one line.
        const auto named = r.out.find(entry.string() + ": ");
        ASSERT_NE(named, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(entry.string() + ": ", named + 1), std::string::npos) << r.out;
        const auto line = r.out.substr(named, r.out.find('\n', named) - named);
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_EQ(huevane::test::function_name_in(r.out), "") << r.out;
        EXPECT_EQ(fs::symlink_status(entry).type(), kind) << "left as it is";
    }
}

// The entry the plug-in asks for cannot be read: the run goes on as without one, and that is
// the one line about it. What the plug-in registers then replaces a damaged file; a folder in
// its place stays as it is, and the image is written all the same.
TEST(HostState, TheEntryThePlugInNeedsUnreadableStillGivesTheImage) {
    const auto dir = make_temp_dir("registry-needed");
    const auto src = save(dir / "in.png", pattern8(12, 10, 3));
    struct needed_case {
        const char* what;
        std::function<void(const fs::path& entry)> make;
        bool replaced;  // the next run finds what this one registered
    };
    const std::vector<needed_case> cases = {
        {"empty file", [](const fs::path& e) { write_text(e, ""); }, true},
        {"folder", [](const fs::path& e) { fs::create_directories(e / "inside"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(dir / "state", ec);
        fs::remove(dir / "out.png", ec);
        const auto entry = dir / "state" / "registry" / "probe-registry-key.desc";
        fs::create_directories(entry.parent_path());
        c.make(entry);
        const auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                                {"PROBE_MODE=registry"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(r.report.find("registry-get 0 none") != std::string::npos) << r.report;
        EXPECT_TRUE(read_image((dir / "out.png").string(), nullptr).has_value()) << r.out;
        // One line, about the entry.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // and "wrote ..."
        EXPECT_NE(r.out.find(entry.string() + ": "), std::string::npos) << r.out;
        EXPECT_EQ(huevane::test::function_name_in(r.out), "") << r.out;
        const auto again = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                                    {"PROBE_MODE=registry"});
        EXPECT_EQ(again.report.find("registry-get 0 found") != std::string::npos, c.replaced) << again.report;
        if (!c.replaced) {
            EXPECT_TRUE(fs::is_directory(entry / "inside"));
        }
    }
}

TEST(HostOutput, WithoutOutputOptionTheGradedImageGoesBesideTheInput) {
    auto dir = make_temp_dir("default-out");
    auto in = pattern8(30, 20, 3);
    auto src = save(dir / "photo.png", in);
    auto r = run_host(kHost, dir, {"run", kProbe, src.string()}, {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto out = dir / "photo-graded.png";
    EXPECT_NE(r.out.find("wrote " + out.string()), std::string::npos) << r.out;
    auto back = read_image(out.string(), nullptr);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(255 - *back->sample_ptr(3, 4, 1), *in.sample_ptr(3, 4, 1));

    // A float TIFF under another extension comes back as a TIFF; a failed run writes nothing.
    auto f32 = *make_image(8, 8, 3, 32);
    save(dir / "float.tif", f32);
    fs::rename(dir / "float.tif", dir / "scan.data");
    r = run_host(kHost, dir, {"run", kProbe, (dir / "scan.data").string()}, {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "scan-graded.tif"));
    r = run_host(kHost, dir, {"--fault", "zero-tile", "run", kProbe, (dir / "scan.data").string()},
                 {"PROBE_MODE=tiles"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
}

TEST(HostProfiles, AProfileLibpngCallsKnownIncorrectIsKept) {
    auto dir = make_temp_dir("known-incorrect");
    auto in = pattern8(24, 16, 3);
    const std::string profile = read_text(kData / "known_incorrect_srgb.icc");
    ASSERT_EQ(profile.size(), 3144u);
    in.icc_profile.assign(profile.begin(), profile.end());
    auto src = save(dir / "photo.png", in);
    std::string error;
    auto read_back = read_image(src.string(), &error);
    ASSERT_TRUE(read_back.has_value()) << error;
    EXPECT_EQ(read_back->icc_profile, in.icc_profile);

    auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                      {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto out = read_image((dir / "out.png").string(), &error);
    ASSERT_TRUE(out.has_value()) << error;
    EXPECT_EQ(out->icc_profile, in.icc_profile);
    EXPECT_EQ(*out->sample_ptr(5, 5, 0), 255 - *in.sample_ptr(5, 5, 0));
}

TEST(HostProfiles, AnInputProfileAPngCannotHoldDoesNotFailTheWrite) {
    auto dir = make_temp_dir("gray-profile");
    auto in = pattern8(10, 10, 3);
    const std::string gray = read_text(kData / "gray.icc");
    in.icc_profile.assign(gray.begin(), gray.end());
    auto src = save(dir / "in.tif", in);
    auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                      {"PROBE_MODE=tiles"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("written without it"), std::string::npos) << r.out;
    auto out = read_image((dir / "out.png").string(), nullptr);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->icc_profile.empty());
}

TEST(HostSixteenBit, UntouchedSamplesComeBackBitForBit) {
    // File samples chosen so that most do not survive the trip to 0..32768 and back.
    auto dir = make_temp_dir("sixteen");
    for (const char* ext : {"png", "tif"}) {
        SCOPED_TRACE(ext);
        // Odd file values: about half of them do not survive a trip through the host's range.
        auto odd = *make_image(97, 61, 4, 16);
        odd.file16 = huevane::host::sample_buffer(odd.pixels.size());
        for (std::size_t i = 0; i < odd.pixels.size() / 2; ++i) {
            auto file_value = static_cast<std::uint16_t>(((i * 2654435761u) % 65536) | 1);
            std::uint16_t host = huevane::host::file16_to_host(file_value);
            std::memcpy(odd.file16.data() + 2 * i, &file_value, 2);
            std::memcpy(odd.pixels.data() + 2 * i, &host, 2);
        }
        const auto src = dir / (std::string("in.") + ext);
        std::string error;
        ASSERT_TRUE(write_image(src.string(), odd, &error)) << error;
        const std::string before = read_text(src);

        // The pass-through plug-in requests every plane and changes nothing.
        auto pass_out = dir / (std::string("pass.") + ext);
        auto r = run_host(kHost, dir, {"--tile", "32x32", "run", kProbe, src.string(), "-o", pass_out.string()},
                          {"PROBE_MODE=pass"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto a = read_image(src.string(), &error);
        auto b = read_image(pass_out.string(), &error);
        ASSERT_TRUE(a && b) << error;
        EXPECT_TRUE(a->file16 == b->file16) << "every file sample identical";

        // Inverting colour planes 0-2 leaves the alpha plane as the file had it.
        auto inv_out = dir / (std::string("inv.") + ext);
        r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", inv_out.string()},
                     {"PROBE_MODE=tiles", "PROBE_PLANES=0-2"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto c = read_image(inv_out.string(), &error);
        ASSERT_TRUE(c.has_value()) << error;
        int alpha_changed = 0, colour_kept = 0;
        for (std::size_t i = 0; i < a->file16.size() / 2; ++i) {
            std::uint16_t va, vc;
            std::memcpy(&va, a->file16.data() + 2 * i, 2);
            std::memcpy(&vc, c->file16.data() + 2 * i, 2);
            if (i % 4 == 3) {
                alpha_changed += va != vc;
            } else {
                colour_kept += va == vc;
            }
        }
        EXPECT_EQ(alpha_changed, 0);
        EXPECT_LT(colour_kept, 97 * 61);  // the graded planes did change
        EXPECT_EQ(read_text(src), before);
    }
}

// A whole 16-bit image filtered without a mask is worked on as the file's samples alone; with
// a mask (all selected) the host keeps the original beside the result. Both ways
// write the same file, sample for sample, for a plug-in that changes some planes and not
// others, in tiles with padded rows and at the image's odd edges.
TEST(HostSixteenBit, TheFileSamplesAloneWriteWhatTheOriginalAndResultWrite) {
    auto dir = make_temp_dir("file-samples");
    auto odd = *make_image(75, 43, 4, 16);
    odd.file16 = huevane::host::sample_buffer(odd.pixels.size());
    for (std::size_t i = 0; i < odd.pixels.size() / 2; ++i) {
        auto file_value = static_cast<std::uint16_t>((i * 2654435761u) % 65536);
        std::uint16_t host = huevane::host::file16_to_host(file_value);
        std::memcpy(odd.file16.data() + 2 * i, &file_value, 2);
        std::memcpy(odd.pixels.data() + 2 * i, &host, 2);
    }
    auto all = *make_image(75, 43, 1, 8);
    std::fill(all.pixels.begin(), all.pixels.end(), std::uint8_t(255));
    std::string error;
    const auto mask = dir / "all.png";
    ASSERT_TRUE(write_image(mask.string(), all, &error)) << error;
    for (const char* ext : {"png", "tif"}) {
        const auto src = dir / (std::string("in.") + ext);
        ASSERT_TRUE(write_image(src.string(), odd, &error)) << error;
        struct way {
            const char* what;
            std::vector<std::string> options;
            const char* samples;  // what the host kept
        };
        const way ways[] = {{"file samples alone", {}, "file"},
                            {"with a mask", {"--mask", mask.string()}, "original and result"},
                            {"with the whole rectangle", {"--rect", "0,0,43,75"}, "file"}};
        std::vector<std::string> written;
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(ext) + ", " + w.what);
            const auto out = dir / (std::string(w.what) + "." + ext);
            std::vector<std::string> args = {"--tile", "32x24", "--row-pad", "6"};
            args.insert(args.end(), w.options.begin(), w.options.end());
            args.insert(args.end(), {"run", kProbe, src.string(), "-o", out.string()});
            auto r = run_host(kHost, dir, args, {"PROBE_MODE=tiles", "PROBE_PLANES=0-1"});
            ASSERT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(r.events("check", "samples", w.samples).size(), 1u);
            written.push_back(read_text(out));
        }
        EXPECT_EQ(written[0], written[1]) << ext;
        EXPECT_EQ(written[0], written[2]) << ext;
        // Planes 2 and 3 were not asked for: the file's own samples.
        auto in = read_image(src.string(), &error);
        auto back = read_image((dir / (std::string("file samples alone.") + ext)).string(), &error);
        ASSERT_TRUE(in && back) << error;
        int kept = 0, changed = 0;
        for (std::size_t i = 0; i < in->file16.size() / 2; ++i) {
            std::uint16_t a, b;
            std::memcpy(&a, in->file16.data() + 2 * i, 2);
            std::memcpy(&b, back->file16.data() + 2 * i, 2);
            if (i % 4 >= 2)
                kept += a == b;
            else
                changed += a != b;
        }
        EXPECT_EQ(kept, 75 * 43 * 2);
        EXPECT_GT(changed, 75 * 43);
    }
}

TEST(HostStops, APlugInThatAsksForTheSameRectanglesForeverIsStopped) {
    auto dir = make_temp_dir("stall");
    auto src = save(dir / "in.png", pattern8(20, 20, 3));
    auto r = run_host(kHost, dir, {"run", kProbe, src.string(), "-o", (dir / "out.png").string()},
                      {"PROBE_MODE=stall"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("asked for the same rectangles 256 times without progress"), std::string::npos) << r.out;
    EXPECT_EQ(r.events("stalled").size(), 1u);
    EXPECT_EQ(r.events("call", "selector", "4").size(), 256u);
    EXPECT_TRUE(r.called(5));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST(HostStops, ASecondInterruptOrATerminateEndsTheHostAtOnce) {
    struct stop_case {
        std::vector<int> signals;
        int exit_code;
        std::string message;
    };
    const std::vector<stop_case> cases = {
        {{SIGINT, SIGINT}, 128 + SIGINT, "interrupted, quitting"},
        {{SIGTERM}, 128 + SIGTERM, "terminated, quitting"},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.message);
        auto dir = make_temp_dir("interrupt");
        auto src = save(dir / "in.png", pattern8(20, 20, 3));
        const auto out = dir / "host.out";
        const auto report = dir / "probe.txt";
        pid_t pid = spawn({kHost, "--state", (dir / "state").string(), "--quiet", "run", kProbe, src.string()},
                          {"PROBE_MODE=hang", "PROBE_OUT=" + report.string()}, out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_text(report, "hang"));
        for (std::size_t i = 0; i < sc.signals.size(); ++i) {
            ASSERT_EQ(::kill(pid, sc.signals[i]), 0);
            if (i + 1 < sc.signals.size()) {
                ASSERT_TRUE(wait_for_text(out, "Ctrl-C again quits at once"));
            }
        }
        EXPECT_EQ(wait_exit(pid), sc.exit_code);
        EXPECT_NE(read_text(out).find(sc.message), std::string::npos) << read_text(out);
        EXPECT_FALSE(fs::exists(dir / "in-graded.png"));
    }
}

TEST(HostCommands, ReplayTakesAnActionFileAndHelpListsTheFaults) {
    auto dir = make_temp_dir("action-file");
    auto src = save(dir / "in.png", pattern8(20, 20, 3));
    write_text(dir / "mine.desc", "huevane-descriptor 1\n'tTXT' TEXT \"from a file\"\n'tINT' long 7\n");
    auto r = run_host(kHost, dir, {"replay", kProbe, src.string(), (dir / "mine.desc").string()},
                      {"PROBE_MODE=record"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.report.find("key tTXT text from a file err 0"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("key tINT int 7 err 0"), std::string::npos) << r.report;
    // A bare name is still a recorded action; a missing one is a usage error.
    r = run_host(kHost, dir, {"replay", kProbe, src.string(), "mine"}, {"PROBE_MODE=record"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    r = run_host(kHost, dir, {"replay", kProbe, src.string(), (dir / "missing.desc").string()}, {"PROBE_MODE=record"});
    EXPECT_EQ(r.exit_code, 4) << r.out;

    auto help = huevane::test::run_child({kHost, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Every fault the help names is one --fault accepts, and every one is named.
    std::string list = huevane::host::fault_help();
    int named = 0;
    for (std::size_t pos = 0; pos < list.size();) {
        auto end = list.find('\n', pos);
        auto line = list.substr(pos, end - pos);
        pos = end + 1;
        auto start = line.find_first_not_of(' ');
        auto name = line.substr(start, line.find_first_of(" [=", start) - start);
        EXPECT_NE(help.out.find("  " + name), std::string::npos) << name;
        ++named;
    }
    for (const char* fault : {"no-handle", "no-buffer", "lock-fail", "lock-throw", "missing-parameters",
                              "missing-data", "advance-error", "abort-after", "zero-tile", "no-big-document",
                              "no-basic-suite", "no-descriptor-procs", "descriptor-open-fail", "write-open-fail",
                              "descriptor-get-fail", "registry-get-fail", "registry-register-fail", "suite-fail",
                              "shuffle-keys", "write-fail", "image-memory", "interrupt", "swap-plugin"})
        EXPECT_NE(help.out.find(std::string("  ") + fault), std::string::npos) << fault;
    EXPECT_EQ(named, 23);
}

TEST(HostState, ARelativeDataFolderIsIgnoredLikeThePlugInDoes) {
    auto dir = make_temp_dir("relative-xdg");
    auto src = save(dir / "in.png", pattern8(8, 8, 3));
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "cwd");
    // The host runs in cwd with a relative XDG_DATA_HOME: its state goes to HOME's data folder.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --quiet run \"$3\" \"$4\"", "sh",
                                  (dir / "cwd").string(), kHost, kProbe, src.string()};
    auto r = huevane::test::run_child(argv, {"XDG_DATA_HOME=relative/data", "HOME=" + (dir / "home").string(),
                                             "HUEVANE_HOST_STATE=", "PROBE_MODE=counter",
                                             "PROBE_OUT=" + (dir / "probe.txt").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "home" / ".local" / "share" / "Huevane" / "huevane-host" / "plugins" / "Probe.8bf"));
    EXPECT_FALSE(fs::exists(dir / "cwd" / "relative"));
}

// An exception a callback let through the plug-in names functions of ours or of the standard
// library: its text goes to the logs (standard output when that is no terminal, as the
// scripts have it, else the product folder's huevane-host.log) and the call log, never to the
// terminal; the person reads one plain line.
TEST(HostStops, AnExceptionsTextGoesToTheLogsAndThePersonReadsOneLine) {
    const std::string detail = "the run stopped on an exception: huevane-host: injected failure in lockProc";
    const std::string plain = "huevane-host: the run stopped on an error inside the host; no graded image was written";
    for (const bool by_hand : {true, false}) {
        SCOPED_TRACE(by_hand ? "standard output is a terminal" : "standard output is a file");
        auto dir = make_temp_dir("exception");
        auto src = save(dir / "in.png", pattern8(20, 20, 3));
        const auto host_log = dir / "xdg" / "Huevane" / "huevane-host.log";
        // A terminal of our own for standard output when run by hand.
        int terminal = -1;
        std::string terminal_name;
        if (by_hand) {
            terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(terminal, 0);
            ASSERT_EQ(::grantpt(terminal), 0);
            ASSERT_EQ(::unlockpt(terminal), 0);
            terminal_name = ::ptsname(terminal);
        }
        const std::vector<std::string> argv{kHost,         "--state", (dir / "state").string(), "--call-log",
                                            (dir / "call.log").string(), "--quiet", "--fault", "lock-throw=*",
                                            "run",         kProbe,    src.string()};
        const auto out = dir / "out.txt", err = dir / "err.txt";
        const pid_t pid = huevane::test::spawn_child(
            argv,
            {"PROBE_MODE=counter", "PROBE_OUT=" + (dir / "probe.txt").string(), "XDG_DATA_HOME=" + (dir / "xdg").string()},
            by_hand ? fs::path(terminal_name) : out, err);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), 3);
        std::string shown;
        if (by_hand) {
            // The child is gone: what it wrote is buffered, then the terminal reports EIO.
            ::fcntl(terminal, F_SETFL, O_NONBLOCK);
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, std::size_t(n));
            ::close(terminal);
            EXPECT_EQ(shown.find("lockProc"), std::string::npos) << shown;
            EXPECT_EQ(read_text(err), plain + "; the details are in " + host_log.string() + "\n");
            EXPECT_NE(read_text(host_log).find(detail), std::string::npos);
        } else {
            EXPECT_NE(read_text(out).find(detail), std::string::npos) << read_text(out);
            EXPECT_EQ(read_text(err), plain + "\n");
            EXPECT_FALSE(fs::exists(host_log));
        }
        const auto log = huevane::host::parse_call_log(read_text(dir / "call.log"));
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) {
            return e.event == "exception" && e.get("what").find("lockProc") != std::string::npos;
        }));
    }
}

// The loader is given the file whose resources were read and checked: a file renamed into its
// place before the load is not what runs.
TEST(HostChecks, AFileSwappedInAfterTheCheckIsNotLoaded) {
    auto dir = make_temp_dir("swap");
    auto src = save(dir / "in.png", pattern8(20, 20, 3));
    const auto plugin = dir / "Probe.8bf";
    fs::copy_file(kProbe, plugin);
    write_text(dir / "other.8bf", "not the plug-in that was checked");
    auto r = run_host(kHost, dir, {"--fault", "swap-plugin=" + (dir / "other.8bf").string(), "run", plugin.string(),
                                   src.string()},
                      {"PROBE_MODE=counter"});
    EXPECT_EQ(read_text(plugin), "not the plug-in that was checked") << "the swap took place";
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.report.find("counters 1 10"), std::string::npos) << r.report;
}
