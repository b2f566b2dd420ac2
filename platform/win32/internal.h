// Internal: the helpers platform/win32's services (and the tools beside them) share:
// failing a call, errno as a Win32 error, host paths, descriptor and directory owners,
// writing a whole buffer, little-endian readers, and the setup of a spawned program.
#pragma once

#include "platform/win32/files.h"
#include "platform/win32/handles.h"

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string_view>

struct stat;

namespace remvex::platform {

// Sets the last error and returns the failure result.
template <class T> T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// Host path of a full Windows path shorter than MAX_PATH. Otherwise nullopt with the
// last error set: null ERROR_INVALID_PARAMETER, too long ERROR_FILENAME_EXCED_RANGE,
// empty, relative, UNC or unknown drive ERROR_PATH_NOT_FOUND.
std::optional<std::filesystem::path> HostPathOf(LPCWSTR windowsPath);
// C:\ or Z:\ themselves.
bool IsDriveRoot(const std::filesystem::path& hostPath);
// The Win32 code for a failed host call's errno. A missing entry is ERROR_FILE_NOT_FOUND,
// or ERROR_PATH_NOT_FOUND when the directory that should hold it is missing too.
DWORD ErrorFromErrno(int error, const std::filesystem::path& hostPath = {});
// What a failed host call's errno says about the storage behind it (no space, a
// read-only file system, no descriptors left, no right, no memory), else `otherwise`:
// how the registry and the machine's creation report their failures.
DWORD StorageError(int error, DWORD otherwise);
// Attributes of `path` relative to `dirFd`, never following a link except to tell
// whether it points to a directory; `name` is its last component. Fills `own` with
// the entry's own (lstat) data. INVALID_FILE_ATTRIBUTES with errno set on failure.
DWORD EntryAttributes(int dirFd, const char* path, std::string_view name, struct stat& own);

// Writes all of `size` bytes, whatever the calls take at a time; 0 or errno.
int WriteAll(int fd, const char* data, size_t size);

// Gives the entry `from` the name `to` in the same directory only when nothing has
// that name; 0 or errno (EEXIST when something has).
int MoveNoReplace(int dirFd, const char* from, const char* to);

// Owns one descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Owns one directory stream.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Little-endian fields of binary formats; the caller has checked the bounds.
inline WORD ReadWord(const BYTE* at) {
    return static_cast<WORD>(at[0] | (at[1] << 8));
}
inline DWORD ReadDword(const BYTE* at) {
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) |
           (static_cast<DWORD>(at[2]) << 16) | (static_cast<DWORD>(at[3]) << 24);
}
// Rounded up to a multiple of 4; the largest value of T when that does not fit.
template <class T> T Align4(T value) {
    constexpr T kMax = ~T{0};
    return value > kMax - 3 ? kMax : (value + 3) & ~T{3};
}

// posix_spawn's attributes and file actions for a fresh program: default signal
// handling, nothing blocked, no descriptor of ours: standard input, output and
// error are /dev/null, so a caller reading our output is not held until the child
// ends. Released on every path.
struct SpawnOptions {
    std::optional<std::filesystem::path> directory; // its working directory
    bool detached = false;                          // its own session
};
class SpawnSetup {
public:
    explicit SpawnSetup(const SpawnOptions& options = {});
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok = false;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

private:
    bool made_ = false;
};

} // namespace remvex::platform
