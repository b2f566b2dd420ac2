/*
 * Answers whether a directory is one the host needs, by comparing device and inode pairs with a
 * cached snapshot. Compute resolves the protected paths and gathers two sorted sets: those folders
 * themselves, and the same folders together with their ancestors. Current rebuilds the snapshot
 * when the machine's generation number changes, and the three public checks read it.
 * IsClosedDirectory climbs from an open descriptor to reach its verdict, which a caller descending
 * a tree can then pass on through IsClosedBelow.
 */
#include "platform/win32/host_guard.h"
#include "platform/win32/machine.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace remvex::platform {

namespace {

using Identity = std::pair<dev_t, ino_t>;

constexpr const char* kSystemFolders[] = {
    "/",     "/bin", "/boot", "/dev", "/etc", "/home", "/opt", "/proc",
    "/root", "/run", "/sbin", "/srv", "/sys", "/tmp",  "/usr", "/var",
};

// Adds the folder the path leads to and each folder above it on the real path, and
// returns the identity of the first. `seen` holds the real paths done already, each
// with all above it.
std::optional<Identity> AddWithAncestors(const std::string& path, std::vector<Identity>& out,
                                         std::map<std::string, Identity>& seen) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    // Resolving links first makes the climb below follow real parents: where /bin links to
    // /usr/bin, this adds /usr/bin, /usr and /. A path that does not exist adds nothing.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    std::string at = real.get();
    std::optional<Identity> own;
    for (bool first = true;; first = false) {
        // A path met before had its ancestors handled then, so the climb stops, but a repeated
        // starting folder still gets its identity returned.
        if (auto done = seen.find(at); done != seen.end()) {
            if (first) {
                own = done->second;
            }
            break;
        }
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            out.emplace_back(st.st_dev, st.st_ino);
            seen.emplace(at, out.back());
            if (first) {
                own = out.back();
            }
        }
        if (at == "/") {
            break;
        }
        size_t slash = at.find_last_of('/');
        // Cuts the last name: "/home/u" becomes "/home", then "/", where keeping one character
        // avoids an empty path.
        at.resize(slash == 0 ? 1 : slash);
    }
    return own;
}

struct Folders {
    std::vector<Identity> guarded; // protected folders and the folders holding them
    std::vector<Identity> closed;  // protected folders: all below them is closed
    bool hasDrive = false;
    Identity drive{}; // drive C:, open again below the machine root
};

std::vector<Identity> Compute(std::vector<Identity>& closed) {
    std::vector<std::string> paths(std::begin(kSystemFolders), std::end(kSystemFolders));
    // /lib, /lib32, /lib64, /libx32 and whatever else the host calls lib*.
    if (DIR* dir = ::opendir("/")) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("lib")) {
                paths.push_back(std::string("/") + entry->d_name);
            }
        }
        ::closedir(dir);
    }
    const std::filesystem::path& root = machine::Root();
    if (!root.empty()) {
        paths.push_back(root.string());
        paths.push_back(machine::KernelDir().string());
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        paths.emplace_back(home);
    }
    if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
        paths.emplace_back(pw->pw_dir);
    }
    std::vector<Identity> out;
    std::map<std::string, Identity> seen;
    for (const auto& path : paths) {
        auto own = AddWithAncestors(path, out, seen);
        // "/" stays out of `closed`, since every climb that gets that far would meet it and find
        // everything closed.
        if (path != "/" && own) {
            closed.push_back(*own);
        }
    }
    // Contains does a binary search, so both vectors must be sorted; duplicates left in `closed`
    // do no harm.
    std::sort(closed.begin(), closed.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

struct Cache {
    std::mutex mutex;
    bool computed = false;
    unsigned generation = 0;
    std::shared_ptr<const Folders> folders;
};

// Callers share ownership of the snapshot, so one still in use survives its replacement by another
// thread. The generation is read before the folders are computed, so a change in between leaves
// the older number stored and the next call computes again.
std::shared_ptr<const Folders> Current() {
    static auto* cache = new Cache;
    unsigned generation = machine::Generation();
    std::lock_guard lock(cache->mutex);
    if (!cache->computed || cache->generation != generation) {
        auto folders = std::make_shared<Folders>();
        folders->guarded = Compute(folders->closed);
        const std::filesystem::path& root = machine::Root();
        struct stat st {};
        if (!root.empty() && ::stat((root / "drive_c").c_str(), &st) == 0) {
            folders->hasDrive = true;
            folders->drive = Identity(st.st_dev, st.st_ino);
        }
        cache->folders = std::move(folders);
        cache->computed = true;
        cache->generation = generation;
    }
    return cache->folders;
}

bool Contains(const std::vector<Identity>& set, Identity id) {
    return std::binary_search(set.begin(), set.end(), id);
}

} // namespace

bool IsHostProtected(dev_t device, ino_t inode) {
    return Contains(Current()->guarded, Identity(device, inode));
}

bool IsClosedBelow(bool parentClosed, dev_t device, ino_t inode) {
    auto folders = Current();
    Identity id(device, inode);
    if (parentClosed) {
        return !(folders->hasDrive && id == folders->drive);
    }
    return Contains(folders->guarded, id);
}

bool IsClosedDirectory(int dirFd) {
    auto folders = Current();
    struct stat st {};
    // A directory that cannot be examined counts as closed.
    if (::fstat(dirFd, &st) != 0) {
        return true;
    }
    Identity id(st.st_dev, st.st_ino);
    if (Contains(folders->guarded, id)) {
        return true;
    }
    // Up through "..": the first protected folder or drive C: decides; the top means open.
    int fd = ::openat(dirFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // `id` is the current directory and `fd` its parent. The depth limit ends the climb even if
    // the top is not reached.
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        // Matters on the first round, when `dirFd` may be drive C: itself; later rounds have
        // already tested `id` as `above`.
        if (folders->hasDrive && id == folders->drive) {
            ::close(fd);
            return false;
        }
        struct stat up {};
        if (::fstat(fd, &up) != 0) {
            break;
        }
        Identity above(up.st_dev, up.st_ino);
        if (folders->hasDrive && above == folders->drive) {
            ::close(fd);
            return false;
        }
        // Tests `closed`, not `guarded`: with a machine root at /mnt/m, /mnt is guarded, yet its
        // other child /mnt/x stays open.
        if (Contains(folders->closed, above)) {
            ::close(fd);
            return true;
        }
        // At the top, ".." leads back to the same directory.
        if (above == id) {
            ::close(fd);
            return false; // the top of the tree
        }
        id = above;
        int next = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return true; // lost on the way up: no place to remove from
}

} // namespace remvex::platform
