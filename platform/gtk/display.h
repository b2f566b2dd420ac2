// Internal: the GTK display, the screen's geometry and the dialog fonts.
#pragma once

#include "platform/win32/window.h"

#include <memory>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

namespace remvex::platform::gtk {

// Starts GTK on the first thread that asks; true when there is a display and
// the caller is that thread. Without a display it fails quietly.
bool EnsureDisplay();
bool HasDisplay();
// Brings GTK's accessibility bridge up once the accessibility bus has answered,
// without waiting for it; later calls do nothing. On the GTK thread: before
// each new window, so that the bridge is there from the start of every window
// made after the answer, and by itself when the answer comes.
void StartAccessibilityBridge();

// The primary monitor's work area and the screen's size, in pixels.
RECT WorkArea();
SIZE ScreenSize();

// A dialog font, with the metrics dialog units are measured in.
struct Font {
    PangoFontDescription* description = nullptr;
    std::string family;   // the family fontconfig settled on
    int height = 16;      // ascent + descent, as tmHeight
    int averageWidth = 8; // the horizontal dialog base unit, as Windows computes it
    int dpi = 96;         // the display's resolution it was made for
    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font();
};

// The display's resolution in dots per inch (96 unless the display says otherwise).
int DisplayDpi();

// The face at the given size in points at the display's resolution. A face that
// is not installed is drawn with the font fontconfig substitutes for Chinese
// (Simplified) text; a known face keeps its own metrics even then.
std::shared_ptr<Font> LoadFont(const std::u16string& face, int pointSize, int weight, bool italic);
// The font of a dialog without a font of its own.
std::shared_ptr<Font> SystemFont();

// The text context every label is laid out in: language zh-cn, so that one CJK
// font draws both the Chinese and the Latin letters.
PangoContext* TextContext();

} // namespace remvex::platform::gtk
