/*
 * Takes one snapshot of the running processes and ends each one whose full image path equals, case
 * aside, the install folder joined with a product executable's name; DoUninstall runs this before
 * DeleteTree because Windows will not delete the file of a running program.
 */
#include "app/footprint.h"
#include "app/remvex.h"
#include "removal/removal.h"

void KillProductProcesses() {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    if (!Process32FirstW(hSnapshot, &pe)) {
        CloseHandle(hSnapshot);
        return;
    }
    do {
        // Told apart by full path only: the entry's own name field is not trusted.
        if (IsProductExecutable(GetProcessImagePath(pe.th32ProcessID))) {
            HANDLE hProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
            if (hProcess != nullptr) {
                TerminateProcess(hProcess, 0);
                // Termination finishes asynchronously, so the wait, which needs SYNCHRONIZE, gives
                // each process up to 100 ms to go.
                WaitForSingleObject(hProcess, 100);
                CloseHandle(hProcess);
            }
        }
    } while (Process32NextW(hSnapshot, &pe));
    CloseHandle(hSnapshot);
}

BOOL IsProductExecutable(CString strImagePath) {
    for (LPCWSTR pszName : kProductExecutables) {
        if (lstrcmpiW(strImagePath, g_strInstallDir + pszName) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}
