/*
 * Shows a framework window through two GTK widgets, an outer window and a drawing area inside it
 * that covers the client area. GTK signals reach the static handlers of ToplevelEvents, which turn
 * keys, mouse and close requests into MSG records and post them to the calling thread's queue, so
 * window procedures run later, from the message loop. Painting is the exception: it happens at
 * once, inside the draw signal. In the other direction, the Toplevel methods push position,
 * visibility, title and icons to GTK. Handlers refer to the window by handle and look its record
 * up again when they need it.
 */
#include "platform/gtk/toplevel.h"
#include "platform/gtk/accessible.h"
#include "platform/gtk/display.h"
#include "platform/gtk/gdi.h"
#include "platform/gtk/keys.h"
#include "platform/gtk/paint.h"
#include "platform/gtk/windows.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include "platform/gtk/gtk_api.h"

namespace remvex::platform::gtk {

namespace {

// The message goes to the queue of the thread that runs the GTK handler, which is therefore
// expected to be the thread that owns the target window. The event's own timestamp is kept in the
// message.
void PostInput(HWND target, UINT message, WPARAM wParam, LPARAM lParam, guint32 time) {
    MSG msg{};
    msg.hwnd = target;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = time;
    Post(std::this_thread::get_id(), msg);
}

// Converts 32-bit pixels with premultiplied alpha in the top byte into GdkPixbuf's layout of
// separate R, G, B, A bytes with straight alpha. The caller owns the returned reference.
GdkPixbuf* PixbufOf(const IconImage& image) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so the output is stepped by the rowstride and not by width * 4.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            guint a = p >> 24;
            // Divides the alpha back out, rounding to nearest: c = 64 with a = 128 gives (16320 +
            // 64) / 128 = 128. A fully transparent pixel becomes 0, which also avoids a division
            // by zero.
            auto unpremultiply = [a](guint c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
            guchar* out = pixels + y * stride + x * 4;
            out[0] = static_cast<guchar>(unpremultiply((p >> 16) & 0xFF));
            out[1] = static_cast<guchar>(unpremultiply((p >> 8) & 0xFF));
            out[2] = static_cast<guchar>(unpremultiply(p & 0xFF));
            out[3] = static_cast<guchar>(a);
        }
    }
    return pixbuf;
}

} // namespace

// A friend of Toplevel, so the handlers can read its private members. The data pointer of each
// handler is the Toplevel itself, except for Realize, which is connected with none.
struct ToplevelEvents {
    static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        PaintTree(self->handle_, cr);
        // Only the first draw after the window is shown is reported to the seam; Show(false)
        // clears the flag so that the next showing reports again.
        if (!self->drawn_) {
            self->drawn_ = true;
            seam::Enter(seam::Call::BeginPaint,
                        {seam::Decimal(reinterpret_cast<std::uintptr_t>(self->handle_))});
        }
        return TRUE;
    }

    static gboolean Delete(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        // The close box and the window menu's Close, as on Windows.
        PostInput(self->handle_, WM_SYSCOMMAND, SC_CLOSE, 0, gdk_event_get_time(event));
        // TRUE keeps GTK from destroying the widget by itself; the window procedure decides what
        // the posted SC_CLOSE does.
        return TRUE;
    }

    static gboolean Destroyed(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        // Another client destroyed the window: closed as by its close box, for nothing
        // can be shown or clicked any more. The widget stays until the dialog ends.
        PostInput(self->handle_, WM_SYSCOMMAND, SC_CLOSE, 0, gdk_event_get_time(event));
        return TRUE;
    }

    static gboolean Key(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        bool press = event->type == GDK_KEY_PRESS;
        UINT vk = VirtualKeyFromGdk(event->keyval);
        // Modifiers are refreshed from the event's state, because they may have changed while
        // another window had the keyboard. GDK reports the state from before this event, so the
        // key's own change is applied afterwards, by SetKeyDown(vk, press).
        SetKeyDown(VK_SHIFT, (event->state & GDK_SHIFT_MASK) != 0);
        SetKeyDown(VK_CONTROL, (event->state & GDK_CONTROL_MASK) != 0);
        SetKeyDown(VK_MENU, (event->state & GDK_MOD1_MASK) != 0);
        if (vk == 0) {
            return TRUE; // GTK's own key handling never runs: the dialog manager's does
        }
        // Must be read before the new state is stored, or auto-repeat could not be told from a
        // first press.
        bool wasDown = IsKeyDown(vk);
        SetKeyDown(vk, press);
        bool alt = IsKeyDown(VK_MENU);
        bool system = alt || vk == 0x79; // F10
        UINT message =
            press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        // Builds the Win32 key lParam: repeat count 1 in the low word, key code in bits 16 to 23,
        // Alt in bit 29, previous state in bit 30, release in bit 31. A first press of key code 36
        // without Alt gives 0x00240001, its release 0xC0240001.
        LPARAM lParam = 1 | (static_cast<LPARAM>(event->hardware_keycode & 0xFF) << 16);
        if (alt) {
            lParam |= LPARAM{1} << 29;
        }
        if (!press || wasDown) {
            lParam |= LPARAM{1} << 30;
        }
        if (!press) {
            lParam |= LPARAM{1} << 31;
        }
        // Keys go to the focused window, else to the dialog itself.
        HWND target = self->handle_;
        // Focus counts only if it lies inside this dialog; a focused control of another top-level
        // window must not receive this window's keys.
        if (WindowPtr focus = Find(FocusWindow())) {
            WindowPtr top = TopLevelOf(focus);
            if (top && top->handle == self->handle_) {
                target = focus->handle;
            }
        }
        PostInput(target, message, vk, lParam, event->time);
        return TRUE;
    }

    static gboolean Button(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        // Only the left button is passed on. GDK also sends separate double and triple click
        // events in addition to the ordinary presses, and these are dropped here.
        if (event->button != 1 ||
            (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) {
            return TRUE;
        }
        Mouse(self, event->type == GDK_BUTTON_PRESS ? WM_LBUTTONDOWN : WM_LBUTTONUP, event->x,
              event->y, event->time);
        return TRUE;
    }

    static gboolean Motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        Mouse(self, WM_MOUSEMOVE, event->x, event->y, event->time);
        return TRUE;
    }

    // The captured window gets the mouse; else the enabled window under it.
    static void Mouse(Toplevel* self, UINT message, double x, double y, guint32 time) {
        WindowPtr dialog = Find(self->handle_);
        if (!dialog) {
            return;
        }
        LONG px = static_cast<LONG>(x), py = static_cast<LONG>(y);
        // A captured window is used without a hit test or an enabled check, so a drag that began
        // on a control keeps reaching it outside its rectangle.
        WindowPtr target = Find(CaptureWindow());
        if (!target) {
            target = ChildAt(dialog, px, py);
            if (!target) {
                target = dialog;
            }
            // A disabled child swallows the mouse; the event does not fall through to the dialog
            // behind it.
            if (!target->IsEnabled()) {
                return;
            }
        }
        // Event coordinates are relative to the drawing area, while a child expects its own: with
        // a child at (20, 30), a click at (25, 42) becomes (5, 12). Under capture the result may
        // be negative, and the WORD casts keep its low 16 bits, so -3 is sent as 0xFFFD.
        if (target != dialog) {
            px -= target->rect.left;
            py -= target->rect.top;
        }
        WPARAM keys = message == WM_LBUTTONUP ? 0 : 0x0001; // MK_LBUTTON
        PostInput(target->handle, message, message == WM_MOUSEMOVE ? 0 : keys,
                  MAKELPARAM(static_cast<WORD>(px), static_cast<WORD>(py)), time);
    }

    static gboolean State(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<Toplevel*>(data);
        // Keeps the record in step when the window manager, and not ShowWindow, changes the
        // minimized state.
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
            if (WindowPtr window = Find(self->handle_)) {
                window->iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                self->Redraw();
            }
        }
        return FALSE;
    }

    // Runs on the realize signal because the GdkWindow that takes these hints does not exist
    // earlier.
    static void Realize(GtkWidget* widget, gpointer) {
        // A fixed-size dialog: it can be moved and closed, not minimized, maximized or resized.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
        gdk_window_set_decorations(
            gdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
    }
};

Toplevel::Toplevel(HWND window, DWORD style, DWORD exStyle) : handle_(window) {
    StartAccessibilityBridge(); // where the bus has answered by now, the window is seen from the
                                // start
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A window that cannot be resized takes the size its content requests, which is how Place sets
    // the size through area_.
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // WS_EX_APPWINDOW: a window of its own on the taskbar, which some panels leave
    // out for dialog windows.
    gtk_window_set_type_hint(GTK_WINDOW(window_), (exStyle & WS_EX_APPWINDOW)
                                                      ? GDK_WINDOW_TYPE_HINT_NORMAL
                                                      : GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_decorated(GTK_WINDOW(window_), (style & WS_CAPTION) != 0);
    gtk_window_set_deletable(GTK_WINDOW(window_), (style & WS_SYSMENU) != 0);
    area_ = NewDialogArea(window);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    // Mouse events are selected on the area and not on the window, so their coordinates start at
    // the client area's corner. GDK delivers only the event kinds asked for in the mask.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK);
    gtk_widget_add_events(window_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(ToplevelEvents::Draw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(ToplevelEvents::Button), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(ToplevelEvents::Button), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(ToplevelEvents::Motion), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(ToplevelEvents::Delete), this);
    g_signal_connect(window_, "destroy-event", G_CALLBACK(ToplevelEvents::Destroyed), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(ToplevelEvents::Key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(ToplevelEvents::Key), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(ToplevelEvents::State), this);
    g_signal_connect(window_, "realize", G_CALLBACK(ToplevelEvents::Realize), nullptr);
    // Only the area is shown here; the window itself stays hidden until Show(true).
    gtk_widget_show(area_);
}

// Destroying the window also destroys area_, its child.
Toplevel::~Toplevel() {
    gtk_widget_destroy(window_);
}

// Takes the client rectangle in screen coordinates. The size goes to the area and the position to
// the frame: with rect.left = 100 and a left border of 5, the window is moved to 95.
void Toplevel::Place(const RECT& rect) {
    gtk_widget_set_size_request(area_, rect.right - rect.left, rect.bottom - rect.top);
    // The window manager puts the frame's corner where the window is asked to go.
    const FrameExtents& frame = Frame();
    gtk_window_move(GTK_WINDOW(window_), rect.left - frame.left, rect.top - frame.top);
}

// Asks for the extents on first use and keeps the answer, so Place, GetWindowRect and MoveWindow
// all calculate with the same frame.
const FrameExtents& Toplevel::Frame() {
    if (!frame_) {
        frame_ = RequestFrameExtents(window_);
    }
    return *frame_;
}

void Toplevel::Show(bool visible) {
    if (visible) {
        gtk_widget_show(window_);
    } else {
        gtk_widget_hide(window_);
        drawn_ = false;
    }
}

void Toplevel::Iconify(bool iconic) {
    if (iconic) {
        gtk_window_iconify(GTK_WINDOW(window_));
    } else {
        gtk_window_deiconify(GTK_WINDOW(window_));
    }
}

void Toplevel::SetTitle(const std::u16string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(title).c_str());
}

// Prefers the big icon and falls back to the small one only if the big handle finds nothing. If
// neither does, GTK gets an empty list.
void Toplevel::SetIcons(HICON big, HICON small) {
    GList* list = nullptr;
    for (HICON handle : {big, small}) {
        auto icon = FindIcon(handle);
        if (icon == nullptr) {
            continue;
        }
        for (const auto& image : icon->sizes) {
            list = g_list_append(list, PixbufOf(image));
        }
        break; // one icon's images cover every size
    }
    gtk_window_set_icon_list(GTK_WINDOW(window_), list);
    // GTK holds its own references to the pixbufs, so the list and the references created here are
    // released.
    g_list_free_full(list, g_object_unref);
}

// Only queues the drawing: the area is painted later by Draw, from the main loop, so several calls
// in a row can end in one paint.
void Toplevel::Redraw() {
    gtk_widget_queue_draw(area_);
    SyncAccessibles(area_); // what is drawn anew, assistive technology hears of
}

} // namespace remvex::platform::gtk
