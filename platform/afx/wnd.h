// CWnd: the framework's window object, its message map dispatch and modal loop.
#pragma once

#include "platform/afx/app.h"
#include "platform/afx/cstring.h"
#include "platform/afx/msgmap.h"
#include "platform/win32/window.h"

#include <atomic>

class CDC;

class CWnd : public CCmdTarget {
public:
    CWnd();
    // Destroys the window if it still exists.
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to the window, else a wrapper that lasts as long as
    // the process, so a pointer handed out never dangles; once the window is
    // gone, calls through it do nothing.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWndNew);
    HWND Detach();

    CWnd* GetDlgItem(int nID) const;
    CWnd* GetParent() const;
    int GetDlgCtrlID() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    void SetWindowText(LPCWSTR lpszString);
    int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int nID, LPCWSTR lpszString);
    // The names the Unicode build of the framework gives the same calls.
    void SetWindowTextW(LPCWSTR lpszString) { SetWindowText(lpszString); }
    int GetWindowTextW(LPWSTR lpszStringBuf, int nMaxCount) const {
        return GetWindowText(lpszStringBuf, nMaxCount);
    }
    void SetDlgItemTextW(int nID, LPCWSTR lpszString) { SetDlgItemText(nID, lpszString); }
    UINT IsDlgButtonChecked(int nIDButton) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    CWnd* SetFocus();
    static CWnd* GetFocus();
    void Invalidate(BOOL bErase = TRUE);
    void UpdateWindow();
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    virtual BOOL DestroyWindow();

    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy();

    // The modal loop: messages go through PreTranslateMessage of the target
    // window and its parents up to this one, then to their windows.
    int RunModalLoop();
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);

protected:
    // The default handling of the message being handled.
    LRESULT Default();

    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnNcDestroy();

    WNDPROC m_pfnSuper = nullptr; // the window class's procedure, for Default
    int m_nModalResult = -1;
    std::atomic<bool> m_bContinueModal{false}; // EndDialog may come from another thread

    DECLARE_MESSAGE_MAP()
};

// The window procedure of every window that has a CWnd: finds the object and
// calls its WindowProc.
LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// The window this thread creates next is attached to pWnd on its first message (null: none).
void AfxHookWindowCreate(CWnd* pWnd);
