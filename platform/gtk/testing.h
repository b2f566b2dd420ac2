// Test seam: drive a modal dialog from a test, on the UI thread, with real
// input through the display and the modal loop, and read the windows' state.
//
//   ui_test::RunWhenShown({
//       [](HWND dialog) { ui_test::PressKey(dialog, VK_ESCAPE); return true; },
//       [](HWND dialog) { EXPECT_TRUE(IsWindowVisible(dialog)); return true; },
//       [](HWND dialog) { ui_test::PressKey(dialog, VK_F4, ui_test::kAlt); return true; },
//   });
//   EXPECT_EQ(dlg.DoModal(), IDCANCEL);
#pragma once

#include "platform/win32/window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace remvex::platform::ui_test {

// A step returns false to be run again a little later (waiting for something).
using Step = std::function<bool(HWND dialog)>;

// Runs the steps, one after the other, inside the next dialog's modal loop once
// it has been drawn. Each step starts only when everything the one before
// caused (input, messages, painting) has been handled. A dialog still open
// after the last step is ended with kScriptEnded; a step still waiting after a
// minute fails the test's script the same way.
void RunWhenShown(std::vector<Step> steps);
inline constexpr INT_PTR kScriptEnded = -2;

enum Modifiers : unsigned { kNone = 0, kShift = 1, kAlt = 2 };
// Presses and releases a key, as the keyboard does, through GDK's event queue.
void PressKey(HWND dialog, UINT vk, unsigned modifiers = kNone);
// Presses and releases the left mouse button at the middle of a control.
void Click(HWND control);
// The window manager's close request (the close box, the window menu's Close).
void CloseBox(HWND dialog);

struct WindowState {
    std::u16string className;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{}; // in the parent's client area; on the screen for the dialog
    bool visible = false;
    bool enabled = false;
    std::u16string text;
    UINT check = 0;
    bool focused = false;
};
WindowState Inspect(HWND window);
// How many characters of the window's text its font has no glyph for.
int MissingGlyphs(HWND window);
std::vector<HWND> Children(HWND dialog);

// The client area as it is drawn: 0x00RRGGBB per pixel, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Image Render(HWND dialog);

} // namespace remvex::platform::ui_test
