// Internal: dialogs made from templates, as the Windows dialog manager makes them.
#pragma once

#include "platform/win32/window.h"

#include <functional>
#include <span>

namespace remvex::platform::gtk {

// Creates a dialog from its template: the window (with proc as its window
// procedure), its controls in template order, sizes from the template's font
// (dialog units), WM_INITDIALOG (a TRUE result gives the focus to the first
// visible, enabled WS_TABSTOP control), then shows it if the template says
// WS_VISIBLE. created runs before any message is sent. Null without a display
// or for a malformed template.
HWND CreateDialogWindow(std::span<const BYTE> dialogTemplate, WNDPROC proc,
                        const std::function<void(HWND)>& created, LPARAM initParam);

// Dialog units to pixels with the dialog's font.
RECT MapDialogUnits(HWND dialog, short x, short y, short cx, short cy);

} // namespace remvex::platform::gtk
