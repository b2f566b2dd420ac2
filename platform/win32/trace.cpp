#include "platform/win32/trace.h"

#include <mutex>

namespace remvex::platform {

namespace {

std::mutex& HookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

CallHook& Hook() {
    static auto* hook = new CallHook;
    return *hook;
}

} // namespace

CallHook SetCallHook(CallHook hook) {
    std::lock_guard lock(HookMutex());
    CallHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

DWORD TraceCall(std::u16string_view call, std::u16string_view argument) {
    CallHook hook;
    {
        std::lock_guard lock(HookMutex());
        if (!Hook()) {
            return 0;
        }
        hook = Hook();
    }
    return hook(call, argument);
}

} // namespace remvex::platform
