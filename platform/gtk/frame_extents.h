// Internal: the frame a window manager draws round a top-level window.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace remvex::platform::gtk {

struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Asks the window manager, before the window is shown, how wide the frame of
// this (realized, still unmapped) window will be, in the window's own pixels.
// Nothing without a window manager that answers the question.
FrameExtents RequestFrameExtents(GtkWidget* window);

} // namespace remvex::platform::gtk
