// Messages: sending, posting, the message wait, and the default window procedure.
#include "platform/gtk/display.h"
#include "platform/gtk/gdi.h"
#include "platform/gtk/toplevel.h"
#include "platform/gtk/windows.h"

#include "platform/gtk/gtk_api.h"

#include <algorithm>

using namespace remvex::platform::gtk;

// The window is looked up inside the call, not before it, so one destroyed in the meantime gives
// 0. The lambda borrows the arguments by reference and therefore has to finish before this
// function returns.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return OnWindowThread(hWnd, 0, [&]() -> LRESULT {
        WindowPtr window = Find(hWnd);
        return window ? CallProc(window, Msg, wParam, lParam) : 0;
    });
}

// A null window posts to the calling thread's own queue.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::thread::id thread = std::this_thread::get_id();
    if (hWnd != nullptr) {
        WindowPtr window = Find(hWnd);
        if (!window) {
            return FALSE;
        }
        // The message goes to the queue of the thread that owns the window, whichever thread is
        // posting.
        thread = window->thread;
    }
    MSG msg{};
    msg.hwnd = hWnd;
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Post(thread, msg);
    return TRUE;
}

// Ends the calling thread's message loop: GetMessageW hands this message out with a FALSE result,
// and the exit code travels in wParam.
void PostQuitMessage(int nExitCode) {
    MSG msg{};
    msg.message = WM_QUIT;
    msg.wParam = static_cast<WPARAM>(nExitCode);
    Post(std::this_thread::get_id(), msg);
}

// The window and range filters are ignored, so a caller gets whichever message comes next. The
// result is TRUE or FALSE, never -1.
BOOL GetMessageW(LPMSG lpMsg, HWND, UINT, UINT) {
    if (lpMsg == nullptr) {
        return FALSE;
    }
    for (;;) {
        // Comes first on every round, so that calls waiting from other threads are served even
        // while messages keep arriving, and before the wait below can block.
        RunWaitingCalls();
        if (TakeMessage(*lpMsg, true)) {
            return lpMsg->message != WM_QUIT;
        }
        // Window calls from other threads and posted messages wake this wait.
        g_main_context_iteration(nullptr, TRUE);
    }
}

BOOL TranslateMessage(const MSG*) {
    return FALSE; // no control here takes characters
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) {
        return 0;
    }
    WindowPtr window = Find(lpMsg->hwnd);
    // A window's procedure runs on its own thread only; a message for a window that is gone or
    // belongs elsewhere is dropped.
    if (!window || window->thread != std::this_thread::get_id()) {
        return 0;
    }
    return CallProc(window, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam)
                         : DefWindowProcW(hWnd, Msg, wParam, lParam);
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr window = Find(hWnd);
    if (!window) {
        return 0;
    }
    switch (Msg) {
    case WM_SETTEXT: {
        auto* text = reinterpret_cast<LPCWSTR>(lParam);
        window->text = text ? text : u"";
        if (window->toplevel) {
            window->toplevel->SetTitle(window->text);
        }
        // The text may be part of what the window draws, so it has to be painted again.
        InvalidateRect(hWnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // A zero size must stop here: wParam - 1 below would wrap around to a huge count.
        if (out == nullptr || wParam == 0) {
            return 0;
        }
        // wParam counts the terminator: with 5, "Cancel" is cut to "Canc" and 4 is returned. The
        // copy writes no terminator itself, hence the line after it.
        std::size_t count = std::min<std::size_t>(window->text.size(), wParam - 1);
        window->text.copy(out, count);
        out[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(window->text.size());
    case WM_PAINT: {
        // The pair isn't idle: BeginPaint sends WM_ERASEBKGND, so a window without a paint handler
        // still gets its background.
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // The control's device context arrives in wParam. Its colours are set here and the
        // matching background brush is the result; the brush belongs to the system, so the caller
        // must not delete it.
        auto dc = reinterpret_cast<HDC>(wParam);
        bool field = Msg == WM_CTLCOLOREDIT || Msg == WM_CTLCOLORLISTBOX;
        int colour = field ? COLOR_WINDOW : COLOR_BTNFACE;
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(colour));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(colour));
    }
    case WM_SETICON: {
        // A reference, so the assignment below changes the window's own field. The previous icon
        // is returned to the sender and isn't destroyed here.
        HICON& slot = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        if (window->toplevel) {
            window->toplevel->SetIcons(window->bigIcon, window->smallIcon);
        }
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? window->bigIcon : window->smallIcon);
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are reserved for the system's use: 0xF063 still means SC_CLOSE,
        // 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as a message, so that the window's own procedure can refuse or replace the
            // close.
            return SendMessageW(hWnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            return 0;
        default:
            return 0;
        }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the focused window's top-level window.
        if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29)) != 0) {
            if (WindowPtr top = TopLevelOf(window)) {
                SendMessageW(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        }
        return 0;
    default:
        return 0;
    }
}
