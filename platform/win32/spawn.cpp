// CreateProcessW over posix_spawn, and the reaping of the children it starts.
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

namespace remvex::platform {

namespace {

constexpr DWORD kUseStdHandles = 0x00000100; // STARTF_USESTDHANDLES

// The main thread of a started process ends with the process.
class ThreadHandle final : public KernelObject {
public:
    explicit ThreadHandle(std::shared_ptr<ProcessRecord> record) : record_(std::move(record)) {}
    DWORD Wait(DWORD milliseconds) override { return record_->WaitForEnd(milliseconds); }

private:
    std::shared_ptr<ProcessRecord> record_;
};

// One thread, started with the first child that outlives its handles, sleeps in poll on
// the pidfds of such children and reaps each one that ends. It waits for these children
// only, so code that waits for its own children is never robbed of their status.
class Reaper {
public:
    void Add(UniqueFd pidfd) {
        std::lock_guard lock(mutex_);
        if (!wake_) {
            wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_) {
                return; // no reaping: the child stays a zombie until we exit
            }
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error&) {
                wake_ = UniqueFd(); // the same; the next child tries again
                return;
            }
        }
        pending_.push_back(std::move(pidfd));
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.Get(), &one, sizeof one);
    }

private:
    void Run() {
        std::vector<pollfd> entries;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                entries.assign(1, pollfd{wake_.Get(), POLLIN, 0});
                for (const auto& fd : pending_) {
                    entries.push_back(pollfd{fd.Get(), POLLIN, 0});
                }
            }
            if (::poll(entries.data(), entries.size(), -1) <= 0) {
                continue;
            }
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wake_.Get(), &count, sizeof count);
            std::lock_guard lock(mutex_);
            for (size_t i = 1; i < entries.size(); ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(entries[i].fd), &info, WEXITED | WNOHANG);
                std::erase_if(pending_,
                              [&](const UniqueFd& fd) { return fd.Get() == entries[i].fd; });
            }
        }
    }

    std::mutex mutex_;
    UniqueFd wake_;
    std::vector<UniqueFd> pending_;
};

Reaper& GetReaper() {
    static auto* reaper = new Reaper; // never destroyed: its thread runs to the end
    return *reaper;
}

// The host directory a Windows path names, if it is one.
std::optional<std::filesystem::path> HostDirectory(LPCWSTR windowsPath) {
    auto host = machine::ToHost(windowsPath);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return host;
}

} // namespace

void ReapWhenEnded(UniqueFd pidfd) {
    GetReaper().Add(std::move(pidfd));
}

} // namespace remvex::platform

using namespace remvex::platform;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if (lpStartupInfo == nullptr || lpProcessInformation == nullptr ||
        lpStartupInfo->cb != sizeof(STARTUPINFOW) ||
        (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // Creation flags, an own environment block and standard handles are not needed by the
    // system and are refused rather than ignored.
    if (dwCreationFlags != 0 || lpEnvironment != nullptr ||
        (lpStartupInfo->dwFlags & kUseStdHandles)) {
        return Fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    std::vector<std::u16string> args;
    if (lpCommandLine != nullptr && *lpCommandLine != 0) {
        args = SplitCommandLine(lpCommandLine);
    }
    if (lpApplicationName == nullptr && args.empty()) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    std::u16string program = lpApplicationName ? lpApplicationName : args.front();
    if (args.empty()) {
        args.push_back(program);
    }
    if (DWORD error = seam::Enter(seam::Call::CreateProcessW,
                                  {program, lpCommandLine ? lpCommandLine : u""})) {
        return Fail(error, FALSE);
    }
    // Only full paths: no search along PATH or the current directory.
    auto host = machine::ToHost(program);
    if (!host) {
        return Fail(program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, FALSE);
    }
    std::optional<std::filesystem::path> directory;
    if (lpCurrentDirectory != nullptr) {
        directory = HostDirectory(lpCurrentDirectory);
        if (!directory) {
            return Fail(ERROR_DIRECTORY, FALSE);
        }
    }

    std::vector<std::string> argStrings;
    for (const auto& arg : args) {
        argStrings.push_back(ToUtf8(arg));
    }
    std::vector<char*> argv;
    for (auto& arg : argStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup({directory, false});
    if (!setup.ok) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    pid_t pid = -1;
    int rc =
        posix_spawn(&pid, host->c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) {
        return Fail(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ErrorFromErrno(rc, *host), FALSE);
    }
    // Our unreaped child: its pid cannot be reused before we open it.
    UniqueFd pidfd = OpenPidfd(pid);
    if (!pidfd) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    auto record = std::make_shared<ProcessRecord>(std::move(pidfd), pid, true);
    lpProcessInformation->hProcess =
        InsertHandle(std::make_shared<ProcessHandle>(record, PROCESS_ALL_ACCESS));
    lpProcessInformation->hThread = InsertHandle(std::make_shared<ThreadHandle>(record));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
