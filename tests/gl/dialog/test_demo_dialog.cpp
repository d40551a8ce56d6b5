// The whole path from a click to the GUI: a scripted click on a demo button and the same click
// sent through the X server with XTest both fire the button (ImGui::Button returns true) and
// reach the dialog's mouse_down/mouse_up at that pixel. And the screenshot script's picture.
#include "tests/gl/dialog/dialog_test_support.h"

#include <X11/extensions/XTest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>

#include "gl/dialog.h"
#include "tests/support/test_support.h"
#include "tools/demo_dialog.h"

using namespace fenk::gl;
using huevane::test::wait_until;
using huevane::tools::demo_dialog;

namespace {

// Keeps only the script's failures, each as "line: message"; printed values are dropped and
// write_image reports success without writing, so the test only checks that no expectation failed.
struct collecting_sink final : script_sink {
    std::vector<std::string> failures;
    void print(const std::string&, const std::string&) override {}
    void fail(int line, const std::string& message) override {
        failures.push_back(std::to_string(line) + ": " + message);
    }
    bool write_image(const std::string&, int, int, const std::vector<std::uint8_t>&) override { return true; }
};

} // namespace

TEST(DemoDialog, ScriptedClickFiresTheButtonAtItsPixel) {
    HUEVANE_NEED_DISPLAY();
    auto d = std::make_shared<demo_dialog>();
    // The checkbox's name has a space, so its anchor and its expect name are quoted to stay one
    // word each.
    const auto script = parse_input_script(
        "wait 2\n"
        "click @button:Apply\n"
        "expect clicks:Apply 1\n"
        "expect clicks:Reset 0\n"
        "click @button:Apply\n"
        "expect clicks:Apply 2\n"
        "click \"@checkbox:Show grid\"\n"
        "expect \"checkbox:Show grid\" false\n");
    ASSERT_EQ(script.error, "");
    collecting_sink sink;
    dialog_run_options o;
    o.script = &script.commands;
    o.sink = &sink;
    // Bounds the run should the script not end it.
    o.max_frames = 200;
    ASSERT_TRUE(run_dialog(d, 0, o));
    EXPECT_EQ(sink.failures, std::vector<std::string>{});
    const auto apply = d->locate("button:Apply");
    ASSERT_TRUE(apply.has_value());
    // The last click was the checkbox's; the Apply clicks reached mouse_down/up at the button.
    EXPECT_EQ(*d->query("clicks:Apply"), "2");
    const auto grid = d->locate("checkbox:Show grid");
    ASSERT_TRUE(grid.has_value());
    // Anchors answer "x,y" and last_down/last_up add the button, 0 for the left one; the checkbox
    // click came last, so both hold its pixel and not Apply's.
    const std::string at = std::to_string(grid->first) + "," + std::to_string(grid->second) + ",0";
    EXPECT_EQ(*d->query("last_down"), at);
    EXPECT_EQ(*d->query("last_up"), at);
}

TEST(DemoDialog, ClickThroughTheXServerFiresTheButton) {
    HUEVANE_NEED_DISPLAY();
    // Xvfb on its own display, so the pointer XTest moves is this test's alone; DISPLAY is set
    // non-null here, since HUEVANE_NEED_DISPLAY skipped otherwise.
    huevane::test::private_xvfb server;
    if (server.display().empty()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const std::string saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", server.display().c_str(), 1);

    auto d = std::make_shared<demo_dialog>();
    bool ok = false;
    // The loop runs on its own thread because this one must drive XTest meanwhile; ok is written
    // only there and read after join.
    std::thread runner([&] {
        dialog_run_options o;
        o.max_frames = 5000;
        ok = run_dialog(d, 0, o);
    });
    std::string failure;
    std::pair<int, int> target{-1, -1};
    {
        // The block closes this connection before the runner is joined.
        huevane::test::other_client person;
        Display* dpy = person.display();
        int ev = 0;
        int err = 0;
        int major = 0;
        int minor = 0;
        std::uintptr_t window = 0;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
            failure = "no XTest";
        } else if (!wait_until([&] { return d->locate("button:Apply").has_value(); })) {
            failure = "the demo did not draw";
        } else {
            // The window's id comes back as decimal text.
            window = std::stoul(*d->query("window"));
            target = *d->locate("button:Apply");
            int rx = 0;
            int ry = 0;
            Window child = 0;
            // locate gives a pixel inside the window, while XTestFakeMotionEvent moves in screen
            // coordinates, so the point is translated to the root window first.
            XTranslateCoordinates(dpy, static_cast<Window>(window), DefaultRootWindow(dpy), target.first,
                                  target.second, &rx, &ry, &child);
            XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XFlush(dpy);
            // The release goes out only once the dialog has recorded the press.
            if (!wait_until([&] { return *d->query("last_down") != "none"; })) {
                failure = "the press did not arrive";
            }
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XFlush(dpy);
            if (!wait_until([&] { return *d->query("clicks:Apply") == "1"; })) {
                // Appended, so a lost press and an unfired button both show in one message.
                failure += " the button did not fire";
            }
        }
        // Without a window the close cannot be sent, and the run ends at its 5000-frame bound
        // instead.
        if (window != 0) {
            person.send_close(window);
        }
    }
    runner.join();
    ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(ok);
    const std::string at = std::to_string(target.first) + "," + std::to_string(target.second) + ",0";
    EXPECT_EQ(*d->query("last_down"), at);
    EXPECT_EQ(*d->query("last_up"), at);
    EXPECT_EQ(*d->query("clicks:Apply"), "1");
}

TEST(DemoDialog, ScreenshotScriptWritesAPngOfTheWindowSize) {
    HUEVANE_NEED_DISPLAY();
    const auto out = huevane::test::make_temp_dir("shot") / "window.png";
    // The screenshot script is run against the demo program, told to take its picture after 3
    // frames.
    const auto r = huevane::test::run_child({"/bin/bash", HUEVANE_SOURCE_DIR "/scripts/screenshot-editor.sh", out.string()},
                                            {"HUEVANE_DIALOG_PROGRAM=" HUEVANE_DEMO_DIALOG, "HUEVANE_SCREENSHOT_FRAMES=3"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::ifstream in(out, std::ios::binary);
    ASSERT_TRUE(in.good());
    // Bytes 0-7 are the signature, 8-11 the first chunk's length, 12-15 its type, then IHDR's
    // width at 16 and height at 20.
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, header));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 12), 4), "IHDR");
    // Big-endian: bytes 00 00 04 00 give 1024.
    auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    EXPECT_EQ(be32(16), 1024);
    EXPECT_EQ(be32(20), 576);
}
