// Internal: what the process calls share (handles, /proc, command lines).
#pragma once

#include "platform/win32/handles.h"
#include "platform/win32/internal.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/types.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace remvex::platform {

// A process pinned by its pidfd, so a recycled pid is never signalled or waited for.
class ProcessRecord {
public:
    // ownChild: started by CreateProcessW; reaped once the last handle is gone.
    ProcessRecord(UniqueFd pidfd, pid_t pid, bool ownChild);
    ~ProcessRecord();
    ProcessRecord(const ProcessRecord&) = delete;
    ProcessRecord& operator=(const ProcessRecord&) = delete;

    pid_t Pid() const { return pid_; }
    // WAIT_OBJECT_0 once the process has ended, else WAIT_TIMEOUT (WAIT_FAILED on error).
    DWORD WaitForEnd(DWORD milliseconds) const;
    // SIGKILL; false with the last error set when it could not be sent.
    bool Kill(UINT exitCode);
    // STILL_ACTIVE while it runs, else its exit code as far as it can be known.
    DWORD ExitCode();

private:
    UniqueFd pidfd_;
    pid_t pid_;
    bool ownChild_;
    std::mutex mutex_;
    std::optional<UINT> killedWith_;
    std::optional<DWORD> exitCode_;
};

// A process handle keeps the rights it was opened with.
class ProcessHandle final : public KernelObject {
public:
    ProcessHandle(std::shared_ptr<ProcessRecord> record, DWORD access)
        : record_(std::move(record)), access_(access) {}
    DWORD Wait(DWORD milliseconds) override;
    ProcessRecord& Record() const { return *record_; }
    bool Allows(DWORD rights) const { return (access_ & rights) != 0; }

private:
    std::shared_ptr<ProcessRecord> record_;
    DWORD access_;
};

// Hands the pidfd of an own child whose handles are all closed to a thread that reaps it
// when it ends, so no zombie stays behind.
void ReapWhenEnded(UniqueFd pidfd);

// The pidfd calls, straight to the kernel (this glibc's header lacks C linkage).
UniqueFd OpenPidfd(pid_t pid);
bool SignalPidfd(int pidfd, int signal);

// What /proc/PID/stat tells about a process.
struct ProcStat {
    std::string comm;
    char state = '?';
    pid_t parent = 0;
    DWORD threads = 0;
    bool kernelThread = false; // runs no executable
};
std::optional<ProcStat> ReadProcStat(pid_t pid);
// pidText names the process inside the /proc directory that procFd has open.
std::optional<ProcStat> ReadProcStatAt(int procFd, const char* pidText);
std::optional<ProcStat> ParseProcStat(std::string_view line);

// The target of /proc/PID/exe, or an errno value.
struct ExePath {
    std::string path;
    int error = 0;
};
ExePath ReadExePath(pid_t pid);
// The same into `out`, reusing its room; procFd is /proc held open, or AT_FDCWD.
void ReadExePathAt(int procFd, pid_t pid, ExePath& out);

// Splits a command line as CommandLineToArgvW does; the first argument (the program)
// ends at the first blank or, when quoted, at the closing quote, with no escapes.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

} // namespace remvex::platform
