// reg import and reg export: .reg files on the host.
#include "tools/reg/reg.h"

#include "platform/win32/registry_file.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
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

// Written beside the target and renamed over it, so a failed export never
// leaves a partial file behind.
bool WriteWholeFile(const fs::path& path, const std::string& bytes, std::string& problem) {
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            problem = std::strerror(errno);
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            problem = "write error";
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        problem = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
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
                     ": the name holds a line break, which a .reg file cannot hold");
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
