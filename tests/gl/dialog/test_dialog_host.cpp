// The dialog host on a real X server (Xvfb): one call of each set-up and shutdown step, the
// loop's ending, failures that end a run and not the process, the display profile, resizes,
// the window's GLX context, and the scripted input's path to the dialog.
#include "tests/gl/dialog/dialog_test_support.h"

#include <GL/glew.h>
#include <EGL/egl.h>

#include "core/main_thread_tasks.h"
#include "gl/dialog.h"
#include "gl/opengl_context.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::display_override;
using huevane::test::other_client;
using huevane::test::private_xvfb;
using huevane::test::recording_dialog;
using huevane::test::wait_until;

namespace {

class DialogHost : public ::testing::Test {
protected:
    void SetUp() override { HUEVANE_NEED_DISPLAY(); }

    static dialog_run_options bounded(int frames) {
        dialog_run_options o;
        o.max_frames = frames;
        return o;
    }
};

struct collecting_sink final : script_sink {
    std::vector<std::string> printed;
    std::vector<std::string> failures;
    void print(const std::string& name, const std::string& value) override { printed.push_back(name + "=" + value); }
    void fail(int line, const std::string& message) override {
        failures.push_back(std::to_string(line) + ": " + message);
    }
    bool write_image(const std::string&, int, int, const std::vector<std::uint8_t>&) override { return true; }
};

} // namespace

TEST_F(DialogHost, InitProfileAndShutdownOnceAndOneRenderWhenShouldCloseAtOnce) {
    static std::atomic<int> depth_bits{-1};
    huevane::test::log_capture log;
    auto d = std::make_shared<recording_dialog>();
    d->close_after = [](int) { return true; };
    d->on_render = [](int) {
        GLint bits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &bits);
        depth_bits = bits;
    };
    ASSERT_TRUE(run_dialog(d, 0, bounded(100)));
    // The window's context has the depth buffer the editor's views ask for.
    EXPECT_GE(depth_bits.load(), 8);
    // Its context is destroyed once: a second destroy would be an X error on the connection.
    EXPECT_FALSE(log.contains("X error")) << "the run's teardown made an X error";
    EXPECT_EQ(d->inits.load(), 1);
    EXPECT_EQ(d->profile_queries.load(), 1);
    EXPECT_EQ(d->renders.load(), 1);
    EXPECT_EQ(d->shutdowns.load(), 1);
    EXPECT_EQ(d->calls_after_shutdown.load(), 0);
    EXPECT_TRUE(d->glx_current_in_render.load());
    EXPECT_TRUE(d->glx_current_in_shutdown.load());
    ASSERT_FALSE(d->calls().empty());
    EXPECT_EQ(d->calls().front(), "init 1024x576");
    EXPECT_EQ(d->sizes().front(), (std::pair{1024, 576}));
    // The host state is idle again and holds no reference to the dialog or the GUI.
    EXPECT_EQ(host_state().running_dialog, nullptr);
    EXPECT_EQ(host_state().gui, nullptr);
    EXPECT_FALSE(host_state().running);
    EXPECT_EQ(d.use_count(), 1);
}

TEST_F(DialogHost, CloseBoxFromAnotherConnectionEndsTheLoopAfterItsFrame) {
    auto d = std::make_shared<recording_dialog>();
    std::atomic<bool> sent{false};
    std::thread wm([&] {
        if (!wait_until([&] { return d->renders.load() >= 3; })) {
            return;
        }
        other_client c;
        c.send_close(d->window.load());
        sent = true;
    });
    const bool ok = run_dialog(d, 0, bounded(20000));
    wm.join();
    ASSERT_TRUE(sent.load());
    EXPECT_TRUE(ok);
    EXPECT_LT(d->renders.load(), 20000);
    // The pass that saw the close still rendered, once.
    EXPECT_EQ(d->renders_after_close.load(), 1);
    EXPECT_EQ(d->shutdowns.load(), 1);
}

TEST_F(DialogHost, ThreeRunsInOneProcessOneOfThemThrowing) {
    auto first = std::make_shared<recording_dialog>();
    EXPECT_TRUE(run_dialog(first, 0, bounded(3)));
    EXPECT_EQ(first->renders.load(), 3);

    auto failing = std::make_shared<recording_dialog>();
    failing->throw_in_render = true;
    EXPECT_FALSE(run_dialog(failing, 0, bounded(3)));
    EXPECT_EQ(failing->renders.load(), 1);
    // What was made is torn down: the dialog is shut down once all the same.
    EXPECT_EQ(failing->inits.load(), 1);
    EXPECT_EQ(failing->shutdowns.load(), 1);
    EXPECT_EQ(host_state().running_dialog, nullptr);

    auto third = std::make_shared<recording_dialog>();
    EXPECT_TRUE(run_dialog(third, 0, bounded(3)));
    EXPECT_EQ(third->renders.load(), 3);
    EXPECT_EQ(third->shutdowns.load(), 1);
    EXPECT_TRUE(third->glx_current_in_render.load());
}

TEST_F(DialogHost, MainThreadTasksRunOnTheDialogThreadAndAThrowingOneEndsTheRun) {
    auto d = std::make_shared<recording_dialog>();
    std::thread::id ran_on;
    std::atomic<std::thread::id> render_thread;
    d->on_render = [&](int n) {
        render_thread = std::this_thread::get_id();
        if (n == 1) {
            fenk::core::utils::post_main_thread_task([&] { ran_on = std::this_thread::get_id(); });
        }
        if (n == 3) {
            fenk::core::utils::post_main_thread_task([] { throw std::runtime_error("a task failed"); });
        }
    };
    EXPECT_FALSE(run_dialog(d, 0, bounded(10)));
    EXPECT_EQ(ran_on, render_thread.load());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(d->renders.load(), 3);
    EXPECT_EQ(d->shutdowns.load(), 1);
}

TEST_F(DialogHost, DisplayProfileIsTheRootWindowsOfThisRunOnly) {
    // A server of the test's own: the shared one's root window is read by every editor run
    // beside this test, and a profile that is no profile would be theirs too.
    private_xvfb server;
    ASSERT_FALSE(server.display().empty()) << "no private Xvfb";
    const display_override on_server(server.display());
    other_client c;
    const std::vector<std::uint8_t> first = {'a', 'c', 's', 'p', 1, 2, 3, 4, 5, 6};
    const std::vector<std::uint8_t> second = {9, 8, 7};
    c.set_root_profile(first);
    auto d1 = std::make_shared<recording_dialog>();
    ASSERT_TRUE(run_dialog(d1, 0, bounded(1)));
    EXPECT_EQ(d1->profile(), first);

    c.set_root_profile(second);
    auto d2 = std::make_shared<recording_dialog>();
    ASSERT_TRUE(run_dialog(d2, 0, bounded(1)));
    EXPECT_EQ(d2->profile(), second);

    c.delete_root_profile();
    auto d3 = std::make_shared<recording_dialog>();
    ASSERT_TRUE(run_dialog(d3, 0, bounded(1)));
    EXPECT_TRUE(d3->profile().empty());
}

TEST_F(DialogHost, ResizeFromAnotherConnectionReachesRender) {
    auto d = std::make_shared<recording_dialog>();
    std::atomic<int> resized_at{0};
    std::thread other([&] {
        if (!wait_until([&] { return d->renders.load() >= 2; })) {
            return;
        }
        other_client c;
        XResizeWindow(c.display(), static_cast<Window>(d->window.load()), 640, 360);
        XSync(c.display(), False);
        resized_at = d->renders.load();
    });
    d->close_after = [&](int) {
        const auto s = d->sizes();
        return !s.empty() && s.back() == std::pair{640, 360};
    };
    EXPECT_TRUE(run_dialog(d, 0, bounded(20000)));
    other.join();
    ASSERT_GT(resized_at.load(), 0);
    EXPECT_EQ(d->sizes().front(), (std::pair{1024, 576}));
    EXPECT_EQ(d->sizes().back(), (std::pair{640, 360}));
}

TEST_F(DialogHost, ScriptedEventsReachTheDialogThroughTheSamePath) {
    auto d = std::make_shared<recording_dialog>();
    const auto script = parse_input_script(
        "move 10,20\n"
        "click @spot\n"
        "click +5,+0 right\n"
        "wheel -1\n"
        "key q\n"
        "key-down shift\n"
        "key-up shift\n"
        "key F1\n"
        "text Hi\n"
        "expect half 0.45 0.1\n"
        "expect half 0.4\n"
        "print renders\n"
        "click @nowhere\n"
        "resize 300 200\n"
        "wait 5\n"
        "close\n"
        "wait 50\n");
    ASSERT_EQ(script.error, "");
    collecting_sink sink;
    dialog_run_options o = bounded(500);
    o.script = &script.commands;
    o.sink = &sink;
    ASSERT_TRUE(run_dialog(d, 0, o));
    const std::vector<std::string> input = {
        "init 1024x576", "move 10,20",    "move 200,100",  "down 200,100 0", "up 200,100 0",
        "move 205,100",  "down 205,100 1", "up 205,100 1", "wheel -120 -120", "key_down 16",
        "key_up 16",     "key_down 28",   "key_up 28",     "key_down 255",  "key_up 255",
        "key_down 7",    "key_up 7",      "key_down 8",    "key_up 8",
    };
    EXPECT_EQ(d->calls(), input);
    ASSERT_EQ(sink.failures.size(), 2u);
    EXPECT_EQ(sink.failures[0], "11: expect half: got '0.5', wanted '0.4'");
    EXPECT_EQ(sink.failures[1], "13: unknown anchor @nowhere");
    ASSERT_EQ(sink.printed.size(), 1u);
    EXPECT_EQ(sink.printed[0].rfind("renders=", 0), 0u);
    // The resize went through the server and reached render; close ended the run long before
    // the script's end.
    EXPECT_EQ(d->sizes().back(), (std::pair{300, 200}));
    EXPECT_LT(d->renders.load(), 60);
    EXPECT_EQ(d->renders_after_close.load(), 1);
}

// A script waiting for the close plays empty passes, printing after each, until someone else
// closes the window, however many passes that takes; nothing after it plays.
TEST_F(DialogHost, AScriptWaitingForTheCloseRunsUntilTheWindowIsClosed) {
    auto d = std::make_shared<recording_dialog>();
    const auto script = parse_input_script("key q\nwait-close renders \"no such name\"\nkey w\n");
    ASSERT_EQ(script.error, "");
    collecting_sink sink;
    dialog_run_options o = bounded(20000);
    o.script = &script.commands;
    o.sink = &sink;
    std::atomic<bool> sent{false};
    std::thread wm([&] {
        if (!wait_until([&] { return d->renders.load() >= 200; })) {
            return;
        }
        other_client c;
        c.send_close(d->window.load());
        sent = true;
    });
    const bool ok = run_dialog(d, 0, o);
    wm.join();
    ASSERT_TRUE(sent.load());
    EXPECT_TRUE(ok);
    EXPECT_GE(d->renders.load(), 200);
    EXPECT_LT(d->renders.load(), 20000);
    EXPECT_EQ(d->calls(), (std::vector<std::string>{"init 1024x576", "key_down 16", "key_up 16"}));
    EXPECT_TRUE(sink.failures.empty());
    ASSERT_GE(sink.printed.size(), 2u * 190u);
    // Each pass's values, the last of them from the frame before the close.
    EXPECT_EQ(sink.printed[sink.printed.size() - 2].rfind("renders=", 0), 0u);
    EXPECT_EQ(sink.printed.back(), "no such name=error: unknown name");
}

TEST_F(DialogHost, XErrorsOnTheWindowsConnectionAreLoggedAndTheHandlerComesBack) {
    static std::atomic<int> own_handler_calls{0};
    auto own = [](Display*, XErrorEvent*) -> int {
        ++own_handler_calls;
        return 0;
    };
    XErrorHandler before = XSetErrorHandler(own);
    huevane::test::log_capture log;
    auto d = std::make_shared<recording_dialog>();
    d->on_render = [](int n) {
        if (n == 2) {
            // A bad request on the dialog window's own connection.
            Display* dpy = glXGetCurrentDisplay();
            XUnmapWindow(dpy, 0x7ffffff0);
            XSync(dpy, False);
        }
    };
    EXPECT_TRUE(run_dialog(d, 0, bounded(4)));
    EXPECT_EQ(d->renders.load(), 4);
    EXPECT_EQ(own_handler_calls.load(), 0);
    EXPECT_TRUE(log.contains("X error on the dialog window's connection"));
    // Ours is back after the run.
    EXPECT_EQ(XSetErrorHandler(before), own);
}

TEST_F(DialogHost, NoDisplayEndsTheRunBeforeAnyDialogCall) {
    const std::string saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":7777", 1);
    auto d = std::make_shared<recording_dialog>();
    const bool ok = run_dialog(d, 0, bounded(3));
    ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(d->inits.load(), 0);
    EXPECT_EQ(d->renders.load(), 0);
    EXPECT_EQ(d->shutdowns.load(), 0);
}

// The window context keeps the thread's EGL context: pushed before it is made, it comes back
// on pop; and the GLX context is a 4.5 compatibility one with GLEW loaded.
TEST_F(DialogHost, GlxWindowContextPushPopAgainstAnEglContext) {
    auto egl = make_opengl_context();
    ASSERT_TRUE(egl->create(nullptr));
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext egl_ctx = eglGetCurrentContext();
    ASSERT_NE(egl_ctx, EGL_NO_CONTEXT);

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);
    XVisualInfo wanted{};
    wanted.visualid = opengl_context_glx::choose_window_visual(dpy, screen);
    ASSERT_NE(wanted.visualid, 0u);
    int n = 0;
    XVisualInfo* vi = XGetVisualInfo(dpy, VisualIDMask, &wanted, &n);
    ASSERT_NE(vi, nullptr);
    XSetWindowAttributes attrs{};
    attrs.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), vi->visual, AllocNone);
    const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, 64, 48, 0, vi->depth, InputOutput,
                                     vi->visual, CWColormap, &attrs);
    XFree(vi);
    {
        opengl_context_glx glx;
        EXPECT_FALSE(glx.push_current());  // nothing made yet: only saves the EGL context
        ASSERT_TRUE(glx.create_for_window(dpy, win));
        EXPECT_TRUE(glx.is_valid());
        EXPECT_TRUE(glx.is_current());
        EXPECT_EQ(glXGetCurrentDrawable(), win);
        EXPECT_EQ(detect_glsl_version(), GLSL_4_50);
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_NE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0);
        GLint doublebuffer = 0;
        glGetIntegerv(GL_DOUBLEBUFFER, &doublebuffer);
        EXPECT_EQ(doublebuffer, GL_TRUE);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        glx.pop_current();
        EXPECT_FALSE(glx.is_current());
        EXPECT_EQ(glXGetCurrentContext(), nullptr);
        eglBindAPI(EGL_OPENGL_API);
        EXPECT_EQ(eglGetCurrentContext(), egl_ctx);
        EXPECT_TRUE(egl->is_current());

        // Again, now that the context exists; and nested with the hidden context inside.
        EXPECT_TRUE(glx.push_current());
        EXPECT_TRUE(glx.is_current());
        egl->push_current();
        EXPECT_TRUE(egl->is_current());
        egl->pop_current();
        EXPECT_TRUE(glx.is_current());
        glx.pop_current();
        EXPECT_TRUE(egl->is_current());
        EXPECT_EQ(glx.saved_depth(), 0u);
    }
    // Destroying the window context leaves the thread's EGL context alone.
    EXPECT_TRUE(egl->is_current());
    XDestroyWindow(dpy, win);
    XFreeColormap(dpy, attrs.colormap);
    XCloseDisplay(dpy);
}

TEST_F(DialogHost, HiddenGlxContextOnItsOwnConnection) {
    opengl_context_glx glx;
    ASSERT_TRUE(glx.create(nullptr));
    EXPECT_TRUE(glx.is_current());
    EXPECT_NE(detect_glsl_version(), GLSL_UNKNOWN);
    glx.done_current();
    EXPECT_FALSE(glx.is_current());
}

// The X server going away mid-run ends that run (false, the dialog shut down once), not the
// process: Xlib's fatal-error exit does not happen and the teardown says nothing more to X.
TEST_F(DialogHost, LostServerEndsTheRunNotTheProcess) {
    private_xvfb server;
    if (server.display().empty()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const std::string saved = std::getenv("DISPLAY");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    auto d = std::make_shared<recording_dialog>();
    d->on_render = [&](int n) {
        if (n == 3) {
            server.stop();
        }
    };
    const dialog_end end = run_dialog_to_end(d, 0, bounded(500));
    ::setenv("DISPLAY", saved.c_str(), 1);
    // Told as what it is, not as a failure of the dialog.
    EXPECT_EQ(end, dialog_end::display_lost);
    EXPECT_LT(d->renders.load(), 500);
    EXPECT_EQ(d->shutdowns.load(), 1);
    EXPECT_EQ(host_state().running_dialog, nullptr);

    // The next run on the test's display is fine.
    auto next = std::make_shared<recording_dialog>();
    EXPECT_TRUE(run_dialog(next, 0, bounded(2)));
    EXPECT_EQ(next->renders.load(), 2);
}

// Whatever the dialog left current, its shutdown runs in the window's context.
TEST_F(DialogHost, ShutdownRunsInTheWindowsContextAfterTheDialogReleasedIt) {
    auto d = std::make_shared<recording_dialog>();
    d->on_render = [](int n) {
        if (n == 2) {
            glXMakeContextCurrent(glXGetCurrentDisplay(), None, None, nullptr);
        }
    };
    EXPECT_TRUE(run_dialog(d, 0, bounded(2)));
    EXPECT_EQ(d->shutdowns.load(), 1);
    EXPECT_TRUE(d->glx_current_in_shutdown.load());
    EXPECT_EQ(glXGetCurrentContext(), nullptr);  // this thread's context was never touched
}

namespace {

// Lines of the log written since `from` that contain `part`.
int lines_containing(const std::string& log, std::size_t from, const std::string& part) {
    int n = 0;
    for (std::size_t at = log.find(part, from); at != std::string::npos; at = log.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

} // namespace

// The window destroyed by another client (what `xdotool windowclose` does) ends the run as the
// close box does: the dialog is shut down once and the loop does not go on drawing into
// nothing. Either sign is enough: the destroy notice, or the X errors naming the window when
// the notice was not asked for. Errors of the passes that raced the destroy are told once each.
TEST_F(DialogHost, AWindowDestroyedByAnotherClientEndsTheRun) {
    struct gone_case {
        const char* what;
        bool without_notice;
    };
    for (const auto& c : {gone_case{"destroy notice", false}, gone_case{"errors naming the window", true}}) {
        SCOPED_TRACE(c.what);
        huevane::test::log_capture log;
        const std::size_t log_start = log.text().size();
        auto d = std::make_shared<recording_dialog>();
        if (c.without_notice) {
            d->on_render = [](int n) {
                if (n == 1) {
                    XSelectInput(glXGetCurrentDisplay(), glXGetCurrentDrawable(), NoEventMask);
                }
            };
        }
        std::atomic<int> renders_at_destroy{-1};
        std::chrono::steady_clock::time_point destroyed_at;
        std::thread other([&] {
            if (!wait_until([&] { return d->renders.load() >= 3; })) {
                return;
            }
            other_client client;
            XDestroyWindow(client.display(), static_cast<Window>(d->window.load()));
            XSync(client.display(), False);
            destroyed_at = std::chrono::steady_clock::now();
            renders_at_destroy = d->renders.load();
        });
        const bool ok = run_dialog(d, 0, bounded(20000));
        const auto ended_at = std::chrono::steady_clock::now();
        other.join();
        ASSERT_GE(renders_at_destroy.load(), 3);
        EXPECT_TRUE(ok);
        // The loop ends at its next pass or two, some milliseconds; the frames tell it, and the
        // time bound only leaves a loaded machine room. Before, the run drew on until its
        // frame bound.
        EXPECT_LT(std::chrono::duration<double>(ended_at - destroyed_at).count(), 30.0);
        EXPECT_LT(d->renders.load() - renders_at_destroy.load(), 50);
        EXPECT_EQ(d->shutdowns.load(), 1);
        EXPECT_EQ(host_state().running_dialog, nullptr);
        const std::string text = log.text();
        EXPECT_EQ(lines_containing(text, log_start, "The dialog window was destroyed by another program"), 1) << text;
        // A kind or two (the swap's image, the drawable's size), each first and counted.
        EXPECT_LE(lines_containing(text, log_start, "X error"), 4) << text.substr(log_start);
    }

    // The next run opens a window of its own as usual.
    auto next = std::make_shared<recording_dialog>();
    EXPECT_TRUE(run_dialog(next, 0, bounded(2)));
    EXPECT_EQ(next->renders.load(), 2);
}

// An X error that comes back every frame is told once, and once more with its count when the
// run ends; past a bound of kinds the rest are only counted.
TEST_F(DialogHost, AnXErrorThatRepeatsIsToldOnceWithItsCount) {
    struct repeat_case {
        const char* what;
        int kinds;        // bad windows named, one error each per frame
        int frames;       // frames that make them
        int lines;        // "X error" lines in the log
        std::string count_line;
    };
    const std::vector<repeat_case> cases = {
        {"one kind every frame", 1, 40, 2, "came 40 times in this run"},
        {"twenty kinds once", 20, 1, 17, "4 more of other kinds in this run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        huevane::test::log_capture log;
        const std::size_t log_start = log.text().size();
        auto d = std::make_shared<recording_dialog>();
        d->on_render = [&c](int n) {
            if (n >= 2 && n < 2 + c.frames) {
                Display* dpy = glXGetCurrentDisplay();
                for (int k = 0; k < c.kinds; ++k) {
                    XUnmapWindow(dpy, 0x7ffffff0 - static_cast<Window>(k));
                }
                XSync(dpy, False);
            }
        };
        EXPECT_TRUE(run_dialog(d, 0, bounded(c.frames + 3)));
        EXPECT_EQ(d->renders.load(), c.frames + 3);
        const std::string text = log.text();
        EXPECT_EQ(lines_containing(text, log_start, "X error"), c.lines) << text.substr(log_start);
        EXPECT_EQ(lines_containing(text, log_start, c.count_line), 1) << text.substr(log_start);
    }
}

// The caller's stop request, asked on the caller's thread while the dialog runs (a host's
// abort, a Ctrl-C at its terminal), ends the run as the close box does. One that throws is
// told and not asked again; the run goes on.
TEST_F(DialogHost, TheCallersStopRequestEndsTheRunAsACloseDoes) {
    struct stop_case {
        const char* what;
        bool throws;
    };
    for (const auto& c : {stop_case{"answers yes", false}, stop_case{"throws", true}}) {
        SCOPED_TRACE(c.what);
        huevane::test::log_capture log;
        auto d = std::make_shared<recording_dialog>();
        // Frames of some milliseconds: the throwing run (40 frames) lasts long enough to be
        // asked, the other (5,000 at most) would run for seconds unless stopped.
        const auto frame = std::chrono::milliseconds(c.throws ? 20 : 1);
        d->on_render = [frame](int) { std::this_thread::sleep_for(frame); };
        const auto caller = std::this_thread::get_id();
        std::atomic<int> asked{0};
        std::atomic<bool> asked_elsewhere{false};
        dialog_run_options o = bounded(c.throws ? 40 : 5000);
        o.stop_requested = [&]() -> bool {
            ++asked;
            if (std::this_thread::get_id() != caller) {
                asked_elsewhere = true;
            }
            if (c.throws) {
                throw std::runtime_error("no answer");
            }
            return d->renders.load() >= 3;
        };
        EXPECT_TRUE(run_dialog(d, 0, o));
        EXPECT_FALSE(asked_elsewhere.load());
        EXPECT_EQ(d->shutdowns.load(), 1);
        if (c.throws) {
            EXPECT_EQ(asked.load(), 1);
            EXPECT_EQ(d->renders.load(), 40);
            EXPECT_TRUE(log.contains("Asking whether the dialog should stop failed"));
        } else {
            EXPECT_LT(d->renders.load(), 5000);
            // The pass that saw the request still rendered, once.
            EXPECT_EQ(d->renders_after_close.load(), 1);
            EXPECT_TRUE(log.contains("The dialog was asked to stop"));
        }
    }
}
