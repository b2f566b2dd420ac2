// Own module path, temp folder and the shell's special folders.
#pragma once

#include "platform/win32/types.h"

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROGRAM_FILESX86 0x002a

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
