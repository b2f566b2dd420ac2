// Internal: the X11 calls of the backend (the window manager's frame), in a
// list of their own, loaded like the rest of the GTK stack (gtk_api.h). Kept
// apart because Xlib's names (Window, Font, None, ...) must not reach the other
// backend files.
#pragma once

#include "platform/gtk/gtk_api.h"

#include <gdk/gdkx.h>

// clang-format off
#define REMVEX_X11_API(X) \
    X(Gdk, gdk_x11_display_error_trap_pop_ignored) \
    X(Gdk, gdk_x11_display_error_trap_push) \
    X(Gdk, gdk_x11_display_get_type) \
    X(Gdk, gdk_x11_display_get_xdisplay) \
    X(Gdk, gdk_x11_window_get_xid) \
    X(X11, XFlush) \
    X(X11, XFree) \
    X(X11, XGetWindowProperty) \
    X(X11, XInternAtom) \
    X(X11, XSendEvent)
// clang-format on

namespace remvex::platform::gtk::api {

struct X11Table {
#define REMVEX_X11_SLOT(library, name) decltype(&::name) name = nullptr;
    REMVEX_X11_API(REMVEX_X11_SLOT)
#undef REMVEX_X11_SLOT
};

extern X11Table x11;

} // namespace remvex::platform::gtk::api

#ifndef REMVEX_GTK_API_TABLE_ONLY
#include "platform/gtk/x11_api_calls.h"
#endif
