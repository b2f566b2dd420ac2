#include "platform/gtk/gdi.h"
#include "platform/gtk/display.h"
#include "platform/win32/handles.h"
#include "platform/win32/utf.h"

#include "platform/gtk/gtk_api.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

namespace remvex::platform::gtk {

namespace {

struct Brush {
    COLORREF color;
    bool stock;
};

using Object = std::variant<Brush, std::shared_ptr<const Icon>, std::shared_ptr<DeviceContext>>;

struct Objects {
    std::mutex mutex;
    std::unordered_map<ULONG_PTR, Object> table;
    ULONG_PTR next = 0x00200000;
};

Objects& O() {
    static auto* objects = new Objects; // outlives every window, like the handle table
    return *objects;
}

ULONG_PTR Insert(Object object) {
    auto& o = O();
    std::lock_guard lock(o.mutex);
    ULONG_PTR handle = o.next;
    o.next += 4;
    o.table.emplace(handle, std::move(object));
    return handle;
}

// A copy, so that another thread deleting the object cannot pull it away.
template <class T> std::optional<T> Lookup(const void* handle) {
    auto& o = O();
    std::lock_guard lock(o.mutex);
    auto it = o.table.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == o.table.end()) {
        return std::nullopt;
    }
    const T* found = std::get_if<T>(&it->second);
    return found ? std::optional<T>(*found) : std::nullopt;
}

// Windows' light theme colours.
COLORREF SystemColor(int index) {
    switch (index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_BTNFACE:
        return 0xF0F0F0;
    case COLOR_GRAYTEXT:
        return 0x6D6D6D;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    default:
        return 0x000000;
    }
}

void SetColor(cairo_t* cr, COLORREF color) {
    cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                         ((color >> 16) & 0xFF) / 255.0);
}

PangoLayout* Layout(DeviceContext& dc, std::u16string_view text) {
    PangoLayout* layout = pango_layout_new(TextContext());
    if (dc.font && dc.font->description) {
        pango_layout_set_font_description(layout, dc.font->description);
    }
    std::string utf8 = ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

} // namespace

HDC CreateDeviceContext(cairo_t* cr, std::shared_ptr<Font> font) {
    auto dc = std::make_shared<DeviceContext>();
    dc->cr = cr;
    dc->font = std::move(font);
    return reinterpret_cast<HDC>(Insert(dc));
}

void DeleteDeviceContext(HDC hdc) {
    auto& o = O();
    std::lock_guard lock(o.mutex);
    o.table.erase(reinterpret_cast<ULONG_PTR>(hdc));
}

DeviceContext* FindDeviceContext(HDC hdc) {
    // Device contexts live on the UI thread, which alone deletes them.
    auto found = Lookup<std::shared_ptr<DeviceContext>>(hdc);
    return found ? found->get() : nullptr;
}

HICON CreateIconHandle(std::shared_ptr<const Icon> icon) {
    return reinterpret_cast<HICON>(Insert(std::move(icon)));
}

std::shared_ptr<const Icon> FindIcon(HICON icon) {
    auto found = Lookup<std::shared_ptr<const Icon>>(icon);
    return found ? *found : nullptr;
}

bool BrushColor(HBRUSH brush, COLORREF& color) {
    // (HBRUSH)(COLOR_xxx + 1) names a system colour, as on Windows.
    auto value = reinterpret_cast<ULONG_PTR>(brush);
    if (value >= 1 && value <= 31) {
        color = SystemColor(static_cast<int>(value) - 1);
        return true;
    }
    auto found = Lookup<Brush>(brush);
    if (!found) {
        return false;
    }
    color = found->color;
    return true;
}

void FillColor(HDC hdc, const RECT& rect, COLORREF color) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || dc->cr == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    SetColor(dc->cr, color);
    cairo_rectangle(dc->cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_fill(dc->cr);
}

void FrameColor(HDC hdc, const RECT& rect, COLORREF color, int width) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || dc->cr == nullptr) {
        return;
    }
    double half = width / 2.0;
    SetColor(dc->cr, color);
    cairo_set_line_width(dc->cr, width);
    cairo_rectangle(dc->cr, rect.left + half, rect.top + half, rect.right - rect.left - width,
                    rect.bottom - rect.top - width);
    cairo_stroke(dc->cr);
}

void DottedFrame(HDC hdc, const RECT& rect) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || dc->cr == nullptr) {
        return;
    }
    const double dash[] = {1.0, 1.0};
    cairo_save(dc->cr);
    cairo_set_dash(dc->cr, dash, 2, 0);
    SetColor(dc->cr, 0x000000);
    cairo_set_line_width(dc->cr, 1);
    cairo_rectangle(dc->cr, rect.left + 0.5, rect.top + 0.5, rect.right - rect.left - 1,
                    rect.bottom - rect.top - 1);
    cairo_stroke(dc->cr);
    cairo_restore(dc->cr);
}

void DrawCheckMark(HDC hdc, const RECT& box, COLORREF color) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || dc->cr == nullptr) {
        return;
    }
    double w = box.right - box.left, h = box.bottom - box.top;
    SetColor(dc->cr, color);
    cairo_set_line_width(dc->cr, 1.6);
    cairo_move_to(dc->cr, box.left + w * 0.22, box.top + h * 0.52);
    cairo_line_to(dc->cr, box.left + w * 0.42, box.top + h * 0.72);
    cairo_line_to(dc->cr, box.left + w * 0.78, box.top + h * 0.30);
    cairo_stroke(dc->cr);
}

RECT TextBox(HDC hdc, const RECT& box, std::u16string_view text, TextAlign align) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr) {
        return RECT{box.left, box.top, box.left, box.top};
    }
    PangoLayout* layout = Layout(*dc, text);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    g_object_unref(layout);
    int width = logical.width, height = logical.height;
    LONG left =
        align == TextAlign::Center ? box.left + (box.right - box.left - width) / 2 : box.left;
    LONG top = box.top + (box.bottom - box.top - height) / 2;
    if (height > box.bottom - box.top) {
        // A substitute taller than the cell it stands in for: the glyphs
        // themselves are centred, so that none is cut at the control's edge.
        top = box.top + (box.bottom - box.top - ink.height) / 2 - ink.y;
    }
    return RECT{left, top, left + width, top + height};
}

void DrawLabel(HDC hdc, const RECT& box, std::u16string_view text, TextAlign align,
               COLORREF color) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || dc->cr == nullptr || text.empty()) {
        return;
    }
    RECT at = TextBox(hdc, box, text, align);
    if (dc->bkMode == OPAQUE) {
        FillColor(hdc, at, dc->bkColor);
    }
    PangoLayout* layout = Layout(*dc, text);
    cairo_save(dc->cr);
    SetColor(dc->cr, color);
    cairo_move_to(dc->cr, at.left, at.top);
    pango_cairo_update_layout(dc->cr, layout);
    pango_cairo_show_layout(dc->cr, layout);
    cairo_restore(dc->cr);
    g_object_unref(layout);
}

} // namespace remvex::platform::gtk

using namespace remvex::platform::gtk;

HBRUSH CreateSolidBrush(COLORREF color) {
    return reinterpret_cast<HBRUSH>(Insert(Brush{color & 0x00FFFFFF, false}));
}

BOOL DeleteObject(HGDIOBJ ho) {
    auto& o = O();
    std::lock_guard lock(o.mutex);
    auto it = o.table.find(reinterpret_cast<ULONG_PTR>(ho));
    if (it == o.table.end()) {
        return FALSE;
    }
    const Brush* brush = std::get_if<Brush>(&it->second);
    if (brush == nullptr || brush->stock) {
        return FALSE; // icons and device contexts are not deleted this way; stock brushes never
    }
    o.table.erase(it);
    return TRUE;
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    COLORREF color;
    if (lprc == nullptr || FindDeviceContext(hDC) == nullptr || !BrushColor(hbr, color)) {
        return 0;
    }
    FillColor(hDC, *lprc, color);
    return 1;
}

int SetBkMode(HDC hdc, int mode) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

int GetBkMode(HDC hdc) {
    DeviceContext* dc = FindDeviceContext(hdc);
    return dc ? dc->bkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr) {
        return 0xFFFFFFFF; // CLR_INVALID
    }
    COLORREF old = dc->bkColor;
    dc->bkColor = color & 0x00FFFFFF;
    return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    DeviceContext* dc = FindDeviceContext(hdc);
    if (dc == nullptr) {
        return 0xFFFFFFFF;
    }
    COLORREF old = dc->textColor;
    dc->textColor = color & 0x00FFFFFF;
    return old;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    DeviceContext* dc = FindDeviceContext(hDC);
    auto icon = FindIcon(hIcon);
    if (dc == nullptr || icon == nullptr) {
        return FALSE;
    }
    if (dc->cr == nullptr || icon->image.pixels.empty()) {
        return TRUE;
    }
    const IconImage& image = icon->image;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())),
        CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
    cairo_save(dc->cr);
    cairo_set_source_surface(dc->cr, surface, X, Y);
    cairo_paint(dc->cr);
    cairo_restore(dc->cr);
    cairo_surface_destroy(surface);
    return TRUE;
}

DWORD GetSysColor(int nIndex) {
    return SystemColor(nIndex);
}

HBRUSH GetSysColorBrush(int nIndex) {
    static std::mutex mutex;
    static std::unordered_map<int, HBRUSH> brushes;
    std::lock_guard lock(mutex);
    auto& brush = brushes[nIndex];
    if (brush == nullptr) {
        brush = reinterpret_cast<HBRUSH>(Insert(Brush{SystemColor(nIndex), true}));
    }
    return brush;
}
