/*
 * Runs a dialog template as a modal window. DoModal creates the window with AfxWndProc as its
 * procedure and this object on the creation hook, so WM_INITDIALOG already reaches
 * HandleInitDialog while creation is under way. The inherited modal loop then pumps messages until
 * OnOK, OnCancel or another caller uses EndDialog. The stored result is returned once the window
 * is gone.
 */
#include "platform/afx/dialog.h"
#include "platform/win32/process.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    // Destroyed here, while the object is still a CDialog: in the base destructor, messages sent
    // during destruction would find only CWnd's message map.
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
}

INT_PTR CDialog::DoModal() {
    HINSTANCE hInstance = AfxGetInstanceHandle();
    HRSRC hResource = ::FindResourceW(hInstance, m_lpszTemplateName, RT_DIALOG);
    const auto* dialogTemplate =
        hResource ? static_cast<const BYTE*>(::LockResource(::LoadResource(hInstance, hResource)))
                  : nullptr;
    // An object that already has a window is refused, since it holds one handle at a time.
    if (dialogTemplate == nullptr || m_hWnd != nullptr) {
        return -1;
    }
    // Set before creation because OnInitDialog may already call EndDialog. That result must
    // survive, and RunModalLoop then returns without waiting for a message.
    m_nModalResult = -1;
    m_bContinueModal = true;
    m_pfnSuper = &::DefDlgProcW;
    // Attached on its first message, before any handler runs.
    AfxHookWindowCreate(this);
    HWND hWnd = ::CreateDialogIndirectParamW(
        hInstance, dialogTemplate, ::SizeofResource(hInstance, hResource),
        m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, &AfxWndProc, 0);
    // If creation failed before any message arrived, the hook is still set and would attach this
    // object to the thread's next window.
    AfxHookWindowCreate(nullptr);
    if (hWnd == nullptr) {
        m_bContinueModal = false; // no display, or destroyed while it was made
        return -1;
    }
    RunModalLoop();
    if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_HIDE);
        DestroyWindow();
    }
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
    EndModalLoop(nResult);
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    bool key = pMsg->message >= WM_KEYDOWN && pMsg->message <= 0x0109;     // WM_KEYLAST
    bool mouse = pMsg->message >= WM_MOUSEMOVE && pMsg->message <= 0x020E; // WM_MOUSELAST
    if (!key && !mouse) {
        return FALSE;
    }
    // TRUE means the message is used up, so RunModalLoop doesn't dispatch it again.
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Centres the dialog after its initialisation, unless the template places it
// (DS_CENTER, DS_CENTERMOUSE, DS_ABSALIGN), it has an owner, or it moved itself.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    RECT before{};
    ::GetWindowRect(m_hWnd, &before);
    BOOL result = OnInitDialog();
    RECT after{};
    // OnInitDialog may have destroyed the window, so the handle is checked again. Only the top
    // left corner counts as a move: left 100 becoming 140 prevents centring, a mere resize does
    // not.
    if (m_hWnd != nullptr && ::GetWindowRect(m_hWnd, &after) && before.left == after.left &&
        before.top == after.top && m_pParentWnd == nullptr &&
        (GetStyle() & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) == 0) {
        CenterWindow();
    }
    return result;
}
