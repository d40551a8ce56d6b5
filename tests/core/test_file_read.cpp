// Opening a file to read without waiting on it: whatever sits where a file is expected, the
// reader returns at once, touches nothing there, and only a regular file (after links) within
// the caller's limit is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_read.h"
#include "core/utils.h"
#include "tests/support/test_support.h"

using fenk::core::utils::open_regular_file;
using fenk::core::utils::read_regular_file;
using fenk::core::utils::read_status;
using huevane::test::write_text;
namespace fs = std::filesystem;

namespace {

// A listening socket bound at path, closed by the destructor.
struct bound_socket {
    explicit bound_socket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << path;
    }
    ~bound_socket() { ::close(fd); }
    int fd = -1;
};

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

} // namespace

// A FIFO without a writer blocks open() for ever; a device may hand out endless bytes. Each
// is refused with its kind, directly and through a link, and the node is left alone.
TEST(FileRead, OnlyARegularFileIsOpenedAndNothingWaits) {
    const auto dir = huevane::test::make_temp_dir("read-kinds");
    write_text(dir / "file.txt", "settings");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    bound_socket socket(dir / "socket");
    // A private node of /dev/zero's kind where the system allows one (as root).
    const bool have_device = ::mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_symlink("link-to-fifo", dir / "chain-to-fifo");
    fs::create_symlink("file.txt", dir / "link-to-file");
    fs::create_symlink("missing.txt", dir / "dangling");

    struct Case {
        const char* name;
        const char* why;  // empty: it is read
    };
    std::vector<Case> cases = {
        {"file.txt", ""},
        {"link-to-file", ""},
        {"fifo", "not a regular file (a FIFO)"},
        {"link-to-fifo", "not a regular file (a FIFO)"},
        {"chain-to-fifo", "not a regular file (a FIFO)"},
        {"folder", "not a regular file (a folder)"},
        {"socket", "not a regular file (a socket)"},
        {"dangling", "No such file or directory"},
        {"file.txt/inside", "Not a directory"},
    };
    if (have_device) cases.push_back({"zero", "not a regular file (a character device)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::string why;
        struct stat info {};
        const int fd = open_regular_file(path, &why, &info);
        if (*c.why == '\0') {
            ASSERT_GE(fd, 0) << why;
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads block, as a stream expects";
            char byte = 0;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(why, c.why);
        }
        std::string text = "untouched";
        EXPECT_EQ(read_regular_file(path, text, &why), *c.why ? read_status::cannot_read : read_status::ok);
        EXPECT_EQ(text, *c.why ? "untouched" : "settings");
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(fenk::core::utils::read_file(path, bytes), *c.why ? 0u : 8u);
    }
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    if (have_device) { EXPECT_EQ(fs::status(dir / "zero").type(), fs::file_type::character); }
}

// Every reader, given what is no file or a file far past its limit: it returns at once with
// the reason, a program blocked writing into the FIFO still waits (a probing open would let it
// go on to die of SIGPIPE), and no descriptor stays open on any of these ways out.
TEST(FileRead, EveryReaderRefusesAtOnceAndDisturbsNothing) {
    const auto dir = huevane::test::make_temp_dir("read-readers");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_directory(dir / "folder");
    bound_socket socket(dir / "socket");
    // Sparse: eight terabytes of nothing, which no reader may try to hold or read through.
    const auto huge = dir / "huge";
    write_text(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), 8ll << 40), 0);
    constexpr std::uint64_t limit = 16 << 20;

    using reader = std::function<bool(const std::string& path, std::string& why)>;
    const std::pair<const char*, reader> readers[] = {
        {"open_regular_file",
         [](const std::string& p, std::string& why) {
             const int fd = open_regular_file(p, &why, nullptr, limit);
             if (fd >= 0) ::close(fd);
             return fd >= 0;
         }},
        {"fopen_regular_file",
         [](const std::string& p, std::string& why) {
             std::FILE* f = fenk::core::utils::fopen_regular_file(p, &why, limit);
             if (f) std::fclose(f);
             return f != nullptr;
         }},
        {"read_regular_file",
         [](const std::string& p, std::string& why) {
             std::string text;
             return read_regular_file(p, text, &why, limit) == read_status::ok;
         }},
        {"read_regular_file without a limit of its own",
         [](const std::string& p, std::string& why) {
             std::string text;
             return read_regular_file(p, text, &why) == read_status::ok;
         }},
        {"read_file",
         [](const std::string& p, std::string&) {
             std::vector<std::uint8_t> bytes;
             return fenk::core::utils::read_file(p, bytes) != 0;
         }},
    };
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"fifo", "not a regular file (a FIFO)"},
        {"link-to-fifo", "not a regular file (a FIFO)"},
        {"socket", "not a regular file (a socket)"},
        {"folder", "not a regular file (a folder)"},
        {"huge", "too large (8.0 TB; at most 16.0 MB is read)"},
    };
    const std::size_t descriptors = open_descriptors();
    for (const auto& [reader_name, read] : readers) {
        for (const Case& c : cases) {
            const bool unlimited = std::string(reader_name).find("without") != std::string::npos;
            // A caller without a limit reads the whole of a huge file, which is not waited for.
            if (unlimited && std::string(c.name) == "huge") continue;
            SCOPED_TRACE(std::string(reader_name) + " of " + c.name);
            huevane::test::fifo_peer writer(dir / "fifo");
            std::string why;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(read((dir / c.name).string(), why));
            // A hang guard: a reader that reads the sparse file through takes hours.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
            if (std::string(reader_name) != "read_file") { EXPECT_EQ(why, c.why); }  // it gives no reason
            EXPECT_TRUE(writer.waiting()) << "the FIFO's writer was let go";
            EXPECT_TRUE(writer.release()) << "the FIFO's writer did not wait for its reader";
        }
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
}

// A file beyond the caller's limit is not read at all: the limit bounds the memory a hostile
// file costs, whatever its size, and the reason gives both sizes.
TEST(FileRead, AFileBeyondTheLimitIsNotRead) {
    const auto dir = huevane::test::make_temp_dir("read-limit");
    write_text(dir / "small", std::string(100, 'x'));
    write_text(dir / "large", std::string(101, 'x'));
    std::string text = "untouched";
    std::string why;
    EXPECT_EQ(read_regular_file((dir / "large").string(), text, &why, 100), read_status::too_large);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(why, "too large (101 bytes; at most 100 bytes is read)");
    EXPECT_EQ(open_regular_file((dir / "large").string(), &why, nullptr, 100), -1);
    EXPECT_EQ(why, "too large (101 bytes; at most 100 bytes is read)");
    EXPECT_EQ(read_regular_file((dir / "small").string(), text, nullptr, 100), read_status::ok);
    EXPECT_EQ(text.size(), 100u);
}

TEST(FileRead, SizesInAPersonsWords) {
    using fenk::core::utils::size_in_words;
    EXPECT_EQ(size_in_words(1), "1 byte");
    EXPECT_EQ(size_in_words(1023), "1023 bytes");
    EXPECT_EQ(size_in_words(1024), "1.0 KB");
    EXPECT_EQ(size_in_words(256 * 1024), "256.0 KB");
    EXPECT_EQ(size_in_words(3ull << 29), "1.5 GB");
    EXPECT_EQ(size_in_words(8ull << 40), "8.0 TB");
    EXPECT_EQ(size_in_words(UINT64_MAX), "16.0 EB");
}

// The two sizes of a refusal differ wherever the file and the limit do: where the rounded
// figures agree, the bytes are given.
TEST(FileRead, TooLargeTellsTheSizeFromTheLimit) {
    using fenk::core::utils::too_large;
    struct Case {
        std::uint64_t size, limit;
        const char* why;
    };
    const Case cases[] = {
        {(16u << 20) + 1, 16u << 20, "too large (16,777,217 bytes; at most 16,777,216 bytes is read)"},
        {(64ull << 20) + 4096, 64ull << 20, "too large (67,112,960 bytes; at most 67,108,864 bytes is read)"},
        {8ull << 40, 16u << 20, "too large (8.0 TB; at most 16.0 MB is read)"},
        {17u << 20, 16u << 20, "too large (17.0 MB; at most 16.0 MB is read)"},
        {101, 100, "too large (101 bytes; at most 100 bytes is read)"},
        {1025, 1024, "too large (1,025 bytes; at most 1,024 bytes is read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(too_large(c.size, c.limit), c.why);
    }
}

// Writing a log or a dump in place: a regular file (or none yet) is written, anything else is
// refused without being opened, so a FIFO without a reader never holds the writer.
TEST(FileRead, WritingInPlaceOpensOnlyARegularFile) {
    using fenk::core::utils::open_regular_file_for_writing;
    const auto dir = huevane::test::make_temp_dir("write-kinds");
    write_text(dir / "log.txt", "old\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    bound_socket socket(dir / "socket");
    fs::create_symlink("log.txt", dir / "link-to-log");
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_symlink("nowhere/missing", dir / "dangling-into-no-folder");
    fs::create_symlink("target.txt", dir / "dangling");
    fs::create_symlink("dangling", dir / "chain-to-dangling");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // 41 links in a row, the last leading to the log: one more than the kernel follows.
    fs::create_symlink("log.txt", dir / "long-41");
    for (int i = 40; i >= 1; --i)
        fs::create_symlink("long-" + std::to_string(i + 1), dir / ("long-" + std::to_string(i)));
    const std::string loop = std::string("a loop of links, or a chain of more than 40 (") + std::strerror(ELOOP) + ")";

    struct Case {
        const char* name;
        int flags;
        std::string why;       // empty: written
        const char* content;   // of the file written, after "new\n" is written
        const char* written = nullptr;  // the file that holds it, when not the name itself
    };
    const Case cases[] = {
        {"log.txt", O_APPEND, "", "old\nnew\n"},
        {"link-to-log", O_APPEND, "", "old\nnew\n"},
        {"log.txt", O_TRUNC, "", "new\n"},
        {"fresh.txt", O_APPEND, "", "new\n"},
        {"link-to-log", O_TRUNC | O_NOFOLLOW, "not a regular file (a link)", nullptr},
        {"fifo", O_APPEND, "not a regular file (a FIFO)", nullptr},
        {"link-to-fifo", O_APPEND, "not a regular file (a FIFO)", nullptr},
        {"folder", O_APPEND, "not a regular file (a folder)", nullptr},
        {"socket", O_APPEND, "not a regular file (a socket)", nullptr},
        {"dangling", O_APPEND, "", "new\n", "target.txt"},
        {"chain-to-dangling", O_APPEND, "", "new\n", "target.txt"},
        {"dangling", O_TRUNC | O_NOFOLLOW, "not a regular file (a link)", nullptr},
        {"dangling-into-no-folder", O_APPEND, std::strerror(ENOENT), nullptr},
        {"loop-a", O_APPEND, loop, nullptr},
        {"long-1", O_APPEND, loop, nullptr},
        {"long-2", O_APPEND, "", "old\nnew\n"},
    };
    const std::size_t descriptors = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "log.txt", "old\n");
        fs::remove(dir / "fresh.txt");
        fs::remove(dir / "target.txt");
        // A program reading the FIFO: a probing open for writing would let it go on.
        huevane::test::fifo_peer reader(dir / "fifo", huevane::test::fifo_peer::side::reader);
        std::string why;
        const fenk::core::utils::unique_fd fd(open_regular_file_for_writing((dir / c.name).string(), c.flags, 0600, &why));
        EXPECT_EQ(why, c.why);
        if (c.content) {
            ASSERT_TRUE(fd);
            ASSERT_EQ(::write(fd.get(), "new\n", 4), 4);
            EXPECT_EQ(huevane::test::read_text(dir / (c.written ? c.written : c.name)), c.content);
        } else {
            EXPECT_FALSE(fd);
            EXPECT_FALSE(fs::exists(dir / "target.txt"));
        }
        EXPECT_TRUE(reader.waiting());
        EXPECT_TRUE(reader.release());
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-log"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
    EXPECT_EQ(fs::status(dir / "folder").type(), fs::file_type::directory);
}

// Lines as other tools end them: LF, CR LF and a CR alone; an end split across two reads is
// one end, a last line without an end is a line, and a line past the limit is cut.
TEST(FileRead, LinesEndAtLfCrLfAndCrAlike) {
    const auto dir = huevane::test::make_temp_dir("lines");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string block(65535, 'b');  // the reader's block is 64 KB: the CR ends it
    const Case cases[] = {
        {"LF", "a\nb\n\nc\n", {"a", "b", "", "c"}},
        {"CR LF", "a\r\nb\r\n\r\nc\r\n", {"a", "b", "", "c"}},
        {"CR", "a\rb\r\rc\r", {"a", "b", "", "c"}},
        {"mixed, none after the last", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"CR LF across two reads", block + "\r\nz\n", {block, "z"}},
        {"empty", "", {}},
        {"a line past the limit", std::string(70'000, 'x') + "\ny", {std::string(64 * 1024, 'x'), "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "lines.txt", c.text);
        const fenk::core::utils::unique_fd fd(open_regular_file((dir / "lines.txt").string()));
        ASSERT_TRUE(fd);
        fenk::core::utils::line_reader reader(fd.get());
        std::vector<std::string> lines;
        for (std::string line; reader.next(line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.error(), 0);
    }
}
