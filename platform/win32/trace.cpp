#include "platform/win32/trace.h"

#include "platform/win32/utf.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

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

void AppendToCallLog(std::u16string_view call, std::u16string_view argument) {
    static const char* const path = [] {
        const char* value = std::getenv("REMVEX_CALL_LOG");
        return (value && *value) ? value : nullptr;
    }();
    if (path == nullptr) {
        return;
    }
    std::string line =
        std::to_string(::getpid()) + "\t" + ToUtf8(call) + "\t" + ToUtf8(argument) + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    // One write per line: appends of whole lines do not interleave between processes.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

CallHook SetCallHook(CallHook hook) {
    std::lock_guard lock(HookMutex());
    CallHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

DWORD TraceCall(std::u16string_view call, std::u16string_view argument) {
    AppendToCallLog(call, argument);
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
