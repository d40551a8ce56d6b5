// Replacing a file through a private file beside it: the target changes only by a whole
// rename, and every failure leaves it as it was with no private file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/file_replace.h"
#include "tests/support/test_support.h"

using fenk::core::utils::file_replacement;
using fenk::core::utils::replace_file;
using huevane::test::names_containing;
using huevane::test::read_text;
using huevane::test::write_text;
namespace fs = std::filesystem;

TEST(FileReplace, ANewFileAndAReplacedOneKeepTheirModeAndLeaveNothingBehind) {
    const auto dir = huevane::test::make_temp_dir("replace");
    const auto fresh = dir / "new.cube";
    std::string error;
    ASSERT_TRUE(replace_file(fresh.string(), "first", &error)) << error;
    EXPECT_EQ(read_text(fresh), "first");

    const auto old = dir / "old.cube";
    write_text(old, std::string(5000, 'x'));
    ::chmod(old.c_str(), 0640);
    ASSERT_TRUE(replace_file(old.string(), "short", &error)) << error;
    EXPECT_EQ(read_text(old), "short");
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A private file of the temporary folder's kind.
    const auto secret = dir / "secret.cache";
    ASSERT_TRUE(replace_file(secret.string(), "s", &error, 0600)) << error;
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(names_containing(dir, ".part").empty());
}

// Each way a replacement can fail: the old bytes stay, no private file stays, and the error
// names the file and the reason.
TEST(FileReplace, AFailureLeavesTheOldFileByteForByte) {
    const auto dir = huevane::test::make_temp_dir("replace-fail");
    const auto target = dir / "look.CUBE";
    const std::string old(300'000, 'o');
    const std::string big(2'000'000, 'n');

    struct failure {
        const char* name;
        bool (*run)(const fs::path& target, const std::string& big, std::string& error);
        const char* reason;
    };
    const failure cases[] = {
        {"a full disk (file-size limit)",
         [](const fs::path& t, const std::string& b, std::string& e) {
             huevane::test::file_size_limit limit(1 << 20);
             return replace_file(t.string(), b, &e);
         },
         "File too large"},
        {"abandoned before commit",
         [](const fs::path& t, const std::string& b, std::string&) {
             file_replacement out(t.string());
             return !(out.is_open() && out.write(b));
         },
         ""},
        {"a write after a failed write",
         [](const fs::path& t, const std::string& b, std::string& e) {
             file_replacement out(t.string());
             {
                 huevane::test::file_size_limit limit(1 << 20);
                 if (out.write(b)) return true;
             }
             // The limit is gone, but the file is short: nothing more is written or committed.
             const bool ok = out.write("x", 1) || out.commit();
             e = out.error();
             return ok;
         },
         "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(target, old);
        std::string error;
        EXPECT_FALSE(c.run(target, big, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(read_text(target), old);
        EXPECT_TRUE(names_containing(dir, ".part").empty());
    }
}

TEST(FileReplace, ALinkStaysALinkAndItsFileIsReplaced) {
    const auto dir = huevane::test::make_temp_dir("replace-link");
    fs::create_directory(dir / "kept");
    const auto real = dir / "kept" / "config.json";
    write_text(real, "old");
    const auto link = dir / "config.json";
    fs::create_symlink(real, link);
    std::string error;
    ASSERT_TRUE(replace_file(link.string(), "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(real), "new");
    EXPECT_TRUE(names_containing(dir, ".part").empty());
    EXPECT_TRUE(names_containing(dir / "kept", ".part").empty());
}

TEST(FileReplace, AFolderThatIsNotThereIsRefusedAtOnce) {
    const auto dir = huevane::test::make_temp_dir("replace-missing");
    file_replacement out((dir / "no" / "such" / "x.cube").string());
    EXPECT_FALSE(out.is_open());
    EXPECT_NE(out.error().find("no/such/x.cube"), std::string::npos) << out.error();
    EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();
    EXPECT_FALSE(out.write("x", 1));
    EXPECT_FALSE(out.commit());
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// A link whose file is not there yet (results kept elsewhere, the first run) and a chain of
// links: every link stays as it was and the file at the end of the chain is written.
TEST(FileReplace, DanglingLinksAndChainsAreWrittenThrough) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // link -> what it names
        const char* written;
    };
    const Case cases[] = {
        {"dangling", {{"out.png", "real/missing.png"}}, "real/missing.png"},
        {"dangling, absolute", {{"out.png", "@/real/missing.png"}}, "real/missing.png"},
        {"chain of two, dangling", {{"out.png", "mid.png"}, {"mid.png", "real/missing.png"}}, "real/missing.png"},
        {"chain of two, live", {{"out.png", "mid.png"}, {"mid.png", "real/there.png"}}, "real/there.png"},
        {"chain through another folder", {{"out.png", "real/hop.png"}, {"real/hop.png", "there.png"}},
         "real/there.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = huevane::test::make_temp_dir("replace-chain");
        fs::create_directory(dir / "real");
        write_text(dir / "real" / "there.png", "old");
        for (const auto& [link, target] : c.links) {
            const std::string named = *target == '@' ? (dir.string() + (target + 1)) : target;
            fs::create_symlink(named, dir / link);
        }
        std::string error;
        ASSERT_TRUE(replace_file((dir / "out.png").string(), "new", &error)) << error;
        EXPECT_EQ(read_text(dir / c.written), "new");
        for (const auto& [link, target] : c.links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_TRUE(names_containing(dir, ".part").empty());
        EXPECT_TRUE(names_containing(dir / "real", ".part").empty());
    }
}

// Renaming over a FIFO or a device node would put a file in its place: as root, over
// /dev/null itself through a link. Such a target is refused, named, and left as it was.
TEST(FileReplace, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
    const auto dir = huevane::test::make_temp_dir("replace-node");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.png");
    fs::create_symlink("fifo.png", dir / "to-fifo.png");
    // A private node of /dev/null's kind where the system allows one (as root).
    const bool have_device = ::mknod((dir / "null.png").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (have_device) fs::create_symlink(dir / "null.png", dir / "to-null.png");

    struct Case {
        const char* name;
        std::string message;
        fs::file_type left;
    };
    std::vector<Case> cases = {
        {"fifo.png", "fifo.png: is not a regular file (a FIFO); left as it is", fs::file_type::fifo},
        {"to-fifo.png", "fifo.png, which is not a regular file (a FIFO); left as it is", fs::file_type::fifo},
        {"folder.png", "folder.png: is not a regular file (a folder)", fs::file_type::directory},
    };
    if (have_device) {
        cases.push_back({"null.png", "null.png: is not a regular file (a character device)", fs::file_type::character});
        cases.push_back({"to-null.png", "to-null.png: leads to " + (dir / "null.png").string() +
                                            ", which is not a regular file (a character device)",
                         fs::file_type::character});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(replace_file((dir / c.name).string(), "new", &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(fs::status(dir / c.name).type(), c.left);
        EXPECT_EQ(fs::is_symlink(dir / c.name), std::string(c.name).starts_with("to-"));
    }
    if (have_device) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "null.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    EXPECT_TRUE(names_containing(dir, ".part").empty());
}

// A loop of links, or a chain longer than the system follows: renaming over the first link
// would put a plain file where the person's link was. Refused with the reason, every link
// left as it was; a chain of exactly 40 still leads to its file.
TEST(FileReplace, ALoopOfLinksIsRefusedAndTheLinksStay) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
        const char* written;  // the file written at the end of the chain; null: refused
    };
    const auto chain = [](int links) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < links; ++i)
            out.push_back({i == 0 ? "out.png" : "hop" + std::to_string(i), i + 1 < links ? "hop" + std::to_string(i + 1) : "end.png"});
        return out;
    };
    const Case cases[] = {
        {"two links naming each other", {{"out.png", "b.png"}, {"b.png", "out.png"}}, nullptr},
        {"a link naming itself", {{"out.png", "out.png"}}, nullptr},
        {"a loop further down a chain", {{"out.png", "a.png"}, {"a.png", "b.png"}, {"b.png", "a.png"}}, nullptr},
        {"a chain of 41 links", chain(41), nullptr},
        {"a chain of 40 links", chain(40), "end.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = huevane::test::make_temp_dir("replace-loop");
        for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
        std::string error;
        const bool written = replace_file((dir / "out.png").string(), "new", &error);
        if (c.written) {
            EXPECT_TRUE(written) << error;
            EXPECT_EQ(read_text(dir / c.written), "new");
        } else {
            EXPECT_FALSE(written);
            EXPECT_EQ(error, (dir / "out.png").string() +
                                 ": a loop of links, or a chain of more than 40 (Too many levels of symbolic "
                                 "links); left as it is");
        }
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
            EXPECT_EQ(fs::read_symlink(dir / link), target) << link;
        }
        EXPECT_TRUE(names_containing(dir, ".part").empty());
    }
}

namespace {

bool small_disk_child() { return std::getenv("HUEVANE_SMALL_DISK") != nullptr; }

} // namespace

// A full disk, as it is: the write fails with the system's reason in words, naming the file
// the person asked for (not the private one), and the old file is as it was, byte for byte.
TEST(FileReplace, AFullDiskGivesItsReasonAndKeepsTheOldFile) {
    const std::string old(100'000, 'o');
    if (small_disk_child()) {
        const fs::path disk = std::getenv("HUEVANE_SMALL_DISK");
        write_text(disk / "look.cube", old);
        std::string error;
        EXPECT_FALSE(replace_file((disk / "look.cube").string(), std::string(400'000, 'n'), &error));
        std::cout << "error: " << error << "\n";
        EXPECT_EQ(read_text(disk / "look.cube"), old);
        EXPECT_TRUE(names_containing(disk, ".part").empty());
        return;
    }
    const auto disk = huevane::test::make_temp_dir("small-disk");
    const auto r = huevane::test::run_child_on_small_disk(
        {huevane::test::self_exe(), "--gtest_filter=FileReplace.AFullDiskGivesItsReasonAndKeepsTheOldFile"},
        {"HUEVANE_SMALL_DISK=" + disk.string()}, disk, 256 * 1024);
    if (r.exit_code == 77) GTEST_SKIP() << "no small disk can be mounted here (not root)";
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("error: " + (disk / "look.cube").string() + ": write failed (No space left on device)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(disk)) << "the small disk was the child's alone";
}
