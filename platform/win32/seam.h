// The platform boundary as one list of calls. Every call of the list enters the
// seam first: it is recorded (REMVEX_CALL_LOG for the calls that change
// something) and the rules in force may fail it with an error or hold it until
// released. Rules are set in-process by a test, or for real programs through
// REMVEX_SEAM_RULES:
//
//   fail SHDeleteKeyW ERROR_ACCESS_DENIED      every SHDeleteKeyW fails with 5
//   fail DeleteFileW#3 32                      only the third DeleteFileW fails
//   pause DeleteFileW#50 until-file=/tmp/go    the 50th waits until /tmp/go exists
//       reached-file=/tmp/held                 ... made once the call waits
//   mark BeginPaint#1 reached-file=/tmp/shown  made when the call is reached
//
// Rules are separated by ';'. A call's count is per process and starts at 1.
#pragma once

#include "platform/win32/types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace remvex::platform::seam {

// X(call, logged): logged calls create, remove, start or stop something and are
// appended to REMVEX_CALL_LOG as "pid<TAB>call<TAB>argument".
#define REMVEX_SEAM_CALLS(X)                                                                       \
    /* registry: the full key path with its root; the value name */                                \
    X(RegOpenKeyExW, false)                                                                        \
    X(RegCreateKeyExW, false)                                                                      \
    X(RegQueryValueExW, false)                                                                     \
    X(RegSetValueExW, false)                                                                       \
    X(RegDeleteValueW, true)                                                                       \
    X(SHDeleteKeyW, true)                                                                          \
    /* a registry call that starts waiting for another process's lock: the file */                 \
    X(RegistryLockWait, false)                                                                     \
    /* files: the full Windows path */                                                             \
    X(GetFileAttributesW, false)                                                                   \
    X(SetFileAttributesW, false)                                                                   \
    X(CreateDirectoryW, false)                                                                     \
    X(CopyFileW, true) /* the new file; the existing one as detail */                              \
    X(DeleteFileW, true)                                                                           \
    X(RemoveDirectoryW, true)                                                                      \
    X(FindFirstFileW, false)                                                                       \
    /* an open file or folder: the last name of the path it was opened by */                       \
    X(GetFileInformationByHandle, false)                                                           \
    X(SHFileOperationW, true) /* each entry it removes */                                          \
    /* folders and the module: the folder's CSIDL or the module as detail */                       \
    X(SHGetSpecialFolderPathW, false)                                                              \
    X(GetTempPathW, false)                                                                         \
    X(GetModuleFileNameW, false)                                                                   \
    X(GetFileVersionInfoSizeW, false)                                                              \
    X(GetFileVersionInfoW, false)                                                                  \
    /* processes: the process id; the command line as detail */                                    \
    X(CreateProcessW, true)                                                                        \
    X(CreateToolhelp32Snapshot, false)                                                             \
    X(OpenProcess, true)                                                                           \
    X(TerminateProcess, true)                                                                      \
    X(ExitProcess, true) /* the exit code */                                                       \
    /* threads: entered on the new thread before its procedure and after it returns */             \
    X(CreateThread, false)                                                                         \
    X(ExitThread, false)                                                                           \
    /* kernel objects: the object's name; waits with the time-out in ms */                         \
    X(WaitForSingleObject, false)                                                                  \
    X(CreateSemaphoreW, true)                                                                      \
    X(OpenSemaphoreW, true)                                                                        \
    X(ReleaseSemaphore, true)                                                                      \
    /* the shell: the file or address; the verb as detail */                                       \
    X(ShellExecuteW, true)                                                                         \
    /* the window backend: the dialog's handle, each time it is drawn */                           \
    X(BeginPaint, false)

enum class Call {
#define REMVEX_SEAM_ENUM(name, logged) name,
    REMVEX_SEAM_CALLS(REMVEX_SEAM_ENUM)
#undef REMVEX_SEAM_ENUM
};

std::u16string_view NameOf(Call call);
bool IsLogged(Call call);
// The call of that name; false when the list has none.
bool CallNamed(std::u16string_view name, Call& call);

// What a call works on. `target` is what the call names in full (a key path
// from its root, a Windows path, a process id, an object's name); `detail` is
// the second operand, if any (a value name, the source of a copy, a verb).
struct Args {
    std::u16string_view target;
    std::u16string_view detail;
};
// A number as the text the seam records (a process id, a folder's CSIDL).
std::u16string Decimal(unsigned long value);
// The log's argument: the target, and for registry values the value name after a backslash.
std::u16string LogText(Call call, const Args& args);

// Enters the seam: records the call, then applies the rules in force. Returns
// the error the call must fail with (without doing anything), 0 to go on.
DWORD Enter(Call call, const Args& args = {});

// Sees every call (after the log, before the rules); a non-zero result fails
// the call with that error. Observers run on the calling thread.
using Observer = std::function<DWORD(Call call, const Args& args)>;
// Installs an observer for its lifetime.
class Watch {
public:
    explicit Watch(Observer observer);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    std::shared_ptr<Observer> observer_;
};

// Fails the nth call (every call with 0) with `error`, until the rules are cleared.
void Fail(Call call, DWORD error, unsigned nth = 0);

// Holds the nth call (every one with 0) from its construction until Release()
// or its end; the held calls wait on their own threads.
class Pause {
public:
    explicit Pause(Call call, unsigned nth = 0);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    // Blocks until a call is held (true), or the time runs out (false).
    bool WaitReached(unsigned timeoutMs = 60000);
    void Release();

    struct Gate;

private:
    std::shared_ptr<Gate> gate_;
};

// Replaces the rules with those of `text` (the REMVEX_SEAM_RULES syntax).
// Returns an empty string, or what is wrong and where; on error nothing changes.
std::string SetRules(std::string_view text);
// Drops every rule, the counts, and what the services cached about the machine.
void Reset();
// Runs `action` at every Reset() (a service forgetting what it cached).
void AtReset(std::function<void()> action);

} // namespace remvex::platform::seam
