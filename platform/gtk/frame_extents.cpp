// _NET_REQUEST_FRAME_EXTENTS: the window manager says how wide the frame of a
// window will be before it frames it, so that the window, frame included, can
// be placed exactly.
#include "platform/gtk/frame_extents.h"
#include "platform/gtk/x11_api.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace remvex::platform::gtk {

namespace {

constexpr auto kPatience = std::chrono::milliseconds(200);

// A property of 32-bit items, as longs (Xlib's form); empty when absent.
std::vector<long> Property(Display* x, ::Window window, Atom name, Atom type) {
    std::vector<long> values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, name, 0, 1024, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
        auto* items = reinterpret_cast<long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// Whether a window manager runs that answers the request: its check window
// names itself, and it lists the request among what it supports.
bool ManagerAnswers(Display* x, ::Window root) {
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    auto named = Property(x, root, check, XA_WINDOW);
    if (named.size() != 1) {
        return false;
    }
    auto self = Property(x, static_cast<::Window>(named[0]), check, XA_WINDOW);
    if (self.size() != 1 || self[0] != named[0]) {
        return false; // left behind by a window manager that has gone
    }
    Atom request = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    for (long atom : Property(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM)) {
        if (static_cast<Atom>(atom) == request) {
            return true;
        }
    }
    return false;
}

} // namespace

FrameExtents RequestFrameExtents(GtkWidget* widget) {
    FrameExtents extents;
    gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = window ? gdk_window_get_display(window) : nullptr;
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return extents;
    }
    Display* x = gdk_x11_display_get_xdisplay(display);
    ::Window xid = gdk_x11_window_get_xid(window);
    ::Window root = gdk_x11_window_get_xid(gdk_screen_get_root_window(gdk_screen_get_default()));
    Atom frame = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
    // The windows asked about are not ours and may go at any moment.
    gdk_x11_display_error_trap_push(display);
    if (ManagerAnswers(x, root)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid;
        event.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
        event.xclient.format = 32;
        XSendEvent(x, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        XFlush(x);
        // The answer is a property on the window, set at once by a manager that
        // is alive; one that does not answer soon leaves the frame unknown.
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            auto values = Property(x, xid, frame, XA_CARDINAL);
            if (values.size() == 4) {
                int scale = gdk_window_get_scale_factor(window);
                scale = scale > 0 ? scale : 1;
                auto side = [&](long value) {
                    return static_cast<int>(std::clamp(value, 0L, 1000L)) / scale;
                };
                extents.left = side(values[0]);
                extents.right = side(values[1]);
                extents.top = side(values[2]);
                extents.bottom = side(values[3]);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return extents;
}

} // namespace remvex::platform::gtk
