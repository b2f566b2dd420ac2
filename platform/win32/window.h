// Windows, messages, dialogs and drawing: the window calls the system code and
// the class framework use. They are carried out by the GTK backend (platform/gtk).
//
// A window belongs to the thread that created it. A call made on another thread
// runs on that thread and waits for it, as SendMessage does; a call on a window
// that does not exist, or that is destroyed while the call waits, does nothing
// and returns at once.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

using INT_PTR = std::intptr_t;
using SHORT = std::int16_t;
using LPINT = int*;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

#define MAKEWPARAM(l, h)                                                                           \
    (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(l)) |                                \
                         (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<LONG>(MAKEWPARAM(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(HIWORD(lp))))

// Messages.
#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_CTLCOLOR 0x0019u // the framework's map key for every WM_CTLCOLORxxx
#define WM_CANCELMODE 0x001Fu
#define WM_ICONERASEBKGND 0x0027u
#define WM_NEXTDLGCTL 0x0028u
#define WM_QUERYDRAGICON 0x0037u
#define WM_GETICON 0x007Fu
#define WM_SETICON 0x0080u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_CTLCOLORMSGBOX 0x0132u
#define WM_CTLCOLOREDIT 0x0133u
#define WM_CTLCOLORLISTBOX 0x0134u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSCROLLBAR 0x0137u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_USER 0x0400u

#define CTLCOLOR_MSGBOX 0u
#define CTLCOLOR_EDIT 1u
#define CTLCOLOR_LISTBOX 2u
#define CTLCOLOR_BTN 3u
#define CTLCOLOR_DLG 4u
#define CTLCOLOR_SCROLLBAR 5u
#define CTLCOLOR_STATIC 6u

// Buttons.
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_CLICK 0x00F5u
#define BN_CLICKED 0u
#define BST_UNCHECKED 0x0000u
#define BST_CHECKED 0x0001u
#define BST_PUSHED 0x0004u
#define BST_FOCUS 0x0008u

// Dialogs.
#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534Bu
#define IDOK 1
#define IDCANCEL 2

#define SC_MINIMIZE 0xF020u
#define SC_CLOSE 0xF060u
#define SC_RESTORE 0xF120u

#define ICON_SMALL 0
#define ICON_BIG 1

// Styles.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_APPWINDOW 0x00040000u
#define DS_ABSALIGN 0x0001u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
#define DS_CENTERMOUSE 0x1000u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_TYPEMASK 0x000Fu

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)

// Virtual keys.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_F4 0x73

// System metrics, parameters and colours.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SPI_GETWORKAREA 0x0030u
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18

#define TRANSPARENT 1
#define OPAQUE 2

// Messages and window procedures.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread; returns at once.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Waits for a message of the calling thread's queue (any window: hWnd null);
// FALSE for WM_QUIT. Window calls from other threads run while it waits.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
void PostQuitMessage(int nExitCode);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The dialog window class's own handling: default button, WM_CLOSE as IDCANCEL,
// the dialog's background.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// The dialog keyboard: Tab and the arrows move the focus, Enter gives the
// focused push button's command (else the default id, IDOK), Esc gives IDCANCEL.
// Every other message for the dialog or its controls is dispatched. FALSE when
// the message is not for this dialog.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
// Creates a dialog from a template in memory, as CreateDialogIndirectParamW does,
// with lpfnWndProc as the dialog's window procedure (DefDlgProcW its default), as
// a framework subclasses its dialogs at creation. The template's size bounds its
// reading. dwInitParam is WM_INITDIALOG's lParam. Null without a display or for
// a malformed template.
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, const BYTE* lpTemplate, DWORD cbTemplate,
                                HWND hWndParent, WNDPROC lpfnWndProc, LPARAM dwInitParam);
// The end of a modal loop run by a framework: TRUE once EndDialog was called for
// the dialog, with the result it was given.
BOOL IsDialogEnded(HWND hDlg, INT_PTR* pnResult);

// Window state.
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL DestroyWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
LONG GetWindowLongW(HWND hWnd, int nIndex);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// Screen coordinates. The window manager draws the caption and borders outside
// the client area, so a top-level window's rectangle is its client area's.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
SHORT GetKeyState(int nVirtKey);

// Painting and drawing.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ ho);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF SetTextColor(HDC hdc, COLORREF color);
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
DWORD GetSysColor(int nIndex);
HBRUSH GetSysColorBrush(int nIndex);
int GetSystemMetrics(int nIndex);
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
