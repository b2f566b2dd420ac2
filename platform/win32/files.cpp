#include "platform/win32/internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace remvex::platform {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.Release();
    }
    return *this;
}

std::optional<fs::path> HostPathOf(LPCWSTR windowsPath) {
    if (windowsPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::u16string_view text(windowsPath);
    if (text.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    // "C:" alone is the drive's current directory on Windows: relative.
    auto host = text.size() > 2 ? machine::ToHost(text) : std::nullopt;
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return host;
}

bool IsDriveRoot(const fs::path& hostPath) {
    const fs::path& root = machine::Root();
    return hostPath == "/" || (!root.empty() && hostPath == root / "drive_c");
}

DWORD ErrorFromErrno(int error, const fs::path& hostPath) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT: {
        if (hostPath.empty() || !hostPath.has_parent_path()) {
            return ERROR_FILE_NOT_FOUND;
        }
        struct stat st {};
        bool parentIsDir = ::stat(hostPath.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return parentIsDir ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD EntryAttributes(int dirFd, const char* path, std::string_view name, struct stat& own) {
    if (::fstatat(dirFd, path, &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISLNK(own.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        if (::fstatat(dirFd, path, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else {
        if (S_ISDIR(own.st_mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
        if ((own.st_mode & S_IWUSR) == 0) {
            attributes |= FILE_ATTRIBUTE_READONLY;
        }
    }
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

} // namespace remvex::platform

using namespace remvex::platform;

namespace {

BOOL FailErrno(int error, const fs::path& hostPath = {}) {
    return Fail(ErrorFromErrno(error, hostPath), FALSE);
}

// Read-only in the Windows sense: a file that is not a link and lacks its owner-write
// bit. Checked here because root's unlink and rename ignore permissions.
bool IsReadOnly(const struct stat& st) {
    return !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int CopyContent(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (int error = WriteAll(to, buffer, static_cast<size_t>(n)); error != 0) {
            return error;
        }
    }
}

constexpr char kCopyPrefix[] = ".remvex-copy-";

std::string TempName() {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static unsigned counter = 0;
        bits = (static_cast<unsigned long long>(::getpid()) << 32) ^
               static_cast<unsigned long long>(std::time(nullptr)) ^ ++counter;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%s%016llx", kCopyPrefix, bits);
    return name;
}

// Removes the named copies that copies killed half-way left in a directory. A
// copy in progress that loses its name to this links its file again.
void RemoveStaleCopies(int dirFd) {
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (std::strncmp(entry->d_name, kCopyPrefix, sizeof kCopyPrefix - 1) == 0 &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// The copy being written. Where the file system can, it is an unnamed file
// (O_TMPFILE) that gets a name only when complete, so a process killed
// half-way leaves nothing; elsewhere a hidden named file, removed again on
// failure and by the next copy into the same directory.
class TempFile {
public:
    explicit TempFile(int dirFd) : dirFd_(dirFd) {
        int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error_ = errno;
            return;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName();
            fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            if (fd >= 0) {
                fd_ = UniqueFd(fd);
                name_ = name;
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        error_ = errno;
    }
    ~TempFile() {
        fd_ = UniqueFd();
        if (!name_.empty()) {
            ::unlinkat(dirFd_, name_.c_str(), 0);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Error() const { return error_; }
    int Fd() const { return fd_.Get(); }

    // Puts the finished copy at `target`, replacing whatever entry is there (a
    // link included, never what it points to), or, with failIfExists, only when
    // nothing is. 0 or errno; the descriptor is closed either way.
    int Publish(const char* target, bool failIfExists) {
        if (name_.empty()) {
            int error = PublishUnnamed(target, failIfExists);
            int fd = fd_.Release();
            return ::close(fd) != 0 && error == 0 ? errno : error;
        }
        // A named file is closed first: data that could not be written out never
        // takes the target's place.
        int fd = fd_.Release();
        if (::close(fd) != 0) {
            return errno;
        }
        int error = MoveOnto(dirFd_, name_, target, failIfExists);
        if (error == 0) {
            name_.clear();
        }
        return error;
    }

private:
    int LinkAs(const char* name) {
        if (::linkat(fd_.Get(), "", dirFd_, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) {
            return errno;
        }
        // Without the right to link by descriptor, through its /proc entry.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_.Get());
        return ::linkat(AT_FDCWD, path, dirFd_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    int PublishUnnamed(const char* target, bool failIfExists) {
        if (failIfExists) {
            return LinkAs(target); // fails on any existing entry, a link included
        }
        // A hidden name first, then renamed over the target: only that step,
        // two calls long, can leave a name behind, which the next copy removes.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName();
            int error = LinkAs(name.c_str());
            if (error == EEXIST) {
                continue;
            }
            if (error != 0) {
                return error;
            }
            if (::renameat(dirFd_, name.c_str(), dirFd_, target) == 0) {
                return 0;
            }
            error = errno;
            if (error != ENOENT) {
                ::unlinkat(dirFd_, name.c_str(), 0);
                return error;
            }
        }
        return EEXIST;
    }

    int MoveOnto(int dirFd, const std::string& from, const char* to, bool failIfExists);

    int dirFd_;
    UniqueFd fd_;
    std::string name_;
    int error_ = 0;
};

// Moves the finished copy onto the target: replacing whatever entry is there (a link
// included, never what it points to), or, with failIfExists, only when nothing is.
int TempFile::MoveOnto(int dirFd, const std::string& from, const char* to, bool failIfExists) {
    if (!failIfExists) {
        return ::renameat(dirFd, from.c_str(), dirFd, to) == 0 ? 0 : errno;
    }
    if (::renameat2(dirFd, from.c_str(), dirFd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::linkat(dirFd, from.c_str(), dirFd, to, 0) != 0) {
        return errno;
    }
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

// The start of a removal: the call seam first, then the path and the entry's own
// (lstat) data. A drive's root is never removed.
std::optional<fs::path> EntryToRemove(seam::Call call, LPCWSTR path, struct stat& st) {
    if (DWORD error = seam::Enter(call, {path ? path : u""}); error != 0) {
        SetLastError(error);
        return std::nullopt;
    }
    auto host = HostPathOf(path);
    if (!host) {
        return std::nullopt;
    }
    if (IsDriveRoot(*host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    if (::lstat(host->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, *host));
        return std::nullopt;
    }
    return host;
}

} // namespace

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    if (DWORD error = seam::Enter(seam::Call::SetFileAttributesW, {lpFileName ? lpFileName : u""})) {
        return Fail(error, FALSE);
    }
    auto host = HostPathOf(lpFileName);
    if (!host) {
        return FALSE;
    }
    struct stat st {};
    if (::lstat(host->c_str(), &st) != 0) {
        return FailErrno(errno, *host);
    }
    bool readOnly = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (S_ISLNK(st.st_mode)) {
        // A link has no mode of its own on Linux; its target is not ours to change.
        return readOnly ? Fail(ERROR_ACCESS_DENIED, FALSE) : TRUE;
    }
    mode_t old = st.st_mode & 07777;
    mode_t mode =
        readOnly ? old & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : old | S_IWUSR;
    if (mode == old) {
        return TRUE;
    }
    if (::fchmodat(AT_FDCWD, host->c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        // EOPNOTSUPP: the entry was swapped for a link meanwhile.
        return FailErrno(errno == EOPNOTSUPP ? EACCES : errno, *host);
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    if (DWORD error =
            seam::Enter(seam::Call::GetFileAttributesW, {lpFileName ? lpFileName : u""})) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    auto host = HostPathOf(lpFileName);
    if (!host) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    DWORD attributes = EntryAttributes(AT_FDCWD, host->c_str(), host->filename().native(), st);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ErrorFromErrno(errno, *host));
    }
    return attributes;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    if (DWORD error = seam::Enter(seam::Call::CopyFileW, {lpNewFileName ? lpNewFileName : u"",
                                                          lpExistingFileName ? lpExistingFileName : u""})) {
        return Fail(error, FALSE);
    }
    auto from = HostPathOf(lpExistingFileName);
    if (!from) {
        return FALSE;
    }
    auto to = HostPathOf(lpNewFileName);
    if (!to) {
        return FALSE;
    }
    if (IsDriveRoot(*to)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // A link at the source is followed, as Windows copies what it points to.
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
    UniqueFd in(::open(from->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) {
        return FailErrno(errno, *from);
    }
    struct stat source {};
    if (::fstat(in.Get(), &source) != 0) {
        return FailErrno(errno);
    }
    if (!S_ISREG(source.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);

    UniqueFd dir(::open(to->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return FailErrno(errno == ENOENT ? ENOTDIR : errno);
    }
    std::string targetName = to->filename().native();
    struct stat target {};
    if (::fstatat(dir.Get(), targetName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
        if (bFailIfExists) {
            return Fail(ERROR_FILE_EXISTS, FALSE);
        }
        if (S_ISDIR(target.st_mode) || IsReadOnly(target)) {
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
    } else if (errno != ENOENT) {
        return FailErrno(errno, *to);
    }

    RemoveStaleCopies(dir.Get());
    TempFile temp(dir.Get());
    if (temp.Fd() < 0) {
        return FailErrno(temp.Error());
    }
    if (int error = CopyContent(in.Get(), temp.Fd()); error != 0) {
        return FailErrno(error);
    }
    if (::fchmod(temp.Fd(), source.st_mode & 0777) != 0) {
        return FailErrno(errno);
    }
    if (int error = temp.Publish(targetName.c_str(), bFailIfExists != FALSE); error != 0) {
        return error == EEXIST ? Fail(ERROR_FILE_EXISTS, FALSE) : FailErrno(error, *to);
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    struct stat st {};
    auto host = EntryToRemove(seam::Call::DeleteFileW, lpFileName, st);
    if (!host) {
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // unlink never follows a link and fails on a directory swapped in meanwhile.
    if (::unlink(host->c_str()) != 0) {
        return FailErrno(errno, *host);
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    struct stat st {};
    auto host = EntryToRemove(seam::Call::RemoveDirectoryW, lpPathName, st);
    if (!host) {
        return FALSE;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(host->c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            return Fail(ERROR_DIRECTORY, FALSE);
        }
        // The link only; unlink fails on a real directory swapped in meanwhile.
        return ::unlink(host->c_str()) == 0 ? TRUE : FailErrno(errno, *host);
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fail(ERROR_DIRECTORY, FALSE);
    }
    if (::rmdir(host->c_str()) != 0) {
        switch (errno) {
        case ENOTEMPTY:
        case EEXIST:
            return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
        case ENOTDIR:
            return Fail(ERROR_DIRECTORY, FALSE);
        default:
            return FailErrno(errno, *host);
        }
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (DWORD error = seam::Enter(seam::Call::CreateDirectoryW, {lpPathName ? lpPathName : u""})) {
        return Fail(error, FALSE);
    }
    auto host = HostPathOf(lpPathName);
    if (!host) {
        return FALSE;
    }
    if (::mkdir(host->c_str(), 0777) != 0) {
        return FailErrno(errno == ENOENT ? ENOTDIR : errno, *host);
    }
    return TRUE;
}
