/*
 * Drives WM_PAINT through a window and its children, and supplies the BeginPaint and EndPaint that
 * handlers call meanwhile. The two halves meet in the window's paintDC and erasePending fields,
 * which are set just before WM_PAINT is sent and cleared after it. BeginPaint picks up that
 * context and triggers the erase.
 */
#include "platform/gtk/paint.h"
#include "platform/gtk/gdi.h"
#include "platform/gtk/windows.h"

#include "platform/gtk/gtk_api.h"

namespace remvex::platform::gtk {

namespace {

// The fields are reset even when the handler never called BeginPaint, so no later call can find
// the deleted context.
void PaintOne(const WindowPtr& window, cairo_t* cr) {
    HDC dc = CreateDeviceContext(cr, window->font);
    window->paintDC = dc;
    window->erasePending = true;
    CallProc(window, WM_PAINT, 0, 0);
    window->paintDC = nullptr;
    window->erasePending = false;
    DeleteDeviceContext(dc);
}

} // namespace

void PaintTree(HWND handle, cairo_t* cr) {
    WindowPtr window = Find(handle);
    if (!window) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, window->Width(), window->Height());
    cairo_clip(cr);
    PaintOne(window, cr);
    cairo_restore(cr);
    if (window->iconic) {
        return;
    }
    auto children = window->children; // a handler may change the list
    // Walked backwards so that the front of the list is painted last, on top. Each handle is
    // looked up again because an earlier handler may have destroyed it.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        WindowPtr child = Find(*it);
        if (!child || !child->IsVisible()) {
            continue;
        }
        cairo_save(cr);
        cairo_translate(cr, child->rect.left, child->rect.top);
        PaintTree(child->handle, cr);
        cairo_restore(cr);
    }
}

} // namespace remvex::platform::gtk

using namespace remvex::platform::gtk;

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    WindowPtr window = Find(hWnd);
    if (!window || lpPaint == nullptr || window->thread != std::this_thread::get_id()) {
        return nullptr;
    }
    *lpPaint = PAINTSTRUCT{};
    HDC dc = window->paintDC;
    if (dc == nullptr) {
        // Outside a paint (WM_PAINT sent by hand): a context that draws nothing.
        dc = CreateDeviceContext(nullptr, window->font);
        lpPaint->rgbReserved[0] = 1; // EndPaint deletes it
    }
    lpPaint->hdc = dc;
    lpPaint->rcPaint = RECT{0, 0, window->Width(), window->Height()};
    if (window->erasePending) {
        // Cleared before the call, so a nested or second BeginPaint doesn't erase again. A handler
        // that returns 0 has not erased, and fErase reports that to the painter.
        window->erasePending = false;
        lpPaint->fErase = CallProc(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    }
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    // Only a context that BeginPaint made itself is deleted; the one from PaintOne is still in use
    // there.
    if (lpPaint != nullptr && lpPaint->rgbReserved[0] == 1) {
        DeleteDeviceContext(lpPaint->hdc);
    }
    return TRUE;
}
