#include "platform/win32/shell.h"
#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/host_guard.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/names.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace remvex::platform;
namespace fs = std::filesystem;

namespace {

// ---- SHFileOperationW ----

// The entries of a double-NUL list. An entry that runs to MAX_PATH characters without
// its NUL ends the walk: the list is malformed, and reading on would leave the caller's
// buffer.
// Each entry is a view of the caller's list, ending in its own NUL.
std::optional<std::vector<std::u16string_view>> ParseList(LPCWSTR list) {
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<std::u16string_view> entries;
    for (LPCWSTR p = list; *p != 0;) {
        size_t n = 0;
        while (n < MAX_PATH && p[n] != 0) {
            ++n;
        }
        if (n == MAX_PATH) {
            return std::nullopt;
        }
        entries.emplace_back(p, n);
        p += n + 1;
    }
    return entries;
}

struct Child {
    std::string name;
    unsigned char type;
};

// Every entry of an open directory but "." and "..", with the stream's own type.
std::vector<Child> ReadEntries(int fd) {
    std::vector<Child> out;
    alignas(8) char buffer[32 * 1024];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) {
            return out;
        }
        for (long at = 0; at < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name != "." && name != "..") {
                out.push_back({std::string(name), entry->d_type});
            }
        }
    }
}

struct Directory {
    UniqueFd fd;
    std::vector<Child> entries;
    size_t next = 0;
    size_t wideLength = 0; // of its Windows path
    std::string name;      // in the directory above
    DWORD first = 0;
};

// What the walk knows of the place it started: the mount it may not leave.
struct Bounds {
    bool knowsMount = false;
    unsigned long long mount = 0;
};

// Opens a directory to empty it, or says why it is not entered: a link swapped in
// (ELOOP, ENOTDIR), another mount, or one of the host's own folders.
DWORD OpenToEmpty(int dirFd, const char* name, const Bounds& bounds, UniqueFd& out) {
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(dirFd, name, flags));
    if (!fd && errno == EACCES) {
        // Opened up for the walk; a link swapped in since is refused, never changed through.
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
            fd = UniqueFd(::openat(dirFd, name, flags));
        }
    }
    if (!fd) {
        return ErrorFromErrno(errno);
    }
    struct statx x {};
    if (::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MODE | STATX_INO | STATX_MNT_ID, &x) != 0) {
        return ErrorFromErrno(errno);
    }
    bool mountRoot = (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                     (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    bool otherMount =
        bounds.knowsMount && (x.stx_mask & STATX_MNT_ID) != 0 && x.stx_mnt_id != bounds.mount;
    if (mountRoot || otherMount ||
        IsHostProtected(makedev(x.stx_dev_major, x.stx_dev_minor), x.stx_ino)) {
        return ERROR_ACCESS_DENIED; // not ours to empty
    }
    // Read-only directories go too: their entries can only be unlinked with write access.
    if ((x.stx_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(fd.Get(), (x.stx_mode & 07777) | S_IRWXU);
    }
    out = std::move(fd);
    return 0;
}

DWORD RemoveDirectoryEntry(int dirFd, const char* name) {
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) {
        return 0;
    }
    return errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
}

// Removes the entry `name` of `dirFd` and, for a directory, everything below it,
// through descriptors: each directory is opened with O_NOFOLLOW, so a link swapped in
// anywhere is removed as a link and never walked into. No recursion: the directories
// on the way down are a list, and since an entry whose Windows path would reach
// MAX_PATH stays, that list (and its descriptors) never grows past MAX_PATH / 2.
DWORD RemoveTreeAt(int dirFd, const std::string& name, size_t wideLength, const Bounds& bounds) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrorFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : ErrorFromErrno(errno);
    }
    std::vector<Directory> path;
    auto enter = [&](int parentFd, const std::string& child, size_t length) -> DWORD {
        Directory dir;
        if (DWORD error = OpenToEmpty(parentFd, child.c_str(), bounds, dir.fd); error != 0) {
            if (error == ERROR_FILE_NOT_FOUND) {
                return 0; // gone meanwhile
            }
            if (error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_PATH_NOT_FOUND) {
                // No longer a directory: whatever took its name goes as an entry.
                return ::unlinkat(parentFd, child.c_str(), 0) == 0 ? 0 : ErrorFromErrno(errno);
            }
            return error;
        }
        dir.entries = ReadEntries(dir.fd.Get());
        dir.wideLength = length;
        dir.name = child;
        path.push_back(std::move(dir));
        return 0;
    };
    if (DWORD error = enter(dirFd, name, wideLength); error != 0) {
        return error;
    }
    DWORD result = 0;
    while (!path.empty()) {
        Directory& dir = path.back();
        if (dir.next == dir.entries.size()) {
            DWORD first = dir.first;
            std::string own = std::move(dir.name);
            path.pop_back();
            int parentFd = path.empty() ? dirFd : path.back().fd.Get();
            DWORD error = RemoveDirectoryEntry(parentFd, own.c_str());
            if (first == 0) {
                first = error;
            }
            DWORD& report = path.empty() ? result : path.back().first;
            if (report == 0) {
                report = first;
            }
            continue;
        }
        const Child& child = dir.entries[dir.next++];
        size_t length = dir.wideLength + 1 + WideLength(child.name);
        DWORD error = 0;
        if (length >= MAX_PATH) {
            error = ERROR_FILENAME_EXCED_RANGE; // beyond what a Windows path can name: stays
        } else if (child.type != DT_DIR && ::unlinkat(dir.fd.Get(), child.name.c_str(), 0) == 0) {
            error = 0; // a file, a link, a FIFO, a socket, a device: the stream said so
        } else if (child.type != DT_DIR && errno != EISDIR && errno != EPERM) {
            error = errno == ENOENT ? 0 : ErrorFromErrno(errno);
        } else {
            int fd = dir.fd.Get();
            std::string name = child.name;
            error = enter(fd, name, length); // `dir` may move from here on
        }
        if (error != 0) {
            DWORD& first = path.back().first;
            if (first == 0) {
                first = error;
            }
        }
    }
    return result;
}

// The Windows path's length once "." and ".." are resolved, as the kernel sees it.
size_t WindowsLength(std::u16string_view path) {
    size_t length = 2;
    for (auto part : machine::LexicalComponents(path.substr(2))) {
        length += 1 + part.size();
    }
    return length;
}

// Removes one listed path. Its directory is found as the removing calls find it; a
// host folder that must not be reached into is refused before the call seam.
// `host` and `base` are the entry's exact host path, as ExactHostPath gives them.
DWORD RemoveListed(std::u16string_view entry, std::string host, size_t base) {
    bool traced = false;
    for (bool retried = false;; retried = true) {
        size_t slash = host.find_last_of('/');
        std::string_view parent =
            slash == 0 ? std::string_view("/") : std::string_view(host).substr(0, slash);
        std::string name = host.substr(slash + 1);
        auto listed = FindListedDirectory(parent);
        UniqueFd owned;
        int fd = -1;
        int error = 0;
        if (listed) {
            fd = listed->fd;
            if (listed->closed) {
                return ERROR_ACCESS_DENIED;
            }
        } else {
            owned = UniqueFd(::open(std::string(parent).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            fd = owned.Get();
            if (!owned) {
                error = errno;
            } else if (IsClosedDirectory(fd)) {
                return ERROR_ACCESS_DENIED;
            }
        }
        struct stat st {};
        if (error == 0 && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        }
        if (error == 0) {
            if (!traced) {
                traced = true;
                if (DWORD refused = seam::Enter(seam::Call::SHFileOperationW, {entry});
                    refused != 0) {
                    return refused;
                }
            }
            Bounds bounds;
            struct statx x {};
            if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0 &&
                (x.stx_mask & STATX_MNT_ID) != 0) {
                bounds.knowsMount = true;
                bounds.mount = x.stx_mnt_id;
            }
            return RemoveTreeAt(fd, name, WindowsLength(entry), bounds);
        }
        bool gone = error == ENOENT && listed && listed->WasRemoved(name);
        if (!retried && !gone && (error == ENOENT || error == ENOTDIR)) {
            SetLastError(0);
            if (auto resolved = CaseRetry(host, base)) {
                host = std::move(*resolved);
                continue;
            }
            if (GetLastError() == ERROR_FILE_NOT_FOUND) {
                return ERROR_FILE_NOT_FOUND; // ambiguous
            }
        }
        if (!traced) {
            if (DWORD refused = seam::Enter(seam::Call::SHFileOperationW, {entry}); refused != 0) {
                return refused;
            }
        }
        if (error == ENOENT) {
            return owned || listed ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        }
        return error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
    }
}

// ---- ShellExecuteW ----

HINSTANCE ShellResult(DWORD error) {
    SetLastError(error == SE_ERR_NOASSOC ? ERROR_NOT_SUPPORTED : error);
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(error));
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The address comes from the registry and version text: only a web address goes to
// the opener, so no other text can make it run or open anything else.
bool IsWebAddress(std::u16string_view address) {
    size_t scheme = 0;
    for (std::u16string_view prefix : {u"http://", u"https://"}) {
        if (address.size() > prefix.size() &&
            EqualsAsciiNoCase(address.substr(0, prefix.size()), prefix)) {
            scheme = prefix.size();
        }
    }
    if (scheme == 0) {
        return false;
    }
    for (char16_t c : address) {
        if (c < 0x20 || c == 0x7F) {
            return false; // control characters belong in no address
        }
    }
    return true;
}

// The first xdg-open on PATH. Relative entries are skipped: they would run whatever
// the current directory holds.
std::string FindOpener() {
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') {
            continue;
        }
        std::string candidate = dir + "/xdg-open";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

} // namespace

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
    if (lpFileOp == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    lpFileOp->fAnyOperationsAborted = FALSE;
    lpFileOp->hNameMappings = nullptr;
    if (lpFileOp->wFunc != FO_DELETE) {
        return ERROR_INVALID_PARAMETER;
    }
    // There is no recycle bin here: what was meant to be undoable is not deleted for good.
    if ((lpFileOp->fFlags & FOF_ALLOWUNDO) != 0) {
        return ERROR_NOT_SUPPORTED;
    }
    auto entries = ParseList(lpFileOp->pFrom);
    if (!entries || entries->empty()) {
        return DE_INVALIDFILES;
    }
    std::vector<std::pair<std::string, size_t>> hosts;
    hosts.reserve(entries->size());
    for (const auto& entry : *entries) {
        // An entry of an open listing, spelled as the listing is, maps through it.
        std::string name;
        if (auto listed = FindListedEntry(entry, name); listed && name != "drive_c") {
            std::string host = listed->key;
            if (host.back() != '/') {
                host += '/';
            }
            hosts.emplace_back(host + name, listed->base);
            continue;
        }
        size_t base = 0;
        auto host = ExactHostPath(entry.data(), &base);
        if (!host || IsDriveRootText(*host)) {
            return DE_INVALIDFILES;
        }
        hosts.emplace_back(std::move(*host), base);
    }
    DWORD first = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
        DWORD error = RemoveListed((*entries)[i], std::move(hosts[i].first), hosts[i].second);
        if (first == 0) {
            first = error;
        }
    }
    return static_cast<int>(first);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
    if (DWORD error = seam::Enter(seam::Call::ShellExecuteW,
                                  {lpFile ? lpFile : u"", lpOperation ? lpOperation : u""})) {
        return ShellResult(error);
    }
    if (lpOperation != nullptr && *lpOperation != 0 && !EqualsAsciiNoCase(lpOperation, u"open")) {
        return ShellResult(SE_ERR_NOASSOC);
    }
    if (lpFile == nullptr) {
        return ShellResult(SE_ERR_FNF);
    }
    if (!IsWebAddress(lpFile)) {
        return ShellResult(SE_ERR_NOASSOC);
    }
    std::string opener = FindOpener();
    if (opener.empty()) {
        return ShellResult(SE_ERR_FNF);
    }
    std::string name = "xdg-open";
    std::string address = ToUtf8(lpFile);
    char* argv[] = {name.data(), address.data(), nullptr};
    SpawnSetup setup({std::nullopt, true});
    if (!setup.ok) {
        return ShellResult(SE_ERR_OOM);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, opener.c_str(), &setup.actions, &setup.attributes, argv, environ);
    if (rc != 0) {
        return ShellResult(rc == ENOENT ? SE_ERR_FNF : SE_ERR_NOASSOC);
    }
    // Reaped in the background, so no zombie stays while we run on. Without a thread
    // it stays a zombie until we end, which is soon.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(42));
}
