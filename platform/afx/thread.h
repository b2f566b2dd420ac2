// AfxBeginThread: a worker thread whose CWinThread object frees itself.
#pragma once

#include "platform/afx/app.h"

#define THREAD_PRIORITY_NORMAL 0
#define CREATE_SUSPENDED 0x00000004u

// Starts pfnThreadProc(pParam) on a new thread (at once, unless CREATE_SUSPENDED:
// then on ResumeThread). The thread object deletes itself when the procedure
// returns. Null when no thread can be started. The priority is not used.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
