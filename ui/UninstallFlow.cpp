// The dialog's two buttons: the removal in a worker thread, then the finish actions.
#include "app/footprint.h"
#include "app/remvex.h"
#include "ui/RemvexDlg.h"

static UINT UninstallThreadProc(LPVOID pParam) {
    CRemvexDlg::DoUninstall(static_cast<HWND>(pParam));
    return 0;
}

void CRemvexDlg::OnBnClickedUninstall() {
    // Disabled before the worker starts, so a second click cannot start another.
    GetDlgItem(IDC_BTN_UNINSTALL)->EnableWindow(FALSE);
    SetDlgItemText(IDC_BTN_UNINSTALL, u"卸载中");
    AfxBeginThread(UninstallThreadProc, m_hWnd, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}

void CRemvexDlg::OnBnClickedFinish() {
    if (IsDlgButtonChecked(IDC_CHK_DELETE_PROFILE)) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettingsKey, 0, KEY_QUERY_VALUE, &hKey) ==
            ERROR_SUCCESS) {
            WCHAR szConfigPath[260] = {};
            DWORD cbData = 520;
            if (RegQueryValueExW(hKey, kConfigPathValue, nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(szConfigPath),
                                 &cbData) == ERROR_SUCCESS) {
                // A value that fills the whole buffer has no end in it: a cut path
                // could name another directory.
                CString strConfigPath = TextFromRegistryData(szConfigPath, cbData);
                if (strConfigPath.GetLength() < 260) {
                    DeleteTree(strConfigPath);
                }
            }
            RegCloseKey(hKey);
        }
        SHDeleteKeyW(HKEY_CURRENT_USER, kUserSettingsKey);
    }

    CString strUrl = CString(kFeedbackUrlPrefix) + m_strVersion;
    ShellExecuteW(nullptr, u"open", strUrl, nullptr, nullptr, SW_SHOWNORMAL);

    EndDialog(IDCANCEL);
}
