// Internal: kept while callers move to internal.h; and the file services' own helpers.
#pragma once

#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/internal.h"
#include "platform/win32/spin_lock.h"

#include <climits>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace remvex::platform {

// HostPathOf (internal.h) finds names missing as written ignoring case; a name that
// matches several entries that way and none exactly fails with ERROR_FILE_NOT_FOUND.
// The same, name by name as written, no lookup: what the frequent calls try first,
// so that paths built from listed names cost nothing more. `base` as ToHostText.
std::optional<std::string> ExactHostPath(LPCWSTR windowsPath, size_t* base);
// For a call that failed with ENOENT or ENOTDIR on `exact`: the path with missing
// names found ignoring case when that changes it; otherwise nullopt, with
// ERROR_FILE_NOT_FOUND set when the lookup was ambiguous.
std::optional<std::string> CaseRetry(const std::string& exact, size_t base);
// Puts the entry `from` in the place of `to` in the same directory, replacing whatever
// entry is there (a link included, never what it points to); a directory there is
// refused and stays. 0 or errno.
int ReplaceEntry(int dirFd, const char* from, const char* to);
// C:\ or Z:\ themselves, as host path text.
bool IsDriveRootText(std::string_view hostPath);

// What the listing and the removing calls keep of an entry: its own data, never
// following a link, with whether it is the root of a mount (any mount, bind mounts
// included, as the kernel tells them apart). Small, as each listed entry is copied.
struct EntryData {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec accessed {};
    struct timespec modified {};
    mode_t mode = 0; // 0: not known
    bool mountRoot = false;
};
bool StatEntry(int dirFd, const char* path, EntryData& data);
// Attributes from an entry's own mode; `dirFd`/`path` are asked once more only for a
// link, to tell whether it points to a directory.
DWORD AttributesOf(int dirFd, const char* path, std::string_view name, mode_t mode, bool mountRoot);
inline DWORD AttributesOf(int dirFd, const char* path, std::string_view name,
                          const EntryData& own) {
    return AttributesOf(dirFd, path, name, own.mode, own.mountRoot);
}

// A directory an open enumeration lists (FindFirstFileW until FindClose). Removing
// calls on its entries work through its descriptor: one name to look up, and the
// directory the walk listed rather than whatever a path may lead to meanwhile.
struct ListedDirectory {
    ListedDirectory(int fd, std::string key); // owns fd
    ~ListedDirectory();
    ListedDirectory(const ListedDirectory&) = delete;
    ListedDirectory& operator=(const ListedDirectory&) = delete;

    // Held by the enumeration while it moves on, and by the calls that look at what it
    // remembers.
    SpinLock& Mutex() { return mutex_; }

    // The next entry of the directory stream ("." and ".." included); null at its end.
    // Only the enumeration that owns the directory reads it, under Mutex().
    const dirent64* ReadEntry();

    int fd;
    std::string key;           // the host path as written by the caller
    size_t base = 0;           // the length of its drive's folder, as ExactHostPath gives it
    std::u16string windowsDir; // the caller's Windows text for it, up to its last separator
    dev_t device = 0;
    ino_t inode = 0;
    bool closed = false; // IsClosedDirectory: no removing call takes its entries

    // The last two entries listed, as host and Windows text, and their data: the
    // framework's enumerator reads one ahead, and the removing call that follows need
    // not look again, nor convert and check a name the listing gave out. Remember under
    // Mutex(); the others take it. `plain`: the Windows text is the name's bytes widened,
    // so it is not kept twice.
    void Remember(std::string_view name, std::u16string_view wide, bool plain,
                  const EntryData& data);
    bool Recall(std::string_view name, EntryData& data);
    // An entry a removing call took through this directory: when it is missing
    // afterwards, it is gone, and no lookup in other letter cases is needed.
    void Removed(std::string_view name);
    bool WasRemoved(std::string_view name);

private:
    friend std::shared_ptr<ListedDirectory> FindListedEntry(std::u16string_view, std::string&,
                                                            EntryData*);

    // A name as the directory stream gives it, kept without allocating.
    struct Name {
        // Room for a block read past the longest name.
        char text[NAME_MAX + 1 + 8] = {};
        size_t length = 0; // 0: none
        void Set(std::string_view name);
        bool Is(std::string_view name) const;
    };
    // A listed entry: its host name, its Windows text unless that is the name widened,
    // and what the listing saw of it.
    struct Entry {
        Name name;
        bool plain = false;
        size_t wideLength = 0; // 0: no Windows text kept
        char16_t wide[MAX_PATH];
        EntryData data;
        size_t WindowsLength() const { return plain ? name.length : wideLength; }
        // A removing call uses what the listing saw once.
        void Forget() {
            name.length = 0;
            plain = false;
            wideLength = 0;
        }
    };
    // Which remembered entry the listing gave out as `rest`'s name, with only separators
    // after it; -1 for none. Under mutex_.
    int RememberedAs(std::u16string_view rest) const;

    SpinLock mutex_;
    Entry entries_[2];
    int next_ = 0;
    Name removed_;
    std::unique_ptr<char[]> buffer_;
    long size_ = 0;
    long at_ = 0;
    // A large folder on a file system that keeps its inodes in tables is read ahead in
    // batches and handed out in inode order, as the inode tables lie on the disk.
    void ReadAhead();
    bool checked_ = false; // whether the first read has been looked at
    bool ahead_ = false;
    bool end_ = false;
    std::vector<char> batch_;
    std::vector<uint32_t> order_; // offsets into batch_
    size_t nextInOrder_ = 0;
};
// A host time as Windows counts it: 100 ns ticks since 1601-01-01.
FILETIME ToFileTime(long long seconds, long nanoseconds);
// The directory an open enumeration lists under this host path, or null.
std::shared_ptr<ListedDirectory> FindListedDirectory(std::string_view hostPath);
// The directory FindListedDirectory gives for a Windows path that is the directory's own
// Windows text and one name (separators after it allowed), with that name as host text
// in `name`; null for a path spelled any other way, which then takes the whole mapping.
// With `seen`, the entry's data when the listing has just given it out, taken as Recall
// takes it (seen->mode 0: not known).
std::shared_ptr<ListedDirectory> FindListedEntry(std::u16string_view windowsPath, std::string& name,
                                                 EntryData* seen = nullptr);

} // namespace remvex::platform
