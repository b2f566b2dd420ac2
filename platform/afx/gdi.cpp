/*
 * Ties GDI handles to object lifetimes: CGdiObject deletes what it holds unless Detach gave it
 * away, and CPaintDC brackets one paint.
 */
#include "platform/afx/gdi.h"
#include "platform/afx/wnd.h"

CGdiObject::~CGdiObject() {
    DeleteObject();
}

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    if (hObject == nullptr) {
        return FALSE;
    }
    DeleteObject();
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ hObject = m_hObject;
    m_hObject = nullptr;
    return hObject;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) {
        return FALSE;
    }
    // Detach clears the member first, so the destructor can't delete the same handle again.
    return ::DeleteObject(Detach());
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
    // On failure the null handle makes Attach return FALSE, and the previous brush stays.
    return Attach(::CreateSolidBrush(crColor));
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    m_hDC = nullptr;
}
