// Times the removal workers and the first registry read for scripts/bench.
//   remvex-bench-removal tree 'C:\path'          DeleteTree on it
//   remvex-bench-removal kill 'C:\install\dir\'  KillProductProcesses for it
//   remvex-bench-removal registry                the start-up's read of the uninstall
//                                                registration, as the first registry call
// Prints the wall time in milliseconds.
#include "app/footprint.h"
#include "app/remvex.h"
#include "removal/removal.h"
#include "ui/RemvexDlg.h"

#include "platform/win32/utf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using remvex::platform::ToUtf16;

namespace {

// As the start-up reads it: open, query into 520 bytes, close.
void ReadRegistration() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS) {
        return;
    }
    WCHAR szPath[260] = {};
    DWORD cbData = sizeof(szPath);
    RegQueryValueExW(hKey, kUninstallStringValue, nullptr, nullptr,
                     reinterpret_cast<LPBYTE>(szPath), &cbData);
    RegCloseKey(hKey);
}

} // namespace

int main(int argc, char** argv) {
    bool registry = argc == 2 && std::strcmp(argv[1], "registry") == 0;
    bool worker =
        argc == 3 && (std::strcmp(argv[1], "tree") == 0 || std::strcmp(argv[1], "kill") == 0);
    if (!registry && !worker) {
        std::fprintf(stderr, "usage: remvex-bench-removal tree|kill WINDOWS_PATH\n"
                             "       remvex-bench-removal registry\n");
        return 2;
    }
    CString path(worker ? ToUtf16(argv[2]).c_str() : u"");
    if (worker) {
        // By the time the copy ends the product's processes it has looked up its
        // parent's image the same way, and it removes the tree right after that, so
        // the machine and the calls are warm for both.
        GetProcessImagePath(GetCurrentProcessId());
    }
    auto start = std::chrono::steady_clock::now();
    if (registry) {
        ReadRegistration();
    } else if (std::strcmp(argv[1], "tree") == 0) {
        CRemvexDlg::DeleteTree(path);
    } else {
        g_strInstallDir = path;
        KillProductProcesses();
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", ms);
    return 0;
}
