// Internal: the GTK window that shows a top-level window. It mirrors the
// framework's state (place, visibility, title, icons) and turns GTK's events
// into messages on the window's queue: keys, mouse buttons, the close request.
#pragma once

#include "platform/win32/window.h"

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace remvex::platform::gtk {

class Toplevel {
public:
    Toplevel(HWND window, DWORD style, DWORD exStyle);
    ~Toplevel();
    Toplevel(const Toplevel&) = delete;
    Toplevel& operator=(const Toplevel&) = delete;

    void Place(const RECT& rect);
    void Show(bool visible);
    void Iconify(bool iconic);
    void SetTitle(const std::u16string& title);
    void SetIcons(HICON big, HICON small);
    void Redraw();

    GtkWidget* Window() const { return window_; }
    GtkWidget* Area() const { return area_; }

private:
    HWND handle_;
    GtkWidget* window_;
    GtkWidget* area_;
    bool drawn_ = false;

    friend struct ToplevelEvents;
};

} // namespace remvex::platform::gtk
