#include "platform/win32/find.h"
#include "platform/win32/internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

using namespace remvex::platform;

namespace {

// '*' any run, '?' any one unit. A mask ending in ".*" also matches a name with no
// dot there, so "*.*" matches every name, as on Windows.
bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
    size_t n = 0;
    size_t m = 0;
    size_t starMask = std::u16string_view::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u16string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') {
        ++m;
    }
    if (m + 1 < mask.size() && mask[m] == u'.' && mask[m + 1] == u'*') {
        for (++m; m < mask.size() && mask[m] == u'*'; ++m) {
        }
    }
    return m == mask.size();
}

FILETIME ToFileTime(const timespec& t) {
    // 100 ns ticks since 1601-01-01.
    constexpr long long kEpochDelta = 11644473600LL;
    unsigned long long ticks =
        static_cast<unsigned long long>(t.tv_sec + kEpochDelta) * 10000000ULL +
        static_cast<unsigned long long>(t.tv_nsec / 100);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

void Fill(WIN32_FIND_DATAW& data, DWORD attributes, const struct stat& st,
          const std::u16string& name) {
    data = {};
    data.dwFileAttributes = attributes;
    data.ftCreationTime = ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    if (S_ISREG(st.st_mode)) {
        auto size = static_cast<unsigned long long>(st.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    }
    name.copy(data.cFileName, name.size());
}

class FindObject : public KernelObject {
public:
    FindObject(DirPtr dir, std::u16string mask, bool withDots)
        : dir_(std::move(dir)), mask_(std::move(mask)), dotsLeft_(withDots ? 2 : 0) {}

    // The next matching entry; false at the end.
    bool Next(WIN32_FIND_DATAW& data) {
        std::lock_guard lock(mutex_);
        for (;;) {
            std::string name;
            if (dotsLeft_ > 0) {
                name = dotsLeft_-- == 2 ? "." : "..";
            } else {
                dirent* entry = ::readdir(dir_.get());
                if (entry == nullptr) {
                    return false;
                }
                name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
            }
            // A name Windows cannot hold, or one that would not map back to this very
            // entry (not UTF-8), is left out: its path would name nothing, or another file.
            std::u16string wide = ToUtf16(name);
            if (wide.size() >= MAX_PATH || ToUtf8(wide) != name || !MatchesMask(wide, mask_)) {
                continue;
            }
            struct stat st {};
            DWORD attributes = EntryAttributes(::dirfd(dir_.get()), name.c_str(), name, st);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                continue; // gone meanwhile
            }
            Fill(data, attributes, st, wide);
            return true;
        }
    }

private:
    std::mutex mutex_;
    DirPtr dir_;
    std::u16string mask_;
    int dotsLeft_;
};

HANDLE FailFind(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        return FailFind(ERROR_INVALID_PARAMETER);
    }
    if (DWORD error = seam::Enter(seam::Call::FindFirstFileW, {lpFileName})) {
        return FailFind(error);
    }
    std::u16string_view pattern(lpFileName);
    if (pattern.size() >= MAX_PATH) {
        return FailFind(ERROR_BAD_ARGUMENTS);
    }
    size_t slash = pattern.find_last_of(u"\\/");
    if (slash == std::u16string_view::npos) {
        return FailFind(ERROR_PATH_NOT_FOUND);
    }
    std::u16string mask(pattern.substr(slash + 1));
    if (mask.empty()) {
        return FailFind(ERROR_FILE_NOT_FOUND);
    }
    auto host = HostPathOf(std::u16string(pattern.substr(0, slash + 1)).c_str());
    if (!host) {
        return INVALID_HANDLE_VALUE;
    }
    UniqueFd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return FailFind(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    }
    DirPtr dir(::fdopendir(fd.Get()));
    if (!dir) {
        return FailFind(ErrorFromErrno(errno));
    }
    fd.Release();
    // A drive's root has no "." and "..", as on Windows.
    auto find = std::make_shared<FindObject>(std::move(dir), std::move(mask), !IsDriveRoot(*host));
    if (!find->Next(*lpFindFileData)) {
        return FailFind(ERROR_FILE_NOT_FOUND);
    }
    return InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = LookupHandleAs<FindObject>(hFindFile);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!find->Next(*lpFindFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!LookupHandleAs<FindObject>(hFindFile) || !RemoveHandle(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
