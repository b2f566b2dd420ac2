// Internal, kept while callers move to the seam (seam.h): the call hook and the
// traced call by name.
#pragma once

#include "platform/win32/types.h"

#include <functional>
#include <string_view>

namespace remvex::platform {

// Sees each call of the seam with its name and logged argument; a non-zero
// result fails the call with that error code.
using CallHook = std::function<DWORD(std::u16string_view call, std::u16string_view argument)>;

// Installs the hook for the whole process (null removes it); returns the old one.
CallHook SetCallHook(CallHook hook);
// Enters the seam for the call of that name, `argument` as its target.
DWORD TraceCall(std::u16string_view call, std::u16string_view argument);

} // namespace remvex::platform
