#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/host_guard.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/names.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

std::optional<std::string> ExactHostPath(LPCWSTR windowsPath, size_t* base) {
    if (windowsPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::u16string_view text(windowsPath, UnitLength(windowsPath));
    if (text.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    // "C:" alone is the drive's current directory on Windows: relative.
    auto host = text.size() > 2 ? machine::ToHostText(text, base) : std::nullopt;
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return host;
}

std::optional<std::string> CaseRetry(const std::string& exact, size_t base) {
    auto resolved = ResolveCase(exact, base);
    if (!resolved) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    if (*resolved == exact) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<fs::path> HostPathOf(LPCWSTR windowsPath) {
    size_t base = 0;
    auto exact = ExactHostPath(windowsPath, &base);
    if (!exact) {
        return std::nullopt;
    }
    auto resolved = ResolveCase(*exact, base);
    if (!resolved) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return fs::path(std::move(*resolved));
}

bool IsDriveRootText(std::string_view hostPath) {
    const fs::path& root = machine::Root();
    return hostPath == "/" ||
           (!root.empty() && hostPath.size() == root.native().size() + 8 &&
            hostPath.starts_with(root.native()) && hostPath.ends_with("/drive_c"));
}

bool IsDriveRoot(const fs::path& hostPath) {
    const fs::path& root = machine::Root();
    return hostPath == "/" || (!root.empty() && hostPath == root / "drive_c");
}

DWORD StorageError(int error, DWORD otherwise) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return otherwise;
    }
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

bool StatEntry(int dirFd, const char* path, EntryData& data) {
    // The kernel writes the whole record when the call succeeds: nothing to clear first.
    struct statx x;
    if (::statx(dirFd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &x) != 0) {
        return false;
    }
    data.device = makedev(x.stx_dev_major, x.stx_dev_minor);
    data.inode = x.stx_ino;
    data.size = static_cast<off_t>(x.stx_size);
    data.accessed = {static_cast<time_t>(x.stx_atime.tv_sec), x.stx_atime.tv_nsec};
    data.modified = {static_cast<time_t>(x.stx_mtime.tv_sec), x.stx_mtime.tv_nsec};
    data.mode = x.stx_mode;
    data.mountRoot = (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                     (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

namespace {

// Read-only in the Windows sense: an entry that is not a link and lacks its owner-write
// bit. The calls that remove or replace an entry check it, as root's unlink and rename
// ignore permissions.
bool IsReadOnly(mode_t mode) {
    return !S_ISLNK(mode) && (mode & S_IWUSR) == 0;
}

} // namespace

DWORD AttributesOf(int dirFd, const char* path, std::string_view name, mode_t mode,
                   bool mountRoot) {
    DWORD attributes = 0;
    if (S_ISLNK(mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        if (::fstatat(dirFd, path, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else {
        if (S_ISDIR(mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
            // A mount point is a junction: a way into another volume, never walked.
            if (mountRoot) {
                attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            }
        }
        if (IsReadOnly(mode)) {
            attributes |= FILE_ATTRIBUTE_READONLY;
        }
    }
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Where it can, it swaps the two names and then removes the old entry: renamed over an
// existing file, the new one would have its data written out at once (ext4's guard for
// programs that replace files without syncing them), which is most of a small copy's
// time, and a copy is no more durable than that on Windows either.
int ReplaceEntry(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0) {
        struct stat old {};
        if (::fstatat(dirFd, from, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
            // A directory goes back where it was: a rename would not replace it either.
            ::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE);
            return EISDIR;
        }
        ::unlinkat(dirFd, from, 0);
        return 0;
    }
    // Nothing at the target yet, or a file system that cannot swap (each answers that in
    // its own way): a rename, which meets any other refusal the same way.
    return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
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

int MoveNoReplace(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::linkat(dirFd, from, dirFd, to, 0) != 0) {
        return errno;
    }
    ::unlinkat(dirFd, from, 0);
    return 0;
}

} // namespace remvex::platform

using namespace remvex::platform;

namespace {

BOOL FailErrno(int error, const fs::path& hostPath = {}) {
    return Fail(ErrorFromErrno(error, hostPath), FALSE);
}

int CopyContent(int from, int to) {
    // In the kernel where the file systems allow it: no copy through our memory.
    for (bool copied = false;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                           errno == EOPNOTSUPP || errno == EBADF;
        if (copied || !unsupported) {
            return errno;
        }
        break; // nothing copied yet: through a buffer instead
    }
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

// Removes the named copies that copies killed half-way left in a directory, and the
// entries they were replacing (a link among them, never what it points to). A copy in
// progress that loses its name to this links its file again.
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
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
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
        // A hidden name first, then put in the target's place: only that step, a few
        // calls long, can leave a hidden name behind (the copy, or the file it
        // replaced), which the next copy removes.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName();
            int error = LinkAs(name.c_str());
            if (error == EEXIST) {
                continue;
            }
            if (error != 0) {
                return error;
            }
            error = ReplaceEntry(dirFd_, name.c_str(), target);
            if (error == 0) {
                return 0;
            }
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
    return failIfExists ? MoveNoReplace(dirFd, from.c_str(), to)
                        : ReplaceEntry(dirFd, from.c_str(), to);
}

// Where an entry is removed from: its directory, by descriptor. An open enumeration's
// directory is used as it is; any other is opened for the call. Either way a host
// folder that must not be reached into is refused here.
class RemovalSite {
public:
    // Opens the site of `host`; false with the last error set.
    bool Open(const std::string& host) {
        size_t slash = host.find_last_of('/');
        std::string parent = slash == 0 ? "/" : host.substr(0, slash);
        name_ = host.substr(slash + 1);
        listed_ = FindListedDirectory(parent);
        if (listed_) {
            return UseListed();
        }
        owned_ = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!owned_) {
            errno_ = errno;
            return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                            : ErrorFromErrno(errno),
                        false);
        }
        fd_ = owned_.Get();
        if (IsClosedDirectory(fd_)) {
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
        return true;
    }
    // The site of an entry of a listed directory, named by what was written into
    // NameOfListed(); with `seen`, the first Stat leaves what the listing saw of it.
    bool Open(std::shared_ptr<ListedDirectory> listed, bool seen) {
        listed_ = std::move(listed);
        hasSeen_ = seen;
        return UseListed();
    }
    std::string& NameOfListed() { return name_; }
    // The entry's own data, from the enumeration when it has just listed it.
    bool Stat(EntryData& st) {
        if (hasSeen_) {
            hasSeen_ = false;
            return true; // st holds it
        }
        if (listed_ && listed_->Recall(name_, st)) {
            return true;
        }
        if (!StatEntry(fd_, name_.c_str(), st)) {
            errno_ = errno;
            return false;
        }
        return true;
    }
    int Fd() const { return fd_; }
    const char* Name() const { return name_.c_str(); }
    // Tells an enumeration of the directory that its entry is gone.
    void Removed() {
        if (listed_) {
            listed_->Removed(name_);
        }
    }
    // errno of the last failed open or stat: ENOENT and ENOTDIR ask for a case lookup.
    int Errno() const { return errno_; }

private:
    bool UseListed() {
        fd_ = listed_->fd;
        return listed_->closed ? Fail(ERROR_ACCESS_DENIED, FALSE) : TRUE;
    }

    std::shared_ptr<ListedDirectory> listed_;
    UniqueFd owned_;
    int fd_ = -1;
    int errno_ = 0;
    std::string name_;
    bool hasSeen_ = false;
};

bool WantsCaseLookup(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The site of the entry a removing call names, and the entry's own data: the call
// seam runs once the host's own folders have been ruled out; a name missing as
// written is looked up ignoring case. A drive's root is never removed.
bool OpenEntry(seam::Call call, LPCWSTR path, RemovalSite& site, EntryData& st) {
    // An entry named by the spelling of the enumeration that lists it: only its own name
    // is new, so the rest of the path is not mapped again.
    std::u16string_view text =
        path != nullptr ? std::u16string_view(path, UnitLength(path)) : std::u16string_view();
    // What the listing saw goes straight to `st`, and the name into the site.
    st.mode = 0;
    auto listed = path != nullptr ? FindListedEntry(text, site.NameOfListed(), &st) : nullptr;
    const bool seen = st.mode != 0;
    // The machine's own drive folder is C:\ itself, which is never removed.
    const bool driveFolder = listed && site.NameOfListed() == std::string_view("drive_c");
    if (seen && !driveFolder) {
        // Named as the listing has just given it out: what it saw is all there is to know.
        if (!site.Open(std::move(listed), false)) {
            return false;
        }
        if (DWORD error = seam::Enter(call, {text}); error != 0) {
            return Fail(error, FALSE);
        }
        return true;
    }
    size_t base = 0;
    std::string host;
    if (!listed || driveFolder) {
        auto exact = ExactHostPath(path, &base);
        if (!exact) {
            return false;
        }
        if (IsDriveRootText(*exact)) {
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
        host = std::move(*exact);
    }
    bool traced = false;
    for (bool retried = false;; retried = true) {
        if (retried) {
            site = RemovalSite();
        }
        bool opened = listed ? site.Open(std::move(listed), seen) : site.Open(host);
        if (opened && !traced) {
            traced = true;
            if (DWORD error = seam::Enter(call, {text}); error != 0) {
                return Fail(error, FALSE);
            }
        }
        if (opened && site.Stat(st)) {
            return true;
        }
        DWORD error =
            opened ? (site.Errno() == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(site.Errno()))
                   : GetLastError();
        if (retried || !WantsCaseLookup(site.Errno())) {
            return Fail(error, FALSE);
        }
        if (host.empty()) {
            auto exact = ExactHostPath(path, &base);
            if (!exact) {
                return Fail(error, FALSE);
            }
            host = std::move(*exact);
        }
        SetLastError(0);
        auto resolved = CaseRetry(host, base);
        if (!resolved) {
            return GetLastError() == ERROR_FILE_NOT_FOUND ? FALSE : Fail(error, FALSE);
        }
        host = std::move(*resolved);
    }
}

} // namespace

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    if (DWORD error =
            seam::Enter(seam::Call::SetFileAttributesW, {lpFileName ? lpFileName : u""})) {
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
    // An entry of a listed folder is looked at from there.
    std::string name;
    if (auto listed = lpFileName != nullptr ? FindListedEntry(lpFileName, name) : nullptr) {
        EntryData st;
        if (StatEntry(listed->fd, name.c_str(), st)) {
            return AttributesOf(listed->fd, name.c_str(), name, st);
        }
    }
    size_t base = 0;
    auto exact = ExactHostPath(lpFileName, &base);
    if (!exact) {
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string host = std::move(*exact);
    for (bool retried = false;; retried = true) {
        EntryData st;
        if (StatEntry(AT_FDCWD, host.c_str(), st)) {
            std::string_view name(host);
            name.remove_prefix(name.find_last_of('/') + 1);
            return AttributesOf(AT_FDCWD, host.c_str(), name, st);
        }
        int error = errno;
        if (!retried && WantsCaseLookup(error)) {
            SetLastError(0);
            if (auto resolved = CaseRetry(host, base)) {
                host = std::move(*resolved);
                continue;
            }
            if (GetLastError() == ERROR_FILE_NOT_FOUND) {
                return INVALID_FILE_ATTRIBUTES; // ambiguous
            }
        }
        SetLastError(ErrorFromErrno(error, host));
        return INVALID_FILE_ATTRIBUTES;
    }
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    if (DWORD error =
            seam::Enter(seam::Call::CopyFileW, {lpNewFileName ? lpNewFileName : u"",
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
        if (S_ISDIR(target.st_mode) || IsReadOnly(target.st_mode)) {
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
    RemovalSite site;
    EntryData st; // OpenEntry fills it
    if (!OpenEntry(seam::Call::DeleteFileW, lpFileName, site, st)) {
        return FALSE;
    }
    if (S_ISDIR(st.mode) || IsReadOnly(st.mode)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // unlinkat never follows a link and fails on a directory swapped in meanwhile.
    if (::unlinkat(site.Fd(), site.Name(), 0) != 0) {
        return FailErrno(errno == EISDIR ? EACCES : errno);
    }
    site.Removed();
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    RemovalSite site;
    EntryData st;
    if (!OpenEntry(seam::Call::RemoveDirectoryW, lpPathName, site, st)) {
        return FALSE;
    }
    if (S_ISLNK(st.mode)) {
        struct stat target {};
        if (::fstatat(site.Fd(), site.Name(), &target, 0) != 0 || !S_ISDIR(target.st_mode)) {
            return Fail(ERROR_DIRECTORY, FALSE);
        }
        // The link only; unlinkat fails on a real directory swapped in meanwhile.
        return ::unlinkat(site.Fd(), site.Name(), 0) == 0 ? TRUE : FailErrno(errno);
    }
    if (!S_ISDIR(st.mode)) {
        return Fail(ERROR_DIRECTORY, FALSE);
    }
    if (IsHostProtected(st.device, st.inode)) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // A mount point goes only when nothing is mounted there any more (EBUSY).
    if (::unlinkat(site.Fd(), site.Name(), AT_REMOVEDIR) != 0) {
        switch (errno) {
        case ENOTEMPTY:
        case EEXIST:
            return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
        case ENOTDIR:
            return Fail(ERROR_DIRECTORY, FALSE);
        default:
            return FailErrno(errno);
        }
    }
    site.Removed();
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
