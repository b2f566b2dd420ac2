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

using AFX_THREADPROC = UINT (*)(LPVOID pParam);

class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    // A worker thread running pfnThreadProc(pParam); see AfxBeginThread.
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    // Starts the worker (held back with CREATE_SUSPENDED until ResumeThread).
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0);
    DWORD ResumeThread();
    // Frees the object when m_bAutoDelete is set; called when the worker ends.
    virtual void Delete();

    CWnd* m_pMainWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;
    DWORD m_nThreadID = 0;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

private:
    bool Start();

    bool m_bSuspended = false;
    UINT m_nStackSize = 0;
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
