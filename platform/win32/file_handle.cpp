// CreateFileW for an entry's identity, and the final path of such a handle.
#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/machine.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace remvex::platform;

namespace {

// An O_PATH descriptor: it names the entry and reads nothing.
class FileObject : public KernelObject {
public:
    explicit FileObject(UniqueFd fd) : fd_(std::move(fd)) {}
    int Fd() const { return fd_.Get(); }

private:
    UniqueFd fd_;
};

HANDLE FailOpen(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Opens the entry a Windows path names, a name missing as written looked up ignoring
// case; an invalid descriptor with the last error set on failure.
UniqueFd OpenByPath(LPCWSTR path, int flags) {
    size_t base = 0;
    auto host = ExactHostPath(path, &base);
    if (!host) {
        return UniqueFd();
    }
    UniqueFd fd(::open(host->c_str(), flags));
    if (!fd && (errno == ENOENT || errno == ENOTDIR)) {
        int error = errno;
        SetLastError(0);
        if (auto resolved = CaseRetry(*host, base)) {
            host = std::move(resolved);
            fd = UniqueFd(::open(host->c_str(), flags));
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return UniqueFd(); // ambiguous
        } else {
            errno = error;
        }
    }
    if (!fd) {
        SetLastError(ErrorFromErrno(errno, *host));
    }
    return fd;
}

} // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (dwCreationDisposition != OPEN_EXISTING) {
        return FailOpen(ERROR_INVALID_PARAMETER);
    }
    int flags = O_PATH | O_CLOEXEC;
    if ((dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
        flags |= O_NOFOLLOW;
    }
    // An entry of a listed folder opens from there; anything else by its whole path.
    std::string name;
    auto listed = lpFileName != nullptr ? FindListedEntry(lpFileName, name) : nullptr;
    UniqueFd fd(listed ? ::openat(listed->fd, name.c_str(), flags) : -1);
    if (!fd) {
        fd = OpenByPath(lpFileName, flags);
        if (!fd) {
            return INVALID_HANDLE_VALUE;
        }
    }
    // Only a directory needs the flag: a file handle is fine without looking.
    if ((dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) {
            return FailOpen(ErrorFromErrno(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            return FailOpen(ERROR_ACCESS_DENIED);
        }
    }
    return InsertHandle(std::make_shared<FileObject>(std::move(fd)));
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags) {
    auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The kernel's own name for what the descriptor holds: every link resolved.
    std::string link = "/proc/self/fd/" + std::to_string(file->Fd());
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target) || target[0] != '/') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::u16string windows =
        machine::ToWindowsText(std::string_view(target, static_cast<size_t>(n)));
    if (windows.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND); // a name on the way that Windows cannot hold
        return 0;
    }
    windows.insert(0, u"\\\\?\\");
    if (lpszFilePath == nullptr || windows.size() + 1 > cchFilePath) {
        return static_cast<DWORD>(windows.size() + 1);
    }
    windows.copy(lpszFilePath, windows.size());
    lpszFilePath[windows.size()] = 0;
    return static_cast<DWORD>(windows.size());
}
