// Internal: helpers shared by the file, find, shell, process and sync services.
#pragma once

#include "platform/win32/files.h"

#include <filesystem>
#include <optional>
#include <string_view>

struct stat;

namespace remvex::platform {

// Host path of a full Windows path shorter than MAX_PATH. Otherwise nullopt with the
// last error set: null ERROR_INVALID_PARAMETER, too long ERROR_FILENAME_EXCED_RANGE,
// empty, relative, UNC or unknown drive ERROR_PATH_NOT_FOUND.
std::optional<std::filesystem::path> HostPathOf(LPCWSTR windowsPath);
// C:\ or Z:\ themselves.
bool IsDriveRoot(const std::filesystem::path& hostPath);
// The Win32 code for a failed host call's errno. A missing entry is ERROR_FILE_NOT_FOUND,
// or ERROR_PATH_NOT_FOUND when the directory that should hold it is missing too.
DWORD ErrorFromErrno(int error, const std::filesystem::path& hostPath = {});
// Attributes of `path` relative to `dirFd`, never following a link except to tell
// whether it points to a directory; `name` is its last component. Fills `own` with
// the entry's own (lstat) data. INVALID_FILE_ATTRIBUTES with errno set on failure.
DWORD EntryAttributes(int dirFd, const char* path, std::string_view name, struct stat& own);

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

} // namespace remvex::platform
