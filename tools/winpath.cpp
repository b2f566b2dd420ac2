// winpath: converts between Windows paths of the emulated machine and host paths.
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "tools/output.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace remvex::platform;
namespace fs = std::filesystem;

namespace {

// The first blank line has a meaning: Usage prints the text only up to there, so the synopsis must
// stay above it and hold no blank line itself. --help prints everything.
const char kUsage[] =
    "usage: winpath [-u] [-a] WINDOWS-PATH...   print the host path of each Windows path\n"
    "       winpath -w [-m] HOST-PATH...        print the Windows path of each host path\n"
    "       winpath -m HOST-PATH...             the same as -w -m\n"
    "\n"
    "  -u  Windows path to host path (the default). C: is the machine's drive_c folder,\n"
    "      Z: the host's /; either separator, any case of the drive letter.\n"
    "  -w  host path to Windows path: C:\\... inside the machine, Z:\\... elsewhere. A relative\n"
    "      host path is taken from the current directory; existing links are resolved.\n"
    "  -m  Windows path with forward slashes (C:/Users/...); implies -w.\n"
    "  -a  with -u, a relative Windows path (foo\\bar, \\foo) is resolved against the\n"
    "      current directory and printed as an absolute host path; without -a,\n"
    "      foo\\bar prints as foo/bar. Host paths from -w are always absolute.\n"
    "  --  the arguments that follow are paths, even if they begin with -.\n"
    "\n"
    "One line per path, in order. A path that cannot be converted is named on stderr, the\n"
    "others are still printed, and the exit code is 1; bad options exit with 2.\n"
    "The machine root is $REMVEX_MACHINE, else "
    "${XDG_DATA_HOME:-$HOME/.local/share}/remvex/machine\n"
    "(an empty REMVEX_MACHINE is refused).\n";

// For bad options, hence exit code 2, while a path that fails gives 1. The + 1 keeps the newline
// that ends the synopsis, so the closing hint starts on its own line. If the text had no blank
// line, npos + 1 would wrap to 0 and no synopsis would be printed.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "winpath: %s\n%.*s(winpath --help says more)\n", problem.c_str(),
                 static_cast<int>(std::string_view(kUsage).find("\n\n") + 1), kUsage);
    return 2;
}

// The code, unless the output did not all get out.
int Finished(int code) {
    // Asked last, after the paths or the help were written, so that even a run without failures
    // ends with 1 when its output was lost.
    std::string lost = remvex::tools::LostOutput();
    if (lost.empty()) {
        return code;
    }
    std::fprintf(stderr, "winpath: %s\n", lost.c_str());
    return 1;
}

void Fail(std::string_view path, const std::string& why) {
    // Prints by length, since a string_view does not promise a null at its end.
    std::fprintf(stderr, "winpath: %.*s: %s\n", static_cast<int>(path.size()), path.data(),
                 why.c_str());
}

// Can be used on single bytes of UTF-8 text, because every byte of a longer character is 0x80 or
// above and cannot equal either separator.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The current directory in Windows form, with its drive.
std::optional<std::u16string> CurrentDirectory() {
    // With the error_code overload a directory that cannot be read, such as one deleted meanwhile,
    // gives nullopt and not an exception.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        return std::nullopt;
    }
    return machine::ToWindows(cwd);
}

// Host path of one Windows path, or a message saying what is wrong with it.
std::optional<std::string> ToHost(std::string_view path, bool absolute, std::string& why) {
    // The tests below read path[0] without looking at the size again.
    if (path.empty()) {
        why = "an empty path";
        return std::nullopt;
    }
    // Bytes that are not UTF-8 would come out as U+FFFD: a name that two different
    // arguments could share.
    if (ToUtf8(ToUtf16(path)) != path) {
        why = "it is not UTF-8 text; Windows paths are taken as UTF-8";
        return std::nullopt;
    }
    // Any mix of the two separators counts, so //server is refused like \\server. This has to come
    // before the branches below, which would take it for a path from the root.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        why = "a UNC or device path (\\\\...) names no host path; give a path on C: or Z:";
        return std::nullopt;
    }
    std::u16string windows;
    if (path.size() >= 2 && path[1] == ':') {
        char drive = path[0];
        // Tested before the list of drives so that 1: is called no drive at all, while d: is
        // called a drive the machine lacks.
        if (!IsLetter(drive)) {
            why = std::string("\"") + drive + ":\" is not a drive";
            return std::nullopt;
        }
        if (drive != 'c' && drive != 'C' && drive != 'z' && drive != 'Z') {
            why = std::string("the machine has no drive ") + drive + ": (its drives are C: and Z:)";
            return std::nullopt;
        }
        // C:foo is refused with the advice to write C:\foo, since no current directory is kept for
        // each drive. C: alone passes and goes on to machine::ToHost.
        if (path.size() > 2 && !IsSeparator(path[2])) {
            why = std::string("a path relative to the current directory of drive ") + drive +
                  ":; write " + drive + ":\\" + std::string(path.substr(2));
            return std::nullopt;
        }
        windows = ToUtf16(path);
    } else if (!absolute) {
        if (IsSeparator(path[0])) {
            why = "a path from the root of the current drive; use -a to resolve it";
            return std::nullopt;
        }
        std::string relative(path);
        for (char& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        return relative;
    } else {
        // With -a and the current directory C:\Users\me, foo becomes C:\Users\me\foo, but \foo
        // becomes C:\foo.
        auto cwd = CurrentDirectory();
        if (!cwd) {
            why = "the current directory cannot be read";
            return std::nullopt;
        }
        // A path from the root takes the current directory's drive only.
        windows = IsSeparator(path[0]) ? cwd->substr(0, 2) : *cwd + u'\\';
        windows += ToUtf16(path);
    }
    auto host = machine::ToHost(windows);
    if (!host) {
        why = "a name in it holds a character Windows does not allow in names (such as : * ? | < > "
              "\" or a control character)";
        return std::nullopt;
    }
    return host->string();
}

// Windows path of one host path, or a message saying what is wrong with it.
std::optional<std::string> ToWindows(std::string_view arg, bool forwardSlashes, std::string& why) {
    if (arg.empty()) {
        why = "an empty path";
        return std::nullopt;
    }
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(arg), ec);
    if (ec) {
        why = "the current directory cannot be read";
        return std::nullopt;
    }
    // Resolve what exists, so links into the machine map back to C:.
    auto canonical = fs::weakly_canonical(path, ec);
    // If links cannot be resolved, for example because they form a loop, the absolute path from
    // above is used as it is.
    if (!ec) {
        path = canonical;
    }
    std::u16string windows = machine::ToWindows(path);
    if (windows.empty()) {
        why = "a name in it cannot be held in a Windows path (a backslash, one of <>:\"|?*, a "
              "control character, or bytes that are not UTF-8)";
        return std::nullopt;
    }
    // Done after the conversion, which refuses names holding a backslash, so each one found here
    // is a separator.
    if (forwardSlashes) {
        for (char16_t& c : windows) {
            if (c == u'\\') {
                c = u'/';
            }
        }
    }
    return ToUtf8(windows);
}

} // namespace

int main(int argc, char** argv) {
    bool toWindows = false, toHost = false, forwardSlashes = false, absolute = false;
    // Views into argv, which outlives them. Paths are only collected at first, so an option also
    // applies to the paths before it.
    std::vector<std::string_view> paths;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone - and an empty argument count as paths; the empty one is then reported by ToHost
        // or ToWindows.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            paths.push_back(arg);
            continue;
        }
        // Must come before the test for a second dash, which would reject it as an unknown option.
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "-h" || arg == "--help" || arg == "-?") {
            std::fputs(kUsage, stdout);
            return Finished(0);
        }
        if (arg[1] == '-') {
            return Usage("unknown option " + std::string(arg));
        }
        // Letters can be joined, so -wm is the same as -w -m. Help is matched as a whole argument
        // only, so the h in -uh is an unknown option.
        for (char flag : arg.substr(1)) {
            switch (flag) {
            case 'u':
                toHost = true;
                break;
            case 'w':
                toWindows = true;
                break;
            case 'm':
                toWindows = forwardSlashes = true;
                break;
            case 'a':
                absolute = true;
                break;
            default:
                return Usage(std::string("unknown option -") + flag +
                             (arg.size() > 2 ? " (in " + std::string(arg) + ")" : ""));
            }
        }
    }
    // -m has already set toWindows, so -u with -m ends up here too and gets its own message.
    if (toHost && toWindows) {
        return Usage(forwardSlashes ? "-m prints a Windows path; it does not go with -u"
                                    : "-u and -w go opposite ways; give one");
    }
    if (paths.empty()) {
        return Usage("no path given");
    }
    // Checked once before the first path, since a bad machine root concerns all of them.
    if (std::string problem = machine::RootProblem(); !problem.empty()) {
        std::fprintf(stderr, "winpath: %s\n", problem.c_str());
        return 1;
    }
    int code = 0;
    for (std::string_view path : paths) {
        std::string why;
        auto out = toWindows ? ToWindows(path, forwardSlashes, why) : ToHost(path, absolute, why);
        // A failed path sets the exit code but does not stop the loop, so the others are still
        // printed in order.
        if (!out) {
            Fail(path, why);
            code = 1;
            continue;
        }
        std::printf("%s\n", out->c_str());
    }
    return Finished(code);
}
