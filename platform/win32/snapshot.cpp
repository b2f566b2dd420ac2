// Tool-help snapshots of /proc: the process list, and a process's main module.
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace remvex::platform {

namespace {

constexpr DWORD kNormalPriority = 8;

// Everything is captured when the snapshot is taken.
class Snapshot final : public KernelObject {
public:
    std::mutex mutex;
    std::vector<PROCESSENTRY32W> processes;
    size_t nextProcess = 0;
    std::vector<MODULEENTRY32W> modules;
    size_t nextModule = 0;
};

// Copies text with its terminator; false when it does not fit.
template <size_t N> bool CopyText(WCHAR (&field)[N], std::u16string_view text) {
    if (text.size() >= N) {
        return false;
    }
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = 0;
    return true;
}

std::u16string FileName(const std::string& path) {
    return ToUtf16(std::filesystem::path(path).filename().string());
}

std::optional<pid_t> ParsePid(const char* name) {
    pid_t pid = 0;
    const char* end = name + std::char_traits<char>::length(name);
    auto [rest, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || rest != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::vector<PROCESSENTRY32W> ListProcesses() {
    std::vector<PROCESSENTRY32W> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return out;
    }
    while (dirent* entry = ::readdir(proc)) {
        auto pid = ParsePid(entry->d_name);
        auto stat = pid ? ReadProcStat(*pid) : std::nullopt;
        if (!stat) {
            continue; // not a process, or it ended meanwhile
        }
        PROCESSENTRY32W record{};
        record.dwSize = sizeof record;
        record.th32ProcessID = static_cast<DWORD>(*pid);
        record.th32ParentProcessID = static_cast<DWORD>(stat->parent);
        record.cntThreads = stat->threads;
        record.pcPriClassBase = kNormalPriority;
        ExePath exe = ReadExePath(*pid);
        std::u16string name = exe.error == 0 ? FileName(exe.path) : ToUtf16(stat->comm);
        if (!CopyText(record.szExeFile, name)) {
            CopyText(record.szExeFile, name.substr(0, MAX_PATH - 1));
        }
        out.push_back(record);
    }
    ::closedir(proc);
    return out;
}

// The main module of a process; false with the last error set when it cannot be inspected.
bool MainModule(pid_t pid, MODULEENTRY32W& record) {
    ExePath exe = ReadExePath(pid);
    if (exe.error != 0) {
        auto stat = ReadProcStat(pid);
        bool gone = !stat || stat->state == 'Z' || stat->state == 'X';
        return Fail(gone ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED, false);
    }
    record = {};
    record.dwSize = sizeof record;
    record.th32ModuleID = 1;
    record.th32ProcessID = static_cast<DWORD>(pid);
    record.GlblcntUsage = 0xFFFF;
    record.ProccntUsage = 0xFFFF;
    record.hModule = OwnModule();
    record.modBaseAddr = reinterpret_cast<BYTE*>(OwnModule());
    // A cut path could name another file, so a path that does not fit gives no module.
    if (!CopyText(record.szExePath, machine::ToWindows(exe.path)) ||
        !CopyText(record.szModule, FileName(exe.path))) {
        return Fail(ERROR_FILENAME_EXCED_RANGE, false);
    }
    return true;
}

template <class Record>
BOOL Next(HANDLE handle, Record* out, std::vector<Record> Snapshot::*list, size_t Snapshot::*cursor,
          bool first) {
    auto snapshot = LookupHandleAs<Snapshot>(handle);
    if (!snapshot) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (out == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (out->dwSize < sizeof(Record)) {
        return Fail(ERROR_BAD_LENGTH, FALSE);
    }
    std::lock_guard lock(snapshot->mutex);
    size_t& next = (*snapshot).*cursor;
    const auto& records = (*snapshot).*list;
    if (first) {
        next = 0;
    }
    if (next >= records.size()) {
        return Fail(ERROR_NO_MORE_FILES, FALSE);
    }
    DWORD size = out->dwSize;
    *out = records[next++];
    out->dwSize = size;
    return TRUE;
}

} // namespace

} // namespace remvex::platform

using namespace remvex::platform;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    if (DWORD error = seam::Enter(seam::Call::CreateToolhelp32Snapshot, {seam::Decimal(th32ProcessID)})) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    if (!(dwFlags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE))) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    auto snapshot = std::make_shared<Snapshot>();
    if (dwFlags & TH32CS_SNAPMODULE) {
        if (th32ProcessID > INT_MAX) {
            return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
        }
        pid_t pid = th32ProcessID == 0 ? ::getpid() : static_cast<pid_t>(th32ProcessID);
        MODULEENTRY32W module;
        if (!MainModule(pid, module)) {
            return INVALID_HANDLE_VALUE;
        }
        snapshot->modules.push_back(module);
    }
    if (dwFlags & TH32CS_SNAPPROCESS) {
        snapshot->processes = ListProcesses();
    }
    return InsertHandle(std::move(snapshot));
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return Next(hSnapshot, lppe, &Snapshot::processes, &Snapshot::nextProcess, true);
}

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return Next(hSnapshot, lppe, &Snapshot::processes, &Snapshot::nextProcess, false);
}

BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return Next(hSnapshot, lpme, &Snapshot::modules, &Snapshot::nextModule, true);
}

BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return Next(hSnapshot, lpme, &Snapshot::modules, &Snapshot::nextModule, false);
}
