// Internal: the "Button" window class: push buttons and check boxes.
#pragma once

#include "platform/win32/window.h"

namespace remvex::platform::gtk {

LRESULT ButtonWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

bool IsPushButton(DWORD style);
bool IsCheckBox(DWORD style);

} // namespace remvex::platform::gtk
