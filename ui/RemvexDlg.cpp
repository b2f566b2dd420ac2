#include "ui/RemvexDlg.h"
#include "app/footprint.h"
#include "app/remvex.h"

CRemvexDlg::CRemvexDlg() : CDialog(IDD_REMVEX_DIALOG, nullptr) {
    m_hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_brBackground.Attach(CreateSolidBrush(RGB(0xF8, 0xFE, 0xFA)));
}

CRemvexDlg::~CRemvexDlg() {
    m_brBackground.DeleteObject();
}

BEGIN_MESSAGE_MAP(CRemvexDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_CTLCOLOR()
ON_WM_ERASEBKGND()
ON_BN_CLICKED(IDC_BTN_UNINSTALL, &CRemvexDlg::OnBnClickedUninstall)
ON_BN_CLICKED(IDC_BTN_FINISH, &CRemvexDlg::OnBnClickedFinish)
END_MESSAGE_MAP()

// Esc never closes the dialog; everything else gets the standard dialog keys.
BOOL CRemvexDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRemvexDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // The product's version, read before anything is removed. A missing file or
    // one without a version leaves the buffer zero: 0.0.0.0.
    alignas(DWORD) BYTE buffer[4096] = {};
    CString strPath = g_strInstallDir + kVersionSourceSuffix;
    GetFileVersionInfoW(strPath, 0, sizeof(buffer), buffer);
    VS_FIXEDFILEINFO* pInfo = reinterpret_cast<VS_FIXEDFILEINFO*>(buffer);
    UINT nLength = 0;
    VerQueryValueW(buffer, u"\\", reinterpret_cast<LPVOID*>(&pInfo), &nLength);
    m_strVersion.Format(u"%d.%d.%d.%d", HIWORD(pInfo->dwFileVersionMS),
                        LOWORD(pInfo->dwFileVersionMS), HIWORD(pInfo->dwFileVersionLS),
                        LOWORD(pInfo->dwFileVersionLS));

    return TRUE;
}

// IDOK (Enter when no push button takes it) does nothing.
void CRemvexDlg::OnOK() {}

void CRemvexDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CRemvexDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

// Push buttons and the check box are drawn on the background brush, their text
// without a box of its own.
HBRUSH CRemvexDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    if (nCtlColor == CTLCOLOR_BTN || nCtlColor == CTLCOLOR_STATIC) {
        pDC->SetBkMode(TRANSPARENT);
        return static_cast<HBRUSH>(m_brBackground.GetSafeHandle());
    }
    return hbr;
}

BOOL CRemvexDlg::OnEraseBkgnd(CDC* pDC) {
    CRect rect;
    GetClientRect(&rect);
    FillRect(pDC->GetSafeHdc(), &rect, static_cast<HBRUSH>(m_brBackground.GetSafeHandle()));
    return TRUE;
}
