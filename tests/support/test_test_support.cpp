// The helpers other tests lean on: a fault here would let those tests pass whatever they check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

using huevane::test::function_name_in;

// Lines a person reads must not name a function of ours. What names one is found wherever it
// stands in the text; the plain words, paths, times and addresses of real messages are not.
TEST(FunctionNameIn, FindsOurFunctionNamesAndNothingInPlainLines) {
    struct name_case {
        const char* text;
        const char* found;  // "": nothing
    };
    const name_case cases[] = {
        // A qualified name, wherever it stands.
        {"Foo::bar: the file could not be read", "Foo::"},
        {"warning: fenk::gl::shader::load failed", "fenk::"},
        {"error: the grade (huevane::grade) was not saved", "(huevane::"},
        // A CamelCase or snake_case word right before a colon, at the start of a line or
        // after a blank or an opening bracket or quote.
        {"ReadScriptParameters: no parameters", "ReadScriptParameters:"},
        {"load_settings: cannot open", "load_settings:"},
        {"warning: the layout\nsave_settings_file: nothing written", "save_settings_file:"},
        {"the editor stopped in draw_grid: out of memory", "draw_grid:"},
        {"the editor stopped (DrawGrid: out of memory)", "DrawGrid:"},
        {"'load_settings': no such file", ""},
        {"'load_settings: no such file'", "load_settings:"},
        // Plain lines.
        {"", ""},
        {"warning: the file a.cube: the table has 17 rows, not 16", ""},
        {"error: the image /tmp/in.png cannot be read (No such file or directory)", ""},
        {"Error: nothing to do", ""},
        {"the run started at 12:30 and ended at 12:31:05", ""},
        {"see https://example.com:8080/grade_files/read_me for more", ""},
        {"the settings in /tmp/t-aBcDeF/load_settings: are kept", ""},
        {"the file my_photo.png: cannot be read", ""},
        {"warning: the file photo_2024.tif is not there", ""},
        {"Huevane v1.94: Starting", ""},
        {"C:\\Users\\name: no such folder", ""},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(function_name_in(c.text), c.found) << c.text;
    }
}

} // namespace

namespace {

using huevane::test::fifo_peer;
namespace fs = std::filesystem;

// A FIFO's other side told to go on: its first release succeeds; a release after it was let
// go, or after the FIFO's name was taken by another file, fails at once with a line saying
// what it waited for, and never opens or writes what took the name. (A release that waited on
// such a FIFO held the test until ctest's timeout.)
TEST(FifoPeer, AReleaseSucceedsOnceAndOtherwiseFailsAtOnceSayingWhy) {
    enum class before { nothing, released, probed, renamed_file, renamed_fifo };
    struct Case {
        const char* name;
        fifo_peer::side side;
        before what;
        const char* said;  // in the failure; nullptr for a success
    };
    const Case cases[] = {
        {"a writer", fifo_peer::side::writer, before::nothing, nullptr},
        {"a reader", fifo_peer::side::reader, before::nothing, nullptr},
        {"a writer released before", fifo_peer::side::writer, before::released, "no longer waited in open()"},
        {"a reader released before", fifo_peer::side::reader, before::released, "no longer waited in open()"},
        {"a writer let go by a probing open", fifo_peer::side::writer, before::probed, "no longer waited in open()"},
        {"a reader whose FIFO became a file", fifo_peer::side::reader, before::renamed_file,
         "waits on a FIFO no longer there"},
        {"a writer whose FIFO became another FIFO", fifo_peer::side::writer, before::renamed_fifo,
         "waits on a FIFO no longer there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = huevane::test::make_temp_dir("fifo-peer");
        const auto fifo = dir / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fifo_peer peer(fifo, c.side);
        ASSERT_TRUE(peer.waiting());
        switch (c.what) {
        case before::nothing: break;
        case before::released: ASSERT_TRUE(peer.release()); break;
        case before::probed: {
            ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            // The writer wakes and dies of its broken pipe; give it the time a loaded machine needs.
            for (int i = 0; i < 3000 && peer.waiting(); ++i) ::usleep(10'000);
            break;
        }
        case before::renamed_file:
            huevane::test::write_text(dir / "file", "the file under test");
            fs::rename(dir / "file", fifo);
            break;
        case before::renamed_fifo:
            ASSERT_EQ(::mkfifo((dir / "other").c_str(), 0600), 0);
            fs::rename(dir / "other", fifo);
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const testing::AssertionResult released = peer.release();
        // At once: far below the release's own bound of ten seconds, let alone ctest's timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (!c.said) {
            EXPECT_TRUE(released);
            continue;
        }
        ASSERT_FALSE(released);
        const std::string message = released.message();
        EXPECT_NE(message.find(fifo.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.said), std::string::npos) << message;
        if (c.what == before::renamed_file) { EXPECT_EQ(huevane::test::read_text(fifo), "the file under test"); }
    }
}

} // namespace
