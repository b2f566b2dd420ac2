/*
 * Builds a dialog and its controls from template bytes, then runs its keyboard handling.
 * CreateDialogWindow parses the template, lays everything out in dialog units, sends WM_INITDIALOG
 * and shows the window last. A message loop can then offer messages to IsDialogMessageW, which
 * turns Tab, arrows, Enter and Escape into focus moves or WM_COMMAND, while DefDlgProcW supplies
 * default answers. Both walk the dialog's children through NextControl, so their order matters.
 * EndDialog stores a flag and a result, which IsDialogEnded reads back.
 */
#include "platform/gtk/dialog_manager.h"
#include "platform/gtk/button.h"
#include "platform/gtk/dialog_template.h"
#include "platform/gtk/display.h"
#include "platform/gtk/toplevel.h"
#include "platform/gtk/windows.h"

namespace remvex::platform::gtk {

namespace {

// Rounds to the nearest integer, halves away from zero, with the product in 64 bits so that two
// ints cannot overflow it. 7 units at an average width of 6 give 42, plus 2 is 44, over 4 is 11;
// -42 gives -11. The denominator must be positive.
int MulDiv(int number, int numerator, int denominator) {
    long long product = static_cast<long long>(number) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// Sizes are scaled apart from positions, so equal controls come out equally large wherever they
// stand. With an average width of 6, x 1 and cx 1 each give 2 and a right edge of 4; scaling the
// edge 2 itself would give 3.
RECT Map(const Font& font, short x, short y, short cx, short cy) {
    int left = MulDiv(x, font.averageWidth, 4), top = MulDiv(y, font.height, 8);
    return RECT{left, top, left + MulDiv(cx, font.averageWidth, 4),
                top + MulDiv(cy, font.height, 8)};
}

bool Takes(const WindowPtr& w) {
    return w && w->IsVisible() && w->IsEnabled();
}

// The next (or previous) control after from that takes the focus, going round;
// with tabStops only WS_TABSTOP controls count. Null when there is none.
WindowPtr NextControl(const WindowPtr& dialog, HWND from, bool previous, bool tabStops) {
    const auto& list = dialog->children;
    int count = static_cast<int>(list.size());
    if (count == 0) {
        return nullptr;
    }
    int start = -1;
    for (int i = 0; i < count; ++i) {
        if (list[i] == from) {
            start = i;
        }
    }
    int step = previous ? -1 : 1;
    // When from is null or not a child of the dialog, start is set so that the first step lands on
    // the first control going forward, or on the last going back.
    if (start < 0) {
        start = previous ? 0 : count - 1;
    }
    // The second modulo lifts a negative remainder: going back from 0 among 3, -1 % 3 is -1, plus
    // 3 is 2. n runs up to count, so from itself is tried last and is returned when nothing else
    // qualifies.
    for (int n = 1; n <= count; ++n) {
        WindowPtr candidate = Find(list[((start + step * n) % count + count) % count]);
        if (Takes(candidate) && (!tabStops || (candidate->style & WS_TABSTOP) != 0)) {
            return candidate;
        }
    }
    return nullptr;
}

void Command(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The id Enter gives: the focused push button, else the default id.
int EnterCommand(const WindowPtr& dialog) {
    WindowPtr focus = Find(FocusWindow());
    if (focus && focus->parent == dialog->handle && focus->className == kButtonClass &&
        IsPushButton(focus->style)) {
        // Zero means no command: Enter on a disabled or hidden push button does nothing, rather
        // than falling through to the default button.
        return Takes(focus) ? focus->id : 0;
    }
    LRESULT def = SendMessageW(dialog->handle, DM_GETDEFID, 0, 0);
    // Without DC_HASDEFID in the high word there is no default button, and IDOK is used whether or
    // not a control has that id.
    return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
}

bool IsInside(const WindowPtr& dialog, HWND handle) {
    for (WindowPtr w = Find(handle); w; w = Find(w->parent)) {
        if (w == dialog) {
            return true;
        }
    }
    return false;
}

} // namespace

RECT MapDialogUnits(HWND dialog, short x, short y, short cx, short cy) {
    WindowPtr w = Find(dialog);
    return Map(w && w->font ? *w->font : *SystemFont(), x, y, cx, cy);
}

HWND CreateDialogWindow(std::span<const BYTE> bytes, WNDPROC proc,
                        const std::function<void(HWND)>& created, LPARAM initParam) {
    // Also fails on a thread other than the one that first called EnsureDisplay, even when the
    // display works.
    if (!EnsureDisplay()) {
        return nullptr;
    }
    auto parsed = ParseDialogTemplate(bytes);
    if (!parsed) {
        return nullptr;
    }
    const DialogTemplate& t = *parsed;
    auto font = t.hasFont ? LoadFont(t.face, t.pointSize, t.weight, t.italic) : SystemFont();

    WindowPtr dialog = CreateWindowRecord(kDialogClass, nullptr);
    dialog->style = t.style & ~WS_VISIBLE; // shown once it is ready
    dialog->exStyle = t.exStyle;
    dialog->text = t.title;
    dialog->font = font;
    dialog->proc = proc;
    dialog->rect = Map(*font, t.x, t.y, t.cx, t.cy); // the template gives the client area
    dialog->toplevel = std::make_unique<Toplevel>(dialog->handle, t.style, t.exStyle);
    dialog->toplevel->SetTitle(dialog->text);
    dialog->toplevel->Place(dialog->rect);
    HWND handle = dialog->handle;
    if (created) {
        created(handle);
    }

    // Template order becomes the order of children, and with it the Tab order and which default
    // button DM_GETDEFID finds first.
    for (const DialogItem& item : t.items) {
        WindowPtr control = CreateWindowRecord(item.className, handle);
        control->style = item.style;
        control->exStyle = item.exStyle;
        control->id = static_cast<int>(item.id);
        control->text = item.text;
        control->font = font;
        control->rect = Map(*font, item.x, item.y, item.cx, item.cy);
        control->proc = item.className == kButtonClass ? &ButtonWndProc : nullptr;
        dialog->children.push_back(control->handle);
    }

    WindowPtr first = NextControl(dialog, nullptr, false, true);
    LRESULT setFocus =
        CallProc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first ? first->handle : nullptr),
                 initParam);
    if (!Exists(handle)) {
        return nullptr; // destroyed during its initialisation
    }
    if (setFocus) {
        // Looked up again because WM_INITDIALOG may have disabled or hidden the control found
        // before. A zero result leaves the focus as the handler set it.
        if (WindowPtr focus = NextControl(dialog, nullptr, false, true)) {
            SetFocus(focus->handle);
        }
    }
    if (t.style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOWNORMAL);
    }
    return handle;
}

} // namespace remvex::platform::gtk

using namespace remvex::platform::gtk;

LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr dialog = Find(hDlg);
    if (!dialog) {
        return 0;
    }
    switch (Msg) {
    case WM_ERASEBKGND: {
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(hDlg, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hDlg)));
        RECT client{0, 0, dialog->Width(), dialog->Height()};
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return TRUE;
    }
    case WM_CLOSE: {
        // As the Cancel button, unless there is one and it is disabled.
        HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel)) {
            PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        }
        return 0;
    }
    case DM_GETDEFID:
        for (HWND handle : dialog->children) {
            WindowPtr child = Find(handle);
            if (child && child->className == kButtonClass &&
                (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                return MAKELPARAM(child->id, DC_HASDEFID);
            }
        }
        return 0;
    case WM_NEXTDLGCTL: {
        // A nonzero lParam makes wParam the handle of the control to focus; otherwise wParam is a
        // direction, nonzero for back.
        WindowPtr next = lParam ? Find(reinterpret_cast<HWND>(wParam))
                                : NextControl(dialog, FocusWindow(), wParam != 0, true);
        if (next) {
            SetFocus(next->handle);
        }
        return 0;
    }
    case WM_SETFOCUS:
        // The dialog passes the focus on to the control that had it.
        if (Takes(Find(dialog->focus))) {
            SetFocus(dialog->focus);
        }
        return 0;
    default:
        return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}

// TRUE means the message is used up, so the caller must not dispatch it as well: messages that are
// not dialog keys are dispatched here. FALSE, as for a window outside the dialog, leaves it to the
// caller.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    WindowPtr dialog = Find(hDlg);
    if (!dialog || lpMsg == nullptr || !IsInside(dialog, lpMsg->hwnd)) {
        return FALSE;
    }
    if (lpMsg->message == WM_KEYDOWN) {
        switch (lpMsg->wParam) {
        case VK_TAB:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            // This also decides which controls count below: Tab stops at WS_TABSTOP controls,
            // while the arrows stop at others too.
            bool tab = lpMsg->wParam == VK_TAB;
            bool previous = tab ? GetKeyState(VK_SHIFT) < 0
                                : lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP;
            // No control here has WS_GROUP, so the arrows move through the whole dialog.
            if (WindowPtr next = NextControl(dialog, FocusWindow(), previous, tab)) {
                SetFocus(next->handle);
            }
            return TRUE;
        }
        case VK_RETURN:
            if (int id = EnterCommand(dialog)) {
                Command(hDlg, id);
            }
            return TRUE;
        case VK_ESCAPE:
            Command(hDlg, IDCANCEL);
            return TRUE;
        default:
            break;
        }
    }
    DispatchMessageW(lpMsg);
    return TRUE;
}

BOOL IsDialogEnded(HWND dialog, INT_PTR* result) {
    return OnWindowThreadAs<BOOL>(dialog, FALSE, [&]() -> BOOL {
        WindowPtr window = Find(dialog);
        if (!window || !window->ended) {
            return FALSE;
        }
        if (result != nullptr) {
            *result = window->result;
        }
        return TRUE;
    });
}

HWND CreateDialogIndirectParamW(HINSTANCE, const BYTE* lpTemplate, DWORD cbTemplate, HWND,
                                WNDPROC lpfnWndProc, LPARAM dwInitParam) {
    if (lpTemplate == nullptr) {
        return nullptr;
    }
    return remvex::platform::gtk::CreateDialogWindow(std::span<const BYTE>(lpTemplate, cbTemplate),
                                                     lpfnWndProc, nullptr, dwInitParam);
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    return OnWindowThreadAs<BOOL>(hDlg, FALSE, [&]() -> BOOL {
        WindowPtr dialog = Find(hDlg);
        if (!dialog) {
            return FALSE;
        }
        // The window is not destroyed here. The flag and result are set before the post, so the
        // loop finds them when it wakes; a second call replaces the result.
        dialog->ended = true;
        dialog->result = nResult;
        PostMessageW(hDlg, WM_NULL, 0, 0); // ends the wait of the modal loop
        return TRUE;
    });
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXSCREEN:
        return HasDisplay() ? ScreenSize().cx : 0;
    case SM_CYSCREEN:
        return HasDisplay() ? ScreenSize().cy : 0;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

// Answers the work area query alone; for other actions pvParam is left untouched.
BOOL SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
    if (uiAction != SPI_GETWORKAREA || pvParam == nullptr || !HasDisplay()) {
        return FALSE;
    }
    *static_cast<RECT*>(pvParam) = WorkArea();
    return TRUE;
}
