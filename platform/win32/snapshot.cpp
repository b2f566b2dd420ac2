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
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace remvex::platform {

namespace {

constexpr DWORD kNormalPriority = 8;

// One process as the snapshot found it: what its stat line told. Its record is built
// when the entry is handed out, with the executable looked up then.
struct ProcessSlot {
    DWORD pid = 0;
    DWORD parent = 0;
    DWORD threads = 0;
    bool kernelThread = false;
    bool named = false; // name is the executable's file name, not the stat's name
    std::string name;
};

// The process list is captured when the snapshot is taken, the module at once too.
class Snapshot final : public KernelObject {
public:
    std::mutex mutex;
    std::vector<ProcessSlot> processes;
    size_t nextProcess = 0;
    std::vector<MODULEENTRY32W> modules;
    size_t nextModule = 0;
    UniqueFd proc; // /proc, for the entries' executables
};

// The executable of the process entry last handed out on this thread, so that the
// module snapshot a caller takes right after it reads /proc/PID/exe no second time.
// Kept for the next entry once used, so its text needs no new allocation.
struct LastEntry {
    pid_t pid = 0; // 0: none
    bool kernelThread = false;
    ExePath exe;
};
thread_local LastEntry t_lastEntry;

// Copies text with its terminator; false when it does not fit.
template <size_t N> bool CopyText(WCHAR (&field)[N], std::u16string_view text) {
    if (text.size() >= N) {
        return false;
    }
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = 0;
    return true;
}

template <size_t N> void CopyCut(WCHAR (&field)[N], std::u16string_view text) {
    CopyText(field, text.substr(0, std::min(text.size(), N - 1)));
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name into a field as UTF-16, cut to fit or else false when it does not fit.
// ASCII needs no conversion.
template <size_t N> bool CopyName(WCHAR (&field)[N], std::string_view name, bool cut) {
    if (!IsAscii(name)) {
        std::u16string wide = ToUtf16(name);
        return cut ? (CopyCut(field, wide), true) : CopyText(field, wide);
    }
    if (name.size() >= N && !cut) {
        return false;
    }
    size_t size = std::min(name.size(), N - 1);
    std::copy_n(name.begin(), size, field);
    field[size] = 0;
    return true;
}

std::string_view FileName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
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

// One pass over /proc: one read of each process's stat line.
std::vector<ProcessSlot> ListProcesses(int procFd) {
    std::vector<ProcessSlot> out;
    UniqueFd listed(::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* proc = listed ? ::fdopendir(listed.Get()) : nullptr;
    if (!proc) {
        return out;
    }
    listed.Release(); // the stream owns it now
    out.reserve(512);
    while (dirent* entry = ::readdir(proc)) {
        auto pid = ParsePid(entry->d_name);
        auto stat = pid ? ReadProcStatAt(procFd, entry->d_name) : std::nullopt;
        if (!stat) {
            continue; // not a process, or it ended meanwhile
        }
        ProcessSlot& slot = out.emplace_back();
        slot.pid = static_cast<DWORD>(*pid);
        slot.parent = static_cast<DWORD>(stat->parent);
        slot.threads = stat->threads;
        slot.kernelThread = stat->kernelThread;
        slot.name = std::move(stat->comm); // until its executable is known
    }
    ::closedir(proc);
    return out;
}

// The entry about to be handed out: its name from its executable when that can be read.
void NameEntry(ProcessSlot& slot, int procFd, PROCESSENTRY32W& record) {
    auto pid = static_cast<pid_t>(slot.pid);
    LastEntry& last = t_lastEntry;
    last.pid = pid;
    last.kernelThread = slot.kernelThread;
    // A kernel thread runs no executable, so it has no link to read.
    if (slot.kernelThread) {
        last.exe.error = ENOENT;
    } else {
        ReadExePathAt(procFd, pid, last.exe);
    }
    if (!slot.named && last.exe.error == 0) {
        slot.name.assign(FileName(last.exe.path));
    }
    slot.named = true;
    std::fill_n(reinterpret_cast<unsigned char*>(&record), sizeof record, 0);
    record.dwSize = sizeof record;
    record.th32ProcessID = slot.pid;
    record.th32ParentProcessID = slot.parent;
    record.cntThreads = slot.threads;
    record.pcPriClassBase = kNormalPriority;
    CopyName(record.szExeFile, slot.name, true);
}

// The main module of a process; false with the last error set when it cannot be inspected.
bool MainModule(pid_t pid, MODULEENTRY32W& record) {
    LastEntry& last = t_lastEntry;
    bool kernelThread = false;
    if (last.pid == pid) {
        kernelThread = last.kernelThread;
    } else {
        ReadExePathAt(AT_FDCWD, pid, last.exe);
    }
    last.pid = 0;
    const ExePath& exe = last.exe;
    if (exe.error != 0) {
        if (kernelThread) {
            return Fail(ERROR_ACCESS_DENIED, false);
        }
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
    if (!CopyText(record.szExePath, machine::ToWindowsText(exe.path)) ||
        !CopyName(record.szModule, FileName(exe.path), false)) {
        return Fail(ERROR_FILENAME_EXCED_RANGE, false);
    }
    return true;
}

// Hands out the first or next entry of a list; deliver turns an entry into the record.
template <class Record, class Slot, class Deliver>
BOOL Next(HANDLE handle, Record* out, std::vector<Slot> Snapshot::*list, size_t Snapshot::*cursor,
          bool first, Deliver deliver) {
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
    auto& slots = (*snapshot).*list;
    if (first) {
        next = 0;
    }
    if (next >= slots.size()) {
        return Fail(ERROR_NO_MORE_FILES, FALSE);
    }
    DWORD size = out->dwSize;
    deliver(*snapshot, slots[next++], *out);
    out->dwSize = size;
    return TRUE;
}

BOOL NextProcess(HANDLE handle, LPPROCESSENTRY32W out, bool first) {
    return Next(handle, out, &Snapshot::processes, &Snapshot::nextProcess, first,
                [](Snapshot& snapshot, ProcessSlot& slot, PROCESSENTRY32W& record) {
                    NameEntry(slot, snapshot.proc.Get(), record);
                });
}

BOOL NextModule(HANDLE handle, LPMODULEENTRY32W out, bool first) {
    return Next(
        handle, out, &Snapshot::modules, &Snapshot::nextModule, first,
        [](Snapshot&, const MODULEENTRY32W& module, MODULEENTRY32W& record) { record = module; });
}

} // namespace

} // namespace remvex::platform

using namespace remvex::platform;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    if (DWORD error =
            seam::Enter(seam::Call::CreateToolhelp32Snapshot, {seam::Decimal(th32ProcessID)})) {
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
        snapshot->proc = UniqueFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (snapshot->proc) {
            snapshot->processes = ListProcesses(snapshot->proc.Get());
        }
    }
    return InsertHandle(std::move(snapshot));
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return NextProcess(hSnapshot, lppe, true);
}

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return NextProcess(hSnapshot, lppe, false);
}

BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return NextModule(hSnapshot, lpme, true);
}

BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return NextModule(hSnapshot, lpme, false);
}
