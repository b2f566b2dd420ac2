// Named semaphores shared by the processes of one machine.
//
// Each name is one file in kernel/ of the machine root. Every handle keeps the file open
// with a shared flock, so the object exists exactly while some process holds a handle: the
// kernel drops the lock of a process that dies, however it dies. Whether a file is held is
// decided under an exclusive flock on kernel/.lock: a file that takes an exclusive lock at
// once has no holder and is stale. The count lives in a shared mapping of the file, and
// waiters sleep on it with a futex, which works across processes on a shared mapping.
#include "platform/win32/sync.h"
#include "platform/win32/handles.h"
#include "platform/win32/internal.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <linux/futex.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace remvex::platform {

namespace {

constexpr std::uint32_t kMagic = 0x314D4553; // "SEM1"

struct SharedHeader {
    std::uint32_t magic;
    std::uint32_t maximum;
    std::uint32_t count;
    std::uint32_t reserved;
};

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// The count's shared page; unmapped with the handle.
class Mapping {
public:
    Mapping() = default;
    explicit Mapping(void* address) : address_(address) {}
    Mapping(Mapping&& other) noexcept : address_(std::exchange(other.address_, MAP_FAILED)) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (address_ != MAP_FAILED) {
            ::munmap(address_, sizeof(SharedHeader));
        }
    }
    explicit operator bool() const { return address_ != MAP_FAILED; }
    SharedHeader* Header() const { return static_cast<SharedHeader*>(address_); }

private:
    void* address_ = MAP_FAILED;
};

// One file name per object name. Letters, digits, '.', '_' and '-' stay as they are, other
// ASCII becomes %XX, a lone surrogate %uXXXX, other text its UTF-8 bytes. So no name reaches
// outside kernel/ or onto another name's file, and case stays significant, as on Windows.
std::optional<std::string> ObjectFileName(std::u16string_view name) {
    if (name.size() > MAX_PATH) {
        return std::nullopt;
    }
    std::string out = "sem.";
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        char escape[8];
        if (c < 0x80) {
            bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
            if (plain) {
                out += static_cast<char>(c);
            } else {
                std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(c));
                out += escape;
            }
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                   name[i + 1] < 0xE000) {
            out += ToUtf8(name.substr(i, 2));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            std::snprintf(escape, sizeof escape, "%%u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += ToUtf8(name.substr(i, 1));
        }
    }
    if (out.size() > NAME_MAX) {
        return std::nullopt;
    }
    return out;
}

// kernel/ of the machine root, created when missing. It is used only when it is our own
// directory that nobody else may write to: another user could otherwise plant objects.
UniqueFd OpenKernelDir(DWORD& error) {
    std::filesystem::path path = machine::KernelDir();
    if (path.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return UniqueFd();
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dir(::open(path.c_str(), flags));
    if (!dir && errno == ENOENT) {
        ::mkdir(path.c_str(), 0700);
        dir = UniqueFd(::open(path.c_str(), flags));
    }
    struct stat st {};
    if (!dir) {
        // A link or a file planted in its place is refused.
        bool planted = errno == ELOOP || errno == ENOTDIR;
        error = planted           ? ERROR_ACCESS_DENIED
                : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                  : ErrorFromErrno(errno);
        return UniqueFd();
    }
    if (::fstat(dir.Get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        error = ERROR_ACCESS_DENIED;
        return UniqueFd();
    }
    return dir;
}

// The exclusive lock on kernel/.lock that orders every look-up against every last close.
UniqueFd TakeKernelLock(int dir, DWORD& error) {
    UniqueFd lock(::openat(dir, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) {
        error = ErrorFromErrno(errno);
        return UniqueFd();
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = ErrorFromErrno(errno);
            return UniqueFd();
        }
    }
    return lock;
}

// True when no handle anywhere holds the file; the caller then holds it exclusively.
bool IsUnheld(int file) {
    return ::flock(file, LOCK_EX | LOCK_NB) == 0;
}

// Only regular files of our own count as objects. A file with a second name (a machine
// cloned with hard links, a file linked in) that nothing holds is no object of this
// machine's: its name here is dropped, and the object made anew when asked for. One that
// something holds may be either machine's, and is refused.
UniqueFd OpenObjectFile(int dir, const std::string& name, int flags, DWORD& error) {
    for (bool dropped = false;; dropped = true) {
        UniqueFd file(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags, 0600));
        if (!file) {
            error = ErrorFromErrno(errno);
            return UniqueFd();
        }
        struct stat st {};
        if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            error = ERROR_ACCESS_DENIED;
            return UniqueFd();
        }
        if (st.st_nlink == 1) {
            return file;
        }
        if (dropped || !IsUnheld(file.Get()) || ::unlinkat(dir, name.c_str(), 0) != 0) {
            error = ERROR_ACCESS_DENIED;
            return UniqueFd();
        }
    }
}

bool HoldShared(int file) {
    while (::flock(file, LOCK_SH) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The header covers the whole file, so a stale file is overwritten in place. Never
// truncated to nothing first: on some file systems that makes the last close of the
// file wait for the device to discard its block.
bool WriteHeader(int file, LONG initial, LONG maximum) {
    SharedHeader header{kMagic, static_cast<std::uint32_t>(maximum),
                        static_cast<std::uint32_t>(initial), 0};
    return ::ftruncate(file, sizeof header) == 0 &&
           ::pwrite(file, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

// The maximum of a well-formed object file.
std::optional<LONG> ReadMaximum(int file) {
    SharedHeader header{};
    struct stat st {};
    if (::fstat(file, &st) != 0 || st.st_size != static_cast<off_t>(sizeof header) ||
        ::pread(file, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return std::nullopt;
    }
    if (header.magic != kMagic || header.maximum == 0 ||
        header.maximum > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max()) ||
        header.count > header.maximum) {
        return std::nullopt;
    }
    return static_cast<LONG>(header.maximum);
}

bool SameFile(int dir, const std::string& name, int file) {
    struct stat named {
    }, open{};
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(file, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

long Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

class Semaphore final : public KernelObject {
public:
    // An unnamed semaphore, private to this process.
    Semaphore(Mapping mapping, LONG maximum)
        : mapping_(std::move(mapping)), maximum_(maximum), access_(SEMAPHORE_ALL_ACCESS) {}
    // A named one: the directory and file stay open for the last close.
    Semaphore(Mapping mapping, LONG maximum, DWORD access, UniqueFd dir, UniqueFd file,
              std::string name)
        : mapping_(std::move(mapping)), maximum_(maximum), access_(access), dir_(std::move(dir)),
          file_(std::move(file)), name_(std::move(name)) {}

    ~Semaphore() override {
        if (!file_) {
            return;
        }
        // The last handle anywhere removes the file; a stale one left by a killed holder is
        // reset by the next create instead.
        DWORD error = 0;
        UniqueFd lock = TakeKernelLock(dir_.Get(), error);
        if (lock && IsUnheld(file_.Get()) && SameFile(dir_.Get(), name_, file_.Get())) {
            ::unlinkat(dir_.Get(), name_.c_str(), 0);
        }
        file_ = UniqueFd();
    }

    DWORD Wait(DWORD milliseconds) override {
        if (!(access_ & SYNCHRONIZE)) {
            return Fail(ERROR_ACCESS_DENIED, WAIT_FAILED);
        }
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        std::atomic_ref<std::uint32_t> count(mapping_.Header()->count);
        for (;;) {
            std::uint32_t current = count.load();
            while (current > 0) {
                if (count.compare_exchange_weak(current, current - 1)) {
                    return WAIT_OBJECT_0;
                }
            }
            timespec timeout{};
            const timespec* limit = nullptr;
            if (milliseconds != INFINITE) {
                auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    return WAIT_TIMEOUT;
                }
                timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
                timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
                limit = &timeout;
            }
            // Sleeps only while the count is still 0; a release wakes every waiter.
            if (Futex(&mapping_.Header()->count, FUTEX_WAIT, 0, limit) != 0 && errno != EAGAIN &&
                errno != EINTR && errno != ETIMEDOUT) {
                return Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
            }
        }
    }

    BOOL Release(LONG releaseCount, LONG* previousCount) {
        if (!(access_ & SEMAPHORE_MODIFY_STATE)) {
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
        if (releaseCount <= 0) {
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        }
        std::atomic_ref<std::uint32_t> count(mapping_.Header()->count);
        std::uint32_t current = count.load();
        do {
            if (static_cast<long long>(current) + releaseCount > maximum_) {
                return Fail(ERROR_TOO_MANY_POSTS, FALSE);
            }
        } while (!count.compare_exchange_weak(current,
                                              current + static_cast<std::uint32_t>(releaseCount)));
        Futex(&mapping_.Header()->count, FUTEX_WAKE, INT_MAX, nullptr);
        if (previousCount) {
            *previousCount = static_cast<LONG>(current);
        }
        return TRUE;
    }

private:
    Mapping mapping_;
    LONG maximum_;
    DWORD access_;
    UniqueFd dir_;
    UniqueFd file_;
    std::string name_;
};

// Mapped through an open of its own: a mapping keeps its open file alive until the
// process's memory is torn down, which the kernel may finish after the process is
// reaped, and the holder's lock must go with the process, not with its memory. The
// name is opened again under the kernel lock, which keeps it on the held file; the
// check makes sure of that.
Mapping MapHeader(int dir, const std::string& name, int file) {
    UniqueFd mapped(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {
    }, held{};
    if (!mapped || ::fstat(mapped.Get(), &opened) != 0 || ::fstat(file, &held) != 0 ||
        opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
        return Mapping(MAP_FAILED);
    }
    return Mapping(
        ::mmap(nullptr, sizeof(SharedHeader), PROT_READ | PROT_WRITE, MAP_SHARED, mapped.Get(), 0));
}

HANDLE CreateUnnamed(LONG initial, LONG maximum) {
    Mapping mapping(::mmap(nullptr, sizeof(SharedHeader), PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (!mapping) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    }
    *mapping.Header() = {kMagic, static_cast<std::uint32_t>(maximum),
                         static_cast<std::uint32_t>(initial), 0};
    HANDLE handle = InsertHandle(std::make_shared<Semaphore>(std::move(mapping), maximum));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Opens (create: or makes) the object of a name, under the kernel lock.
HANDLE OpenNamed(std::u16string_view name, DWORD access, bool create, LONG initial, LONG maximum) {
    auto fileName = ObjectFileName(name);
    if (!fileName) {
        return Fail(ERROR_FILENAME_EXCED_RANGE, HANDLE(nullptr));
    }
    DWORD error = 0;
    UniqueFd dir = OpenKernelDir(error);
    UniqueFd lock = dir ? TakeKernelLock(dir.Get(), error) : UniqueFd();
    UniqueFd file =
        lock ? OpenObjectFile(dir.Get(), *fileName, create ? O_CREAT : 0, error) : UniqueFd();
    if (!file) {
        return Fail(error, HANDLE(nullptr));
    }
    bool existed = !IsUnheld(file.Get());
    if (!existed && !create) {
        ::unlinkat(dir.Get(), fileName->c_str(), 0); // stale: its last holder died
        return Fail(ERROR_FILE_NOT_FOUND, HANDLE(nullptr));
    }
    if (!existed && !WriteHeader(file.Get(), initial, maximum)) {
        return Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
    }
    if (!HoldShared(file.Get())) {
        return Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
    }
    auto actualMaximum = ReadMaximum(file.Get());
    if (!actualMaximum) {
        return Fail(ERROR_INVALID_HANDLE, HANDLE(nullptr)); // not a semaphore of ours
    }
    Mapping mapping = MapHeader(dir.Get(), *fileName, file.Get());
    if (!mapping) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    }
    lock = UniqueFd();
    HANDLE handle = InsertHandle(std::make_shared<Semaphore>(
        std::move(mapping), *actualMaximum, access, std::move(dir), std::move(file), *fileName));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

} // namespace remvex::platform

using namespace remvex::platform;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName) {
    if (DWORD error = seam::Enter(seam::Call::CreateSemaphoreW, {lpName ? lpName : u""});
        error != 0) {
        return Fail(error, HANDLE(nullptr));
    }
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    }
    if (lpName == nullptr || *lpName == 0) {
        return CreateUnnamed(lInitialCount, lMaximumCount);
    }
    return OpenNamed(lpName, SEMAPHORE_ALL_ACCESS, true, lInitialCount, lMaximumCount);
}

HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    if (DWORD error = seam::Enter(seam::Call::OpenSemaphoreW, {lpName ? lpName : u""});
        error != 0) {
        return Fail(error, HANDLE(nullptr));
    }
    if (lpName == nullptr || *lpName == 0) {
        return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    }
    HANDLE handle = OpenNamed(lpName, dwDesiredAccess, false, 0, 0);
    if (handle) {
        SetLastError(ERROR_SUCCESS);
    }
    return handle;
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
    if (DWORD error = seam::Enter(seam::Call::ReleaseSemaphore); error != 0) {
        return Fail(error, FALSE);
    }
    auto semaphore = LookupHandleAs<Semaphore>(hSemaphore);
    if (!semaphore) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    return semaphore->Release(lReleaseCount, lpPreviousCount);
}
