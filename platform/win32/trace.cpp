/*
 * Lets one process-wide hook watch logged seam calls and fail them, with a mutex guarding its
 * replacement.
 */
#include "platform/win32/trace.h"

#include "platform/win32/seam.h"

#include <mutex>
#include <string>

namespace remvex::platform {

namespace {

// Never destroyed, so calls made during static destruction can still lock it.
std::mutex& HookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

CallHook& Hook() {
    static auto* hook = new CallHook;
    return *hook;
}

// The hook sees the calls that change something, as it always has.
DWORD RunHook(seam::Call call, const seam::Args& args) {
    if (!seam::IsLogged(call)) {
        return 0;
    }
    CallHook hook;
    {
        // Only the copy is made under the lock; the hook runs outside it and may call SetCallHook
        // without deadlock.
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    return hook ? hook(seam::NameOf(call), seam::LogText(call, args)) : 0;
}

} // namespace

CallHook SetCallHook(CallHook hook) {
    // Built on the first call only; later calls just swap the hook.
    static auto* watch = new seam::Watch(&RunHook);
    (void)watch;
    std::lock_guard lock(HookMutex());
    CallHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

DWORD TraceCall(std::u16string_view call, std::u16string_view argument) {
    seam::Call known;
    if (!seam::CallNamed(call, known)) {
        return 0;
    }
    return seam::Enter(known, {argument, {}});
}

} // namespace remvex::platform
