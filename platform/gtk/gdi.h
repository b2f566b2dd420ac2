// Internal: GDI objects (brushes, icons, device contexts) and the drawing the
// controls need, over cairo and Pango.
#pragma once

#include "platform/gtk/icon_image.h"
#include "platform/win32/window.h"

#include <memory>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace remvex::platform::gtk {

struct Font;

struct DeviceContext {
    cairo_t* cr = nullptr; // null: measures, draws nothing
    int bkMode = OPAQUE;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF textColor = 0x000000;
    std::shared_ptr<Font> font;
};

// A device context drawing into cr (not owned) with the window's font.
HDC CreateDeviceContext(cairo_t* cr, std::shared_ptr<Font> font);
void DeleteDeviceContext(HDC hdc);
DeviceContext* FindDeviceContext(HDC hdc);

struct Icon {
    IconImage image;              // the image LoadIcon chose
    std::vector<IconImage> sizes; // every image of its group, for the window manager
};
HICON CreateIconHandle(std::shared_ptr<const Icon> icon);
std::shared_ptr<const Icon> FindIcon(HICON icon);

// The brush's colour; false for a null or unknown brush.
bool BrushColor(HBRUSH brush, COLORREF& color);

void FillColor(HDC hdc, const RECT& rect, COLORREF color);
void FrameColor(HDC hdc, const RECT& rect, COLORREF color, int width);
void DottedFrame(HDC hdc, const RECT& rect);
void DrawCheckMark(HDC hdc, const RECT& box, COLORREF color);

enum class TextAlign { Center, Left };
// Where text of the DC's font lands in box (vertically centred).
RECT TextBox(HDC hdc, const RECT& box, std::u16string_view text, TextAlign align);
// Draws the text in color; with the DC in OPAQUE mode the text's box is first
// filled with the DC's background colour, as Windows does.
void DrawLabel(HDC hdc, const RECT& box, std::u16string_view text, TextAlign align, COLORREF color);

} // namespace remvex::platform::gtk
