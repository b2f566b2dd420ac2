// reg import and reg export: .reg files on the host.
#include "tools/reg/reg.h"

#include "platform/win32/registry_file.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

namespace {

// Import and export.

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
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        problem = "read error";
        return false;
    }
    bytes = std::move(content).str();
    return true;
}

// The mode a new file gets from open(2) with 0666: what the umask leaves.
mode_t NewFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Written beside the target and renamed over it, so a failed export never
// leaves a partial file behind. The temporary file gets a name of its own that
// nothing else may hold (O_EXCL): a link planted in the folder is never written through.
bool WriteWholeFile(const fs::path& path, const std::string& bytes, std::string& problem) {
    std::string temp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    int error = ::fchmod(fd, NewFileMode()) == 0 ? 0 : errno;
    for (size_t done = 0; !error && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) {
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
