/*
 * Runs a worker procedure on a detached pthread on behalf of a CWinThread object. AfxBeginThread
 * makes the object, CreateThread numbers it and either starts it or holds it back for
 * ResumeThread, and ThreadMain calls the procedure and then Delete. With m_bAutoDelete set, the
 * object can vanish at any moment after a successful start, even before AfxBeginThread returns its
 * pointer.
 */
#include "platform/afx/thread.h"
#include "platform/win32/seam.h"

#include <atomic>
#include <climits>
#include <pthread.h>

namespace {

// Starts at 1 because an m_nThreadID of 0 means that CreateThread has not run yet.
std::atomic<DWORD> g_nextThreadId{1};

void* ThreadMain(void* parameter) {
    using namespace remvex::platform;
    seam::Enter(seam::Call::CreateThread);
    auto* thread = static_cast<CWinThread*>(parameter);
    thread->m_pfnThreadProc(thread->m_pThreadParams);
    // May free the object, so thread must not be used below this call.
    thread->Delete();
    seam::Enter(seam::Call::ExitThread);
    return nullptr;
}

} // namespace

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize) {
    if (m_pfnThreadProc == nullptr || m_nThreadID != 0) {
        return FALSE;
    }
    m_nStackSize = nStackSize;
    m_nThreadID = g_nextThreadId++;
    if (dwCreateFlags & CREATE_SUSPENDED) {
        // No pthread exists yet; ResumeThread creates it.
        m_bSuspended = true;
        return TRUE;
    }
    return Start() ? TRUE : FALSE;
}

// The previous suspend count: 1 for a worker that now starts, 0 when it was not held back.
DWORD CWinThread::ResumeThread() {
    if (!m_bSuspended) {
        return 0;
    }
    // Cleared before Start, because the object may be gone afterwards.
    m_bSuspended = false;
    return Start() ? 1 : static_cast<DWORD>(-1);
}

// Once the thread runs it may free this object at any moment: nothing here
// touches a member after pthread_create.
bool CWinThread::Start() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nothing joins the thread, so it has to release its own resources when it ends.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system's default size. Smaller sizes are raised to the minimum, which
    // pthread_attr_setstacksize would otherwise reject.
    if (m_nStackSize != 0) {
        pthread_attr_setstacksize(&attributes, m_nStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN
                                                                                : m_nStackSize);
    }
    pthread_t handle;
    int rc = pthread_create(&handle, &attributes, &ThreadMain, this);
    pthread_attr_destroy(&attributes);
    return rc == 0;
}

void CWinThread::Delete() {
    if (m_bAutoDelete) {
        delete this;
    }
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES) {
    auto* thread = new CWinThread(pfnThreadProc, pParam);
    if (!thread->CreateThread(dwCreateFlags, nStackSize)) {
        // No thread took over the object, so it is freed here.
        delete thread;
        return nullptr;
    }
    return thread;
}
