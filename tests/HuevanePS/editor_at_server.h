#pragma once
// Helpers of the editor runs that a person drives at the X server (XTest): the editor's window
// found on a display, a pixel as the server shows it, and what the run's script printed.

#include <array>
#include <optional>
#include <sstream>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace huevane::test {

// The value a script printed for `name` ("NAME VALUE" lines; the last one wins).
inline std::optional<std::string> printed(const std::string& out, const std::string& name) {
    std::optional<std::string> value;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            value = line.substr(name.size() + 1);
        } else if (line == name) {
            value = "";
        }
    }
    return value;
}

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
