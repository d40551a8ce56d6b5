// Replacing a file through a private file beside it: the target changes only by a whole
// rename, and every failure leaves it as it was with no private file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
