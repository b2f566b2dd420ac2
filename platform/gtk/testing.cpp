/*
 * Runs a test's steps inside a dialog's modal loop and feeds that dialog synthetic GDK events. A
 * registered script waits in one process-wide slot until a BeginPaint call reports a window; an
 * idle callback then starts a low-priority timer that runs the steps. Keys, clicks and close
 * requests go through GDK's event queue, so their effects show up only after the loop has handled
 * them. The inspection functions read window state directly, and rendering paints the window tree
 * into an offscreen surface.
 */
#include "platform/gtk/testing.h"
#include "platform/gtk/display.h"
#include "platform/gtk/keys.h"
#include "platform/gtk/paint.h"
#include "platform/gtk/toplevel.h"
#include "platform/gtk/windows.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include "platform/gtk/gtk_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace remvex::platform::ui_test {

namespace {

using gtk::Find;
using gtk::WindowPtr;

// Owned by one holder at a time: first the pending slot, then the idle callback, then the timer,
// which deletes it. A zero waitingSince means that the current step has not been tried yet.
struct Script {
    HWND dialog;
    std::vector<Step> steps;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point waitingSince{};
};

constexpr auto kPatience = std::chrono::minutes(1);

// Runs when the loop has nothing more urgent: after input, messages and drawing.
gboolean RunNextStep(gpointer data) {
    auto* script = static_cast<Script*>(data);
    // A step may have closed the dialog, which is the normal end of a script; the remaining steps
    // are dropped.
    if (!gtk::Exists(script->dialog)) {
        delete script;
        return G_SOURCE_REMOVE;
    }
    if (script->next < script->steps.size()) {
        auto now = std::chrono::steady_clock::now();
        // The clock starts at a step's first try and is reset when the step succeeds, so each step
        // gets its own minute.
        if (script->waitingSince == std::chrono::steady_clock::time_point{}) {
            script->waitingSince = now;
        }
        if (!script->steps[script->next](script->dialog)) {
            if (now - script->waitingSince < kPatience) {
                return G_SOURCE_CONTINUE;
            }
            // Out of patience: the remaining steps are skipped and control falls through to
            // EndDialog.
            script->next = script->steps.size();
        } else {
            ++script->next;
            script->waitingSince = {};
            return G_SOURCE_CONTINUE;
        }
    }
    // The handle is read from the script, so the script is deleted afterwards.
    EndDialog(script->dialog, kScriptEnded);
    delete script;
    return G_SOURCE_REMOVE;
}

GdkWindow* GdkWindowOf(HWND dialog) {
    WindowPtr top = gtk::TopLevelOf(Find(dialog));
    if (!top || !top->toplevel) {
        return nullptr;
    }
    return gtk_widget_get_window(top->toplevel->Window());
}

// Queues the event as if it came from the display's keyboard or pointer.
void Deliver(GdkEvent* event, GdkWindow* window, bool keyboard) {
    // A hand-made event carries no device, so it gets the seat's keyboard or pointer as a real one
    // would.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_event_set_device(event,
                         keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat));
    gdk_event_put(event);
    // gdk_event_put queues a copy, so this one still has to be freed.
    gdk_event_free(event);
}

void PutKey(GdkWindow* window, unsigned keyval, bool press, unsigned state) {
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    // Freeing the event drops a reference to its window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // A key value may be produced by several physical keys; the first one found supplies the
    // keycode. With none, the keycode stays 0 and keys stays null, which g_free accepts.
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    Deliver(event, window, true);
}

void PutButton(GdkWindow* window, double x, double y, bool press) {
    GdkEvent* event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    // GDK's state describes the moment before the event: button 1 is not yet down at the press and
    // still down at the release.
    event->button.state = press ? 0 : GDK_BUTTON1_MASK;
    Deliver(event, window, false);
}

std::atomic<Script*>& PendingScript() {
    // Allocated and never freed, so the slot stays valid while other static objects are destroyed
    // at exit.
    static auto* pending = new std::atomic<Script*>(nullptr);
    return *pending;
}

// Starts the pending script once the drawing that called it is done, on a dialog still there.
DWORD StartOnFirstPaint(seam::Call call, const seam::Args& args) {
    if (call != seam::Call::BeginPaint) {
        return 0;
    }
    // The exchange empties the slot in one step, so only one paint can take the script.
    Script* script = PendingScript().exchange(nullptr);
    if (script == nullptr) {
        return 0;
    }
    // The target is the window handle written as a decimal number.
    script->dialog =
        reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ToUtf8(args.target))));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* script = static_cast<Script*>(data);
            if (gtk::Exists(script->dialog)) {
                // G_PRIORITY_LOW ranks below GTK's redraw and default idle priorities, so a step
                // runs only when those have nothing ready. The timer fires again after 5 ms for as
                // long as RunNextStep asks to continue.
                g_timeout_add_full(G_PRIORITY_LOW, 5, &RunNextStep, script, nullptr);
            } else {
                Script* none = nullptr; // gone already: wait for the next one
                // The script goes back only into an empty slot; if a newer one was registered
                // meanwhile, that one stays and this one is deleted.
                if (!PendingScript().compare_exchange_strong(none, script)) {
                    delete script;
                }
            }
            return G_SOURCE_REMOVE;
        },
        script, nullptr);
    return 0;
}

} // namespace

void RunWhenShown(std::vector<Step> steps) {
    // The script waits for the next dialog's first paint.
    static seam::Watch watch(&StartOnFirstPaint);
    // At most one script waits: registering another deletes an earlier one that has not started.
    delete PendingScript().exchange(new Script{nullptr, std::move(steps)});
}

// Modifiers are sent as key events of their own around the key, as well as in its state mask, and
// are released in reverse order. Shift+Tab becomes Shift down, ISO_Left_Tab down and up, Shift up.
void PressKey(HWND dialog, UINT vk, unsigned modifiers) {
    GdkWindow* window = GdkWindowOf(dialog);
    if (window == nullptr) {
        return;
    }
    bool shift = (modifiers & kShift) != 0, alt = (modifiers & kAlt) != 0;
    unsigned state = (shift ? GDK_SHIFT_MASK : 0) | (alt ? GDK_MOD1_MASK : 0);
    if (alt) {
        PutKey(window, GDK_KEY_Alt_L, true, shift ? GDK_SHIFT_MASK : 0);
    }
    if (shift) {
        PutKey(window, GDK_KEY_Shift_L, true, alt ? GDK_MOD1_MASK : 0);
    }
    unsigned keyval = gtk::GdkFromVirtualKey(vk, shift);
    PutKey(window, keyval, true, state);
    PutKey(window, keyval, false, state);
    if (shift) {
        PutKey(window, GDK_KEY_Shift_L, false, state);
    }
    if (alt) {
        PutKey(window, GDK_KEY_Alt_L, false, GDK_MOD1_MASK);
    }
}

void Click(HWND control) {
    WindowPtr w = Find(control);
    WindowPtr top = gtk::TopLevelOf(w);
    if (!w || !top || !top->toplevel) {
        return;
    }
    GdkWindow* area = gtk_widget_get_window(top->toplevel->Area());
    // A control's rect is in its parent's client area, so edges 10 and 90 give x = 50. The
    // top-level window's rect is on the screen, so its middle comes from its size instead.
    double x = w == top ? w->Width() / 2.0 : (w->rect.left + w->rect.right) / 2.0;
    double y = w == top ? w->Height() / 2.0 : (w->rect.top + w->rect.bottom) / 2.0;
    PutButton(area, x, y, true);
    PutButton(area, x, y, false);
}

void CloseBox(HWND dialog) {
    GdkWindow* window = GdkWindowOf(dialog);
    if (window == nullptr) {
        return;
    }
    // A close request comes from no input device, so it is queued without going through Deliver.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    gdk_event_put(event);
    gdk_event_free(event);
}

// A window that no longer exists gives a default WindowState, with visible and enabled both false.
WindowState Inspect(HWND window) {
    WindowState state;
    WindowPtr w = Find(window);
    if (!w) {
        return state;
    }
    state.className = w->className;
    state.id = w->id;
    state.style = w->style;
    state.exStyle = w->exStyle;
    state.rect = w->rect;
    state.visible = w->IsVisible();
    state.enabled = w->IsEnabled();
    state.text = w->text;
    state.check = w->check;
    state.focused = gtk::FocusWindow() == window;
    return state;
}

int MissingGlyphs(HWND window) {
    WindowPtr w = Find(window);
    if (!w || !w->font) {
        // Kept apart from 0, which means that every character has a glyph.
        return -1;
    }
    PangoLayout* layout = pango_layout_new(gtk::TextContext());
    pango_layout_set_font_description(layout, w->font->description);
    std::string text = ToUtf8(w->text);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    int missing = pango_layout_get_unknown_glyphs_count(layout);
    g_object_unref(layout);
    return missing;
}

std::vector<HWND> Children(HWND dialog) {
    WindowPtr w = Find(dialog);
    return w ? w->children : std::vector<HWND>{};
}

// Runs the windows' real WM_PAINT handlers, so whatever else they do happens here too. An unknown
// window gives an empty image.
Image Render(HWND dialog) {
    Image image;
    WindowPtr w = Find(dialog);
    if (!w) {
        return image;
    }
    image.width = w->Width();
    image.height = w->Height();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_t* cr = cairo_create(surface);
    gtk::PaintTree(dialog, cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so it is flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Rows are found by stride, which may be larger than width * 4. The top byte of an
            // RGB24 pixel is unused and is masked off so that comparisons see colour only.
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0x00FFFFFF;
        }
    }
    // The pixel data belongs to the surface, so it goes only after the copy.
    cairo_surface_destroy(surface);
    return image;
}

} // namespace remvex::platform::ui_test
