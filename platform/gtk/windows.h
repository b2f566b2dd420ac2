// Internal: the window table. The framework keeps every window's state here
// (class, id, style, rectangle, visibility, enabled state, text, check state,
// focus); the GTK toplevel only mirrors it.
#pragma once

#include "platform/win32/window.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace remvex::platform::gtk {

class Toplevel;
struct Font;

inline constexpr char16_t kDialogClass[] = u"#32770";
inline constexpr char16_t kButtonClass[] = u"Button";

struct Window {
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND handle = nullptr;
    std::thread::id thread; // window calls run on this thread
    std::u16string className;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{}; // in the parent's client area; on the screen for a top-level window
    std::u16string text;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;
    std::vector<HWND> children; // creation order: tab order, and top of the z-order first
    std::shared_ptr<Font> font;
    bool destroying = false;

    // Dialogs.
    HWND focus = nullptr; // the control that last had the focus
    bool ended = false;
    INT_PTR result = 0;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool iconic = false;
    std::unique_ptr<Toplevel> toplevel;

    // Painting: the device context of the paint under way, and whether the
    // background still has to be erased (BeginPaint does it).
    HDC paintDC = nullptr;
    bool erasePending = false;

    // Buttons.
    UINT check = BST_UNCHECKED;
    bool pushed = false; // drawn pressed: mouse held down on it, or Space held
    bool spaceDown = false;
    bool mouseDown = false;

    bool IsVisible() const { return (style & WS_VISIBLE) != 0; }
    bool IsEnabled() const { return (style & WS_DISABLED) == 0; }
    LONG Width() const { return rect.right - rect.left; }
    LONG Height() const { return rect.bottom - rect.top; }
};

using WindowPtr = std::shared_ptr<Window>;

// A new window, owned by the calling thread, with a handle never used before.
WindowPtr CreateWindowRecord(const std::u16string& className, HWND parent);
// The window, if it exists; only for use on its own thread.
WindowPtr Find(HWND handle);
// Removes the window from the table and releases every call waiting on it.
void RemoveWindowRecord(HWND handle);
bool Exists(HWND handle);

// Runs fn on the window's thread and waits for it. Returns fallback without
// running fn when the window does not exist, or is destroyed before fn runs.
LRESULT OnWindowThread(HWND handle, LRESULT fallback, const std::function<LRESULT()>& fn);
template <class R, class Fn> R OnWindowThreadAs(HWND handle, R fallback, Fn&& fn) {
    R result = fallback;
    OnWindowThread(handle, 0, [&]() -> LRESULT {
        result = fn();
        return 0;
    });
    return result;
}

// Runs the calls other threads are waiting for on this thread's windows.
void RunWaitingCalls();

// The calling thread's message queue.
void Post(std::thread::id thread, const MSG& msg);
bool TakeMessage(MSG& msg, bool remove);
// Wakes the thread's message wait (GLib's default main context).
void Wake();

// Calls the window's procedure on its own thread (no checks).
LRESULT CallProc(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam);

// The top-level ancestor (the dialog) of a window, or the window itself.
WindowPtr TopLevelOf(const WindowPtr& window);
// The topmost visible child at a point of the window's client area, or null.
WindowPtr ChildAt(const WindowPtr& window, LONG x, LONG y);

// The calling thread's keyboard focus and mouse capture.
HWND FocusWindow();
void SetFocusWindow(HWND window);
HWND CaptureWindow();
void SetCaptureWindow(HWND window);

} // namespace remvex::platform::gtk
