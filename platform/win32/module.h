// Internal: the module handles the platform hands out.
#pragma once

#include "platform/win32/types.h"

namespace remvex::platform {

// The running executable, as GetModuleHandleW(nullptr) returns it.
inline HMODULE OwnModule() {
    return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x400000));
}
// "ntdll.dll", the one system module that is always loaded.
inline HMODULE NtdllModule() {
    return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7FF00000));
}

} // namespace remvex::platform
