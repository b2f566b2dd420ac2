#include "platform/win32/machine.h"
#include "platform/win32/files.h"
#include "platform/win32/internal.h"
#include "platform/win32/names.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace remvex::platform::machine {

namespace {

struct State {
    std::mutex mutex;
    bool resolved = false;
    fs::path root;
    std::string driveTarget; // where drive_c leads when it is a link, resolved; else empty
    int error = 0;           // errno of the last failed resolution
    enum class Refusal { None, Untrusted, TooLong } refusal = Refusal::None;
    unsigned generation = 0;
};

void Forget();

State& GetState() {
    static auto* state = [] {
        seam::AtReset(&Forget); // the next call reads REMVEX_MACHINE again
        return new State;
    }();
    return *state;
}

void Forget() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.resolved = false;
    state.root.clear();
    state.driveTarget.clear();
    state.error = 0;
    state.refusal = State::Refusal::None;
    ++state.generation;
}

// An empty REMVEX_MACHINE is a mistake (an unset variable in a script), never
// a request for the default machine: it gives no root.
bool MachineVariableEmpty() {
    const char* env = std::getenv("REMVEX_MACHINE");
    return env && !*env;
}

fs::path DefaultRoot() {
    if (const char* env = std::getenv("REMVEX_MACHINE")) {
        return *env ? fs::path(env) : fs::path();
    }
    fs::path base;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say:
    // the machine would depend on the current directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "remvex" / "machine";
}

std::vector<std::string> SkeletonFolders(const std::string& user) {
    const std::string profile = "Users/" + user;
    return {
        "Windows",
        "Program Files",
        "Program Files (x86)",
        "ProgramData/Microsoft/Windows/Start Menu/Programs",
        "Users/Public/Desktop",
        profile + "/Desktop",
        profile + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
        profile + "/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch",
        profile + "/AppData/Local/Temp",
    };
}

// Lies in a machine root from the moment its skeleton is begun until it is
// complete; whoever finds it completes the skeleton, under a lock on it.
constexpr const char* kIncompleteMarker = ".remvex-incomplete";

// What was made by one attempt, so that a failed one can take it back.
struct Made {
    std::vector<fs::path> entries; // in the order they were made
};

// mkdir -p below `root`; 0 or errno.
int MakeFolders(const fs::path& root, const fs::path& relative, mode_t mode, Made& made) {
    fs::path path = root;
    for (const auto& part : relative) {
        path /= part;
        if (::mkdir(path.c_str(), mode) == 0) {
            made.entries.push_back(path);
        } else if (errno != EEXIST) {
            return errno;
        } else {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return ENOTDIR;
            }
        }
    }
    return 0;
}

// Adds whatever of the skeleton is missing; 0 or errno.
int CompleteSkeleton(const fs::path& root, Made& made) {
    // Leftovers of a registry whose creation was cut off.
    if (DIR* dir = ::opendir(root.c_str())) {
        std::vector<std::string> stale;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "registry.db.new-", 16) == 0) {
                stale.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        for (const auto& name : stale) {
            ::unlink((root / name).c_str());
        }
    }
    for (const auto& folder : SkeletonFolders(UserName())) {
        if (int error = MakeFolders(root, fs::path("drive_c") / folder, 0755, made)) {
            return error;
        }
    }
    fs::path temp = root / "drive_c" / "Users" / UserName() / "AppData/Local/Temp";
    fs::path kernel = root / "kernel";
    if (int error = MakeFolders(root, "kernel", 0700, made)) {
        return error;
    }
    if (::chmod(temp.c_str(), 0700) != 0 || ::chmod(kernel.c_str(), 0700) != 0) {
        return errno;
    }
    fs::path registry = root / "registry.db";
    struct stat st {};
    if (::lstat(registry.c_str(), &st) != 0) {
        if (!CreateEmptyRegistry(registry)) {
            return errno ? errno : EIO;
        }
        made.entries.push_back(registry);
    }
    return 0;
}

enum class Contents { Empty, Incomplete, Other };

Contents Inspect(const fs::path& root) {
    // The usual case without a listing: a registry and, looked for after it, no
    // marker. A registry is made only while the marker exists, so this order
    // never takes a skeleton still being made for a finished one.
    struct stat st {};
    if (::lstat((root / "registry.db").c_str(), &st) == 0 &&
        ::lstat((root / kIncompleteMarker).c_str(), &st) != 0 && errno == ENOENT) {
        return Contents::Other;
    }
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        return Contents::Other;
    }
    Contents contents = Contents::Empty;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (std::strcmp(entry->d_name, kIncompleteMarker) == 0) {
            contents = Contents::Incomplete;
            break;
        }
        contents = Contents::Other;
    }
    ::closedir(dir);
    return contents;
}

bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

// Whether another user than this one (or root) owns it, or others may write it.
bool OthersMayChange(const struct stat& st) {
    return (st.st_uid != ::geteuid() && st.st_uid != 0) || OthersMayWrite(st);
}

// Whether others may swap what a folder holds: it is another user's, or others may write
// it where no sticky bit keeps them from renaming what is not theirs.
bool OthersMaySwap(const struct stat& st) {
    return (st.st_uid != ::geteuid() && st.st_uid != 0) ||
           (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0);
}

// Whether a folder above `path`, up to `stop` (not included; with none, up to "/"), lets
// others swap what it holds.
bool SwappableAbove(const fs::path& path, const fs::path& stop) {
    for (fs::path above = path.parent_path(); above != stop; above = above.parent_path()) {
        struct stat st {};
        if (::stat(above.c_str(), &st) == 0 && OthersMaySwap(st)) {
            return true;
        }
        if (above == above.parent_path()) {
            return false;
        }
    }
    return false;
}

// Whether only this user (or root) can change what the machine holds: the root, where it
// exists, and the registry's files must be theirs and writable by no one else, and no
// folder above may let others swap it. Another user's machine would decide what this
// user's removals take. `path`: the root as it is used, absolute with its links resolved.
bool CheckOwners(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && OthersMayChange(st)) {
        return false;
    }
    // The registry says what the removals take: its files are held to the same rule.
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        if (::stat((path / name).c_str(), &st) == 0 && OthersMayChange(st)) {
            return false;
        }
    }
    return !SwappableAbove(path, fs::path());
}

// SQLite takes file names of at most 512 bytes, and the longest it is given in a root is
// "/registry.db.new-PID-journal" (32 bytes at most) while a registry is made.
constexpr size_t kMaxRegistryPath = 512;
constexpr size_t kRegistryNameRoom = 32;

bool RootTooLong(const fs::path& path) {
    return path.native().size() + kRegistryNameRoom > kMaxRegistryPath;
}

// The root as it is used: absolute, with the links of what exists resolved, as
// canonical() gives it once it exists; empty when that cannot be worked out, which
// PrepareRoot then reports.
fs::path AsUsed(const fs::path& root) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (!path.has_filename()) {
        path = path.parent_path(); // "m/" names m
    }
    return ec ? fs::path() : path;
}

// Makes the machine at `root` usable: a missing or empty root gets the
// skeleton, one with the marker has it completed, anything else is left as it
// is. All or nothing: a failed attempt takes back what it made, and a crash
// leaves the marker for the next use. 0 or errno.
int PrepareRoot(const fs::path& root) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool madeRoot = false;
        struct stat st {};
        if (::lstat(root.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            std::error_code ec;
            fs::create_directories(root.parent_path(), ec);
            if (::mkdir(root.c_str(), 0755) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return errno;
            }
            madeRoot = true;
        } else if (S_ISLNK(st.st_mode)) {
            // A link to the machine is followed; what it names is checked below.
            if (::stat(root.c_str(), &st) != 0) {
                return errno;
            }
        }
        if (!madeRoot && !S_ISDIR(st.st_mode)) {
            return ENOTDIR;
        }
        Contents contents = madeRoot ? Contents::Empty : Inspect(root);
        if (contents == Contents::Other) {
            return 0;
        }
        fs::path marker = root / kIncompleteMarker;
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
        int fd = ::open(marker.c_str(),
                        contents == Contents::Empty ? flags | O_CREAT | O_EXCL : flags, 0600);
        if (fd < 0) {
            int error = errno;
            if (madeRoot) {
                ::rmdir(root.c_str());
            }
            if (error == EEXIST || error == ENOENT) {
                continue; // another process began or finished meanwhile
            }
            return error;
        }
        ::flock(fd, LOCK_EX);
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue; // completed by the process that held the lock
        }
        Made made;
        int error = CompleteSkeleton(root, made);
        if (error == 0) {
            error = ::unlink(marker.c_str()) == 0 ? 0 : errno;
        } else {
            for (auto it = made.entries.rbegin(); it != made.entries.rend(); ++it) {
                ::remove(it->c_str());
            }
            // Back to nothing only when nothing else is left; otherwise the
            // marker stays and the next use completes the skeleton.
            if (Inspect(root) == Contents::Incomplete && ::unlink(marker.c_str()) == 0 &&
                madeRoot) {
                ::rmdir(root.c_str());
            }
        }
        ::close(fd);
        return error;
    }
    return EAGAIN;
}

std::u16string Join(std::u16string_view base, std::u16string_view rest) {
    std::u16string out(base);
    out += u'\\';
    out += rest;
    return out;
}

} // namespace

const fs::path& Root() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    if (!state.resolved) {
        state.resolved = true;
        fs::path root = DefaultRoot();
        fs::path used = root.empty() ? fs::path() : AsUsed(root);
        if (!used.empty() && !CheckOwners(used)) {
            state.refusal = State::Refusal::Untrusted;
        } else if (!used.empty() && RootTooLong(used)) {
            state.refusal = State::Refusal::TooLong;
        }
        switch (state.refusal) {
        case State::Refusal::None:
            state.error = root.empty() ? ENOENT : PrepareRoot(root);
            break;
        case State::Refusal::Untrusted:
            state.error = EACCES;
            break;
        case State::Refusal::TooLong:
            state.error = ENAMETOOLONG;
            break;
        }
        std::error_code ec;
        // What it resolved to before its skeleton was made is what it is now: the
        // folders made are no links.
        if (state.error == 0 && used.empty()) {
            used = fs::canonical(root, ec);
            state.error = ec.value();
        }
        root = used;
        state.root = state.error == 0 ? root : fs::path();
        // A drive moved elsewhere and linked back: the kernel reports the paths it leads to.
        if (fs::path drive = root / "drive_c"; state.error == 0 && fs::is_symlink(drive, ec)) {
            fs::path target = fs::canonical(drive, ec);
            state.driveTarget = ec ? std::string() : target.native();
        }
    }
    return state.root;
}

namespace {

// Where drive_c leads when it is a link; empty when it is none.
const std::string& DriveTarget() {
    Root();
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.driveTarget;
}

State::Refusal RootRefusal() {
    Root();
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.refusal;
}

} // namespace

std::string RootProblem() {
    if (MachineVariableEmpty()) {
        return "REMVEX_MACHINE is set but empty (unset it for the default machine, or name a "
               "directory)";
    }
    if (Root().empty()) {
        const char* env = std::getenv("REMVEX_MACHINE");
        std::string problem = std::string("the machine root cannot be created or read") +
                              (env ? " (REMVEX_MACHINE=" + std::string(env) + ")" : "");
        State::Refusal refusal = RootRefusal();
        if (refusal == State::Refusal::TooLong) {
            return problem + ": its path is too long for the registry file (at most " +
                   std::to_string(kMaxRegistryPath - kRegistryNameRoom) + " bytes)";
        }
        if (refusal == State::Refusal::Untrusted) {
            return problem +
                   ": another user owns it or a folder above it, or others may change it or its "
                   "registry files";
        }
        switch (RootError()) {
        case ERROR_DISK_FULL:
            return problem + ": the disk is full";
        case ERROR_WRITE_PROTECT:
            return problem + ": the file system is read-only";
        case ERROR_TOO_MANY_OPEN_FILES:
            return problem + ": too many open files";
        case ERROR_ACCESS_DENIED:
            return problem + ": access is denied";
        case ERROR_DIRECTORY:
            return problem + ": it is not a directory";
        default:
            return problem;
        }
    }
    return {};
}

unsigned long RootError() {
    Root();
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    switch (state.error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOTDIR:
        return ERROR_DIRECTORY;
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    default:
        return StorageError(state.error, ERROR_GEN_FAILURE);
    }
}

unsigned Generation() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.generation;
}

std::string UserName() {
    // Asked for by every folder path: the user database is read once.
    static const std::string name = [] {
        if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) {
            return ProfileFolderName(pw->pw_name);
        }
        if (const char* user = std::getenv("USER"); user && *user) {
            return ProfileFolderName(user);
        }
        return std::string("user");
    }();
    return name;
}

std::string ProfileFolderName(std::string_view login) {
    // A domain's user ("CORP\alice") has a folder of their own name, as on Windows.
    if (size_t slash = login.find_last_of('\\'); slash != login.npos) {
        login.remove_prefix(slash + 1);
    }
    std::string name = ToUtf8(ToUtf16(login)); // bytes that are not UTF-8 as U+FFFD
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\:*?\"<>|", c) != nullptr) {
            c = '_';
        }
    }
    // Windows drops dots and spaces at a name's end; "." and ".." name no folder of one's own.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    return name.empty() ? std::string("user") : name;
}

std::vector<std::u16string_view> LexicalComponents(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && (path[i] == u'\\' || path[i] == u'/')) {
            ++i;
        }
        size_t start = i;
        while (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            ++i;
        }
        std::u16string_view part = path.substr(start, i - start);
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// Whether a ".." component is among the names of a path.
static bool HasParentStep(std::u16string_view path) {
    for (size_t at = path.find(u".."); at != std::u16string_view::npos;
         at = path.find(u"..", at + 1)) {
        bool starts = at == 0 || path[at - 1] == u'\\' || path[at - 1] == u'/';
        bool ends = at + 2 == path.size() || path[at + 2] == u'\\' || path[at + 2] == u'/';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ToHostText(std::u16string_view windowsPath, size_t* baseLength) {
    if (windowsPath.size() < 2 || windowsPath[1] != u':') {
        return std::nullopt;
    }
    char16_t drive = windowsPath[0];
    std::string out;
    if (drive == u'c' || drive == u'C') {
        const fs::path& root = Root();
        if (root.empty()) {
            return std::nullopt;
        }
        out = root.native() + "/drive_c";
    } else if (drive == u'z' || drive == u'Z') {
        out = "/";
    } else {
        return std::nullopt;
    }
    std::u16string_view rest = windowsPath.substr(2);
    if (!rest.empty() && rest[0] != u'\\' && rest[0] != u'/') {
        return std::nullopt; // drive-relative ("C:foo")
    }
    if (baseLength != nullptr) {
        *baseLength = out.size();
    }
    // One pass, each name converted straight onto the result and checked there. A ".."
    // takes back the name before it, which is then never checked: such a path goes the
    // long way below.
    const size_t base = out.size();
    out.reserve(base + rest.size() + 1);
    bool parentStep = HasParentStep(rest);
    for (size_t i = 0; i < rest.size() && !parentStep;) {
        while (i < rest.size() && (rest[i] == u'\\' || rest[i] == u'/')) {
            ++i;
        }
        size_t start = i;
        while (i < rest.size() && rest[i] != u'\\' && rest[i] != u'/') {
            ++i;
        }
        std::u16string_view part = rest.substr(start, i - start);
        if (part.empty() || part == u".") {
            continue;
        }
        if (out.back() != '/') {
            out += '/';
        }
        // An ASCII name is checked and copied in one pass.
        if (int plain = AppendPlainName(out, part); plain == 0) {
            return std::nullopt;
        } else if (plain < 0) {
            // Half of a surrogate pair has no host form: as U+FFFD it would name another file.
            size_t at = out.size();
            AppendUtf8(out, part);
            if (HasLoneSurrogate(part) || !IsWindowsName(std::string_view(out).substr(at))) {
                return std::nullopt;
            }
        }
    }
    if (!parentStep) {
        return out;
    }
    out.resize(base);
    for (auto part : LexicalComponents(rest)) {
        std::string name = ToUtf8(part);
        // A name Windows cannot hold names nothing.
        if (HasLoneSurrogate(part) || !IsWindowsName(name)) {
            return std::nullopt;
        }
        if (out.back() != '/') {
            out += '/';
        }
        out += name;
    }
    return out;
}

std::optional<fs::path> ToHost(std::u16string_view windowsPath) {
    size_t base = 0;
    auto text = ToHostText(windowsPath, &base);
    if (!text) {
        return std::nullopt;
    }
    auto resolved = ResolveCase(*text, base);
    if (!resolved) {
        return std::nullopt;
    }
    return fs::path(std::move(*resolved));
}

namespace {

// An absolute path with no empty, "." or ".." name and no final slash, as the kernel
// reports paths: lexically normal already, so it maps name by name without a copy.
bool IsPlainAbsolute(std::string_view path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    if (path.size() == 1) {
        return true;
    }
    for (size_t begin = 1; begin <= path.size();) {
        size_t end = std::min(path.find('/', begin), path.size());
        std::string_view name = path.substr(begin, end - begin);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

// Appends "\name" for each name of a plain path's tail ("/a/b", or "/" with none);
// false when Windows cannot hold one of them.
bool AppendNames(std::u16string& out, std::string_view names) {
    while (names.size() > 1) {
        size_t end = std::min(names.find('/', 1), names.size());
        std::string_view name = names.substr(1, end - 1);
        out += u'\\';
        // An ASCII name is checked and widened in one pass.
        size_t at = out.size();
        out.resize(at + name.size());
        if (int plain = WidenPlainName(name, out.data() + at); plain == 0) {
            return false;
        } else if (plain < 0) {
            out.resize(at);
            if (!IsWindowsName(name)) {
                return false;
            }
            out += ToUtf16(name);
        }
        names.remove_prefix(end);
    }
    return true;
}

// The tail of `path` after `folder` ("" or "/..."), or nullopt when it is not inside.
std::optional<std::string_view> Below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) {
        return std::nullopt;
    }
    std::string_view tail = path.substr(folder.size());
    if (!tail.empty() && tail[0] != '/') {
        return std::nullopt;
    }
    return tail;
}

std::u16string PlainToWindows(std::string_view path) {
    std::u16string out;
    out.reserve(path.size() + 3); // no longer than the host text, for ASCII names
    const std::string& root = Root().native();
    if (!root.empty()) {
        // The root is a real path: "/" itself is the only one that ends in a slash.
        auto inRoot = Below(path, root == "/" ? std::string_view() : std::string_view(root));
        auto inDrive = inRoot ? Below(*inRoot, "/drive_c") : std::nullopt;
        if (const std::string& target = DriveTarget(); !inDrive && !target.empty()) {
            inDrive = Below(path, target == "/" ? std::string_view() : std::string_view(target));
        }
        if (inDrive) {
            out = u"C:";
            if (inDrive->empty()) {
                return u"C:\\";
            }
            return AppendNames(out, *inDrive) ? out : std::u16string();
        }
    }
    out = u"Z:";
    if (!AppendNames(out, path)) {
        return {};
    }
    if (out.size() == 2) {
        out += u'\\';
    }
    return out;
}

} // namespace

std::u16string ToWindowsText(std::string_view hostPath) {
    return IsPlainAbsolute(hostPath) ? PlainToWindows(hostPath) : ToWindows(fs::path(hostPath));
}

std::u16string ToWindows(const fs::path& hostPath) {
    if (IsPlainAbsolute(hostPath.native())) {
        return PlainToWindows(hostPath.native());
    }
    fs::path path = hostPath.lexically_normal();
    const fs::path& root = Root();
    if (!root.empty()) {
        fs::path drive = root / "drive_c";
        auto rel = path.lexically_relative(drive);
        if (const std::string& target = DriveTarget();
            (rel.empty() || *rel.begin() == "..") && !target.empty()) {
            rel = path.lexically_relative(target);
        }
        if (!rel.empty() && *rel.begin() != "..") {
            std::u16string out = u"C:";
            if (rel == ".") {
                return u"C:\\";
            }
            for (const auto& part : rel) {
                if (part.empty()) {
                    continue;
                }
                if (!IsWindowsName(part.native())) {
                    return {};
                }
                out += u'\\';
                out += ToUtf16(part.string());
            }
            return out;
        }
    }
    std::u16string out = u"Z:";
    for (const auto& part : path.relative_path()) {
        if (part.empty()) {
            continue;
        }
        if (!IsWindowsName(part.native())) {
            return {};
        }
        out += u'\\';
        out += ToUtf16(part.string());
    }
    if (out.size() == 2) {
        out += u'\\';
    }
    return out;
}

std::u16string ProfileFolder() {
    return u"C:\\Users\\" + ToUtf16(UserName());
}
std::u16string DesktopFolder() {
    return Join(ProfileFolder(), u"Desktop");
}
std::u16string AppDataFolder() {
    return Join(ProfileFolder(), u"AppData\\Roaming");
}
std::u16string TempFolder() {
    return Join(ProfileFolder(), u"AppData\\Local\\Temp");
}

bool TempFolderIsPrivate() {
    // Nobody else may change the folder, nor swap it through a folder between it and the
    // machine root (checked at start-up): what is copied there is run. One not made yet is
    // made by the copy, in folders so checked.
    auto host = ToHostText(TempFolder());
    const fs::path& root = Root();
    if (!host || root.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(host->c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) || OthersMayChange(st)
                                        : errno != ENOENT) {
        return false;
    }
    return !SwappableAbove(*host, root);
}

std::u16string CommonProgramsFolder() {
    return u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
}

fs::path RegistryFile() {
    const fs::path& root = Root();
    return root.empty() ? fs::path() : root / "registry.db";
}

fs::path KernelDir() {
    const fs::path& root = Root();
    return root.empty() ? fs::path() : root / "kernel";
}

} // namespace remvex::platform::machine
