// CreateFileW for an entry's identity, and what such a handle tells: its final path,
// its attributes and identity.
#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace remvex::platform;

namespace {

// An O_PATH descriptor: it names the entry and reads nothing. The name it was opened
// by, for the attributes that come from a name.
class FileObject : public KernelObject {
public:
    FileObject(UniqueFd fd, std::string name, bool linkToDirectory)
        : fd_(std::move(fd)), name_(std::move(name)), linkToDirectory_(linkToDirectory) {}
    int Fd() const { return fd_.Get(); }
    const std::string& Name() const { return name_; }
    // A link opened as itself cannot be followed through its descriptor.
    bool LinkToDirectory() const { return linkToDirectory_; }

private:
    UniqueFd fd_;
    std::string name_;
    bool linkToDirectory_;
};

std::string_view LastName(std::string_view hostPath) {
    while (hostPath.size() > 1 && hostPath.back() == '/') {
        hostPath.remove_suffix(1);
    }
    size_t slash = hostPath.rfind('/');
    return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

HANDLE FailOpen(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Opens the entry a Windows path names, a name missing as written looked up ignoring
// case, and gives its host path; an invalid descriptor with the last error set on failure.
UniqueFd OpenByPath(LPCWSTR path, int flags, std::string& hostPath) {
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
    hostPath = std::move(*host);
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
    int dirFd = listed ? listed->fd : AT_FDCWD;
    if (!fd) {
        fd = OpenByPath(lpFileName, flags, name);
        if (!fd) {
            return INVALID_HANDLE_VALUE;
        }
        dirFd = AT_FDCWD;
    }
    // Whether a link opened as itself leads to a directory can only be asked by its name.
    bool linkToDirectory = false;
    if ((flags & O_NOFOLLOW) != 0) {
        struct stat own {};
        struct stat target {};
        linkToDirectory = ::fstatat(fd.Get(), "", &own, AT_EMPTY_PATH) == 0 &&
                          S_ISLNK(own.st_mode) && ::fstatat(dirFd, name.c_str(), &target, 0) == 0 &&
                          S_ISDIR(target.st_mode);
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
    return InsertHandle(
        std::make_shared<FileObject>(std::move(fd), std::string(LastName(name)), linkToDirectory));
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (lpFileInformation == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (DWORD error =
            seam::Enter(seam::Call::GetFileInformationByHandle, {ToUtf16(file->Name())})) {
        return Fail(error, FALSE);
    }
    struct statx x;
    if (::statx(file->Fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS, &x) != 0) {
        return Fail(ErrorFromErrno(errno), FALSE);
    }
    // The kernel's device numbers have 12 bits of major and 20 of minor: together they are
    // the volume serial exactly, and the 64-bit inode number is the file index, so two
    // files never share both. A number beyond that could not be told apart: no answer.
    if (x.stx_dev_major >= (1u << 12) || x.stx_dev_minor >= (1u << 20)) {
        return Fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    bool mountRoot = (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                     (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    DWORD attributes = AttributesOf(AT_FDCWD, "", file->Name(), x.stx_mode, mountRoot);
    if (S_ISLNK(x.stx_mode) && file->LinkToDirectory()) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = attributes;
    info.ftCreationTime = ToFileTime(x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec);
    info.ftLastAccessTime = ToFileTime(x.stx_atime.tv_sec, x.stx_atime.tv_nsec);
    info.ftLastWriteTime = ToFileTime(x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec);
    info.dwVolumeSerialNumber = (x.stx_dev_major << 20) | x.stx_dev_minor;
    if (S_ISREG(x.stx_mode)) {
        info.nFileSizeHigh = static_cast<DWORD>(x.stx_size >> 32);
        info.nFileSizeLow = static_cast<DWORD>(x.stx_size & 0xFFFFFFFFu);
    }
    info.nNumberOfLinks = x.stx_nlink;
    info.nFileIndexHigh = static_cast<DWORD>(x.stx_ino >> 32);
    info.nFileIndexLow = static_cast<DWORD>(x.stx_ino & 0xFFFFFFFFu);
    *lpFileInformation = info;
    return TRUE;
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
