// Paths, files, text and timing utilities.
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utils.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope of a test and restores it afterwards.
class scoped_env {
public:
    // Saves the old value, if there is one, before setting the new one; a null value unsets the
    // variable, while an empty string is set as empty.
    scoped_env(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Puts back the saved value, or removes the variable if it had none, so later tests see the
    // environment as it was.
    ~scoped_env() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// XDG_DATA_HOME is used as given when it is set and absolute; the bool argument makes no
// difference in these cases.
TEST(UtilsPaths, AppDataDirFollowsXdgThenHome) {
    {
        scoped_env xdg("XDG_DATA_HOME", "/data/x");
        EXPECT_EQ(app_data_dir(false), "/data/x");
        EXPECT_EQ(app_data_dir(true), "/data/x");
        EXPECT_EQ(product_dir(), "/data/x/Huevane");
    }
    {
        scoped_env xdg("XDG_DATA_HOME", nullptr);
        scoped_env home("HOME", "/home/u");
        EXPECT_EQ(app_data_dir(false), "/home/u/.local/share");
    }
    {
        // An empty XDG_DATA_HOME counts as unset, and the trailing slash on HOME is not doubled,
        // so the result is still "/home/u/.local/share".
        scoped_env xdg("XDG_DATA_HOME", "");
        scoped_env home("HOME", "/home/u/");
        EXPECT_EQ(app_data_dir(false), "/home/u/.local/share");
    }
    {
        // Never a relative folder: that would scatter logs into the working directory.
        scoped_env xdg("XDG_DATA_HOME", "relative/dir");
        scoped_env home("HOME", nullptr);
        // With a relative XDG_DATA_HOME and no HOME, the result must still start with '/' and end
        // in "/.local/share".
        const auto dir = app_data_dir(false);
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir.front(), '/');
        EXPECT_TRUE(dir.ends_with("/.local/share")) << dir;
    }
}

// The result must be the xdg folder under the tests' temporary root, so no test writes into a real
// data home.
TEST(UtilsPaths, TestsRunWithTheirOwnDataHome) {
    EXPECT_EQ(fs::path(app_data_dir(false)), huevane::test::temp_root() / "xdg");
}

// Each case joins a and b with exactly one '/': a trailing slash on a and a leading slash on b
// collapse into one, and an empty side yields the other side unchanged. The three-part form joins
// from left to right.
TEST(UtilsPaths, JoinInsertsOneSeparatorOnlyWhereNeeded) {
    struct Case { std::string a, b, out; };
    const Case cases[] = {
        {"/x", "Huevane", "/x/Huevane"}, {"/x/", "Huevane", "/x/Huevane"}, {"/x", "/y", "/x/y"},
        {"/x/", "/y", "/x/y"},           {"", "y", "y"},                   {"x", "", "x"},
        {"/", "y", "/y"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_path(c.a, c.b), c.out) << c.a << " + " << c.b;
    EXPECT_EQ(join_path("/data/", "Huevane", "config.json"), "/data/Huevane/config.json");
    EXPECT_EQ(join_path("/data", "Huevane/", "config.json"), "/data/Huevane/config.json");
}

// A bare file name has an empty parent, and an unset variable reads as an empty string rather than
// an error.
TEST(UtilsPaths, ParentPathAndEnv) {
    EXPECT_EQ(parent_path("/a/b/c.log"), "/a/b");
    EXPECT_EQ(parent_path("c.log"), "");
    scoped_env v("HUEVANE_TEST_VAR", "value");
    EXPECT_EQ(get_env("HUEVANE_TEST_VAR"), "value");
    EXPECT_EQ(get_env("HUEVANE_TEST_VAR_UNSET"), "");
}

TEST(UtilsFiles, ExistsCreateAndWriteTime) {
    const auto dir = huevane::test::make_temp_dir("files");
    const auto deep = dir / "a" / "b" / "c";
    EXPECT_FALSE(file_exists(deep.string()));
    EXPECT_TRUE(create_directories(deep.string()));
    EXPECT_TRUE(file_exists(deep.string()));
    // create_directories still reports true when the folder already exists.
    EXPECT_TRUE(create_directories(deep.string()));  // already there: still no error

    const auto file = dir / "f.txt";
    huevane::test::write_text(file, "x");
    EXPECT_TRUE(file_exists(file.string()));
    // A regular file in the path makes creation below it fail, and file_exists then answers false
    // instead of throwing on the status error.
    EXPECT_FALSE(create_directories((file / "sub").string()));  // a file stands in the way
    EXPECT_FALSE(file_exists((file / "sub").string()));         // status error: not found
    EXPECT_FALSE(file_exists(""));

    // The write time is in seconds since the epoch; the 60-second tolerance absorbs clock and
    // file-system granularity.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(last_write_time(file.string())), static_cast<double>(now), 60.0);
    // A missing file throws rather than giving back some sentinel time.
    EXPECT_THROW(last_write_time((dir / "missing").string()), std::exception);
}

// read_file inserts the file's bytes in front of what the buffer already holds and returns the
// count it read: {9, 8} becomes the six file bytes followed by 9, 8.
TEST(UtilsFiles, ReadFilePutsTheBytesAtTheFront) {
    const auto dir = huevane::test::make_temp_dir("read");
    const auto file = dir / "data.bin";
    // The length 6 is passed explicitly so the embedded zero byte is kept.
    huevane::test::write_text(file, std::string("\x01\x00\xff" "abc", 6));

    std::vector<std::uint8_t> empty;
    EXPECT_EQ(read_file(file.string(), empty), 6u);
    EXPECT_EQ(empty, (std::vector<std::uint8_t>{1, 0, 0xff, 'a', 'b', 'c'}));

    std::vector<std::uint8_t> held = {9, 8};
    EXPECT_EQ(read_file(file.string(), held), 6u);
    EXPECT_EQ(held, (std::vector<std::uint8_t>{1, 0, 0xff, 'a', 'b', 'c', 9, 8}));

    const auto empty_file = dir / "empty";
    huevane::test::write_text(empty_file, "");
    // An empty file adds nothing and returns 0, so the 8 bytes stay as they were.
    EXPECT_EQ(read_file(empty_file.string(), held), 0u);
    EXPECT_EQ(held.size(), 8u);

    // What cannot be read as a file leaves the buffer alone.
    for (const auto& bad : {dir / "missing", dir}) {
        // A missing path and a directory both return 0 and leave {7} untouched.
        std::vector<std::uint8_t> keep = {7};
        EXPECT_EQ(read_file(bad.string(), keep), 0u) << bad;
        EXPECT_EQ(keep, std::vector<std::uint8_t>{7}) << bad;
    }
}

// Each path must sit directly in the system temp folder, have a 19-character name with '-' at
// positions 4, 9 and 14, not exist yet, and differ from all the others drawn.
TEST(UtilsFiles, TempFilePathsAreFreshNamesInTheTempFolder) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto p = temp_file_path();
        const fs::path path(p);
        EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
        const auto name = path.filename().string();
        ASSERT_EQ(name.size(), 19u) << name;
        for (std::size_t k : {4u, 9u, 14u}) EXPECT_EQ(name[k], '-') << name;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(seen.insert(p).second);
    }
}

// A fake xdg-open writes each argument it gets, in brackets, to args.txt. A single bracketed line
// proves the path arrived as one argument, and the absent pwned file proves no shell ran the
// $(touch ...) inside it.
TEST(UtilsFiles, OpenInShellPassesThePathAsOneArgumentWithoutAShell) {
    const auto dir = huevane::test::make_temp_dir("xdg-open");
    const auto log = dir / "args.txt";
    const auto script = dir / "xdg-open";
    huevane::test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                          log.string() + "'\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    // The fake's folder comes first on PATH, so it shadows any real xdg-open.
    scoped_env path("PATH", (dir.string() + ":/usr/bin:/bin").c_str());

    const std::string tricky = dir.string() + "/a b;$(touch " + (dir / "pwned").string() + ")'\"";
    EXPECT_TRUE(open_in_shell(tricky));
    EXPECT_EQ(huevane::test::read_text(log), "[" + tricky + "]\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    huevane::test::write_text(script, "#!/bin/sh\nexit 3\n");
    // The fake now exits with 3, and open_in_shell reports that nonzero exit as false.
    EXPECT_FALSE(open_in_shell("/tmp"));
    // PATH now holds only the fake's folder, and once the script is removed no xdg-open can be
    // found at all.
    scoped_env nopath("PATH", dir.string().c_str());
    fs::remove(script);
    EXPECT_FALSE(open_in_shell("/tmp"));  // no xdg-open at all
}

TEST(UtilsText, Utf8AndUtf16) {
    // The four code points take 1, 2, 3 and 4 bytes in UTF-8; the last one needs a surrogate pair
    // in UTF-16, which makes 5 units.
    const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a, e-acute, euro, U+1F600
    const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(utf16.size(), 5u);  // a surrogate pair above U+FFFF
    EXPECT_EQ(utf16_to_utf8(utf16), utf8);
    EXPECT_EQ(path_to_utf8(u"/tmp/\u00e9"), "/tmp/\xc3\xa9");
    EXPECT_EQ(utf8_to_utf16(""), u"");

    struct Case { std::string in; const char* what; };
    // Each bad input must throw with exactly this message. The inputs are a truncated sequence, a
    // byte that cannot start a sequence, an overlong encoding and an encoded surrogate.
    const Case bad[] = {
        {"ab\xc3", "Not enough space"},
        {"a\xff" "b", "Invalid UTF-8"},
        {"\xc0\xaf", "Invalid UTF-8"},  // overlong
        {"\xed\xa0\x80", "Invalid code point"},  // a surrogate's code point
    };
    for (const auto& c : bad) {
        try {
            (void)utf8_to_utf16(c.in);
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    // A high surrogate on its own, and a low surrogate with no high one before it, both fail.
    for (const std::u16string& lone : {std::u16string(1, char16_t(0xD800)), std::u16string(u"x") + char16_t(0xDC00)}) {
        try {
            (void)utf16_to_utf8(lone);
            ADD_FAILURE() << "no error for an unpaired surrogate";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-16");
        }
    }
}

// The in-place form and the copying form must give the same result for every case. For example,
// "a.b.c" with "." replaced by "::" gives "a::b::c".
TEST(UtilsText, ReplaceAll) {
    struct Case { std::string text, from, to, out; };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},          // left to right, no overlaps
        {"a.b.c", ".", "::", "a::b::c"},
        {"abc", "x", "y", "abc"},
        {"abab", "ab", "", ""},
        {"xyz", "", "q", "xyz"},           // an empty pattern changes nothing
        {"", "a", "b", ""},
        {"aa", "a", "aa", "aaaa"},         // the replacement is not scanned again
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        replace_all(t, c.from, c.to);
        EXPECT_EQ(t, c.out) << c.text << " " << c.from;
        EXPECT_EQ(replace_all_copy(c.text, c.from, c.to), c.out);
    }
}

// The separator is matched as a whole: "a,,b," split at ",b" gives "a," and ",". Empty fields
// between or after separators are kept, but empty text yields no fields at all.
TEST(UtilsText, SplitAtTheWholeSeparator) {
    using V = std::vector<std::string>;
    struct Case { std::string text, sep; V out; };
    const Case cases[] = {
        {"a,,b,", ",", V{"a", "", "b", ""}},
        {"a,,b,", ",b", V{"a,", ","}},
        {"", ",", V{}},
        {"abc", ",", V{"abc"}},
        {",", ",", V{"", ""}},
        {"a--b", "--", V{"a", "b"}},
        {"a-b", "--", V{"a-b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep), c.out) << c.text << " | " << c.sep;
}

TEST(UtilsText, StartsWith) {
    EXPECT_TRUE(starts_with("2.0 x", "2.0"));
    // A prefix longer than the text never matches.
    EXPECT_FALSE(starts_with("2", "2.0"));
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_FALSE(starts_with("abc", "abd"));
}

// Only the 62 letters and digits may appear. A 20000-character draw should hit each of them, and
// two 32-character draws must differ.
TEST(UtilsText, RandomStringUsesTheAlphabet) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto s = random_string(18);
    EXPECT_EQ(s.size(), 18u);
    EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(random_string(0), "");
    // Every character turns up in a long enough draw.
    const auto many = random_string(20000);
    for (char c : alphabet) EXPECT_NE(many.find(c), std::string::npos) << c;
    EXPECT_NE(random_string(32), random_string(32));
}

// Two threads drawing at the same time must not produce the same string.
TEST(UtilsText, RandomStringIsIndependentPerThread) {
    std::string a, b;
    std::thread t1([&] { a = random_string(32); });
    std::thread t2([&] { b = random_string(32); });
    t1.join();
    t2.join();
    EXPECT_NE(a, b);
}

// A piece of a person's line quoted back: short, whole characters, nothing that garbles a
// terminal.
TEST(UtilsText, ShortQuoteKeepsAFewWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"short", "LUT_3D_SIZE 33", "LUT_3D_SIZE 33"},
        {"exactly sixty", std::string(60, 'a'), std::string(60, 'a')},
        {"one more", std::string(61, 'a'), std::string(60, 'a') + "\u2026"},
        {"a whole file", std::string(132'790, '7'), std::string(60, '7') + "\u2026"},
        {"characters, not bytes", std::string(59, 'a') + "\u00e9\u00e9", std::string(59, 'a') + "\u00e9\u2026"},
        {"four bytes each", "\U0001F3A8 art", "\U0001F3A8 art"},
        {"control characters", std::string("a\0b\x1b[2Jc\td\x7f", 11), "a?b?[2Jc\td?"},
        {"bytes that are no UTF-8", "a\xff\xfe b \xc3 \xe2\x82", "a?? b ? ??"},
        {"empty", "", ""},
    };
    // Text over 60 characters keeps the first 60 and gains an ellipsis. The limit counts
    // characters, not bytes, so 59 'a' plus two two-byte é keeps one é. Control bytes and each
    // byte of invalid UTF-8 become '?', while a tab survives.
    for (const Case& c : cases) EXPECT_EQ(short_quote(c.text), c.quoted) << c.name;
    // The second argument sets the character limit, here three.
    EXPECT_EQ(short_quote("abcdef", 3), "abc\u2026");
}

// A failure told to a person: the system's reason and the file, never a library's own text
// with its function names.
TEST(UtilsText, PlainReasonGivesTheSystemsWordsNotTheLibrarys) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    };
    const auto enospc = std::make_error_code(std::errc::no_space_on_device);
    const Case cases[] = {
        {"standard file-system error",
         std::make_exception_ptr(std::filesystem::filesystem_error("copy_file: oops", "/a/b", enospc)),
         "No space left on device (/a/b)"},
        {"standard, no path", std::make_exception_ptr(std::filesystem::filesystem_error("remove: oops", enospc)),
         "No space left on device"},
        {"boost file-system error",
         std::make_exception_ptr(boost::filesystem::filesystem_error(
             "boost::filesystem::copy_file", "/x", boost::system::error_code(EACCES, boost::system::system_category()))),
         "Permission denied (/x)"},
        {"system error", std::make_exception_ptr(std::system_error(enospc, "basic_ios::clear")), "No space left on device"},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "not enough memory"},
        {"anything else", std::make_exception_ptr(std::runtime_error("Utils::save: bad ptree")),
         "an unexpected error (the log file has its details)"},
    };
    // Each error is rethrown and caught as std::exception, as a caller would see it. The reason
    // must carry the system's message, with the path in parentheses when the error has one, and
    // must name no function.
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(plain_reason(e), c.reason) << c.name;
            EXPECT_EQ(huevane::test::function_name_in(plain_reason(e)), "") << c.name;
        }
    }
}

// Output is cut to 1023 characters. A returned pointer keeps its text while 1023 later calls on
// the same thread use other slots.
TEST(UtilsText, RingFormatCutsAndCycles) {
    EXPECT_STREQ(ring_format("%d-%s", 42, "x"), "42-x");
    const std::string long_text(2000, 'q');
    const char* cut = ring_format("%s", long_text.c_str());
    EXPECT_EQ(std::string(cut), long_text.substr(0, 1023));

    const char* first = ring_format("first");
    for (int i = 0; i < 1023; ++i) (void)ring_format("filler %d", i);
    EXPECT_STREQ(first, "first");  // still intact after 1,023 later calls
    (void)ring_format("reuse");
    // The 1,024th call after first lands in first's slot and overwrites its text.
    EXPECT_STREQ(first, "reuse");  // the 1,024th reuses its slot
}

// Each thread formats into its own slots, so every pointer still reads its own "t:i" after all
// four threads have finished.
TEST(UtilsText, RingFormatGivesEachThreadItsOwnSlot) {
    constexpr int k_threads = 4;
    constexpr int k_calls = 200;  // 800 calls in all: no slot is reused while they run
    std::vector<std::vector<const char*>> got(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t, &got] {
            for (int i = 0; i < k_calls; ++i) got[t].push_back(ring_format("%d:%d", t, i));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < k_threads; ++t)
        for (int i = 0; i < k_calls; ++i) EXPECT_EQ(std::string(got[t][i]), std::to_string(t) + ":" + std::to_string(i));
}

// Each timer writes its elapsed time, in whole units, into the given int when it leaves scope;
// 2900 microseconds is at least 2 whole milliseconds.
TEST(UtilsTiming, TimersStoreWholeElapsedUnits) {
    int ms = -1;
    int us = -1;
    {
        scoped_timer_ms t1(ms);
        scoped_timer_us t2(us);
        std::this_thread::sleep_for(std::chrono::microseconds(2900));
    }
    // Lower bounds only: a loaded machine may sleep longer.
    EXPECT_GE(ms, 2);
    EXPECT_GE(us, 2900);
    // t1 was made before t2 and is destroyed after it, so its span covers t2's.
    EXPECT_GE(ms, us / 1000);  // the outer timer saw at least as long

    int on_throw = -1;
    try {
        scoped_timer_us t(on_throw);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    // The timer still writes when the scope is left by an exception, replacing the -1.
    EXPECT_GE(on_throw, 0);
}
