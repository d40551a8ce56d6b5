// Whole editor runs through huevane-host driven by a person at the X server (XTest on a
// display of the test's own): keys typed into a slider's field stay in the field, a right
// click on a floating window over the grid is that window's, and in the narrowest window the
// keys pressed behind the Reset All question do nothing while Apply stays in reach. The run's script only sets the
// scene and prints the editor's state every frame until the person ends the run by closing
// the window; the last prints tell what the input did.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/support/image_io.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/gl/dialog/dialog_test_support.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

// After the editor's headers: Xlib defines None.
#include "tests/HuevanePS/editor_at_server.h"
#include <X11/keysym.h>

using namespace huevane::host;
using namespace huevane::test;

namespace {

using rgb = std::array<int, 3>;
constexpr std::array<rgb, 4> kQuadrants = {{{70, 150, 190}, {60, 170, 90}, {60, 80, 200}, {210, 190, 60}}};

struct input_session : host_session {
    input_session() : host_session("editor-input", flat_quadrants(kQuadrants)) {}
};

std::optional<std::pair<int, int>> parse_point(const std::optional<std::string>& text) {
    int x = 0, y = 0;
    if (!text || std::sscanf(text->c_str(), "%d,%d", &x, &y) != 2) return std::nullopt;
    return std::pair{x, y};
}

// A person at the server: the pointer, the buttons and the keys, aimed at points of the
// editor window.
class person {
public:
    explicit person(Display* d) : m_d(d) {}

    // Waits for the editor window to show `expected` at every point; false after a minute.
    bool wait_for(const std::vector<std::pair<std::pair<int, int>, rgb>>& expected) {
        return wait_until(
            [&] {
                if (!m_window) m_window = editor_window(m_d);
                if (!m_window) return false;
                for (const auto& [at, colour] : expected) {
                    const auto p = window_pixel(m_d, *m_window, at.first, at.second);
                    if (!p || distance(*p, colour) > 2) return false;
                }
                return true;
            },
            60);
    }
    // Waits until the point no longer shows `colour`.
    bool wait_change(std::pair<int, int> at, const rgb& colour) {
        return wait_until(
            [&] {
                const auto p = window_pixel(m_d, *m_window, at.first, at.second);
                return p && distance(*p, colour) > 8;
            },
            60);
    }
    std::optional<rgb> pixel(std::pair<int, int> at) { return window_pixel(m_d, *m_window, at.first, at.second); }

    void move(std::pair<int, int> at) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(m_d, *m_window, DefaultRootWindow(m_d), at.first, at.second, &rx, &ry, &child);
        XTestFakeMotionEvent(m_d, DefaultScreen(m_d), rx, ry, CurrentTime);
        XFlush(m_d);
    }
    void click(unsigned button) {
        XTestFakeButtonEvent(m_d, button, True, CurrentTime);
        XTestFakeButtonEvent(m_d, button, False, CurrentTime);
        XFlush(m_d);
    }
    void key(KeySym k, bool down) {
        XTestFakeKeyEvent(m_d, XKeysymToKeycode(m_d, k), down ? True : False, CurrentTime);
        XFlush(m_d);
    }
    void tap(KeySym k, bool control = false) {
        if (control) key(XK_Control_L, true);
        key(k, true);
        key(k, false);
        if (control) key(XK_Control_L, false);
    }
    // Closes the editor window as a window manager would; the run waits for that alone.
    void close(other_client& client) {
        if (!m_window) wait_until([&] { return (m_window = editor_window(m_d)).has_value(); }, 60);
        if (m_window) client.send_close(*m_window);
    }

private:
    Display* m_d;
    std::optional<Window> m_window;
};

// Plays no more events and prints `names` after every frame until the person closes the
// window: the last values printed are those of the frames just before the close.
std::string print_until_closed(const std::vector<std::string>& names) {
    std::string s = "wait-close";
    for (const auto& n : names) s += " \"" + n + "\"";
    return s + "\n";
}

const std::string kScene = "wait 3\nresize 1024 640\nwait 5\n";

} // namespace

// Page S, Control+click on "Hue angle", then typed into its field: 7, Control+Z, Control+A,
// 3, 5, B, D and Enter. The field takes them all: the earlier drag on page A is not undone,
// the page and the source view stay, and Enter gives the angle typed and its one history item.
TEST(PsEditorInput, KeysTypedIntoASlidersFieldStayInTheField) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    input_session s;
    xtest_server server;
    ASSERT_TRUE(server.ready());
    other_client& client = server.client();
    Display* d = client.display();
    const std::vector<std::string> env = server.env();
    // The second run prints from the frame the key is handled on: whatever the person does
    // on page S comes after the first prints.
    const std::string scene = kScene + "drag @point:0:30 +30,+20\nwait 4\nkey s\n";

    // Where the slider and the Cancel button lie, and how page S looks.
    auto r = s.run("first.png", scene + "wait 5\nprint \"item:Hue angle\"\nprint \"item:Cancel changes\"\n"
                                        "print history-count\nprint history-index\nscreenshot " +
                                        (s.dir / "page.png").string() + "\ncancel\n",
                   env);
    ASSERT_EQ(r.exit_code, 6) << r.out;
    const auto slider = parse_point(printed(r.out, "item:Hue angle"));
    const auto cancel = parse_point(printed(r.out, "item:Cancel changes"));
    ASSERT_TRUE(slider && cancel) << r.out;
    const int items = std::stoi(printed(r.out, "history-count").value_or("0"));
    const int index = std::stoi(printed(r.out, "history-index").value_or("0"));
    ASSERT_GE(items, 2) << "the drag is an item";
    const image page = s.load("page.png");
    std::vector<std::pair<std::pair<int, int>, rgb>> page_shown;
    for (int dx = -120; dx <= 120; dx += 3) {
        const std::pair<int, int> at{slider->first + dx, slider->second};
        page_shown.push_back({at, pixel(page, at.first, at.second)});
    }
    // Beside the text of the button, where its hover colour shows.
    const std::pair<int, int> cancel_edge{cancel->first - 70, cancel->second};
    const rgb cancel_rest = pixel(page, cancel_edge.first, cancel_edge.second);

    auto run = std::async(std::launch::async, [&] {
        return s.run("second.png",
                     scene + print_until_closed({"grid-mode", "show-unremapped", "history-count", "history-index",
                                                 "history-label:" + std::to_string(items), "cl-hue",
                                                 "point-moved:0:30"}),
                     env);
    });
    person p(d);
    bool acted = p.wait_for(page_shown);
    if (acted) {
        p.move(*slider);
        p.key(XK_Control_L, true);
        p.click(1);
        p.key(XK_Control_L, false);
        // The field replaces the slider's grab and centred text.
        acted = wait_until(
            [&] {
                for (const auto& [at, colour] : page_shown) {
                    const auto now = p.pixel(at);
                    if (now && distance(*now, colour) > 8) return true;
                }
                return false;
            },
            60);
    }
    if (acted) {
        p.tap(XK_7);
        p.tap(XK_z, true);
        p.tap(XK_a, true);
        for (const KeySym k : {XK_3, XK_5, XK_b, XK_d}) p.tap(k);
        p.tap(XK_Return);
        // Once the pointer's hover shows on Cancel, every key before it has been handled.
        p.move(cancel_edge);
        acted = p.wait_change(cancel_edge, cancel_rest);
    }
    p.close(client);
    r = run.get();
    ASSERT_TRUE(acted) << "the editor did not show what the person did\n" << r.out.substr(0, 2000);
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(printed(r.out, "grid-mode"), "1") << "the page stays";
    EXPECT_EQ(printed(r.out, "show-unremapped"), "0") << "B was typed into the field";
    EXPECT_EQ(printed(r.out, "point-moved:0:30"), "1") << "the drag was not undone";
    EXPECT_EQ(printed(r.out, "history-count"), std::to_string(items + 1));
    EXPECT_EQ(printed(r.out, "history-index"), std::to_string(index + 1));
    EXPECT_EQ(printed(r.out, "history-label:" + std::to_string(items)), "Hue angle");
    const float hue = std::stof(printed(r.out, "cl-hue").value_or("-1"));
    EXPECT_NEAR(hue, 35.0f / 360.0f, 1e-4f) << "the field took 3 and 5 after Control+A";
}

// The Preset Gallery opens over the grid; a right click on it there is the gallery's: the
// grid's menu never shows.
TEST(PsEditorInput, ARightClickOnThePresetGalleryOverTheGridOpensNoGridMenu) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    input_session s;
    xtest_server server;
    ASSERT_TRUE(server.ready());
    other_client& client = server.client();
    Display* d = client.display();
    const std::vector<std::string> env = server.env();
    const std::string scene = kScene + "click @item:Presets\nwait 2\nclick \"@item:Preset Gallery...\"\n";
    const std::string gallery = "window:Huevane | Preset Gallery";

    auto r = s.run("first.png", scene + "wait 8\nprint \"" + gallery + "\"\nscreenshot " +
                                        (s.dir / "gallery.png").string() + "\ncancel\n",
                   env);
    ASSERT_EQ(r.exit_code, 6) << r.out;
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(printed(r.out, gallery).value_or("").c_str(), "%f,%f,%f,%f", &x, &y, &w, &h), 4) << r.out;
    // The grid panel is the left part of the window, from below the page buttons to about 440
    // pixels down; the gallery's thumbnails are 288 pixels high, the first from 52 pixels in.
    const std::pair<int, int> on_grid{static_cast<int>(x) + 60, static_cast<int>(y) + 300};
    const std::pair<int, int> next_on_grid{on_grid.first, static_cast<int>(y) + 370};
    ASSERT_LT(on_grid.first, 300) << "the gallery does not cover the grid";
    ASSERT_LT(next_on_grid.second, 430) << "the gallery does not cover the grid";
    const image shot = s.load("gallery.png");
    const std::pair<int, int> title{static_cast<int>(x + w / 2.0f), static_cast<int>(y) + 5};
    const std::pair<int, int> thumbnail_title{on_grid.first, static_cast<int>(y) + 57};
    const std::pair<int, int> next_title{on_grid.first, static_cast<int>(y) + 347};
    const std::pair<int, int> close_box{static_cast<int>(x + w - 9.0f), static_cast<int>(y + 9.0f) - 5};

    auto run = std::async(std::launch::async, [&] {
        return s.run("second.png", scene + print_until_closed({"item:Reset grid", "item:Select All", gallery}),
                     env);
    });
    person p(d);
    bool acted = p.wait_for({{on_grid, pixel(shot, on_grid.first, on_grid.second)},
                             {title, pixel(shot, title.first, title.second)}});
    if (acted) {
        // At rest on a thumbnail over the grid, until its title lights up under the pointer.
        p.move(on_grid);
        acted = p.wait_change(thumbnail_title, pixel(shot, thumbnail_title.first, thumbnail_title.second));
    }
    if (acted) {
        p.click(3);
        // On to the next thumbnail, still over the grid: its title lights up once the frames
        // after the click have run, and only while no menu lies open over the gallery.
        p.move(next_on_grid);
        acted = p.wait_change(next_title, pixel(shot, next_title.first, next_title.second));
    }
    if (acted) {
        p.move(close_box);
        acted = p.wait_change(close_box, pixel(shot, close_box.first, close_box.second));
    }
    p.close(client);
    r = run.get();
    ASSERT_TRUE(acted) << "the gallery's thumbnail or close box never lit up under the pointer\n" << r.out.substr(0, 2000);
    EXPECT_EQ(r.exit_code, 6);
    for (const char* item : {"item:Reset grid", "item:Select All"}) {
        const auto values = printed_all(r.out, item);
        ASSERT_FALSE(values.empty()) << r.out.substr(0, 2000);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); }))
            << item << " was drawn: the grid's menu opened over the gallery";
    }
    EXPECT_FALSE(printed(r.out, gallery).value_or("").empty()) << "the gallery stays open";
}

// In a 480 x 320 window, after a drag on the grid, the person clicks Reset All, presses
// Control+Z, A, S, D, B, W and Space with the question open, answers Cancel and clicks Apply
// (all at the X server). The question held the keys: the drag is still there, the page and
// the view are as they were, and the image written is the one the same run writes when
// nothing is pressed behind the question.
TEST(PsEditorInput, InTheNarrowestWindowKeysBehindResetAllDoNothingAndApplyWrites) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    input_session s;
    xtest_server server;
    ASSERT_TRUE(server.ready());
    other_client& client = server.client();
    Display* d = client.display();
    const std::vector<std::string> env = server.env();
    const std::string scene =
        kScene + "drag @point:0:30 +30,+20\nwait 4\nresize 480 320\nwait 8\n";

    // Where the buttons lie, how the page and the question look, and the image Apply writes.
    // The page darkens behind the question over ten frames: the question is taken once that
    // has settled, as the person sees it however fast the second run's frames come.
    auto r = s.run("first.png",
                   scene + "print \"item:Reset All\"\nprint \"item:Apply changes\"\nprint history-count\n"
                           "screenshot " + (s.dir / "page.png").string() + "\nclick \"@item:Reset All\"\nwait 15\n"
                           "print item:Cancel\nscreenshot " + (s.dir / "question.png").string() +
                           "\nclick @item:Cancel\nwait 3\napply\n",
                   env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto reset = parse_point(printed(r.out, "item:Reset All"));
    const auto apply = parse_point(printed(r.out, "item:Apply changes"));
    const auto answer = parse_point(printed(r.out, "item:Cancel"));
    ASSERT_TRUE(reset && apply && answer) << r.out;
    for (const auto& at : {*reset, *apply, *answer}) {
        ASSERT_TRUE(at.first > 0 && at.first < 480 && at.second > 0 && at.second < 320) << r.out;
    }
    const std::string items = printed(r.out, "history-count").value_or("");
    const image page = s.load("page.png");
    const image question = s.load("question.png");
    // Across the grid panel, which the question dims and no pointer rests on.
    std::vector<std::pair<std::pair<int, int>, rgb>> page_shown, question_shown;
    for (int x = 20; x <= 130; x += 5) {
        page_shown.push_back({{x, 150}, pixel(page, x, 150)});
        question_shown.push_back({{x, 150}, pixel(question, x, 150)});
    }

    auto run = std::async(std::launch::async, [&] {
        return s.run("second.png",
                     scene + print_until_closed({"grid-mode", "show-unremapped", "history-count", "point-moved:0:30"}),
                     env);
    });
    person p(d);
    bool acted = p.wait_for(page_shown);
    if (acted) {
        p.move(*reset);
        p.click(1);
        acted = p.wait_for(question_shown);
    }
    if (acted) {
        p.tap(XK_z, true);
        for (const KeySym k : {XK_a, XK_s, XK_d, XK_b, XK_w, XK_space}) p.tap(k);
        p.move(*answer);
        p.click(1);
        // The question gone, the page shows as it did: nothing changed behind it.
        acted = p.wait_for(page_shown);
    }
    if (acted) {
        p.move(*apply);
        p.click(1);
    } else {
        p.close(client);
    }
    r = run.get();
    ASSERT_TRUE(acted) << "the page did not come back as it was after the question\n" << r.out.substr(0, 2000);
    ASSERT_EQ(r.exit_code, 0) << "Apply did not end the run\n" << r.out.substr(0, 2000);
    EXPECT_EQ(printed(r.out, "grid-mode"), "0") << "the page stays";
    EXPECT_EQ(printed(r.out, "show-unremapped"), "0");
    EXPECT_EQ(printed(r.out, "history-count"), items);
    EXPECT_EQ(printed(r.out, "point-moved:0:30"), "1") << "the drag was not undone";
    const image first = s.load("first.png");
    const image second = s.load("second.png");
    ASSERT_EQ(first.width, second.width);
    int worst = 0;
    for (int y = 0; y < first.height; ++y) {
        for (int x = 0; x < first.width; ++x) {
            worst = std::max(worst, distance(pixel(first, x, y), pixel(second, x, y)));
        }
    }
    EXPECT_LE(worst, 1) << "the image written differs from the one written without the keys";
}
