// Window state calls. Each runs on the window's own thread (windows.h).
#include "platform/gtk/toplevel.h"
#include "platform/gtk/windows.h"

#include <algorithm>

using namespace remvex::platform::gtk;

namespace {

// Runs fn(window) on the window's thread; fallback when there is no window.
template <class R, class Fn> R WithWindow(HWND handle, R fallback, Fn&& fn) {
    // The window is looked up again inside the call, on its own thread. The local WindowPtr keeps
    // the record alive while fn runs, even if fn removes it from the table, as DestroyWindow does.
    return OnWindowThreadAs<R>(handle, fallback, [&]() -> R {
        WindowPtr window = Find(handle);
        return window ? fn(window) : fallback;
    });
}

// Children have no GTK widget of their own, so a change in a child redraws the whole top-level
// window. Without a toplevel nothing happens.
void Invalidate(const WindowPtr& window) {
    WindowPtr top = TopLevelOf(window);
    if (top && top->toplevel) {
        top->toplevel->Redraw();
    }
}

// Searches direct children only. If ids are repeated, the child created first wins; handles whose
// window is gone are skipped.
WindowPtr Item(const WindowPtr& dialog, int id) {
    for (HWND handle : dialog->children) {
        WindowPtr child = Find(handle);
        if (child && child->id == id) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

BOOL IsWindow(HWND hWnd) {
    return Exists(hWnd) ? TRUE : FALSE;
}

// A window counts as visible only if its ancestors are too: a button with WS_VISIBLE inside a
// hidden dialog gives FALSE. The pointer is taken by value because the loop climbs with it.
BOOL IsWindowVisible(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [](WindowPtr window) -> BOOL {
        for (; window; window = Find(window->parent)) {
            if (!window->IsVisible()) {
                return FALSE;
            }
            if (!window->parent) {
                break;
            }
        }
        return TRUE;
    });
}

BOOL IsWindowEnabled(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [](const WindowPtr& w) -> BOOL { return w->IsEnabled(); });
}

BOOL IsIconic(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [](const WindowPtr& w) -> BOOL { return w->iconic; });
}

// Returns whether the window was visible before the call, not whether the call succeeded. Any
// command but SW_HIDE sets WS_VISIBLE, the minimizing ones included.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        BOOL wasVisible = w->IsVisible();
        bool show = nCmdShow != SW_HIDE;
        if (show) {
            w->style |= WS_VISIBLE;
        } else {
            w->style &= ~WS_VISIBLE;
        }
        // Commands not listed here, such as SW_SHOW, leave the minimized state as it was.
        if (nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED) {
            w->iconic = true;
        } else if (nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL) {
            w->iconic = false;
        }
        if (w->toplevel) {
            w->toplevel->Show(show);
            w->toplevel->Iconify(w->iconic);
        }
        // Sent only on a real change, and after the style is updated, so the procedure already
        // sees the new state.
        if (static_cast<bool>(wasVisible) != show) {
            CallProc(w, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        }
        Invalidate(w);
        return wasVisible;
    });
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        BOOL wasDisabled = w->IsEnabled() ? FALSE : TRUE;
        if (bEnable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            // Captured windows get the mouse without an enabled check, so the procedure is told to
            // cancel what it was tracking.
            if (CaptureWindow() == hWnd) {
                CallProc(w, WM_CANCELMODE, 0, 0);
            }
        }
        // Compares old and new disabled state. Disabling an enabled window compares FALSE with
        // TRUE and sends WM_ENABLE; enabling it again when already enabled compares FALSE with
        // FALSE and sends nothing.
        if (wasDisabled != (bEnable ? FALSE : TRUE)) {
            CallProc(w, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
            Invalidate(w);
        }
        // As in Win32, the result is the earlier state: TRUE if the window was disabled before.
        return wasDisabled;
    });
}

// Tears down in a fixed order: hide, WM_DESTROY, children, focus and capture, WM_NCDESTROY, then
// the record and the GTK window. The record stays in the table until after WM_NCDESTROY, so
// procedures can still use the handle in both messages.
BOOL DestroyWindow(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        // A procedure may call DestroyWindow again while handling WM_DESTROY; the second call
        // stops here.
        if (w->destroying) {
            return FALSE;
        }
        w->destroying = true;
        if (w->toplevel) {
            w->toplevel->Show(false);
        }
        CallProc(w, WM_DESTROY, 0, 0);
        // Iterates over a copy, because each child erases itself from its parent's list while it
        // is destroyed.
        auto children = w->children;
        for (HWND child : children) {
            DestroyWindow(child);
        }
        if (FocusWindow() == hWnd) {
            SetFocusWindow(nullptr);
        }
        if (CaptureWindow() == hWnd) {
            SetCaptureWindow(nullptr);
        }
        CallProc(w, WM_NCDESTROY, 0, 0);
        if (WindowPtr parent = Find(w->parent)) {
            auto& list = parent->children;
            list.erase(std::remove(list.begin(), list.end(), hWnd), list.end());
            Invalidate(parent);
        }
        // Also releases other threads still waiting to run a call on this window; they get their
        // fallback.
        RemoveWindowRecord(hWnd);
        // Destroys the GTK window now, even if someone still holds a WindowPtr to the record.
        w->toplevel.reset();
        return TRUE;
    });
}

HWND GetParent(HWND hWnd) {
    return WithWindow(hWnd, static_cast<HWND>(nullptr),
                      [](const WindowPtr& w) -> HWND { return w->parent; });
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return WithWindow(hDlg, static_cast<HWND>(nullptr), [&](const WindowPtr& w) -> HWND {
        WindowPtr item = Item(w, nIDDlgItem);
        return item ? item->handle : nullptr;
    });
}

int GetDlgCtrlID(HWND hWnd) {
    return WithWindow(hWnd, 0, [](const WindowPtr& w) { return w->id; });
}

// An unsupported index gives 0, the same as a window that does not exist.
LONG GetWindowLongW(HWND hWnd, int nIndex) {
    return WithWindow(hWnd, LONG{0}, [&](const WindowPtr& w) -> LONG {
        switch (nIndex) {
        case GWL_STYLE:
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->exStyle);
        case GWL_ID:
            return w->id;
        default:
            return 0;
        }
    });
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    return static_cast<BOOL>(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (lpString == nullptr || nMaxCount <= 0) {
        return 0;
    }
    // Terminates the buffer first, so the caller reads an empty string even if the message writes
    // nothing.
    lpString[0] = 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) {
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

// Without such a control the result is 0, which equals BST_UNCHECKED.
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item) {
        return FALSE;
    }
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

// Returns the window that had the focus before. Focus is kept per thread: a null handle clears
// that of the calling thread, any other handle works on the window's own thread.
HWND SetFocus(HWND hWnd) {
    if (hWnd == nullptr) {
        HWND old = FocusWindow();
        // Cleared before WM_KILLFOCUS, so a procedure that calls GetFocus no longer finds itself
        // there.
        SetFocusWindow(nullptr);
        if (WindowPtr w = Find(old)) {
            CallProc(w, WM_KILLFOCUS, 0, 0);
            Invalidate(w);
        }
        return old;
    }
    return WithWindow(hWnd, static_cast<HWND>(nullptr), [&](const WindowPtr& w) -> HWND {
        HWND old = FocusWindow();
        // Setting the focus where it already is sends no messages.
        if (old == hWnd) {
            return old;
        }
        // The new focus is stored before either message goes out. The loser is told first with the
        // new handle, then the winner with the old one.
        SetFocusWindow(hWnd);
        if (WindowPtr was = Find(old)) {
            CallProc(was, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
            Invalidate(was);
        }
        if (WindowPtr top = TopLevelOf(w); top && top != w) {
            top->focus = hWnd; // the dialog remembers its focused control
        }
        CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        Invalidate(w);
        return old;
    });
}

HWND GetFocus() {
    return FocusWindow();
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (lpRect == nullptr) {
        return FALSE;
    }
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        *lpRect = RECT{0, 0, w->Width(), w->Height()};
        return TRUE;
    });
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (lpRect == nullptr) {
        return FALSE;
    }
    // The result is in screen coordinates. Taken by value, since the loop below moves w up the
    // parents.
    return WithWindow(hWnd, FALSE, [&](WindowPtr w) -> BOOL {
        RECT rect = w->rect;
        if (w->toplevel) {
            // A top-level window's rectangle holds the frame a window manager draws.
            const FrameExtents& frame = w->toplevel->Frame();
            rect = RECT{rect.left - frame.left, rect.top - frame.top, rect.right + frame.right,
                        rect.bottom + frame.bottom};
        }
        // Child rectangles are relative to the parent's client area, so each ancestor's origin is
        // added: a button at left 10 in a dialog whose client area starts at 100 gives 110. Parent
        // frames are not added, as the records hold client areas.
        while (WindowPtr parent = Find(w->parent)) {
            rect.left += parent->rect.left;
            rect.right += parent->rect.left;
            rect.top += parent->rect.top;
            rect.bottom += parent->rect.top;
            w = parent;
        }
        *lpRect = rect;
        return TRUE;
    });
}

// For a child the position is relative to its parent. Negative sizes become 0, and the repaint
// argument is ignored: a redraw is queued in any case.
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        w->rect = RECT{X, Y, X + std::max(0, nWidth), Y + std::max(0, nHeight)};
        if (w->toplevel) {
            // Given with its frame; the record keeps the client area.
            const FrameExtents& frame = w->toplevel->Frame();
            // With X = 100, nWidth = 200 and side borders of 5, the client area runs from 105 to
            // 295. A width too small for the frame, such as 4, gives max(5, -1) = 5, so left
            // equals right and the width is 0, not negative.
            w->rect = RECT{X + frame.left, Y + frame.top,
                           X + std::max<LONG>(frame.left, nWidth - frame.right),
                           Y + std::max<LONG>(frame.top, nHeight - frame.bottom)};
            w->toplevel->Place(w->rect);
        }
        Invalidate(w);
        return TRUE;
    });
}

// The rectangle and the erase flag are ignored; the whole top-level window is redrawn.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
    return WithWindow(hWnd, FALSE, [&](const WindowPtr& w) -> BOOL {
        Invalidate(w);
        return TRUE;
    });
}

// Paints nothing itself: drawing is queued by Redraw and done from the GTK main loop. The result
// only tells whether the window exists.
BOOL UpdateWindow(HWND hWnd) {
    return IsWindow(hWnd);
}
