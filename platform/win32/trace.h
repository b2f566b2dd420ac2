// Internal: a seam where tests observe the calls a removal makes, or make one fail.
#pragma once

#include "platform/win32/types.h"

#include <functional>
#include <string_view>

namespace remvex::platform {

// Called at the start of each traced call with the call's name and its main
// argument (a path, a key, a process id as text). A non-zero result makes the
// call fail with that error code, without doing anything.
using CallHook = std::function<DWORD(std::u16string_view call, std::u16string_view argument)>;

// Installs the hook for the whole process (null removes it); returns the old one.
CallHook SetCallHook(CallHook hook);
// Runs the hook, if any; returns the error it asks for, 0 to go on. With
// REMVEX_CALL_LOG naming a file, each call is also appended to it as one line,
// "pid<TAB>call<TAB>argument", so tests and the demo can follow real processes.
DWORD TraceCall(std::u16string_view call, std::u16string_view argument);

} // namespace remvex::platform
