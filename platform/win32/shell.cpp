#include "platform/win32/shell.h"
#include "platform/win32/internal.h"
#include "platform/win32/handles.h"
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
std::optional<std::vector<std::u16string>> ParseList(LPCWSTR list) {
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<std::u16string> entries;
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

std::vector<std::string> EntryNames(int dirFd) {
    std::vector<std::string> names;
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return names;
    }
    DirPtr dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    return names;
}

DWORD RemoveEntryAt(int dirFd, const char* name);

// Empties and removes the directory `name` in `dirFd`. Each level is opened with
// O_NOFOLLOW and worked on through its descriptor, so a link swapped in anywhere is
// removed as a link and never walked into.
DWORD RemoveTreeAt(int dirFd, const char* name, const struct stat& st) {
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(dirFd, name, flags));
    if (!fd && errno == EACCES &&
        ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
        fd = UniqueFd(::openat(dirFd, name, flags));
    }
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return RemoveEntryAt(dirFd, name); // no longer a directory
        }
        return ErrorFromErrno(errno);
    }
    struct stat self {};
    if (::fstat(fd.Get(), &self) != 0) {
        return ErrorFromErrno(errno);
    }
    // Read-only directories go too: their entries can only be unlinked with write access.
    if ((self.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(fd.Get(), (self.st_mode & 07777) | S_IRWXU);
    }
    DWORD first = 0;
    for (const auto& child : EntryNames(fd.Get())) {
        struct stat cst {};
        DWORD error = 0;
        if (::fstatat(fd.Get(), child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno == ENOENT ? 0 : ErrorFromErrno(errno);
        } else if (!S_ISDIR(cst.st_mode)) {
            error = ::unlinkat(fd.Get(), child.c_str(), 0) == 0 ? 0 : ErrorFromErrno(errno);
        } else if (cst.st_dev != self.st_dev) {
            error = ERROR_ACCESS_DENIED; // another file system mounted here: not ours to empty
        } else {
            error = RemoveTreeAt(fd.Get(), child.c_str(), cst);
        }
        if (first == 0) {
            first = error;
        }
    }
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && first == 0) {
        first = errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
    }
    return first;
}

DWORD RemoveEntryAt(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrorFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return RemoveTreeAt(dirFd, name, st);
    }
    // A file or a link, read-only or not.
    return ::unlinkat(dirFd, name, 0) == 0 ? 0 : ErrorFromErrno(errno);
}

DWORD RemovePath(const fs::path& host) {
    UniqueFd parent(::open(host.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    }
    return RemoveEntryAt(parent.Get(), host.filename().c_str());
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
    std::vector<fs::path> hosts;
    for (const auto& entry : *entries) {
        auto host = HostPathOf(entry.c_str());
        if (!host || IsDriveRoot(*host)) {
            return DE_INVALIDFILES;
        }
        hosts.push_back(std::move(*host));
    }
    DWORD first = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        DWORD error = seam::Enter(seam::Call::SHFileOperationW, {(*entries)[i]});
        if (error == 0) {
            error = RemovePath(hosts[i]);
        }
        if (first == 0) {
            first = error;
        }
    }
    return static_cast<int>(first);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
    if (DWORD error = seam::Enter(seam::Call::ShellExecuteW, {lpFile ? lpFile : u"",
                                                             lpOperation ? lpOperation : u""})) {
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
