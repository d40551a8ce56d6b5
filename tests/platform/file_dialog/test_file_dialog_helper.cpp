// huevane-file-dialog as the plug-in starts it: its window appears with the title asked for,
// transient for the owner window; Escape cancels, Return takes the default name, a bare name
// beside its .cube asks before replacing it, and without a display the call is an error. Keys
// are typed once the window has shown that it has the focus.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/file_dialog.h"
#include "tests/support/test_support.h"

using namespace fenk::core::utils;

namespace {

constexpr const char* k_helper = HUEVANE_FILE_DIALOG_HELPER;

#define NEED_DISPLAY()                                                   \
    do {                                                                 \
        if (std::getenv("DISPLAY") == nullptr) {                         \
            GTEST_SKIP() << "no X display (scripts/test.sh sets one)";   \
        }                                                                \
    } while (0)

std::string window_name(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return name;
}

bool shown(Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// The first shown top-level window (a child of the root, no window manager runs) that
// `wanted` takes.
std::optional<Window> first_window(Display* d, const std::function<bool(Window)>& wanted) {
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n && !found; ++i) {
            if (shown(d, children[i]) && wanted(children[i])) found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The window with that title, other than `except`.
std::optional<Window> find_window(Display* d, const std::string& title, Window except = 0) {
    return first_window(d, [&](Window w) { return w != except && window_name(d, w) == title; });
}

// A bound for what the helper does, not a pace: on two busy cores an instrumented GTK takes
// tens of seconds to start.
constexpr int k_patience_seconds = 90;

std::optional<Window> wait_for_window(Display* d, const std::string& title, Window except = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(k_patience_seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (auto w = find_window(d, title, except)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The window's pixels as the server holds them (no compositor: what the screen shows); empty
// when it is not shown.
std::vector<char> window_pixels(Display* d, Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) return {};
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
    if (img == nullptr) return {};
    std::vector<char> px(img->data, img->data + static_cast<std::size_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
    return px;
}

bool wait_for(const std::function<bool()>& done, int seconds = k_patience_seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The window's picture once it has settled, the same three times running (drawn, its folder
// listed); empty when it does not settle.
std::vector<char> settled_picture(Display* d, Window w) {
    std::vector<char> last;
    int same = 0;
    const bool settled = wait_for([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<char> now = window_pixels(d, w);
        const bool drawn = !now.empty() && std::any_of(now.begin(), now.end(), [&](char c) { return c != now[0]; });
        same = drawn && now == last ? same + 1 : 0;
        last = std::move(now);
        return same >= 2;
    });
    return settled ? last : std::vector<char>{};
}

// Gives `w` the keyboard. GTK gives the chooser's name field the keys only once it has handled
// the focus-in, and a key sent before is lost; a window whose look shows the focus (the field's
// cursor and selection, the default button's ring, none of them drawn in the backdrop look of a
// window without it) is waited for until it shows it. Otherwise the window's own keys (Escape)
// need only the server's focus: they follow its focus-in.
bool focus(Display* d, Window w, bool shows_it) {
    // From a known start: the focus nowhere (not the pointer's window, which may be this one)
    // and the window's picture settled.
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XSync(d, False);
    const std::vector<char> unfocused = settled_picture(d, w);
    if (unfocused.empty()) return false;
    XSetInputFocus(d, w, RevertToNone, CurrentTime);
    XSync(d, False);
    Window has = 0;
    int revert = 0;
    XGetInputFocus(d, &has, &revert);
    if (has != w) return false;
    return !shows_it || wait_for([&] {
        const std::vector<char> now = window_pixels(d, w);
        return !now.empty() && now != unfocused;
    });
}

// A key pressed and released; it goes to the window with the focus.
void tap(Display* d, KeySym key) {
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

template <class T> std::function<bool()> ready(std::future<T>& call) {
    return [&call] { return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
}

// Declared after the call's future: a failed test closes the helper's windows before the
// future's destructor waits for it, so a failure ends the test instead of hanging it.
struct close_windows_on_exit {
    Display* d;
    std::string title;
    ~close_windows_on_exit() {
        for (int i = 0; i < 10; ++i) {
            const auto w = find_window(d, title);
            if (!w) break;
            XKillClient(d, *w);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The question before replacing a file: a shown window with the chooser's title, transient for
// it. The name field's completion list is transient for it too, without a title; other tests'
// windows share the display.
std::optional<Window> question_over(Display* d, Window chooser, const std::string& title) {
    return first_window(d, [&](Window w) {
        Window transient_for = 0;
        return w != chooser && XGetTransientForHint(d, w, &transient_for) != 0 && transient_for == chooser &&
               window_name(d, w) == title;
    });
}

// The name field's completion list: a shown window transient for the chooser, without its title.
std::optional<Window> completion_over(Display* d, Window chooser, const std::string& title) {
    return first_window(d, [&](Window w) {
        Window transient_for = 0;
        return w != chooser && XGetTransientForHint(d, w, &transient_for) != 0 && transient_for == chooser &&
               window_name(d, w) != title;
    });
}

class FileDialogHelper : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_DISPLAY();
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        // A window may close between a look and a press: that is no error of the test's.
        XSetErrorHandler(ignore_x_errors);
    }
    void TearDown() override {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    Display* m_display = nullptr;
};

} // namespace

TEST_F(FileDialogHelper, OpenWindowHasItsTitleAndOwnerAndEscapeCancels) {
    // An owner window, as the editor's would be.
    Window owner = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(m_display, owner);
    XSync(m_display, False);
    auto call = std::async(std::launch::async, [owner] {
        return run_file_dialog_helper(k_helper, dialog_kind::open, {"CUBE", "", owner, "Pick a look (open)"});
    });
    const close_windows_on_exit guard{m_display, "Pick a look (open)"};
    const auto w = wait_for_window(m_display, "Pick a look (open)");
    ASSERT_TRUE(w.has_value());
    Window transient_for = 0;
    ASSERT_NE(XGetTransientForHint(m_display, *w, &transient_for), 0);
    EXPECT_EQ(transient_for, owner);
    ASSERT_TRUE(focus(m_display, *w, false));
    tap(m_display, XK_Escape);
    ASSERT_TRUE(wait_for(ready(call)));
    const dialog_result r = call.get();
    EXPECT_EQ(r.code, k_dialog_cancel);
    EXPECT_TRUE(r.path.empty());
    XDestroyWindow(m_display, owner);
}

TEST_F(FileDialogHelper, SaveReturnsTheDefaultNameOnReturn) {
    const std::filesystem::path dir = huevane::test::make_temp_dir("huevane-save-é");
    const std::string wanted = (dir / "my look.cube").string();
    auto call = std::async(std::launch::async, [&] {
        return run_file_dialog_helper(k_helper, dialog_kind::save, {"CUBE", wanted, 0, "Pick a look (save)"});
    });
    const close_windows_on_exit guard{m_display, "Pick a look (save)"};
    const auto w = wait_for_window(m_display, "Pick a look (save)");
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(focus(m_display, *w, true));
    tap(m_display, XK_Return);
    ASSERT_TRUE(wait_for(ready(call)));
    const dialog_result r = call.get();
    EXPECT_EQ(r.code, k_dialog_okay);
    EXPECT_EQ(r.path, wanted);
}

// "look" typed into the chooser beside look.cube (in any letter case): the file the caller
// will write is that one, and the chooser asks before replacing it. Refusing goes back to the
// chooser; agreeing reports that file's own name.
TEST_F(FileDialogHelper, SaveAsksBeforeReplacingTheFileABareNameMeans) {
    for (const std::string existing_name : {"look.cube", "look.Cube", "look.CUBE"}) {
        SCOPED_TRACE(existing_name);
        const std::filesystem::path dir = huevane::test::make_temp_dir("save-ask");
        const auto existing = dir / existing_name;
        FILE* f = std::fopen(existing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("LUT_3D_SIZE 2\n", f);
        std::fclose(f);
        const std::string title = "Export a look (save)";
        auto call = std::async(std::launch::async, [&] {
            return run_file_dialog_helper(k_helper, dialog_kind::save, {"CUBE", dir.string(), 0, title});
        });
        const close_windows_on_exit guard{m_display, title};
        const auto chooser = wait_for_window(m_display, title);
        ASSERT_TRUE(chooser.has_value());
        // Return goes to the name field's completion list while that is shown: "look" beside
        // look.cube offers one, once the chooser has handled the name. The list is closed first,
        // and the chooser given the keyboard again, which it shows once it has handled that.
        const auto completion_shown = [&] { return completion_over(m_display, *chooser, title).has_value(); };
        const auto close_the_completion = [&] {
            tap(m_display, XK_Escape);
            return wait_for([&] { return !completion_shown(); }) && focus(m_display, *chooser, true);
        };
        ASSERT_TRUE(focus(m_display, *chooser, true));
        for (const KeySym key : {XK_l, XK_o, XK_o, XK_k}) tap(m_display, key);
        ASSERT_TRUE(wait_for(completion_shown)) << "the name field offers no completion of \"look\"";
        ASSERT_TRUE(close_the_completion());
        tap(m_display, XK_Return);
        const auto question_shown = [&] { return question_over(m_display, *chooser, title).has_value(); };
        const auto done = ready(call);
        ASSERT_TRUE(wait_for([&] { return question_shown() || done(); }));
        ASSERT_TRUE(question_shown()) << "no question before replacing " << existing_name << ": "
                                      << call.get().path;
        for (const KeySym answer : {XK_Escape, XK_Return}) {
            if (answer == XK_Return) {
                // Back in the chooser, which still has the name: Return asks again.
                ASSERT_TRUE(focus(m_display, *chooser, true));
                if (completion_shown()) { ASSERT_TRUE(close_the_completion()); }
                tap(m_display, XK_Return);
                ASSERT_TRUE(wait_for(question_shown)) << "no question before replacing " << existing_name;
            }
            const auto question = question_over(m_display, *chooser, title);
            ASSERT_TRUE(question.has_value());
            EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
            ASSERT_TRUE(focus(m_display, *question, true));
            tap(m_display, answer);
            if (answer == XK_Escape) {
                // Back in the chooser, which still waits for a name.
                ASSERT_TRUE(wait_for([&] { return !question_shown(); }));
                EXPECT_TRUE(find_window(m_display, title).has_value());
                EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
            } else {
                ASSERT_TRUE(wait_for(done));
            }
        }
        const dialog_result r = call.get();
        EXPECT_EQ(r.code, k_dialog_okay);
        EXPECT_EQ(r.path, existing.string());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "only " << existing_name;
    }
}

TEST(FileDialogHelperNoDisplay, WithoutADisplayTheCallIsAnError) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const dialog_result r = run_file_dialog_helper(k_helper, dialog_kind::open, {"CUBE", "", 0, "x"});
    if (saved != nullptr) ::setenv("DISPLAY", keep.c_str(), 1);
    EXPECT_EQ(r.code, k_dialog_error);
    EXPECT_TRUE(r.path.empty());
}
