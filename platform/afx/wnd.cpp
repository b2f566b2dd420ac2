/*
 * Connects window handles with CWnd objects and routes messages to their handlers. AfxWndProc
 * finds the object for a handle, notes the message for Default and calls WindowProc; OnWndMsg
 * searches the message maps, and what no entry takes goes on to m_pfnSuper. RunModalLoop pumps
 * messages until EndModalLoop is called or the window is gone. The handle maps are shared between
 * threads under a mutex, while the current message and the creation hook belong to one thread.
 * WM_NCDESTROY finally separates object and handle.
 */
#include "platform/afx/wnd.h"
#include "platform/afx/gdi.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// The permanent map only points at objects owned elsewhere, while wrappers owns its objects. A
// handle can be in both when an object is attached after a wrapper was made; lookups try permanent
// first.
struct HandleMaps {
    std::mutex mutex;
    std::unordered_map<HWND, CWnd*> permanent;                // objects attached to windows
    std::unordered_map<HWND, std::unique_ptr<CWnd>> wrappers; // kept for the process's life
};

HandleMaps& Maps() {
    static auto* maps = new HandleMaps; // never destroyed: pointers to wrappers never dangle
    return *maps;
}

// The message each thread's window procedure is handling, for CWnd::Default.
struct CurrentMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
thread_local CurrentMessage t_current;

// Offers the message to the target window's object, then to each parent's up to and including
// hWndStop, until one takes it. This is how a key press in a control reaches the dialog's
// PreTranslateMessage. Windows without an attached object are skipped, and a message with no
// window returns FALSE at once.
BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    for (HWND hWnd = pMsg->hwnd; hWnd != nullptr; hWnd = ::GetParent(hWnd)) {
        CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
        if (pWnd != nullptr && pWnd->PreTranslateMessage(pMsg)) {
            return TRUE;
        }
        if (hWnd == hWndStop) {
            break;
        }
    }
    return FALSE;
}

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// DestroyWindow normally detaches the object through OnNcDestroy. The second check covers a handle
// that is still set, for instance because its window had already gone, and keeps the map from
// pointing at a dead object.
CWnd::~CWnd() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        DestroyWindow();
    }
    if (m_hWnd != nullptr) {
        Detach();
    }
}

// The lock protects the map and not the object, which may still be destroyed by its owner after
// this returns.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    auto& maps = Maps();
    std::lock_guard lock(maps.mutex);
    auto it = maps.permanent.find(hWnd);
    return it == maps.permanent.end() ? nullptr : it->second;
}

// The caller must not delete the result: it is either an attached object with its own owner or a
// wrapper owned by the map. Asking twice for an unattached handle gives the same wrapper.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) {
        return nullptr;
    }
    auto& maps = Maps();
    std::lock_guard lock(maps.mutex);
    if (auto it = maps.permanent.find(hWnd); it != maps.permanent.end()) {
        return it->second;
    }
    // The index operator inserts an empty slot for a new handle, which is filled just below.
    auto& wrapper = maps.wrappers[hWnd];
    if (wrapper == nullptr) {
        wrapper = std::make_unique<CWnd>();
        wrapper->m_hWnd = hWnd; // not attached: the window's procedure stays its class's
    }
    return wrapper.get();
}

// Links both directions, map and member. An object that already has a handle is refused, as its
// old map entry would be left behind.
BOOL CWnd::Attach(HWND hWndNew) {
    if (hWndNew == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    auto& maps = Maps();
    std::lock_guard lock(maps.mutex);
    maps.permanent[hWndNew] = this;
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (hWnd != nullptr) {
        auto& maps = Maps();
        std::lock_guard lock(maps.mutex);
        auto it = maps.permanent.find(hWnd);
        // Removes the entry only if it is this object's own: a wrapper holds a handle without
        // being in this map, and another object may have been attached to the handle since.
        if (it != maps.permanent.end() && it->second == this) {
            maps.permanent.erase(it);
        }
    }
    m_hWnd = nullptr;
    return hWnd;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    // A control that doesn't exist gives a null handle, which FromHandle turns into a null
    // pointer.
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}

int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}

DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const {
    return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}

BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}

void CWnd::SetWindowText(LPCWSTR lpszString) {
    ::SetWindowTextW(m_hWnd, lpszString);
}

int CWnd::GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowText(CString& rString) const {
    // The length excludes the terminating null, hence the + 1 for the copy. ReleaseBuffer then
    // takes the string's length from the text actually written.
    int length = ::GetWindowTextLengthW(m_hWnd);
    ::GetWindowTextW(m_hWnd, rString.GetBuffer(length), length + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthW(m_hWnd);
}

void CWnd::SetDlgItemText(int nID, LPCWSTR lpszString) {
    ::SetDlgItemTextW(m_hWnd, nID, lpszString);
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
    return ::IsDlgButtonChecked(m_hWnd, nIDButton);
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
    ::CheckDlgButton(m_hWnd, nIDButton, nCheck);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

// Without an owner: the middle of the primary monitor's work area, kept inside it.
void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT area;
    // An owner object without a window counts as no owner.
    if (pAlternateOwner != nullptr && pAlternateOwner->m_hWnd != nullptr) {
        pAlternateOwner->GetWindowRect(&area);
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        return;
    }
    RECT rect;
    if (!::GetWindowRect(m_hWnd, &rect)) {
        return;
    }
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // With an area from 0 to 1920 and a width of 400, x is 960 - 200 = 760.
    int x = (area.left + area.right) / 2 - width / 2;
    int y = (area.top + area.bottom) / 2 - height / 2;
    RECT work;
    // An owner near the screen's edge can push the window outside, so it is moved back. The left
    // and top edges are checked last and win when the window is too large: with a width of 2000 in
    // 0 to 1920, x goes from -40 to -80 and then to 0.
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        if (x + width > work.right) {
            x = work.right - width;
        }
        if (x < work.left) {
            x = work.left;
        }
        if (y + height > work.bottom) {
            y = work.bottom - height;
        }
        if (y < work.top) {
            y = work.top;
        }
    }
    ::MoveWindow(m_hWnd, x, y, width, height, FALSE);
}

CWnd* CWnd::SetFocus() {
    return FromHandle(::SetFocus(m_hWnd));
}

CWnd* CWnd::GetFocus() {
    return FromHandle(::GetFocus());
}

void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}

void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // A handler's result is returned even when it is 0; only the lack of a matching entry leads to
    // the default procedure.
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // The control colour messages share one map key. The thunk still receives the original message
    // and derives the control type from it, for example 6 for WM_CTLCOLORSTATIC.
    UINT key =
        (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ? WM_CTLCOLOR : message;
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn != nullptr; ++entry) {
            if (entry->nMessage != key) {
                continue;
            }
            // The low word of wParam is the command id and the high word the notification code. A
            // click on the IDCANCEL button gives id 2 and code 0, which fits ON_COMMAND(IDCANCEL,
            // ...).
            if (key == WM_COMMAND &&
                (entry->nCode != HIWORD(wParam) || LOWORD(wParam) < entry->nID ||
                 LOWORD(wParam) > entry->nLastID)) {
                continue;
            }
            // A handler may end up freeing this object, so only locals and the caller's result are
            // used after the call.
            LRESULT result = entry->pfn(this, message, wParam, lParam);
            if (pResult != nullptr) {
                *pResult = result;
            }
            return TRUE;
        }
    }
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // Passes on the message as it arrived, whatever the handler did with its own arguments. It is
    // meaningful only while AfxWndProc is handling a message on this thread.
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

// This and the next handlers hand the message to the default procedure, so an override can call
// them to keep the standard behaviour.
void CWnd::OnPaint() {
    Default();
}

BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
    return reinterpret_cast<HBRUSH>(Default());
}

HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}

void CWnd::OnClose() {
    Default();
}

// The last message a window gets: the main window reference goes with it, and
// a modal loop for it ends.
void CWnd::OnNcDestroy() {
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    if (m_bContinueModal) {
        // Passes the result already stored, so destroying the window doesn't change what the loop
        // returns.
        EndModalLoop(m_nModalResult);
    }
    // The order matters: Default still needs m_hWnd, which Detach clears, and PostNcDestroy comes
    // last because an override may delete the object.
    Default();
    Detach();
    PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

// The object must outlive the loop, since its members are read again after each dispatched
// message.
int CWnd::RunModalLoop() {
    while (ContinueModal()) {
        MSG msg;
        // Zero means WM_QUIT. It is posted again so that the loop outside this one sees it and
        // ends as well.
        if (!::GetMessageW(&msg, nullptr, 0, 0)) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!WalkPreTranslateTree(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return m_nModalResult;
}

BOOL CWnd::ContinueModal() {
    // EndDialog on the window's handle ends the loop too, as it does for any dialog.
    INT_PTR result = 0;
    if (m_bContinueModal && m_hWnd != nullptr && ::IsDialogEnded(m_hWnd, &result)) {
        m_nModalResult = static_cast<int>(result);
        m_bContinueModal = false;
    }
    // Detach clears m_hWnd, so a destroyed window ends the loop even without a result.
    return m_bContinueModal && m_hWnd != nullptr;
}

// A second call replaces the result but posts no further message. The flag is cleared before the
// post, so the loop finds it cleared when it wakes.
void CWnd::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    if (m_bContinueModal) {
        m_bContinueModal = false;
        // Wakes the loop's wait, on the window's thread (or this one once it is gone).
        if (!::PostMessageW(m_hWnd, WM_NULL, 0, 0)) {
            ::PostMessageW(nullptr, WM_NULL, 0, 0);
        }
    }
}

namespace {
// One slot per thread is enough, because a window's first messages arrive on the thread that
// creates it, before the creating call has returned the handle.
thread_local CWnd* t_pWndInit = nullptr;
} // namespace

// Call with the object just before creating its window and with null right after.
void AfxHookWindowCreate(CWnd* pWnd) {
    t_pWndInit = pWnd;
}

LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    // Taking the object also empties the hook, so another window created while this one is still
    // being made isn't given the same object.
    if (pWnd == nullptr && t_pWndInit != nullptr) {
        // The window being created by this thread: its first message attaches it.
        pWnd = std::exchange(t_pWndInit, nullptr);
        pWnd->Attach(hWnd);
    }
    if (pWnd == nullptr) {
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
    // Handlers can send messages and so re-enter this function. Restoring the saved message lets
    // an outer OnPaint that first sent WM_SETTEXT still pass WM_PAINT to Default. The object isn't
    // touched after WindowProc, as it may have been freed.
    CurrentMessage saved = t_current;
    t_current = CurrentMessage{nMsg, wParam, lParam};
    LRESULT result = pWnd->WindowProc(nMsg, wParam, lParam);
    t_current = saved;
    return result;
}
