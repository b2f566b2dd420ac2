// reg import and reg export: .reg files on the host.
#include "tools/reg/reg.h"

#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_file.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

namespace {

// Import and export.

// No registry file comes near this; an endless stream (a device, a pipe) stops here.
constexpr size_t kMaxFileBytes = size_t{1} << 30;

bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& problem) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        problem = "it is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        if (bytes.size() + static_cast<size_t>(in.gcount()) > kMaxFileBytes) {
            problem = "it is larger than 1 GiB, which no registry file is";
            return false;
        }
        bytes.append(block, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        problem = "read error";
        return false;
    }
    return true;
}

// The mode a new file gets from open(2) with 0666: what the umask leaves.
mode_t NewFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The descriptor of this process that a path leads to (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), or -1. Such a target is the caller's own output, open as the
// caller opened it (for appending, a pipe): it is written to, never replaced.
int OwnDescriptor(const fs::path& path) {
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"};
    std::error_code ec;
    fs::path at = fs::absolute(path, ec); // no current folder to resolve it in: none of ours
    if (ec) {
        return -1;
    }
    for (int hop = 0; hop < 16; ++hop) {
        std::string text = at.lexically_normal().string();
        for (const std::string& prefix : prefixes) {
            std::string_view rest = std::string_view(text).substr(
                text.starts_with(prefix) ? prefix.size() : text.size());
            if (!rest.empty() && rest.size() < 10 &&
                rest.find_first_not_of("0123456789") == std::string_view::npos) {
                return std::atoi(std::string(rest).c_str());
            }
        }
        fs::path to = fs::is_symlink(at, ec) ? fs::read_symlink(at, ec) : fs::path();
        if (to.empty() || ec) {
            return -1;
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return -1;
}

// Whether a path leads to the machine's registry file, its log or its shared memory: an
// export there would put its text in the place of the registry.
bool IsRegistryFile(const fs::path& path) {
    if (machine::RegistryFile().empty()) {
        return false;
    }
    struct stat target {};
    bool exists = ::stat(path.c_str(), &target) == 0;
    std::error_code ec;
    fs::path named = fs::weakly_canonical(path, ec);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path registry = machine::RegistryFile();
        registry += suffix;
        struct stat st {};
        bool same = exists && ::stat(registry.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
                    st.st_ino == target.st_ino;
        if (same || (!ec && named == registry)) {
            return true;
        }
    }
    return false;
}

// A file this process may not write is not replaced either, as a shell's redirection
// would not write it; 0 or errno.
int Writable(const fs::path& file) {
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Writes a whole file in place: for a file this process may write in a folder it may not.
int WriteInPlace(const fs::path& file, const std::string& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    return error;
}

// A regular file (or none yet) is written beside its place and renamed over it, so a
// failed export never leaves a partial file behind; through a link, the file it leads
// to is replaced and the link stays. The temporary file gets a name of its own that
// nothing else may hold (O_EXCL), so a link planted in the folder is never written
// through, and the mode of the file it replaces. Anything else, a device or a pipe
// (/dev/stdout), is written to, as by a shell's redirection, never replaced.
bool WriteWholeFile(const fs::path& path, const std::string& bytes, std::string& problem) {
    int error = 0;
    // A link is followed only when it is this user's or root's own, as the kernel's
    // protected links rule has it: one another user planted is replaced, never followed.
    struct stat own {};
    bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    bool follow = link && (own.st_uid == ::geteuid() || own.st_uid == 0);
    struct stat st = own;
    bool exists = (link && !follow) || ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            problem = std::strerror(errno);
            return false;
        }
        error = WriteAll(fd, bytes.data(), bytes.size());
        if (::close(fd) != 0 && !error) {
            error = errno;
        }
        if (error) {
            problem = std::strerror(error);
        }
        return !error;
    }
    std::error_code ec;
    fs::path place = path;
    if (follow) {
        // What the link leads to, made or not yet.
        fs::path to = fs::read_symlink(path, ec);
        place = fs::weakly_canonical(to.is_absolute() ? to : path.parent_path() / to, ec);
    }
    if (ec) {
        problem = ec.message();
        return false;
    }
    bool keeps = exists && S_ISREG(st.st_mode); // the file it replaces, whose mode it takes
    if (keeps && (error = Writable(place)) != 0) {
        problem = std::strerror(error);
        return false;
    }
    std::string temp = place.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (keeps && error == EACCES && (error = WriteInPlace(place, bytes)) == 0) {
            return true;
        }
        problem = std::strerror(error);
        return false;
    }
    error = ::fchmod(fd, keeps ? st.st_mode & 07777 : NewFileMode()) == 0 ? 0 : errno;
    if (!error && keeps && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Its owner too, where this process may give it away (root); otherwise it becomes ours.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
            error = errno;
        }
    }
    if (!error) {
        error = WriteAll(fd, bytes.data(), bytes.size());
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    if (!error && ::rename(temp.c_str(), place.c_str()) != 0) {
        error = errno;
    }
    if (error) {
        ::unlink(temp.c_str());
        problem = std::strerror(error);
    }
    return !error;
}

} // namespace

int Import(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("IMPORT", words, {{u"reg:32", false}, {u"reg:64", false}}, true);
    Positional(args, 1, "file name");
    std::string file = Narrow(args.positional[0]);
    std::string bytes, problem;
    if (!ReadWholeFile(file, bytes, problem)) {
        return Error("cannot read " + file + ": " + problem);
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    unsigned codePage = kDefaultAnsiCodePage;
    if (LSTATUS rc = db->Read([&] { return ReadAnsiCodePage(*db, codePage); })) {
        return Error(rc == ERROR_INVALID_DATA
                         ? std::string("the machine's ANSI code page (value ACP of "
                                       "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage) "
                                       "is not a code page number; nothing was imported")
                         : "cannot read the registry: " + Describe(rc));
    }
    std::vector<RegFileStep> steps;
    RegFileError error;
    if (!ParseRegFile(bytes, codePage, steps, error)) {
        return Error(file + ":" + std::to_string(error.line) + ": " + error.message +
                     "; nothing was imported");
    }
    int line = 0;
    if (LSTATUS rc = ApplyRegFile(*db, steps, line)) {
        return Error(file + ":" + std::to_string(line) + ": cannot apply: " + Describe(rc) +
                     "; nothing was imported");
    }
    return Done();
}

int Export(const std::vector<std::u16string>& words) {
    Args args =
        ParseArgs("EXPORT", words, {{u"y", false}, {u"reg:32", false}, {u"reg:64", false}}, true);
    Positional(args, 2, "key name and file name");
    KeyArg key = ParseKey(args.positional[0]);
    fs::path file = Narrow(args.positional[1]);
    // Only a descriptor the caller handed over is its output: one open before this
    // process opened anything of its own, as the registry.
    int own = OwnDescriptor(file);
    if (own >= 0 && ::fcntl(own, F_GETFD) < 0) {
        return Error("cannot write " + file.string() + ": " + std::strerror(EBADF));
    }
    if (IsRegistryFile(own >= 0 ? fs::path("/proc/self/fd/" + std::to_string(own)) : file)) {
        return Error("cannot write " + file.string() +
                     ": it is the registry's own file; give a file of its own for the export");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    std::string bytes;
    std::u16string unwritable;
    LSTATUS rc = ExportRegFile(*db, key.root, key.path, bytes, unwritable);
    if (rc == ERROR_INVALID_DATA) {
        return Error("cannot export " + Narrow(unwritable) +
                     ": the name holds a line break or half of a UTF-16 surrogate pair, which a "
                     ".reg file cannot hold");
    }
    if (rc != ERROR_SUCCESS) {
        return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                : "cannot read the registry: " + Describe(rc));
    }
    // Into this process's own output: written there, with no question, and the message
    // kept out of the data when that output is standard output.
    if (own >= 0) {
        if (int error = WriteAll(own, bytes.data(), bytes.size())) {
            return Error("cannot write " + file.string() + ": " + std::strerror(error));
        }
        return Done(own == STDOUT_FILENO ? stderr : stdout);
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec)) && !args.Has(u"y") &&
        !Confirm("File " + file.string() + " already exists. Overwrite")) {
        return Cancelled("/y");
    }
    std::string problem;
    if (!WriteWholeFile(file, bytes, problem)) {
        return Error("cannot write " + file.string() + ": " + problem);
    }
    return Done();
}

} // namespace remvex::reg
