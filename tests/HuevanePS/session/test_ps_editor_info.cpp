// Whole editor runs through huevane-host for the information windows: a thumbnail of the
// Preset Gallery applies what the Presets menu applies, with a display profile on the root
// window the preview is shown through it, upright, the floating windows stay inside the
// editor window, and a click on one of them through the X server is the GUI's alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/support/image_io.h"
#include "src/config/config.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/gl/dialog/dialog_test_support.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

// After the editor's headers: Xlib defines None.
#include "tests/HuevanePS/editor_at_server.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

using rgb = std::array<int, 3>;
// Top left, top right, bottom left, bottom right: colours that presets move.
constexpr std::array<rgb, 4> kQuadrants = {{{70, 150, 190}, {60, 170, 90}, {60, 80, 200}, {210, 190, 60}}};

struct info_session : host_session {
    info_session() : host_session("editor-info", flat_quadrants(kQuadrants)) {}
};

std::vector<std::uint8_t> srgb_profile_bytes() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (p != nullptr && cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(p, bytes.data(), &size)) bytes.clear();
    }
    if (p != nullptr) cmsCloseProfile(p);
    return bytes;
}

struct rect {
    float x = 0, y = 0, w = 0, h = 0;
};
std::optional<rect> parse_rect(const std::optional<std::string>& text) {
    rect r;
    if (!text || std::sscanf(text->c_str(), "%f,%f,%f,%f", &r.x, &r.y, &r.w, &r.h) != 4) return std::nullopt;
    return r;
}

const char* kFloatingWindows[] = {"Huevane | Adjust",         "Huevane | Settings",    "Stats",
                                  "Huevane | History",        "Macbeth Virtual Chart", "Huevane | Preset Gallery",
                                  "Huevane | Notification"};

} // namespace

// The first preset of the table sits on the gallery's first row.
TEST(PsEditorInfo, AGalleryThumbnailAppliesWhatThePresetsMenuApplies) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    const std::string name = "Autumn Look";
    auto r = s.run("menu.png", "wait 5\nclick @item:Presets\nwait 2\nclick \"@item:" + name + "\"\nwait 3\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string open_gallery = "click @item:Presets\nwait 2\nclick \"@item:Preset Gallery...\"\nwait 5\n";
    r = s.run("gallery.png", "wait 5\n" + open_gallery + "expect gallery-count 18\nclick \"@item:thumbnail:" + name +
                                 "\"\nwait 3\n" + open_gallery + "expect gallery-count 0\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image menu = s.load("menu.png"), gallery = s.load("gallery.png"), doc = s.load("doc.png");
    EXPECT_EQ(max_difference(menu, gallery), 0.0);
    EXPECT_GT(max_difference(menu, doc), 12.0 / 255.0) << "the preset changes the picture";
}

// Three presets from the menu, then in the History window Undo twice and Redo once: the state
// shown is the second preset's, and applying filters with it. (History items hold the grids
// only, so the last two presets share their smooth-saturation setting.)
TEST(PsEditorInfo, HistoryWindowUndoTwiceRedoOnceAppliesTheStateShown) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    auto preset = [](const std::string& name) {
        return "click @item:Presets\nwait 2\nclick \"@item:" + name + "\"\nwait 3\n";
    };
    auto r = s.run("second.png", "wait 5\n" + preset("Autumn Look") + preset("Cold Feel") + "apply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = s.run("third.png", "wait 5\n" + preset("Autumn Look") + preset("Cold Feel") + preset("Film Stock 01") + "apply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = s.run("history.png", "wait 5\n" + preset("Autumn Look") + preset("Cold Feel") + preset("Film Stock 01") +
                                 "click @item:Edit\nwait 2\nclick @item:History...\nwait 4\n"
                                 "print history-labels\nclick @item:Undo\nwait 2\nclick @item:Undo\nwait 2\n"
                                 "click @item:Redo\nwait 4\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("history-labels Applied preset: Film Stock 01"), std::string::npos) << r.out;
    const image second = s.load("second.png"), third = s.load("third.png"), history = s.load("history.png");
    EXPECT_GT(max_difference(second, third), 2.0 / 255.0) << "the third preset changes the picture";
    EXPECT_EQ(max_difference(history, second), 0.0);
}

// A display profile on the root window (sRGB, as is the document): the image goes through its
// look-up table and stays upright; without one it does not.
TEST(PsEditorInfo, TheDisplayProfileDrawsThePreviewThroughItsTableUpright) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    auto r = s.run("plain.png", "wait 5\nexpect monitor-lut 0\ncancel\n");
    EXPECT_EQ(r.exit_code, 6) << r.out;

    private_xvfb server;
    ASSERT_FALSE(server.display().empty()) << "no private Xvfb";
    const auto profile = srgb_profile_bytes();
    ASSERT_FALSE(profile.empty());
    // The server resets, dropping the property, when its last client leaves: this one stays
    // connected through the run.
    const display_override on_server(server.display());
    other_client client;
    client.set_root_profile(profile);
    const fs::path shot = s.dir / "shot.png";
    r = s.run("out.png", "wait 6\nexpect monitor-lut 1\nscreenshot " + shot.string() + "\ncancel\n",
              {"DISPLAY=" + server.display()});
    EXPECT_EQ(r.exit_code, 6) << r.out;
    const image screen = s.load("shot.png");
    ASSERT_GT(screen.width, 0);
    // Where each quadrant's colour lies on the screen: the top left one above and left of the
    // bottom right one, and the two top ones on the same rows.
    struct box {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    };
    std::array<box, 4> where;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            for (std::size_t q = 0; q < 4; ++q)
                if (distance(pixel(screen, x, y), kQuadrants[q]) <= 2) {
                    auto& b = where[q];
                    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                }
    for (std::size_t q = 0; q < 4; ++q) ASSERT_GT(where[q].x1 - where[q].x0, 20) << "quadrant " << q << " shown";
    EXPECT_LT(where[0].y1, where[3].y0) << "top above bottom";
    EXPECT_LT(where[0].x1, where[3].x0) << "left before right";
    EXPECT_LT(where[1].y1, where[2].y0);
    EXPECT_LT(where[2].x1, where[1].x0);
}

// A run whose window was made 1 x 1 with every floating window open leaves imgui.ini as it
// leaves it; the next run, at a usable size, shows each window inside its window and below
// the menu bar.
TEST(PsEditorInfo, FloatingWindowsStayInsideTheWindowAfterATinyRun) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    const fs::path product = fresh_layout_with_floating_adjust();
    // The chart's window is a setting: the next run opens it again by itself.
    auto open_all = [&](const std::string& cube, bool chart) {
        return std::string(chart ? "click @item:Options\nwait 2\nclick @item:Macbeth\nwait 3\n" : "") +
               "click @item:Options\nwait 2\nclick @item:Settings\nwait 3\n"
               "click @item:Options\nwait 2\nclick @item:Stats\nwait 3\n"
               "click @item:Edit\nwait 2\nclick @item:History...\nwait 3\n"
               "click @item:Presets\nwait 2\nclick \"@item:Preset Gallery...\"\nwait 3\n"
               "answer-dialog save " + (s.dir / cube).string() + "\n"
               "click @item:Options\nwait 2\nclick \"@item:Export 3D LUT\"\nwait 5\n";
    };
    auto r = s.run("tiny.png", "wait 3\nresize 1024 640\nwait 5\n" + open_all("first.cube", true) +
                                   "resize 1 1\nwait 10\nclose\n");
    ASSERT_EQ(r.exit_code, 6) << r.out;
    ASSERT_TRUE(fs::exists(product / "imgui.ini"));

    std::string script = "wait 3\nresize 1024 640\nwait 5\n" + open_all("second.cube", false) + "wait 5\n";
    for (const char* name : kFloatingWindows) script += "print \"window:" + std::string(name) + "\"\n";
    script += "print window:##MainMenuBar\nscreenshot " + (s.dir / "after-tiny.png").string() + "\nclose\n";
    r = s.run("next.png", script);
    ASSERT_EQ(r.exit_code, 6) << r.out;
    const auto bar = parse_rect(printed(r.out, "window:##MainMenuBar"));
    ASSERT_TRUE(bar.has_value()) << r.out;
    for (const char* name : kFloatingWindows) {
        const auto w = parse_rect(printed(r.out, std::string("window:") + name));
        ASSERT_TRUE(w.has_value()) << name << " is not shown\n" << r.out;
        EXPECT_GE(w->x, 0.0f) << name;
        EXPECT_GE(w->y, bar->y + bar->h) << name;
        EXPECT_LE(w->x + w->w, 1024.0f) << name;
        EXPECT_LE(w->y + w->h, 640.0f) << name;
    }
}

// imgui.ini in the product folder is a FIFO, a folder, or a link to a file kept elsewhere. The
// editor opens, and the run ends on its own: the FIFO and the folder are left as they were,
// with one warning naming them and no name of a function of ours; the link stays a link and
// its file takes the layout. (Should the editor wait on the FIFO, the other end opened again
// and again after a generous bound lets its reads and writes go on, and the test fails
// instead of hanging.)
TEST(PsEditorInfo, AnImguiIniThatIsNoFileIsLeftAloneAndALinkIsWrittenThrough) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    const fs::path product = fresh_layout_with_floating_adjust();
    const fs::path ini = product / "imgui.ini";
    const fs::path kept = s.dir / "layouts" / "imgui.ini";
    fs::create_directories(kept.parent_path());
    struct Case {
        const char* name;
        fs::file_type kind;
    };
    for (const Case& c : {Case{"a FIFO", fs::file_type::fifo}, Case{"a folder", fs::file_type::directory},
                          Case{"a link", fs::file_type::symlink}}) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(ini, ec);
        fs::remove(kept, ec);
        if (c.kind == fs::file_type::fifo) {
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
        } else if (c.kind == fs::file_type::directory) {
            fs::create_directory(ini);
        } else {
            fs::create_symlink(kept, ini);
        }
        auto run = std::async(std::launch::async, [&] {
            return s.run("out.png", "wait 3\nresize 700 500\nwait 5\ncancel\n");
        });
        if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the editor waited on imgui.ini";
            // Read and write ends at once: an open waiting for either returns; what is written
            // is drained, and the close ends a read.
            while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                const int fd = ::open(ini.c_str(), O_RDWR | O_NONBLOCK);
                if (fd < 0) continue;
                char drain[4096];
                for (int i = 0; i < 10; ++i) {
                    while (::read(fd, drain, sizeof drain) > 0) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::close(fd);
            }
        }
        const host_result r = run.get();
        EXPECT_EQ(r.exit_code, 6) << r.out;
        EXPECT_EQ(fs::symlink_status(ini).type(), c.kind) << "the node is what it was";
        std::size_t told = 0;
        std::string terminal;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0) terminal += line + "\n";
            if (line.find("window layout") != std::string::npos) {
                ++told;
                EXPECT_NE(line.find(ini.string()), std::string::npos) << line;
            }
        }
        EXPECT_EQ(function_name_in(terminal), "") << terminal;
        if (c.kind == fs::file_type::symlink) {
            EXPECT_EQ(told, 0u) << terminal;
            ASSERT_TRUE(fs::is_regular_file(kept)) << "the link's file was not written";
            EXPECT_NE(read_text(kept).find("[Window][##HuevaneMainWindow]"), std::string::npos) << read_text(kept);
        } else {
            EXPECT_EQ(told, 1u) << terminal;
            EXPECT_FALSE(fs::exists(kept));
            if (c.kind == fs::file_type::directory) { EXPECT_TRUE(fs::is_empty(ini)); }
        }
        EXPECT_TRUE(names_containing(product, ".part").empty()) << "a private file was left beside it";
    }
    std::error_code ec;
    fs::remove_all(ini, ec);
}

// A tool's popup opened in a 1024 x 576 window that then becomes 480 x 320: its Save and the
// bottom row's Apply lie inside the window, Save records the tool and Apply writes the grade.
TEST(PsEditorInfo, ATinyWindowKeepsAnOpenPopupsSaveAndApplyInReach) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    fresh_layout_with_floating_adjust();
    const std::string popup = "window:Saturate##DrawSaturatePopup";
    auto r = s.run("out.png", "wait 3\nresize 1024 576\nwait 5\nclick @item:grid_options_0\nwait 3\n"
                              "click \"@item:Saturate points\"\nwait 5\nresize 480 320\nwait 8\n"
                              "print \"" + popup + "\"\nprint item:Save\nprint \"item:Apply changes\"\n"
                              "print \"item:Cancel changes\"\nclick @item:Save\nwait 3\nprint history-count\n"
                              "print \"history-label:1\"\nclick \"@item:Apply changes\"\nwait 5\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto w = parse_rect(printed(r.out, popup));
    ASSERT_TRUE(w.has_value()) << r.out;
    EXPECT_GE(w->x, 0.0f);
    EXPECT_GE(w->y, 0.0f);
    EXPECT_LE(w->x + w->w, 480.0f);
    EXPECT_LE(w->y + w->h, 320.0f);
    for (const char* item : {"item:Save", "item:Apply changes", "item:Cancel changes"}) {
        int x = -1, y = -1;
        ASSERT_EQ(std::sscanf(printed(r.out, item).value_or("").c_str(), "%d,%d", &x, &y), 2) << item << "\n" << r.out;
        EXPECT_TRUE(x > 0 && x < 480 && y > 0 && y < 320) << item << " at " << x << "," << y;
    }
    EXPECT_EQ(printed(r.out, "history-count"), "2");
    EXPECT_EQ(printed(r.out, "history-label:1").value_or("").rfind("Saturate points", 0), 0u) << r.out;
    EXPECT_TRUE(fs::exists(s.dir / "out.png")) << "Apply wrote no image";
}

// History, Adjust and Settings open in a 1024 x 576 editor window that becomes 300 x 200 and
// then 1024 x 576 again: each is back at its place and size. A run that closes while the
// window is 300 x 200 leaves imgui.ini as one that closes at 1024 x 576 does.
TEST(PsEditorInfo, ASmallEditorWindowCostsNoFloatingWindowItsPlace) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    const fs::path product = fs::path(zem::zem_config_path()).parent_path();
    const char* names[] = {"Huevane | Adjust", "Huevane | History", "Huevane | Settings"};
    std::string print_all;
    for (const char* name : names) print_all += "print \"window:" + std::string(name) + "\"\n";
    const std::string open = "wait 3\nresize 1024 576\nwait 5\n"
                             "click @item:Options\nwait 2\nclick @item:Settings\nwait 3\n"
                             "click @item:Edit\nwait 2\nclick @item:History...\nwait 5\n" +
                             print_all;
    // One run from a fresh imgui.ini; what it leaves in it, by window: "Pos=X,Y\nSize=W,H".
    auto run = [&](const std::string& script) {
        fresh_layout_with_floating_adjust();
        const auto r = s.run("out.png", open + script + "close\n");
        EXPECT_EQ(r.exit_code, 6) << r.out;
        std::ifstream file(product / "imgui.ini");
        const std::string ini((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> saved;
        for (const char* name : names) {
            const auto at = ini.find("[Window][" + std::string(name) + "]\n");
            const auto from = ini.find('\n', at) + 1;
            if (at != std::string::npos) saved[name] = ini.substr(from, ini.find("\nCollapsed", from) - from);
        }
        return std::pair{r.out, saved};
    };
    const auto [large_out, large_ini] = run("");
    const auto [out, ini] = run("screenshot " + (s.dir / "large.png").string() + "\nresize 300 200\nwait 8\n" +
                                print_all + "screenshot " + (s.dir / "small.png").string() +
                                "\nresize 1024 576\nwait 8\n" + print_all + "screenshot " +
                                (s.dir / "again.png").string() + "\nresize 300 200\nwait 8\n");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto shown = printed_all(out, std::string("window:") + name);
        ASSERT_EQ(shown.size(), 3u) << out;
        const auto large = parse_rect(shown[0]), small = parse_rect(shown[1]), again = parse_rect(shown[2]);
        ASSERT_TRUE(large && small && again) << out;
        EXPECT_EQ(parse_rect(printed(large_out, std::string("window:") + name)).value_or(rect{}).x, large->x);
        // Inside the small window; one that sizes itself to its content shows its top left.
        EXPECT_GE(small->x, 0.0f);
        EXPECT_GE(small->y, 19.0f);
        if (std::string(name) == "Huevane | History") {
            EXPECT_LE(small->x + small->w, 300.0f);
            EXPECT_LE(small->y + small->h, 200.0f);
        } else {
            EXPECT_LT(small->x, 300.0f);
            EXPECT_LT(small->y, 200.0f);
        }
        EXPECT_EQ(again->x, large->x);
        EXPECT_EQ(again->y, large->y);
        EXPECT_EQ(again->w, large->w);
        EXPECT_EQ(again->h, large->h);
        // What the next run starts from. (A window sized by its content keeps no size of
        // its own.)
        ASSERT_TRUE(large_ini.count(name) && ini.count(name));
        const std::string& a = large_ini.at(name);
        const std::string& b = ini.at(name);
        if (std::string(name) == "Huevane | History") {
            EXPECT_EQ(b, a);
        } else {
            EXPECT_EQ(b.substr(0, b.find('\n')), a.substr(0, a.find('\n')));
        }
    }
}

// Through the X server, on a display of the test's own: the pointer rests on the preview,
// then one quick click lands on the close box of the History window over the preview. The
// window closes and the grade gains no history item.
TEST(PsEditorInfo, AClickOnAFloatingWindowsCloseBoxOverThePreviewAddsNoHistoryItem) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    info_session s;
    xtest_server server;
    ASSERT_TRUE(server.ready());
    Display* d = server.display();
    const std::vector<std::string> env = server.env();
    const std::string history = "\"window:Huevane | History\"";
    const std::string open_history = "wait 3\nresize 1024 640\nwait 5\nclick @item:Edit\nwait 2\n"
                                     "click @item:History...\nwait 5\n";
    // Where the window lies and how its close box looks: it has a size of its own and opens
    // centred, the same each run.
    auto r = s.run("first.png", open_history + "print " + history + "\nprint history-count\nscreenshot " +
                                    (s.dir / "history.png").string() + "\ncancel\n", env);
    ASSERT_EQ(r.exit_code, 6) << r.out;
    const auto window = parse_rect(printed(r.out, "window:Huevane | History"));
    ASSERT_TRUE(window.has_value()) << r.out;
    const auto items = printed(r.out, "history-count");
    ASSERT_TRUE(items.has_value());
    const int box_x = static_cast<int>(window->x + window->w - 9.0f), box_y = static_cast<int>(window->y + 9.0f);
    const rgb box = pixel(s.load("history.png"), box_x, box_y);

    // The next run waits while the person clicks; it then says what became of the window.
    auto run = std::async(std::launch::async, [&] {
        return s.run("second.png", open_history + "wait 400\nprint " + history + "\nprint history-count\n"
                                                   "print history-labels\ncancel\n",
                     env);
    });
    std::optional<Window> editor;
    const bool shown = wait_until(
        [&] {
            editor = editor_window(d);
            const auto p = editor ? window_pixel(d, *editor, box_x, box_y) : std::nullopt;
            return p && distance(*p, box) <= 2;
        },
        60);
    if (shown) {
        auto to_root = [&](int x, int y) {
            int rx = 0, ry = 0;
            Window child = 0;
            XTranslateCoordinates(d, *editor, DefaultRootWindow(d), x, y, &rx, &ry, &child);
            return std::pair{rx, ry};
        };
        // At rest on the preview below the window, long enough for frames to see it there.
        const auto rest = to_root(box_x, static_cast<int>(window->y + window->h + 40.0f));
        XTestFakeMotionEvent(d, DefaultScreen(d), rest.first, rest.second, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Then to the close box and one click, all at once.
        const auto at = to_root(box_x, box_y);
        XTestFakeMotionEvent(d, DefaultScreen(d), at.first, at.second, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
    }
    r = run.get();
    ASSERT_TRUE(shown) << "the History window was not seen on the screen\n" << r.out;
    ASSERT_EQ(r.exit_code, 6) << r.out;
    EXPECT_EQ(printed(r.out, "window:Huevane | History"), "") << "the close box took the click\n" << r.out;
    EXPECT_EQ(printed(r.out, "history-count"), items) << printed(r.out, "history-labels").value_or("");
}
