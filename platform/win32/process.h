// Processes, modules and tool-help snapshots.
#pragma once

#include "platform/win32/types.h"

#ifndef PROCESS_ALL_ACCESS
#define PROCESS_ALL_ACCESS 0x001FFFFFu
#endif

#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPMODULE 0x00000008u
#define MAX_MODULE_NAME32 255

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

struct MODULEENTRY32W {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE* modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    WCHAR szModule[MAX_MODULE_NAME32 + 1];
    WCHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;

// TH32CS_SNAPPROCESS lists every process of /proc; TH32CS_SNAPMODULE gives one
// module, the main executable, or INVALID_HANDLE_VALUE when the process cannot
// be inspected (or whose path does not fit szExePath). Records must carry
// dwSize >= sizeof(record) (else ERROR_BAD_LENGTH).
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);

// The pseudo-handle (HANDLE)-1, equal to INVALID_HANDLE_VALUE as on Windows.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// Null with ERROR_INVALID_PARAMETER for a missing process; ERROR_ACCESS_DENIED when
// PROCESS_TERMINATE is asked for a process we may not signal.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Needs PROCESS_TERMINATE; waiting on a process handle needs SYNCHRONIZE.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// Ends this process with the code, output flushed.
[[noreturn]] void ExitProcess(UINT uExitCode);
#define STILL_ACTIVE 259u
// Needs PROCESS_QUERY_(LIMITED_)INFORMATION. The exit code is known for our own children
// and for processes we terminated; it reads 0 for other ended processes.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Resources of the own module (hModule null or its handle). A resource stays
// loaded while the module runs: nothing is freed.
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
#define RT_DIALOG MAKEINTRESOURCEW(5)
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// The native query that "NtQueryInformationProcess" of "ntdll.dll" resolves to.
#define ProcessBasicInformation 0
using PROCESSINFOCLASS = int;
struct PROCESS_BASIC_INFORMATION {
    NTSTATUS ExitStatus;
    PVOID PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};
using PFN_NtQueryInformationProcess = NTSTATUS(WINAPI*)(HANDLE ProcessHandle,
                                                        PROCESSINFOCLASS ProcessInformationClass,
                                                        PVOID ProcessInformation,
                                                        ULONG ProcessInformationLength,
                                                        ULONG* ReturnLength);
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#define STATUS_SUCCESS 0
#define STATUS_INFO_LENGTH_MISMATCH (static_cast<NTSTATUS>(0xC0000004u))
#define STATUS_INVALID_INFO_CLASS (static_cast<NTSTATUS>(0xC0000003u))
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008u))

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts lpApplicationName (or the first argument of the command line) with
// posix_spawn; the command line is split as Windows splits it; environment and
// current directory are inherited (lpCurrentDirectory may name another), no descriptor is
// but the standard ones. The program must be a full path. Creation flags, lpEnvironment
// and STARTF_USESTDHANDLES are not supported (ERROR_NOT_SUPPORTED).
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
