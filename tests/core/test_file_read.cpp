// Opening a file to read without waiting on it: whatever sits where a file is expected, the
// reader returns at once, and only a regular file (after links) is read.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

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
        {"socket", "No such device or address"},  // a socket cannot be opened at all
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
            char byte = 0;
            EXPECT_EQ(::read(fd, &byte, 1), 1) << "reads block again, as a stream expects";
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
    if (have_device) EXPECT_EQ(fs::status(dir / "zero").type(), fs::file_type::character);
}

// A file beyond the caller's limit is not read at all: the limit bounds the memory a hostile
// file costs, whatever its size.
TEST(FileRead, AFileBeyondTheLimitIsNotRead) {
    const auto dir = huevane::test::make_temp_dir("read-limit");
    write_text(dir / "small", std::string(100, 'x'));
    write_text(dir / "large", std::string(101, 'x'));
    std::string text = "untouched";
    EXPECT_EQ(read_regular_file((dir / "large").string(), text, nullptr, 100), read_status::too_large);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(read_regular_file((dir / "small").string(), text, nullptr, 100), read_status::ok);
    EXPECT_EQ(text.size(), 100u);
}
