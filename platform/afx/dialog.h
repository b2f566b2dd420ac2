// CDialog: a modal dialog made from a template resource of the program.
#pragma once

#include "platform/afx/wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the window from the template, runs WM_INITDIALOG (OnInitDialog),
    // centres it, shows it and runs the modal loop. The result of EndDialog, or
    // -1 when the dialog cannot be created (no display, no template).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    // The dialog keyboard (IsDialogMessage) for key and mouse messages.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The commands IDOK and IDCANCEL: both end the dialog.
    virtual void OnOK();
    virtual void OnCancel();

protected:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    LPCWSTR m_lpszTemplateName;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};
