// Own module path, temp folder and the shell's special folders.
#pragma once

#include "platform/win32/types.h"

#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_APPDATA 0x001a

// hModule null or the own module: the running executable. Truncates to nSize - 1
// characters and returns nSize with ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Returns the length without terminator, or the size needed (terminator included)
// when the buffer is too small, in which case nothing is written.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// Writes the folder (no final backslash) into a MAX_PATH buffer. fCreate FALSE
// never creates the folder; TRUE creates it when missing.
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
// A drive-qualified path with "." and ".." resolved and one backslash between
// names (a final one kept). Returns as GetTempPathW does; relative paths fail.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart);

// TRUE when the path (either separator, a final backslash or not, any case) is a
// drive root or one of the machine's well-known folders: C:\Windows, both
// Program Files folders, C:\ProgramData, C:\Users, the user's profile and its
// special folders (desktop, roaming application data, temp), the all-users
// Programs folder, and the host user's home. Such a folder is never removed whole.
BOOL PathIsWellKnownFolderW(LPCWSTR pszPath);
