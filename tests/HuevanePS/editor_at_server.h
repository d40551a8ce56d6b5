#pragma once
// Helpers of the editor runs that a person drives at the X server (XTest): a server of the
// test's own, the editor's window found on it, and a pixel as the server shows it. Include it
// after the editor's headers: Xlib defines None.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/gl/dialog/dialog_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace huevane::test {

// An X server of the test's own, DISPLAY pointed at it for the scope, and a second client
// there that fakes a person's input through XTest. Check ready() first.
class xtest_server {
public:
    xtest_server() : m_on_server(m_server.display()) {
        if (!m_server.display().empty()) m_client.emplace();
    }
    ::testing::AssertionResult ready() const {
        if (m_server.display().empty()) return ::testing::AssertionFailure() << "no private Xvfb";
        int ev = 0, err = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_client->display(), &ev, &err, &major, &minor))
            return ::testing::AssertionFailure() << "no XTest on " << m_server.display();
        return ::testing::AssertionSuccess();
    }
    other_client& client() { return *m_client; }
    Display* display() const { return m_client->display(); }
    // The environment of a run on this server.
    std::vector<std::string> env() const { return {"DISPLAY=" + m_server.display()}; }

private:
    private_xvfb m_server;
    display_override m_on_server;
    std::optional<other_client> m_client;
};

// The editor's top-level window on a display, found by its class.
inline std::optional<Window> editor_window(Display* d) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) == 0) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        XClassHint hint{};
        if (XGetClassHint(d, children[i], &hint) != 0) {
            if (hint.res_class != nullptr && std::string(hint.res_class) == "Huevane") found = children[i];
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// One pixel of a window as the X server shows it; none while the window does not cover it.
inline std::optional<std::array<int, 3>> window_pixel(Display* d, Window w, int x, int y) {
    static auto ignore = [](Display*, XErrorEvent*) { return 0; };
    XSync(d, False);
    auto* previous = XSetErrorHandler(ignore);
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (img == nullptr) return std::nullopt;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return std::array<int, 3>{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                              static_cast<int>(p & 0xFF)};
}

} // namespace huevane::test
