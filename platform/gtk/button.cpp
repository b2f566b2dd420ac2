/*
 * Draws and drives push buttons and check boxes. ButtonWndProc turns mouse, key and BM_ messages
 * into changes of the window record's mouseDown, spaceDown, pushed and check fields, and a
 * completed press runs Click, which tells the parent through WM_COMMAND. A change of look only
 * invalidates the window; Paint reads the same fields when WM_PAINT comes.
 */
#include "platform/gtk/button.h"
#include "platform/gtk/gdi.h"
#include "platform/gtk/windows.h"

namespace remvex::platform::gtk {

namespace {

constexpr int kBoxSize = 13; // the check box's square
constexpr int kLabelGap = 4; // between the square and the label

// The Windows 10 light theme.
constexpr COLORREF kFace = 0xE1E1E1, kFaceDisabled = 0xCCCCCC, kFacePushed = 0xF7E4CC;
// A COLORREF holds blue, green and red from the high byte down: kBorderFocus, 0xD77800, is red
// 0x00, green 0x78, blue 0xD7.
constexpr COLORREF kBorder = 0xADADAD, kBorderDisabled = 0xBFBFBF, kBorderFocus = 0xD77800,
                   kBorderPushed = 0x995400;
constexpr COLORREF kText = 0x000000, kTextDisabled = 0x838383;
constexpr COLORREF kBoxBorder = 0x333333, kBoxFill = 0xFFFFFF;

bool Usable(const WindowPtr& w) {
    return w->IsEnabled() && w->IsVisible();
}

// A click: the check box changes state first, then the parent hears of it.
void Click(const WindowPtr& w) {
    // Only the auto type toggles itself. A plain BS_CHECKBOX just notifies, and its mark changes
    // when someone sends BM_SETCHECK.
    if ((w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    }
    InvalidateRect(w->handle, nullptr, FALSE);
    if (w->parent) {
        // Sent, not posted, so the parent's handler has finished when this returns. It comes last
        // because that handler may do anything to the window, even destroy it.
        SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(w->id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(w->handle));
    }
}

void SetPushed(const WindowPtr& w, bool pushed) {
    // Mouse moves call this again and again while the button is held; only a real change causes a
    // repaint.
    if (w->pushed != pushed) {
        w->pushed = pushed;
        InvalidateRect(w->handle, nullptr, FALSE);
    }
}

void Paint(const WindowPtr& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w->handle, &ps);
    RECT client{0, 0, w->Width(), w->Height()};
    bool check = IsCheckBox(w->style);
    // The parent chooses the background (and may set the colours and mode).
    auto brush = reinterpret_cast<HBRUSH>(
        w->parent ? SendMessageW(w->parent, check ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN,
                                 reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w->handle))
                  : 0);
    // Reached when there is no parent or it returned no brush; the default procedure then supplies
    // one.
    if (brush == nullptr) {
        brush = reinterpret_cast<HBRUSH>(
            DefWindowProcW(w->parent, check ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN,
                           reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w->handle)));
    }
    FillRect(dc, &client, brush);
    bool enabled = w->IsEnabled();
    bool focused = FocusWindow() == w->handle;
    if (check) {
        // Centres the square vertically: a client height of 20 gives (20 - 13) / 2 = 3, so the box
        // runs from 3 to 16.
        LONG top = (client.bottom - kBoxSize) / 2;
        RECT box{0, top, kBoxSize, top + kBoxSize};
        FillColor(dc, box, w->pushed ? kFacePushed : kBoxFill);
        FrameColor(dc, box, enabled ? kBoxBorder : kBorderDisabled, 1);
        if (w->check == BST_CHECKED) {
            DrawCheckMark(dc, box, enabled ? kBoxBorder : kBorderDisabled);
        }
        RECT label{kBoxSize + kLabelGap, 0, client.right, client.bottom};
        // The parent may have set a text colour on dc while choosing the brush, so it is read back
        // only now. A disabled label ignores it.
        auto* state = FindDeviceContext(dc);
        DrawLabel(dc, label, w->text, TextAlign::Left,
                  enabled ? (state ? state->textColor : kText) : kTextDisabled);
        if (focused) {
            RECT text = TextBox(dc, label, w->text, TextAlign::Left);
            DottedFrame(dc, RECT{text.left - 1, text.top, text.right + 1, text.bottom});
        }
    } else {
        // The face covers the button; the parent's brush shows only where it does not.
        FillColor(dc, client, !enabled ? kFaceDisabled : w->pushed ? kFacePushed : kFace);
        // Disabled wins over pushed, and pushed over focused. The width is chosen separately, so a
        // button both pushed and focused has the pushed colour, 2 wide.
        COLORREF border = !enabled    ? kBorderDisabled
                          : w->pushed ? kBorderPushed
                          : focused   ? kBorderFocus
                                      : kBorder;
        FrameColor(dc, client, border, focused && enabled ? 2 : 1);
        if (focused && enabled) {
            DottedFrame(dc, RECT{3, 3, client.right - 3, client.bottom - 3});
        }
        // The theme draws push button text transparently, in its own colours.
        int mode = SetBkMode(dc, TRANSPARENT);
        DrawLabel(dc, client, w->text, TextAlign::Center, enabled ? kText : kTextDisabled);
        SetBkMode(dc, mode);
    }
    EndPaint(w->handle, &ps);
}

} // namespace

bool IsPushButton(DWORD style) {
    // The type is a number in the low bits, not a set of flags: BS_AUTOCHECKBOX is 3, which
    // contains the bits of BS_DEFPUSHBUTTON (1) and BS_CHECKBOX (2), so it must be masked and
    // compared whole.
    DWORD type = style & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool IsCheckBox(DWORD style) {
    DWORD type = style & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
}

LRESULT ButtonWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hWnd);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_PAINT:
        Paint(w);
        return 0;
    case WM_LBUTTONDOWN:
        if (Usable(w)) {
            SetFocus(hWnd);
            // With the capture, moves and the release still arrive here after the pointer has left
            // the button.
            SetCaptureWindow(hWnd);
            w->mouseDown = true;
            SetPushed(w, true);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (w->mouseDown) {
            // The coordinates are signed, so a captured pointer left of or above the button gives
            // negative values. The far edges are outside: at a width of 75, x = 74 is in and 75 is
            // out.
            LONG x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            SetPushed(w, x >= 0 && y >= 0 && x < w->Width() && y < w->Height());
        }
        return 0;
    case WM_LBUTTONUP:
        if (w->mouseDown) {
            LONG x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            bool inside = x >= 0 && y >= 0 && x < w->Width() && y < w->Height();
            // The press is fully undone before Click, since the parent's handler may run for long
            // or send messages back to this button.
            w->mouseDown = false;
            SetCaptureWindow(nullptr);
            SetPushed(w, false);
            if (inside && Usable(w)) {
                Click(w);
            }
        }
        return 0;
    case WM_KEYDOWN:
        // A held key repeats WM_KEYDOWN; spaceDown lets only the first one count.
        if (wParam == VK_SPACE && Usable(w) && !w->spaceDown) {
            w->spaceDown = true;
            SetPushed(w, true);
        }
        return 0;
    case WM_KEYUP:
        // A release without a press seen here does nothing, as when the focus arrived while the
        // space bar was already down.
        if (wParam == VK_SPACE && w->spaceDown) {
            w->spaceDown = false;
            SetPushed(w, false);
            if (Usable(w)) {
                Click(w);
            }
        }
        return 0;
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
        // Clearing both flags abandons the press, so a release that comes later does not click.
        // The capture is given up only if this button holds it.
        w->spaceDown = false;
        w->mouseDown = false;
        if (CaptureWindow() == hWnd) {
            SetCaptureWindow(nullptr);
        }
        SetPushed(w, false);
        return 0;
    case BM_GETCHECK:
        return IsCheckBox(w->style) ? w->check : BST_UNCHECKED;
    case BM_SETCHECK:
        if (IsCheckBox(w->style)) {
            // Any value but BST_CHECKED clears the mark, BST_INDETERMINATE included. The parent is
            // not notified.
            w->check = wParam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
            InvalidateRect(hWnd, nullptr, FALSE);
        }
        return 0;
    case BM_GETSTATE:
        // The parts occupy separate bits: checked (1) and focused (8) but not pushed gives 9.
        return static_cast<LRESULT>(w->check | (w->pushed ? BST_PUSHED : 0) |
                                    (FocusWindow() == hWnd ? BST_FOCUS : 0));
    case BM_CLICK:
        // As the mouse's press and release: the control takes the focus, then clicks.
        if (Usable(w)) {
            ButtonWndProc(hWnd, WM_LBUTTONDOWN, 0x0001, 0); // MK_LBUTTON, at 0, 0
            // Position 0, 0 passes the inside test for a button of any size but zero. Usable is
            // tested again there, so a control disabled by the focus change does not click.
            ButtonWndProc(hWnd, WM_LBUTTONUP, 0, 0);
        }
        return 0;
    default:
        return DefWindowProcW(hWnd, message, wParam, lParam);
    }
}

} // namespace remvex::platform::gtk
