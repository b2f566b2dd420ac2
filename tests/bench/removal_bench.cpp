// Times the removal workers for scripts/bench.
//   remvex-bench-removal tree 'C:\path'          DeleteTree on it
//   remvex-bench-removal kill 'C:\install\dir\'  KillProductProcesses for it
// Prints the wall time in milliseconds; for kill also how many product
// processes are still alive afterwards.
#include "app/remvex.h"
#include "removal/removal.h"
#include "ui/RemvexDlg.h"

#include "platform/win32/utf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using remvex::platform::ToUtf16;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "tree") != 0 && std::strcmp(argv[1], "kill") != 0)) {
        std::fprintf(stderr, "usage: remvex-bench-removal tree|kill WINDOWS_PATH\n");
        return 2;
    }
    CString path(ToUtf16(argv[2]).c_str());
    auto start = std::chrono::steady_clock::now();
    if (std::strcmp(argv[1], "tree") == 0) {
        CRemvexDlg::DeleteTree(path);
    } else {
        g_strInstallDir = path;
        KillProductProcesses();
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ms);
    return 0;
}
