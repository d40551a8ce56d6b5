// huevane-file-dialog as the plug-in starts it: its window appears with the title asked for,
// transient for the owner window; Escape cancels, Return takes the default name, a bare name
// beside its .cube asks before replacing it, and without a display the call is an error.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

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

std::optional<Window> wait_for_window(Display* d, const std::string& title, Window except = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (auto w = find_window(d, title, except)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void press(Display* d, Window w, KeySym key) {
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    // The chooser wants its focus-in before it takes keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

// Presses `key` on `w` until `done` holds. On a loaded machine a key can reach the chooser
// before it takes keys and be lost; it is pressed again while the window still stands.
bool press_until(Display* d, Window w, KeySym key, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5 && shown(d, w); ++attempt) {
        press(d, w, key);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return done();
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
    ASSERT_TRUE(press_until(m_display, *w, XK_Escape, ready(call)));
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
    ASSERT_TRUE(press_until(m_display, *w, XK_Return, ready(call)));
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
        // A key typed before the chooser takes keys is lost, and the name is then not "look":
        // a new chooser is tried. A bare "look" reported without a question is the fault.
        bool asked = false;
        for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
            auto call = std::async(std::launch::async, [&] {
                return run_file_dialog_helper(k_helper, dialog_kind::save, {"CUBE", dir.string(), 0, title});
            });
            const close_windows_on_exit guard{m_display, title};
            const auto chooser = wait_for_window(m_display, title);
            ASSERT_TRUE(chooser.has_value());
            for (const KeySym key : {XK_l, XK_o, XK_o, XK_k}) press(m_display, *chooser, key);
            const auto question_shown = [&] { return question_over(m_display, *chooser, title).has_value(); };
            const auto done = ready(call);
            ASSERT_TRUE(press_until(m_display, *chooser, XK_Return, [&] { return question_shown() || done(); }));
            if (!question_shown()) {
                const dialog_result r = call.get();
                ASSERT_NE(r.path, (dir / "look.CUBE").string()) << "a new look.CUBE beside " << existing_name;
                ASSERT_NE(r.path, (dir / "look").string());
                continue;
            }
            asked = true;
            for (const KeySym answer : {XK_Escape, XK_Return}) {
                if (answer == XK_Return) {
                    ASSERT_TRUE(press_until(m_display, *chooser, XK_Return, question_shown))
                        << "no question before replacing " << existing_name;
                }
                const auto question = question_over(m_display, *chooser, title);
                ASSERT_TRUE(question.has_value());
                EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
                if (answer == XK_Escape) {
                    // Back in the chooser, which still waits for a name.
                    ASSERT_TRUE(press_until(m_display, *question, answer, [&] { return !question_shown(); }));
                    EXPECT_TRUE(find_window(m_display, title).has_value());
                    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
                } else {
                    ASSERT_TRUE(press_until(m_display, *question, answer, done));
                }
            }
            const dialog_result r = call.get();
            EXPECT_EQ(r.code, k_dialog_okay);
            EXPECT_EQ(r.path, existing.string());
        }
        EXPECT_TRUE(asked) << "\"look\" never reached the chooser";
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
