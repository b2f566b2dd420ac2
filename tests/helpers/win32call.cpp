// test-win32call, calls of the emulated machine in a process of its own, one line of
// output per call: "<call> <Win32 error code>[ <text read>]".
//   root                 whether the machine root can be used (0) or why not
//   get KEY NAME         RegOpenKeyExW(HKLM\KEY, KEY_QUERY_VALUE), RegQueryValueExW
//   set KEY NAME TEXT    RegCreateKeyExW(HKLM\KEY), RegSetValueExW (REG_SZ)
//   copy FROM TO         CopyFileW of two host paths, replacing the target
//   delete PATH          DeleteFileW of a host path
//   fsize BYTES          limits the size of files this process writes (RLIMIT_FSIZE)
//   nofile               limits open files to those open now (RLIMIT_NOFILE)
//   start PATH ARGS      CreateProcessW of a host path with a command line; prints its pid
//   nothreads            no further thread or process may start (RLIMIT_NPROC, as nobody
//                        when run as root, whom the limit does not bind)
//   close                CloseHandle of what start gave, the process still running
// Calls follow each other on one command line: test-win32call set A v x get A v
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/utf.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace remvex::platform;

namespace {

void Report(const char* call, long code, const std::string& text = {}) {
    std::printf("%s %ld%s%s\n", call, code, text.empty() ? "" : " ", text.c_str());
    std::fflush(stdout);
}

std::string Get(const std::u16string& key, const std::u16string& name, long& code) {
    HKEY handle = nullptr;
    code = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle);
    if (code != ERROR_SUCCESS) {
        return {};
    }
    char16_t buffer[260] = {};
    DWORD size = sizeof buffer - sizeof(char16_t);
    code = RegQueryValueExW(handle, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                            &size);
    RegCloseKey(handle);
    return code == ERROR_SUCCESS ? ToUtf8(UntilNul(std::u16string_view(buffer, size / 2))) : "";
}

long Set(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    HKEY handle = nullptr;
    long code = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &handle, nullptr);
    if (code == ERROR_SUCCESS) {
        code = RegSetValueExW(handle, name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(handle);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    PROCESS_INFORMATION started{};
    rlimit threadLimit{};
    getrlimit(RLIMIT_NPROC, &threadLimit);
    for (int i = 1; i < argc; ++i) {
        std::string call = argv[i];
        auto arg = [&](int n) { return i + n < argc ? ToUtf16(argv[i + n]) : std::u16string(); };
        if (call == "root") {
            Report("root", static_cast<long>(machine::RootError()));
        } else if (call == "get") {
            long code = 0;
            std::string text = Get(arg(1), arg(2), code);
            Report("get", code, text);
            i += 2;
        } else if (call == "set") {
            Report("set", Set(arg(1), arg(2), arg(3)));
            i += 3;
        } else if (call == "copy") {
            std::u16string from = machine::ToWindows(argv[i + 1]);
            std::u16string to = machine::ToWindows(argv[i + 2]);
            BOOL ok = CopyFileW(from.c_str(), to.c_str(), FALSE);
            Report("copy", ok ? 0 : static_cast<long>(GetLastError()));
            i += 2;
        } else if (call == "delete") {
            std::u16string path = machine::ToWindows(argv[i + 1]);
            BOOL ok = DeleteFileW(path.c_str());
            Report("delete", ok ? 0 : static_cast<long>(GetLastError()));
            i += 1;
        } else if (call == "fsize") {
            rlimit limit{std::strtoul(argv[i + 1], nullptr, 10), RLIM_INFINITY};
            limit.rlim_max = limit.rlim_cur;
            Report("fsize", setrlimit(RLIMIT_FSIZE, &limit));
            i += 1;
        } else if (call == "nofile") {
            // The lowest free descriptor is the next one opened: with the limit
            // there, every further open fails.
            int lowest = ::dup(0);
            ::close(lowest);
            rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
            Report("nofile", setrlimit(RLIMIT_NOFILE, &limit));
        } else if (call == "start") {
            std::u16string program = machine::ToWindows(argv[i + 1]);
            std::u16string line = u"\"" + program + u"\" " + arg(2);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &started);
            Report("start", ok ? 0 : static_cast<long>(GetLastError()),
                   ok ? std::to_string(started.dwProcessId) : "");
            i += 2;
        } else if (call == "nothreads") {
            passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
            bool dropped =
                !nobody || (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                            ::setuid(nobody->pw_uid) == 0);
            // Only the soft limit: it goes back before the end, where a leak checker may
            // start a thread of its own.
            rlimit none{0, threadLimit.rlim_max};
            Report("nothreads", dropped ? setrlimit(RLIMIT_NPROC, &none) : -1);
        } else if (call == "close") {
            BOOL ok = CloseHandle(started.hThread) && CloseHandle(started.hProcess);
            Report("close", ok ? 0 : static_cast<long>(GetLastError()));
        } else {
            std::fprintf(stderr, "test-win32call: unknown call %s\n", argv[i]);
            return 2;
        }
    }
    setrlimit(RLIMIT_NPROC, &threadLimit);
    return 0;
}
