// The uninstall dialog: the program's one window.
#pragma once

#include "platform/afx/afx.h"
#include "ui/resource.h"

class CRemvexDlg : public CDialog {
public:
    CRemvexDlg();
    ~CRemvexDlg() override;

    enum { IDD = IDD_REMVEX_DIALOG };

    // The application icon, a shared resource icon: never destroyed.
    HICON m_hIcon;
    // The background colour F8FEFA of the client area, the buttons and the check box.
    CBrush m_brBackground;
    // The product's file version, four decimal numbers joined by points.
    CString m_strVersion;

    // The removal steps, run on the worker thread. It gets the dialog's handle
    // and never the object, which may be gone before the thread runs.
    static void DoUninstall(HWND hDlg);
    // Removes a directory tree permanently, deepest entries first.
    static void DeleteTree(CString path);
    // TRUE when the walk removed the directory itself.
    static BOOL DeleteTreeContents(CString path);

protected:
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnBnClickedUninstall();
    afx_msg void OnBnClickedFinish();

    DECLARE_MESSAGE_MAP()
};
