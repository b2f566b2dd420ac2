#include "app/footprint.h"
#include "app/remvex.h"
#include "removal/removal.h"
#include "ui/RemvexDlg.h"
#include "ui/resource.h"

// Puts a special folder followed by a suffix in the buffer. FALSE when the folder
// is unknown or the whole path would not fit: the buffer is then not a path.
static BOOL BuildFolderPath(WCHAR (&szPath)[MAX_PATH], int nFolder, LPCWSTR pszSuffix) {
    if (!SHGetSpecialFolderPathW(nullptr, szPath, nFolder, FALSE)) {
        return FALSE;
    }
    if (lstrlenW(szPath) + lstrlenW(pszSuffix) > MAX_PATH - 1) {
        return FALSE;
    }
    lstrcatW(szPath, pszSuffix);
    return TRUE;
}

void CRemvexDlg::DoUninstall(HWND hDlg) {
    // The dialog may be closed while this runs; its window handle is checked by
    // every window call, so the final change touches nothing once it is gone.

    KillProductProcesses();
    DeleteTree(g_strInstallDir);

    WCHAR szPath[MAX_PATH];
    if (BuildFolderPath(szPath, CSIDL_DESKTOPDIRECTORY, kDesktopShortcutSuffix)) {
        DeleteFileW(szPath);
    }
    if (BuildFolderPath(szPath, CSIDL_COMMON_PROGRAMS, kStartMenuFolderSuffix)) {
        DeleteTree(CString(szPath));
    }
    if (BuildFolderPath(szPath, CSIDL_APPDATA, kQuickLaunchShortcutSuffix)) {
        DeleteFileW(szPath);
    }

    CleanRegistry();

    ::ShowWindow(::GetDlgItem(hDlg, IDC_BTN_UNINSTALL), SW_HIDE);
    ::ShowWindow(::GetDlgItem(hDlg, IDC_BTN_FINISH), SW_SHOW);
    ::ShowWindow(::GetDlgItem(hDlg, IDC_CHK_DELETE_PROFILE), SW_SHOW);
}
