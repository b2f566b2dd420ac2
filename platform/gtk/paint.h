// Internal: painting, as the Windows window manager drives it: WM_PAINT to the
// window (BeginPaint erases its background with WM_ERASEBKGND), then to each
// visible child, bottom of the z-order first.
#pragma once

#include "platform/win32/window.h"

typedef struct _cairo cairo_t;

namespace remvex::platform::gtk {

// Paints the window's client area and its children into cr, whose origin is
// the window's client origin. A minimized window paints no children.
void PaintTree(HWND window, cairo_t* cr);

} // namespace remvex::platform::gtk
