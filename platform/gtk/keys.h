// Internal: keyboard input, from GDK key values to virtual keys and back.
#pragma once

#include "platform/win32/window.h"

namespace remvex::platform::gtk {

// 0 for keys the program has no virtual key for.
UINT VirtualKeyFromGdk(unsigned keyval);
// The GDK key value of a virtual key (for synthetic input); 0 when unknown.
unsigned GdkFromVirtualKey(UINT vk, bool shift);

// The keyboard state GetKeyState reports: updated from each key event as it is
// turned into a message.
void SetKeyDown(UINT vk, bool down);
bool IsKeyDown(UINT vk);

} // namespace remvex::platform::gtk
