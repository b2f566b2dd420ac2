// winpath: converts between Windows paths of the emulated machine and host paths.
#include "platform/win32/files.h"
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace remvex::platform;

namespace {

int Usage(FILE* out, int code) {
    std::fprintf(out, "usage: winpath -u 'C:\\path'   print the host path of a Windows path\n"
                      "       winpath -w /host/path  print the Windows path of a host path\n"
                      "The machine root is $REMVEX_MACHINE, else "
                      "${XDG_DATA_HOME:-$HOME/.local/share}/remvex/machine.\n");
    return code;
}

const char* RootProblem(unsigned long error) {
    switch (error) {
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_WRITE_PROTECT:
        return "the file system is read-only";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_DIRECTORY:
        return "it is not a directory";
    case ERROR_PATH_NOT_FOUND:
        return "no machine root is set (neither REMVEX_MACHINE nor HOME)";
    default:
        return "the system reported an error";
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        return Usage(stdout, 0);
    }
    if (argc != 3) {
        return Usage(stderr, 2);
    }
    if (machine::Root().empty()) {
        std::fprintf(stderr, "winpath: the machine root cannot be created or read: %s\n",
                     RootProblem(machine::RootError()));
        return 1;
    }
    if (std::strcmp(argv[1], "-u") == 0) {
        auto host = machine::ToHost(ToUtf16(argv[2]));
        if (!host) {
            std::fprintf(stderr, "winpath: not a full path on drive C: or Z:: %s\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", host->c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "-w") == 0) {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(argv[2], ec);
        if (ec) {
            std::fprintf(stderr, "winpath: cannot resolve %s\n", argv[2]);
            return 1;
        }
        // Resolve what exists, so links into the machine map back to C:.
        auto canonical = std::filesystem::weakly_canonical(path, ec);
        if (!ec) {
            path = canonical;
        }
        std::printf("%s\n", ToUtf8(machine::ToWindows(path)).c_str());
        return 0;
    }
    return Usage(stderr, 2);
}
