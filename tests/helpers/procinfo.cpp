// test-procinfo, what a process learns about processes:
//   parent            prints the parent id, found as the system code finds it
//   module PID [nobody]  prints the main module path of PID, or "invalid ERROR";
//                     with "nobody" it first drops to that user (when run as root)
#include "platform/win32/handles.h"
#include "platform/win32/process.h"
#include "platform/win32/utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Looks the query up by name at run time rather than linking to it. A missing export or a failed
// query gives exit code 2, so a caller can tell it from a printed id.
int PrintParent() {
    auto query = reinterpret_cast<PFN_NtQueryInformationProcess>(
        GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtQueryInformationProcess"));
    if (!query) {
        std::printf("no query %u\n", static_cast<unsigned>(GetLastError()));
        return 2;
    }
    PROCESS_BASIC_INFORMATION info{};
    NTSTATUS status =
        query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr);
    // The call returns its error as the status itself, so that is printed, in hex, and not
    // GetLastError.
    if (!NT_SUCCESS(status)) {
        std::printf("status %x\n", static_cast<unsigned>(status));
        return 2;
    }
    std::printf("%lu\n", static_cast<unsigned long>(info.InheritedFromUniqueProcessId));
    return 0;
}

// The order matters: groups and gid go first, because after setuid the process no longer has the
// right to change them. The chain stops at the first failure, and setgroups already fails without
// privilege.
bool DropToNobody() {
    passwd* pw = ::getpwnam("nobody");
    return pw && ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 &&
           ::setuid(pw->pw_uid) == 0;
}

// A refused snapshot or an empty module list is an answer here, not a failure: it goes to stdout
// with exit code 0.
int PrintModule(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::printf("invalid %u\n", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    MODULEENTRY32W module{};
    // Module32FirstW checks dwSize, so it must be set before the call.
    module.dwSize = sizeof module;
    BOOL found = Module32FirstW(snapshot, &module);
    CloseHandle(snapshot);
    if (!found) {
        std::printf("none %u\n", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    std::printf("%s\n", remvex::platform::ToUtf8(module.szExePath).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "parent") == 0) {
        return PrintParent();
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "module") == 0) {
        // The drop comes before the snapshot, so the lookup runs with nobody's rights.
        if (argc == 4 && (std::strcmp(argv[3], "nobody") != 0 || !DropToNobody())) {
            std::fprintf(stderr, "test-procinfo: cannot drop to nobody\n");
            return 2;
        }
        return PrintModule(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: test-procinfo parent | module PID [nobody]\n");
    return 2;
}
