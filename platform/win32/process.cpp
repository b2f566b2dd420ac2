// Process handles: opened as pidfds, waited on by polling them, terminated through them.
#include "platform/win32/process.h"
#include "platform/win32/handles.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace remvex::platform {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr unsigned long kKernelThreadFlag = 0x00200000; // PF_KTHREAD

// A status of waitid as an exit code: the code it exited with, the code it was terminated
// with by us, else 128 + the signal as shells report it.
DWORD ExitCodeOf(const siginfo_t& info, std::optional<UINT> killedWith) {
    if (info.si_code == CLD_EXITED) {
        return static_cast<DWORD>(info.si_status);
    }
    if (killedWith && info.si_status == SIGKILL) {
        return *killedWith;
    }
    return 128u + static_cast<DWORD>(info.si_status);
}

} // namespace

ProcessRecord::ProcessRecord(UniqueFd pidfd, pid_t pid, bool ownChild)
    : pidfd_(std::move(pidfd)), pid_(pid), ownChild_(ownChild) {}

ProcessRecord::~ProcessRecord() {
    if (!ownChild_) {
        return;
    }
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid == 0) {
        ReapWhenEnded(std::move(pidfd_)); // still running
    }
}

DWORD ProcessRecord::WaitForEnd(DWORD milliseconds) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd entry{pidfd_.Get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return WAIT_OBJECT_0;
        }
        if (ready < 0 && errno != EINTR) {
            return Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
        }
        if (ready == 0 && timeout == 0) {
            return WAIT_TIMEOUT;
        }
    }
}

bool ProcessRecord::Kill(UINT exitCode) {
    if (!SignalPidfd(pidfd_.Get(), SIGKILL)) {
        // An ended process cannot be terminated, as on Windows.
        return Fail(ERROR_ACCESS_DENIED, false);
    }
    std::lock_guard lock(mutex_);
    killedWith_ = exitCode;
    return true;
}

DWORD ProcessRecord::ExitCode() {
    std::lock_guard lock(mutex_);
    if (exitCode_) {
        return *exitCode_;
    }
    if (WaitForEnd(0) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    // Only a child tells its status; WNOWAIT leaves it for whoever reaps it.
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED | WNOHANG | WNOWAIT) ==
            0 &&
        info.si_pid != 0) {
        exitCode_ = ExitCodeOf(info, killedWith_);
    } else {
        exitCode_ = killedWith_.value_or(0);
    }
    return *exitCode_;
}

DWORD ProcessHandle::Wait(DWORD milliseconds) {
    if (!Allows(SYNCHRONIZE)) {
        return Fail(ERROR_ACCESS_DENIED, WAIT_FAILED);
    }
    return record_->WaitForEnd(milliseconds);
}

UniqueFd OpenPidfd(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool SignalPidfd(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

std::optional<ProcStat> ParseProcStat(std::string_view line) {
    // The name may hold blanks, parentheses and line breaks: it ends at the last ')'.
    size_t open = line.find('(');
    const void* last = ::memrchr(line.data(), ')', line.size());
    size_t close = last ? static_cast<size_t>(static_cast<const char*>(last) - line.data())
                        : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.comm = std::string(line.substr(open + 1, close - open - 1));
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads ...
    auto blank = [](char c) { return c == ' ' || c == '\n'; };
    const char* at = line.data() + close + 1;
    const char* end = line.data() + line.size();
    std::string_view fields[18];
    size_t count = 0;
    while (count < std::size(fields)) {
        while (at != end && blank(*at)) {
            ++at;
        }
        if (at == end) {
            break;
        }
        const char* begin = at;
        while (at != end && !blank(*at)) {
            ++at;
        }
        fields[count++] = std::string_view(begin, static_cast<size_t>(at - begin));
    }
    if (count < std::size(fields) || fields[0].size() != 1) {
        return std::nullopt;
    }
    auto number = [](std::string_view text, auto& value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    stat.state = fields[0][0];
    unsigned long flags = 0;
    if (!number(fields[1], stat.parent) || !number(fields[6], flags) ||
        !number(fields[17], stat.threads)) {
        return std::nullopt;
    }
    stat.kernelThread = (flags & kKernelThreadFlag) != 0;
    return stat;
}

std::optional<ProcStat> ReadProcStatAt(int procFd, const char* pidText) {
    constexpr std::string_view kStat = "/stat";
    std::string_view pid = pidText;
    char path[32];
    if (pid.size() + kStat.size() >= sizeof path) {
        return std::nullopt;
    }
    std::copy(kStat.begin(), kStat.end(), std::copy(pid.begin(), pid.end(), path))[0] = 0;
    UniqueFd file(::openat(procFd, path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    // The whole line comes in one read: it is far shorter than the buffer.
    char line[4096];
    ssize_t length = ::read(file.Get(), line, sizeof line);
    if (length <= 0 || static_cast<size_t>(length) == sizeof line) {
        return std::nullopt;
    }
    return ParseProcStat(std::string_view(line, static_cast<size_t>(length)));
}

std::optional<ProcStat> ReadProcStat(pid_t pid) {
    return ReadProcStatAt(AT_FDCWD, ("/proc/" + std::to_string(pid)).c_str());
}

namespace {

// The target of a link into `target`, however long; false with errno set.
bool ReadLinkAt(int dirFd, const char* link, std::string& target) {
    char buffer[PATH_MAX];
    ssize_t length = ::readlinkat(dirFd, link, buffer, sizeof buffer);
    if (length < 0) {
        return false;
    }
    if (static_cast<size_t>(length) < sizeof buffer) {
        target.assign(buffer, static_cast<size_t>(length));
        return true;
    }
    // It may have been cut: read it again into more room.
    target.resize(sizeof buffer * 2);
    for (;;) {
        length = ::readlinkat(dirFd, link, target.data(), target.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// A process whose first thread has ended runs on in its other threads, as on Windows a
// process lives until its last thread ends: the link of one of those names its program.
// `link` holds "[/proc/]PID/" on entry and the link that was read on success.
bool ReadOtherThreadExe(int procFd, pid_t pid, std::string& link, std::string& target) {
    size_t base = link.size();
    link += "task";
    UniqueFd tasks(::openat(procFd, link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* list = tasks ? ::fdopendir(tasks.Get()) : nullptr;
    if (!list) {
        return false;
    }
    tasks.Release(); // the stream owns it now
    bool found = false;
    std::string own = std::to_string(pid);
    while (dirent* entry = ::readdir(list)) {
        if (entry->d_name[0] == '.' || own == entry->d_name) {
            continue;
        }
        link.resize(base);
        link.append("task/").append(entry->d_name).append("/exe");
        if (ReadLinkAt(procFd, link.c_str(), target)) {
            found = true;
            break;
        }
    }
    ::closedir(list);
    errno = found ? 0 : ENOENT;
    return found;
}

// Whether the file a process runs has no name left. Its own inode tells, from what the
// kernel knows already: a look at the path, or a question to a file system that has
// stopped answering, could wait for ever.
bool IsUnlinked(int procFd, const char* link) {
    struct statx x {};
    return ::statx(procFd, link, AT_STATX_DONT_SYNC, STATX_NLINK, &x) == 0 &&
           (x.stx_mask & STATX_NLINK) != 0 && x.stx_nlink == 0;
}

} // namespace

void ReadExePathAt(int procFd, pid_t pid, ExePath& out) {
    // "PID/exe" inside /proc, or the whole path.
    constexpr std::string_view kProc = "/proc/";
    constexpr std::string_view kExe = "/exe";
    char link[32];
    char* at = procFd == AT_FDCWD ? std::copy(kProc.begin(), kProc.end(), link) : link;
    at = std::to_chars(at, link + sizeof link - kExe.size() - 1, pid).ptr;
    std::copy(kExe.begin(), kExe.end(), at)[0] = 0;
    std::string& target = out.path;
    out.error = 0;
    const char* read = link;
    std::string threadLink;
    if (!ReadLinkAt(procFd, link, target)) {
        out.error = errno;
        threadLink.assign(link, static_cast<size_t>(at - link) + 1); // up to the '/'
        if (out.error != ENOENT || !ReadOtherThreadExe(procFd, pid, threadLink, target)) {
            target.clear();
            return;
        }
        out.error = 0;
        read = threadLink.c_str();
    }
    // A running program whose file was deleted or replaced keeps its path, as on Windows
    // where the file cannot go while it runs.
    if (target.ends_with(kDeletedSuffix) && IsUnlinked(procFd, read)) {
        target.resize(target.size() - kDeletedSuffix.size());
    }
}

ExePath ReadExePath(pid_t pid) {
    ExePath exe;
    ReadExePathAt(AT_FDCWD, pid, exe);
    return exe;
}

} // namespace remvex::platform

using namespace remvex::platform;

HANDLE GetCurrentProcess() {
    return INVALID_HANDLE_VALUE;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    if (DWORD error = seam::Enter(seam::Call::OpenProcess, {seam::Decimal(dwProcessId)})) {
        return Fail(error, HANDLE(nullptr));
    }
    if (dwProcessId == 0 || dwProcessId > INT_MAX) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    }
    auto pid = static_cast<pid_t>(dwProcessId);
    UniqueFd pidfd = OpenPidfd(pid);
    if (!pidfd) {
        bool missing = errno == ESRCH || errno == EINVAL;
        return Fail(missing ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    }
    // Signal 0 checks the right to signal it without sending anything.
    if ((dwDesiredAccess & PROCESS_TERMINATE) && !SignalPidfd(pidfd.Get(), 0) && errno == EPERM) {
        return Fail(ERROR_ACCESS_DENIED, HANDLE(nullptr));
    }
    auto record = std::make_shared<ProcessRecord>(std::move(pidfd), pid, false);
    return InsertHandle(std::make_shared<ProcessHandle>(std::move(record), dwDesiredAccess));
}

void ExitProcess(UINT uExitCode) {
    std::string code = std::to_string(static_cast<int>(uExitCode)); // as the exit status reads
    seam::Enter(seam::Call::ExitProcess, {ToUtf16(code)});
    std::fflush(nullptr);
    ::_exit(static_cast<int>(uExitCode));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == GetCurrentProcess()) {
        if (DWORD error =
                seam::Enter(seam::Call::TerminateProcess, {seam::Decimal(GetCurrentProcessId())})) {
            return Fail(error, FALSE);
        }
        ::_exit(static_cast<int>(uExitCode));
    }
    auto process = LookupHandleAs<ProcessHandle>(hProcess);
    if (!process) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    auto pid = static_cast<unsigned long>(process->Record().Pid());
    if (DWORD error = seam::Enter(seam::Call::TerminateProcess, {seam::Decimal(pid)})) {
        return Fail(error, FALSE);
    }
    if (!process->Allows(PROCESS_TERMINATE)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    return process->Record().Kill(uExitCode) ? TRUE : FALSE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (lpExitCode == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto process = LookupHandleAs<ProcessHandle>(hProcess);
    if (!process) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (!process->Allows(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    *lpExitCode = process->Record().ExitCode();
    return TRUE;
}
