/*
 * Tracks the application object and drives the program from start to exit. The CWinApp constructor
 * records the object in g_app, and AfxWinMain calls its InitInstance, then Run on success or
 * ExitInstance directly on failure. The value returned becomes the process exit code.
 */
#include "platform/afx/app.h"
#include "platform/win32/process.h"

namespace {

CWinApp* g_app = nullptr;

} // namespace

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

BOOL CWinThread::InitInstance() {
    return FALSE;
}

int CWinThread::ExitInstance() {
    return 0;
}

// The framework runs no message loop of its own: modal dialogs run theirs.
int CWinThread::Run() {
    return ExitInstance();
}

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) {
    g_app = this;
    m_hInstance = ::GetModuleHandleW(nullptr);
}

CWinApp::~CWinApp() {
    // Only the object still registered clears the pointer, so a later registration survives.
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

CWinApp* AfxGetApp() {
    return g_app;
}

HINSTANCE AfxGetInstanceHandle() {
    return ::GetModuleHandleW(nullptr);
}

CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

void AfxWinMain() {
    // Stays the exit code when no application object is registered.
    int code = -1;
    if (CWinApp* app = AfxGetApp()) {
        if (app->InitInstance()) {
            code = app->Run();
        } else {
            code = app->ExitInstance();
        }
    }
    ExitProcess(static_cast<UINT>(code));
}
