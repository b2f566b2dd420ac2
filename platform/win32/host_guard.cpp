#include "platform/win32/host_guard.h"
#include "platform/win32/machine.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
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
    "/",     "/bin",  "/boot", "/dev", "/etc", "/home", "/opt", "/proc", "/root",
    "/run",  "/sbin", "/srv",  "/sys", "/tmp", "/usr",  "/var",
};

void AddWithAncestors(const std::string& path, std::vector<Identity>& out) {
    if (path.empty() || path[0] != '/') {
        return;
    }
    // The folder the path leads to, and each folder above it on the real path.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return;
    }
    std::string at = real.get();
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            out.emplace_back(st.st_dev, st.st_ino);
        }
        if (at == "/") {
            break;
        }
        size_t slash = at.find_last_of('/');
        at.resize(slash == 0 ? 1 : slash);
    }
}

std::vector<Identity> Compute() {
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
    for (const auto& path : paths) {
        AddWithAncestors(path, out);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

struct Cache {
    std::mutex mutex;
    bool computed = false;
    unsigned generation = 0;
    std::shared_ptr<const std::vector<Identity>> folders;
};

std::shared_ptr<const std::vector<Identity>> Folders() {
    static auto* cache = new Cache;
    unsigned generation = machine::Generation();
    std::lock_guard lock(cache->mutex);
    if (!cache->computed || cache->generation != generation) {
        cache->folders = std::make_shared<const std::vector<Identity>>(Compute());
        cache->computed = true;
        cache->generation = generation;
    }
    return cache->folders;
}

} // namespace

bool IsHostProtected(dev_t device, ino_t inode) {
    auto folders = Folders();
    return std::binary_search(folders->begin(), folders->end(), Identity(device, inode));
}

} // namespace remvex::platform
