#include "platform/win32/find.h"
#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/host_guard.h"
#include "platform/win32/internal.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/names.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace remvex::platform {

namespace {

struct Registry {
    SpinLock mutex;
    std::vector<std::weak_ptr<ListedDirectory>> open;
    // A walk ends its enumerations in the reverse order it began them: the ended ones
    // at the back go before a lookup, so that one deep in a tree does not pass them all.
    // Under mutex.
    void DropEndedAtBack() {
        while (!open.empty() && open.back().expired()) {
            open.pop_back();
        }
    }
};

Registry& Listed() {
    static auto* registry = new Registry;
    return *registry;
}

void Register(const std::shared_ptr<ListedDirectory>& dir) {
    Registry& registry = Listed();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.open, [](const auto& weak) { return weak.expired(); });
    registry.open.push_back(dir);
}

} // namespace

ListedDirectory::ListedDirectory(int directory, std::string hostKey)
    : fd(directory), key(std::move(hostKey)) {}

ListedDirectory::~ListedDirectory() {
    ::close(fd);
}

namespace {

constexpr long kListingBuffer = 32 * 1024;
// As fts decides: above this many entries the order of the inodes pays.
constexpr size_t kSortAbove = 10000;
// What one batch read ahead holds at most, so that memory stays bounded.
constexpr size_t kAheadAtMost = 100000;

// ext2, ext3 and ext4: the inodes lie in tables, and a removal in directory order
// jumps between their blocks.
bool KeepsInodeTables(int fd) {
    constexpr decltype(statfs::f_type) kExtMagic = 0xEF53;
    struct statfs st {};
    return ::fstatfs(fd, &st) == 0 && st.f_type == kExtMagic;
}

} // namespace

const dirent64* ListedDirectory::ReadEntry() {
    if (ahead_) {
        if (nextInOrder_ >= order_.size()) {
            if (end_) {
                return nullptr;
            }
            ReadAhead();
            if (order_.empty()) {
                return nullptr;
            }
        }
        return reinterpret_cast<const dirent64*>(batch_.data() + order_[nextInOrder_++]);
    }
    if (at_ >= size_) {
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(
                kListingBuffer); // untouched pages stay unmapped
        }
        long n = ::syscall(SYS_getdents64, fd, buffer_.get(), kListingBuffer);
        at_ = 0;
        size_ = n > 0 ? n : 0;
        if (size_ == 0) {
            return nullptr;
        }
        // A first read that nearly fills the buffer is a large folder's.
        bool large = !checked_ && size_ > kListingBuffer - 1024;
        checked_ = true;
        if (large && KeepsInodeTables(fd)) {
            ahead_ = true;
            ReadAhead();
            return ReadEntry();
        }
    }
    auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += entry->d_reclen;
    return entry;
}

// The next batch: what is left of the last read first, then reads up to kAheadAtMost
// entries; sorted by inode when the batch is large.
void ListedDirectory::ReadAhead() {
    batch_.clear();
    order_.clear();
    nextInOrder_ = 0;
    auto take = [&](const char* data, long size) {
        size_t base = batch_.size();
        batch_.insert(batch_.end(), data, data + size);
        for (long at = 0; at < size;) {
            order_.push_back(static_cast<uint32_t>(base + static_cast<size_t>(at)));
            at += reinterpret_cast<const dirent64*>(data + at)->d_reclen;
        }
    };
    if (at_ < size_) {
        take(buffer_.get() + at_, size_ - at_);
        at_ = size_;
    }
    while (order_.size() < kAheadAtMost && batch_.size() < UINT32_MAX - kListingBuffer) {
        long n = ::syscall(SYS_getdents64, fd, buffer_.get(), kListingBuffer);
        if (n <= 0) {
            end_ = true;
            break;
        }
        take(buffer_.get(), n);
    }
    if (order_.size() > kSortAbove) {
        const char* base = batch_.data();
        std::sort(order_.begin(), order_.end(), [base](uint32_t a, uint32_t b) {
            return reinterpret_cast<const dirent64*>(base + a)->d_ino <
                   reinterpret_cast<const dirent64*>(base + b)->d_ino;
        });
    }
}

// A name longer than any the stream gives is not kept: asking for it finds nothing.
void ListedDirectory::Name::Set(std::string_view name) {
    length = name.size() <= NAME_MAX ? name.size() : 0;
    std::memcpy(text, name.data(), length);
}

bool ListedDirectory::Name::Is(std::string_view name) const {
    return length != 0 && name.size() == length && std::memcmp(text, name.data(), length) == 0;
}

void ListedDirectory::Remember(std::string_view name, std::u16string_view wide, bool plain,
                               const EntryData& st) {
    Entry& entry = entries_[next_];
    entry.name.Set(name);
    // Kept only with its host text: the pair is what a lookup may take as known.
    entry.plain = plain && entry.name.length != 0;
    entry.wideLength = !plain && entry.name.length != 0 && wide.size() < MAX_PATH ? wide.size() : 0;
    if (entry.wideLength != 0) {
        std::memcpy(entry.wide, wide.data(), entry.wideLength * sizeof(char16_t));
    }
    entry.data = st;
    next_ ^= 1;
}

namespace {

// Whether the first `length` units of `wide` (of `size` units) are `bytes` widened.
// `bytes` may be read up to 8 bytes past `length`.
inline bool IsWidened(const char16_t* wide, size_t size, const char* bytes, size_t length) {
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time; a bit for each byte of the units that differ.
    const __m128i zero = _mm_setzero_si128();
    auto differs = [&](size_t at) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + at));
        __m128i widened =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at)), zero);
        return 0xFFFFu ^ static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, widened)));
    };
    for (; i + 8 <= length; i += 8) {
        if (differs(i) != 0) {
            return false;
        }
    }
    if (i == length) {
        return true;
    }
    if (i + 8 <= size) {
        return (differs(i) & ((1u << (2 * (length - i))) - 1)) == 0;
    }
    if (length >= 8) {
        return differs(length - 8) == 0;
    }
#endif
    for (; i < length; ++i) {
        if (wide[i] != static_cast<unsigned char>(bytes[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

int ListedDirectory::RememberedAs(std::u16string_view rest) const {
    // The older of the two first: the enumerator has read one entry ahead of the caller.
    for (int i = next_, n = 0; n < 2; ++n, i ^= 1) {
        const Entry& entry = entries_[i];
        size_t length = entry.WindowsLength();
        if (length == 0 || rest.size() < length ||
            !(entry.plain ? IsWidened(rest.data(), rest.size(), entry.name.text, length)
                          : std::memcmp(entry.wide, rest.data(), length * sizeof(char16_t)) == 0)) {
            continue;
        }
        // Separators after the name name the same entry.
        size_t at = length;
        while (at < rest.size() && (rest[at] == u'\\' || rest[at] == u'/')) {
            ++at;
        }
        if (at == rest.size()) {
            return i;
        }
    }
    return -1;
}

bool ListedDirectory::Recall(std::string_view name, EntryData& st) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.name.Is(name)) {
            st = entry.data;
            entry.Forget();
            return true;
        }
    }
    return false;
}

void ListedDirectory::Removed(std::string_view name) {
    std::lock_guard lock(mutex_);
    removed_.Set(name);
}

bool ListedDirectory::WasRemoved(std::string_view name) {
    std::lock_guard lock(mutex_);
    return removed_.Is(name);
}

FILETIME ToFileTime(long long seconds, long nanoseconds) {
    // 100 ns ticks since 1601-01-01.
    constexpr long long kEpochDelta = 11644473600LL;
    unsigned long long ticks =
        static_cast<unsigned long long>(seconds + kEpochDelta) * 10000000ULL +
        static_cast<unsigned long long>(nanoseconds / 100);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::shared_ptr<ListedDirectory> FindListedDirectory(std::string_view hostPath) {
    Registry& registry = Listed();
    std::lock_guard lock(registry.mutex);
    registry.DropEndedAtBack();
    // The innermost enumeration was opened last.
    for (auto it = registry.open.rbegin(); it != registry.open.rend(); ++it) {
        if (auto dir = it->lock(); dir && dir->key == hostPath) {
            return dir;
        }
    }
    return nullptr;
}

std::shared_ptr<ListedDirectory> FindListedEntry(std::u16string_view windowsPath, std::string& name,
                                                 EntryData* seen) {
    if (seen != nullptr) {
        seen->mode = 0;
    }
    if (windowsPath.size() >= MAX_PATH) {
        return nullptr;
    }
    Registry& registry = Listed();
    std::lock_guard lock(registry.mutex);
    registry.DropEndedAtBack();
    for (auto it = registry.open.rbegin(); it != registry.open.rend(); ++it) {
        auto dir = it->lock();
        if (!dir) {
            continue;
        }
        const std::u16string& prefix = dir->windowsDir;
        if (windowsPath.size() < prefix.size() ||
            std::memcmp(windowsPath.data(), prefix.data(), prefix.size() * sizeof(char16_t)) != 0) {
            continue;
        }
        std::u16string_view rest = windowsPath.substr(prefix.size());
        // The listed folder itself: an entry of the listing around it, if one is open.
        if (rest.empty()) {
            continue;
        }
        // An enumeration opened later under the same host path is the one that counts.
        for (auto inner = registry.open.rbegin(); inner != it; ++inner) {
            if (auto other = inner->lock(); other && other->key == dir->key) {
                return nullptr;
            }
        }
        {
            // A name the listing has just given out is known to name this very entry.
            std::lock_guard entryLock(dir->mutex_);
            if (int i = dir->RememberedAs(rest); i >= 0) {
                ListedDirectory::Entry& entry = dir->entries_[i];
                name.assign(entry.name.text, entry.name.length);
                if (seen != nullptr) {
                    *seen = entry.data;
                    entry.Forget();
                }
                return dir;
            }
        }
        // One name, then nothing but separators, which name the same entry.
        size_t end = 0;
        while (end < rest.size() && rest[end] != u'\\' && rest[end] != u'/') {
            ++end;
        }
        for (size_t i = end; i < rest.size(); ++i) {
            if (rest[i] != u'\\' && rest[i] != u'/') {
                return nullptr;
            }
        }
        rest = rest.substr(0, end);
        if (rest.empty() || rest == u"." || rest == u"..") {
            return nullptr;
        }
        name.clear();
        // An ASCII name is checked as it is copied.
        if (int plain = AppendPlainName(name, rest); plain >= 0) {
            return plain > 0 ? dir : nullptr;
        }
        AppendUtf8(name, rest);
        return !HasLoneSurrogate(rest) && IsWindowsName(name) ? dir : nullptr;
    }
    return nullptr;
}

} // namespace remvex::platform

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

// Every field is written; the name's buffer after its terminator is not cleared, as
// nothing reads past a terminator.
void Fill(WIN32_FIND_DATAW& data, DWORD attributes, const EntryData& st, std::u16string_view name) {
    data.dwFileAttributes = attributes;
    data.ftCreationTime = ToFileTime(st.modified.tv_sec, st.modified.tv_nsec);
    data.ftLastAccessTime = ToFileTime(st.accessed.tv_sec, st.accessed.tv_nsec);
    data.ftLastWriteTime = data.ftCreationTime;
    auto size = S_ISREG(st.mode) ? static_cast<unsigned long long>(st.size) : 0;
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    data.dwReserved0 = 0;
    data.dwReserved1 = 0;
    std::memcpy(data.cFileName, name.data(), name.size() * sizeof(char16_t));
    data.cFileName[name.size()] = 0;
    std::memset(data.cAlternateFileName, 0, sizeof data.cAlternateFileName);
}

// What the opening learned of "." and "..": no need to look again.
struct Dots {
    bool known[2] = {};
    EntryData data[2];
};

class FindObject final : public KernelObject {
public:
    FindObject(std::shared_ptr<ListedDirectory> dir, std::u16string mask, const Dots* dots)
        : dir_(std::move(dir)), mask_(std::move(mask)), dotsLeft_(dots ? 2 : 0),
          matchesAll_(mask_ == u"*" || mask_ == u"*.*") {
        if (dots) {
            dots_ = *dots;
        }
    }

    // The next matching entry; false at the end.
    bool Next(WIN32_FIND_DATAW& data) {
        std::lock_guard lock(dir_->Mutex());
        for (;;) {
            std::string_view name;
            int dot = -1;
            // A Windows name is shorter than MAX_PATH units.
            WCHAR wide[MAX_PATH];
            size_t length = 0;
            bool plain = false; // wide holds the name's bytes widened
            if (dotsLeft_ > 0) {
                dot = 2 - dotsLeft_--;
                name = dot == 0 ? "." : "..";
                wide[0] = wide[1] = u'.';
                length = name.size();
            } else {
                const dirent64* entry = dir_->ReadEntry();
                if (entry == nullptr) {
                    return false;
                }
                // Listed only when its Windows path names this very entry again: not
                // a name with a backslash, a forbidden character or bytes that are
                // not UTF-8. The shell delete takes such entries with their directory.
                size_t bytes = 0;
                int widened = WidenListedName(
                    entry->d_name, entry->d_reclen - offsetof(dirent64, d_name), wide, bytes);
                name = std::string_view(entry->d_name, bytes);
                if (widened == 0 || name == "." || name == "..") {
                    continue;
                }
                plain = widened > 0;
                if (plain) {
                    length = static_cast<size_t>(widened);
                } else if (!IsWindowsName(name)) {
                    continue;
                } else {
                    std::u16string converted = ToUtf16(name);
                    length = converted.copy(wide, MAX_PATH - 1);
                }
            }
            if (!matchesAll_ && !MatchesMask(std::u16string_view(wide, length), mask_)) {
                continue;
            }
            EntryData st;
            if (dot >= 0) {
                if (!dots_.known[dot]) {
                    continue;
                }
                st = dots_.data[dot];
            } else if (!StatEntry(dir_->fd, name.data(), st)) {
                continue; // gone meanwhile
            }
            Fill(data, AttributesOf(dir_->fd, name.data(), name, st), st,
                 std::u16string_view(wide, length));
            // "." and ".." are never the name a removing call is given.
            dir_->Remember(name,
                           dot >= 0 ? std::u16string_view() : std::u16string_view(wide, length),
                           plain, st);
            return true;
        }
    }

private:
    std::shared_ptr<ListedDirectory> dir_;
    std::u16string mask_;
    int dotsLeft_;
    bool matchesAll_; // as MatchesMask finds for every name
    Dots dots_;
};

bool WantsLookup(int error) {
    return error == ENOENT || error == ENOTDIR;
}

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
    std::u16string_view pattern(lpFileName, UnitLength(lpFileName));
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
    size_t base = 0;
    std::optional<std::string> exact;
    std::string host;
    UniqueFd fd;
    // A folder of a listed folder, as the walk names it, opens from there.
    std::string entry;
    EntryData seen;
    if (auto parent = FindListedEntry(pattern.substr(0, slash + 1), entry, &seen)) {
        // A folder the listing saw as a folder is never followed as a link it has
        // become since: the walk lists what it looked at, or nothing.
        bool sawFolder = (seen.mode != 0 || parent->Recall(entry, seen)) && S_ISDIR(seen.mode);
        fd = UniqueFd(::openat(parent->fd, entry.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (sawFolder ? O_NOFOLLOW : 0)));
        // Nor is it looked for again by its path when it is gone or shut since: the
        // path may lead somewhere else by now.
        if (!fd && sawFolder) {
            return FailFind(errno == ELOOP || errno == ENOTDIR || errno == ENOENT
                                ? ERROR_PATH_NOT_FOUND
                                : ErrorFromErrno(errno));
        }
        if (fd) {
            exact.emplace();
            exact->reserve(parent->key.size() + 1 + entry.size());
            exact->append(parent->key);
            if (parent->key.back() != '/') {
                exact->push_back('/');
            }
            exact->append(entry);
            base = parent->base;
        }
    }
    if (!fd) {
        exact = ExactHostPath(std::u16string(pattern.substr(0, slash + 1)).c_str(), &base);
        if (!exact) {
            return INVALID_HANDLE_VALUE;
        }
        host = *exact;
        fd = UniqueFd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd && WantsLookup(errno)) {
        int error = errno;
        SetLastError(0);
        if (auto resolved = CaseRetry(host, base)) {
            host = std::move(*resolved);
            fd = UniqueFd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return INVALID_HANDLE_VALUE; // ambiguous
        } else {
            errno = error;
        }
    }
    if (!fd) {
        return FailFind(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    }
    Dots dots;
    if (!StatEntry(fd.Get(), ".", dots.data[0])) {
        return FailFind(ErrorFromErrno(errno));
    }
    dots.known[0] = true;
    const EntryData& self = dots.data[0];
    auto listed = std::make_shared<ListedDirectory>(fd.Release(), *exact);
    listed->base = base;
    listed->windowsDir = pattern.substr(0, slash + 1);
    listed->device = self.device;
    listed->inode = self.inode;
    // Inside the walk the directory above is listed already: its verdict carries over
    // when ".." really is that directory. Otherwise the way up decides.
    std::shared_ptr<ListedDirectory> above;
    if (size_t slash = exact->find_last_of('/'); slash != std::string::npos && slash > 0) {
        above = FindListedDirectory(std::string_view(*exact).substr(0, slash));
    }
    // A drive's root has no "." and "..", as on Windows.
    bool withDots = !IsDriveRootText(host.empty() ? *exact : host);
    if (above || withDots) {
        dots.known[1] = StatEntry(listed->fd, "..", dots.data[1]);
    }
    const EntryData& up = dots.data[1];
    if (above && dots.known[1] && up.device == above->device && up.inode == above->inode) {
        listed->closed = IsClosedBelow(above->closed, self.device, self.inode);
    } else {
        listed->closed = IsClosedDirectory(listed->fd);
    }
    // The host's own folders and what lies below them are no place for the machine's
    // programs to walk: nothing there may be removed, and a walk would cover the disk.
    if (listed->closed) {
        return FailFind(ERROR_ACCESS_DENIED);
    }
    auto find = std::make_shared<FindObject>(listed, std::move(mask), withDots ? &dots : nullptr);
    if (!find->Next(*lpFindFileData)) {
        return FailFind(ERROR_FILE_NOT_FOUND);
    }
    Register(listed);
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
