/*
 * Finds, reads and drives windows on an X display from outside the program that owns them.
 * Queries, captures and close requests use the object's own Xlib connection, while clicks and keys
 * go through xdotool, started as a separate program on the same display. An id from Find may be
 * stale when it is used, so Capture answers with an empty image if the window has gone.
 */
#include "tests/support/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace remvex::test {

namespace {

// A window can go between the question and the answer; that is no reason to end
// the test program, which is what Xlib's own handler does.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

int Shift(unsigned long mask) {
    int shift = 0;
    // A zero mask gives 0 instead of looping for ever; 0xFF00 gives 8.
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Run needs a path, as it does not search PATH itself. The last fallback is not checked, so a
// missing program shows only when it is started.
std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "/usr/bin/" + program;
}

bool WindowImage::RowHasOther(int y, std::uint32_t colour) const {
    for (int x = 0; x < width; ++x) {
        if (At(x, y) != colour) {
            return true;
        }
    }
    return false;
}

XWindows::XWindows(const std::string& display) : name_(display) {
    x_ = XOpenDisplay(display.c_str());
    if (x_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    // The handler is shared by the whole process, so it covers other Xlib connections too.
    XSetErrorHandler(IgnoreError);
}

XWindows::~XWindows() {
    XCloseDisplay(x_);
}

std::vector<unsigned long> XWindows::Find(const std::string& instance) {
    std::vector<unsigned long> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Lists direct children of the root only; a window placed inside a window manager's frame is
    // not found.
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) == 0) {
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        XClassHint hint{};
        // The class hint is asked for last because its strings must be freed, which the continue
        // would skip.
        if (XGetWindowAttributes(x_, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable || XGetClassHint(x_, children[i], &hint) == 0) {
            continue;
        }
        if (hint.res_name != nullptr && instance == hint.res_name) {
            found.push_back(children[i]);
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

WindowImage XWindows::Capture(unsigned long window) {
    WindowImage out;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x_, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return out;
    }
    XImage* image = XGetImage(x_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(x_, False);
    if (image == nullptr) {
        return out;
    }
    int r = Shift(image->red_mask), g = Shift(image->green_mask), b = Shift(image->blue_mask);
    out.width = image->width;
    out.height = image->height;
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            // Moves each channel to its place in 0xRRGGBB, whatever order the display uses. This
            // counts on channels of 8 bits: with green mask 0xFF00, 0xFE00 becomes 0xFE and
            // returns to bits 8 to 15.
            out.pixels.push_back(static_cast<std::uint32_t>(((p & image->red_mask) >> r) << 16 |
                                                            ((p & image->green_mask) >> g) << 8 |
                                                            ((p & image->blue_mask) >> b)));
        }
    }
    XDestroyImage(image);
    return out;
}

// Sends the message a window manager sends for its close button, so the program itself decides
// what to do, unlike with xdotool's windowkill.
void XWindows::RequestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window.
    XSendEvent(x_, window, False, NoEventMask, &event);
    // Pushes the event out of Xlib's buffer before returning.
    XSync(x_, False);
}

RunResult XWindows::Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), Which("xdotool"));
    return Run(args, {"DISPLAY=" + name_});
}

void XWindows::Click(unsigned long window, int x, int y) const {
    Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
             "click", "1"});
}

void XWindows::PressKeys(unsigned long window, const std::string& keys) const {
    // The key call names no window and types into the focused one, so --sync waits for the focus
    // first.
    Xdotool({"windowfocus", "--sync", std::to_string(window)});
    Xdotool({"key", "--clearmodifiers", keys});
}

} // namespace remvex::test
