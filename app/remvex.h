// The application object: start-up, the hand-over between the registered
// uninstaller and its temporary copy, and shutdown.
#pragma once

#include "platform/afx/afx.h"

class CRemvexApp : public CWinApp {
public:
    CRemvexApp();
    ~CRemvexApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // The hand-over semaphore: created by the registered copy, opened by the
    // temporary copy, kept until ExitInstance.
    HANDLE m_hSemaphore;

    DECLARE_MESSAGE_MAP()
};

extern CRemvexApp theApp;

// The product's install directory, ending in a backslash; written once by the
// temporary copy's role check, before the dialog exists.
extern CString g_strInstallDir;

BOOL CheckStartupRole(CRemvexApp& app);
BOOL IsLaunchedBy(CString strRegisteredPath);
void RelaunchFromTemp();
CString GetProcessImagePath(DWORD dwProcessId);

// A registry string value read into a buffer: the text up to the first
// terminator, and never beyond the cbData bytes read.
CString TextFromRegistryData(const WCHAR* pData, DWORD cbData);
