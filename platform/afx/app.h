// The application object and its thread.
#pragma once

#include "platform/afx/cstring.h"
#include "platform/afx/msgmap.h"
#include "platform/win32/types.h"

class CWnd;

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    virtual const AFX_MSGMAP* GetMessageMap() const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
};

class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    CWnd* m_pMainWnd = nullptr;
};

class CWinApp : public CWinThread {
public:
    // Registers the one application object; constructed during static initialisation.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_pszAppName = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
CWnd* AfxGetMainWnd();

// The program's entry: InitInstance, then Run or ExitInstance; the process then
// ends at once with that result, as ExitProcess does.
[[noreturn]] void AfxWinMain();
