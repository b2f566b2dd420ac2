#include "app/remvex.h"
#include "app/footprint.h"
#include "ui/RemvexDlg.h"

CRemvexApp theApp;
CString g_strInstallDir;

BEGIN_MESSAGE_MAP(CRemvexApp, CWinApp)
END_MESSAGE_MAP()

CRemvexApp::CRemvexApp() : m_hSemaphore(nullptr) {}

// The semaphore handle is closed by ExitInstance only.
CRemvexApp::~CRemvexApp() {}

BOOL CRemvexApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    if (CheckStartupRole(*this)) {
        CRemvexDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // The framework clears the reference with the window; a dialog that never
        // got one leaves it to us, before the object goes.
        if (m_pMainWnd == &dlg) {
            m_pMainWnd = nullptr;
        }
    }

    // No message loop of the application's own: the framework goes on to ExitInstance.
    return FALSE;
}

int CRemvexApp::ExitInstance() {
    if (m_hSemaphore != nullptr) {
        CloseHandle(m_hSemaphore);
    }
    return CWinApp::ExitInstance();
}

// The registered uninstaller path, "UninstallString", or empty when unreadable.
static CString ReadRegisteredPath() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS) {
        return CString();
    }
    WCHAR szPath[260] = {};
    DWORD cbData = sizeof(szPath);
    LSTATUS status = RegQueryValueExW(hKey, kUninstallStringValue, nullptr, nullptr,
                                      reinterpret_cast<LPBYTE>(szPath), &cbData);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) {
        return CString();
    }
    return TextFromRegistryData(szPath, cbData);
}

CString TextFromRegistryData(const WCHAR* pData, DWORD cbData) {
    int nLength = 0;
    int nRead = static_cast<int>(cbData / sizeof(WCHAR));
    while (nLength < nRead && pData[nLength] != 0) {
        ++nLength;
    }
    return CString(pData, nLength);
}

// The running executable's full path; FALSE when it does not fit the buffer.
static BOOL GetOwnPath(WCHAR (&szPath)[MAX_PATH]) {
    DWORD nLength = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    return nLength != 0 && nLength < MAX_PATH;
}

// Whole-string comparison that folds only the ASCII letters.
static BOOL IsSamePathAsciiCase(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        WCHAR ca = (*a >= u'A' && *a <= u'Z') ? static_cast<WCHAR>(*a + 32) : *a;
        WCHAR cb = (*b >= u'A' && *b <= u'Z') ? static_cast<WCHAR>(*b + 32) : *b;
        if (ca != cb) {
            return FALSE;
        }
        if (ca == 0) {
            return TRUE;
        }
    }
}

BOOL CheckStartupRole(CRemvexApp& app) {
    CString strRegistered = ReadRegisteredPath();
    if (strRegistered.IsEmpty()) {
        return FALSE;
    }

    WCHAR szOwnPath[MAX_PATH] = {};
    if (!GetOwnPath(szOwnPath)) {
        return FALSE;
    }

    if (IsSamePathAsciiCase(strRegistered, szOwnPath)) {
        // The registered copy: hand over to a copy in the temp folder.
        app.m_hSemaphore = CreateSemaphoreW(nullptr, 0, 1, kHandoverSemaphore);
        if (app.m_hSemaphore == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
            return FALSE;
        }
        RelaunchFromTemp();
        WaitForSingleObject(app.m_hSemaphore, 1000);
        return FALSE;
    }

    // Perhaps the temporary copy: only if the registered copy started it.
    app.m_hSemaphore = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kHandoverSemaphore);
    if (app.m_hSemaphore == nullptr) {
        return FALSE;
    }
    if (!IsLaunchedBy(strRegistered)) {
        return FALSE;
    }
    ReleaseSemaphore(app.m_hSemaphore, 1, nullptr);
    g_strInstallDir = strRegistered.Left(strRegistered.ReverseFind(u'\\') + 1);
    return TRUE;
}

BOOL IsLaunchedBy(CString strRegisteredPath) {
    HMODULE hNtdll = GetModuleHandleW(u"ntdll.dll");
    if (hNtdll == nullptr) {
        return FALSE;
    }
    auto pfnQuery = reinterpret_cast<PFN_NtQueryInformationProcess>(
        GetProcAddress(hNtdll, "NtQueryInformationProcess"));
    if (pfnQuery == nullptr) {
        return FALSE;
    }
    PROCESS_BASIC_INFORMATION pbi = {};
    NTSTATUS status =
        pfnQuery(GetCurrentProcess(), ProcessBasicInformation, &pbi, sizeof(pbi), nullptr);
    if (!NT_SUCCESS(status)) {
        return FALSE;
    }
    CString strParentPath =
        GetProcessImagePath(static_cast<DWORD>(pbi.InheritedFromUniqueProcessId));
    if (strParentPath.IsEmpty()) {
        return FALSE;
    }
    return lstrcmpiW(strParentPath, strRegisteredPath) == 0;
}

void RelaunchFromTemp() {
    WCHAR szOwnPath[MAX_PATH] = {};
    if (!GetOwnPath(szOwnPath)) {
        return;
    }
    WCHAR szTarget[MAX_PATH] = {};
    DWORD nTempLength = GetTempPathW(MAX_PATH, szTarget);
    if (nTempLength == 0 || nTempLength >= MAX_PATH) {
        return;
    }
    // The copy keeps the running executable's file name.
    LPCWSTR pszFileName = szOwnPath;
    for (LPCWSTR p = szOwnPath; *p != 0; ++p) {
        if (*p == u'\\') {
            pszFileName = p + 1;
        }
    }
    if (static_cast<int>(nTempLength) + lstrlenW(pszFileName) >= MAX_PATH) {
        return;
    }
    lstrcatW(szTarget, pszFileName);

    // A read-only or hidden copy left by an earlier run must not stop this one.
    SetFileAttributesW(szTarget, FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileW(szOwnPath, szTarget, FALSE)) {
        return;
    }

    CString strCommandLine = CString(u"\"") + szTarget + u"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(szTarget, strCommandLine.GetBuffer(strCommandLine.GetLength()), nullptr,
                       nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

CString GetProcessImagePath(DWORD dwProcessId) {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, dwProcessId);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return CString();
    }
    MODULEENTRY32W me = {};
    me.dwSize = sizeof(me);
    BOOL bFound = Module32FirstW(hSnapshot, &me);
    CloseHandle(hSnapshot);
    return bFound ? CString(me.szExePath) : CString();
}
