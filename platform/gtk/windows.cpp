/*
 * Holds the process-wide window table, the message queues and the calls that one thread makes on
 * another thread's windows, all behind one mutex. A foreign call is queued and its caller blocks
 * until the window's thread runs it in RunWaitingCalls or the window is removed. The mutex is not
 * recursive, so it is released before a call's function runs, because that function normally comes
 * back here to look windows up. Focus and capture are kept per thread instead and need no lock.
 */
#include "platform/gtk/windows.h"
#include "platform/gtk/toplevel.h"

#include "platform/gtk/gtk_api.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace remvex::platform::gtk {

namespace {

// A window call from another thread, waiting for the window's thread to run it.
struct WaitingCall {
    HWND target;
    // Copied from the window, so RunWaitingCalls can pick out its own calls without a lookup.
    std::thread::id thread;
    // Points to the caller's function object, which stays alive because the caller blocks until
    // the state leaves Waiting.
    const std::function<LRESULT()>* fn;
    LRESULT result = 0;
    // Read and written under Table::mutex once the call is queued.
    enum class State { Waiting, Done, Dropped } state = State::Waiting;
    std::condition_variable done;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<HWND, WindowPtr> windows;
    ULONG_PTR next = 0x00010000;
    std::deque<std::shared_ptr<WaitingCall>> calls;
    std::map<std::thread::id, std::deque<MSG>> queues;
};

Table& T() {
    // Never destroyed: a worker may still make window calls while the process ends.
    static auto* table = new Table;
    return *table;
}

// Call with Table::mutex held: the waiting thread checks the state under the same mutex, so it
// cannot miss the notification.
void Finish(WaitingCall& call, WaitingCall::State state, LRESULT result) {
    call.state = state;
    call.result = result;
    call.done.notify_all();
}

} // namespace

Window::Window() = default;
Window::~Window() = default;

// The record is filled in before the lock is taken, since no other thread can see it until it is
// in the table. Handles run 0x10000, 0x10004 and so on, so none is null.
WindowPtr CreateWindowRecord(const std::u16string& className, HWND parent) {
    auto window = std::make_shared<Window>();
    window->className = className;
    window->parent = parent;
    window->thread = std::this_thread::get_id();
    auto& t = T();
    std::lock_guard lock(t.mutex);
    window->handle = reinterpret_cast<HWND>(t.next);
    t.next += 4; // handles are never reused, so a stale one names nothing
    t.windows.emplace(window->handle, window);
    return window;
}

// Returns a shared pointer, so the record outlives its removal from the table while a caller holds
// it.
WindowPtr Find(HWND handle) {
    auto& t = T();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(handle);
    return it == t.windows.end() ? nullptr : it->second;
}

bool Exists(HWND handle) {
    return Find(handle) != nullptr;
}

void RemoveWindowRecord(HWND handle) {
    auto& t = T();
    std::lock_guard lock(t.mutex);
    t.windows.erase(handle);
    // Calls not yet started are dropped, or their threads would wait forever. A call already taken
    // by RunWaitingCalls is no longer in this list and finishes there.
    for (auto it = t.calls.begin(); it != t.calls.end();) {
        if ((*it)->target == handle) {
            Finish(**it, WaitingCall::State::Dropped, 0);
            it = t.calls.erase(it);
        } else {
            ++it;
        }
    }
}

LRESULT OnWindowThread(HWND handle, LRESULT fallback, const std::function<LRESULT()>& fn) {
    auto& t = T();
    auto call = std::make_shared<WaitingCall>();
    {
        std::lock_guard lock(t.mutex);
        auto it = t.windows.find(handle);
        if (it == t.windows.end()) {
            return fallback;
        }
        // On the window's own thread the function is run directly; queueing it would make the
        // thread wait for itself.
        if (it->second->thread == std::this_thread::get_id()) {
            call = nullptr;
        } else {
            call->target = handle;
            call->thread = it->second->thread;
            call->fn = &fn;
            t.calls.push_back(call);
        }
    }
    if (call == nullptr) {
        return fn();
    }
    Wake();
    std::unique_lock lock(t.mutex);
    // The state is tested before sleeping, so a call that finished before this point returns at
    // once.
    call->done.wait(lock, [&] { return call->state != WaitingCall::State::Waiting; });
    return call->state == WaitingCall::State::Done ? call->result : fallback;
}

void RunWaitingCalls() {
    auto& t = T();
    auto self = std::this_thread::get_id();
    for (;;) {
        std::shared_ptr<WaitingCall> call;
        {
            std::lock_guard lock(t.mutex);
            // Takes the oldest call meant for this thread, one at a time, so the lock is free
            // while it runs and calls queued meanwhile are picked up too.
            for (auto it = t.calls.begin(); it != t.calls.end(); ++it) {
                if ((*it)->thread == self) {
                    call = *it;
                    t.calls.erase(it);
                    break;
                }
            }
            if (call == nullptr) {
                return;
            }
            // The window may be gone by now; its caller then gets the fallback and the function is
            // not run.
            if (t.windows.count(call->target) == 0) {
                Finish(*call, WaitingCall::State::Dropped, 0);
                continue;
            }
        }
        LRESULT result = (*call->fn)();
        std::lock_guard lock(t.mutex);
        Finish(*call, WaitingCall::State::Done, result);
    }
}

// The queue is created on the first message for a thread.
void Post(std::thread::id thread, const MSG& msg) {
    auto& t = T();
    {
        std::lock_guard lock(t.mutex);
        t.queues[thread].push_back(msg);
    }
    Wake();
}

// With remove false the message is only copied and stays first in the queue. Does not wait: an
// empty queue returns false and leaves msg untouched.
bool TakeMessage(MSG& msg, bool remove) {
    auto& t = T();
    std::lock_guard lock(t.mutex);
    auto it = t.queues.find(std::this_thread::get_id());
    if (it == t.queues.end() || it->second.empty()) {
        return false;
    }
    msg = it->second.front();
    if (remove) {
        it->second.pop_front();
    }
    return true;
}

void Wake() {
    g_main_context_wakeup(nullptr);
}

// Windows without a procedure of their own use DefWindowProcW.
LRESULT CallProc(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = window->proc ? window->proc : &DefWindowProcW;
    return proc(window->handle, message, wParam, lParam);
}

namespace {
thread_local HWND t_focus = nullptr;
thread_local HWND t_capture = nullptr;
} // namespace

HWND FocusWindow() {
    // A handle left over from a destroyed window reads as null; since handles are not reused, it
    // cannot name a newer window.
    return Exists(t_focus) ? t_focus : nullptr;
}
void SetFocusWindow(HWND window) {
    t_focus = window;
}
HWND CaptureWindow() {
    return Exists(t_capture) ? t_capture : nullptr;
}
void SetCaptureWindow(HWND window) {
    t_capture = window;
}

// Right and bottom edges are outside: a child from 10 to 20 is hit at 10 to 19. Disabled children
// are returned as well, and the caller has to check for them.
WindowPtr ChildAt(const WindowPtr& window, LONG x, LONG y) {
    for (HWND handle : window->children) {
        WindowPtr child = Find(handle);
        if (child && child->IsVisible() && x >= child->rect.left && x < child->rect.right &&
            y >= child->rect.top && y < child->rect.bottom) {
            return child;
        }
    }
    return nullptr;
}

WindowPtr TopLevelOf(const WindowPtr& window) {
    WindowPtr at = window;
    while (at && at->parent) {
        WindowPtr up = Find(at->parent);
        // If a parent is no longer in the table, the last ancestor found is returned.
        if (!up) {
            break;
        }
        at = up;
    }
    return at;
}

} // namespace remvex::platform::gtk
