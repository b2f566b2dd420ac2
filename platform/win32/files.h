// Files and directories.
#pragma once

#include "platform/win32/types.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define OPEN_EXISTING 3u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u

// FILE_ATTRIBUTE_READONLY clears the owner-write bit; NORMAL (or no READONLY) sets it.
// A link's own attributes cannot change: READONLY on a link fails, anything else is a no-op.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
// DIRECTORY, READONLY (no owner-write bit), HIDDEN (name starts with '.'), REPARSE_POINT
// for a link (plus DIRECTORY when it points to one), else NORMAL.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// Copies into an unnamed file in the target's folder, then puts it in the target's place.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// A file or a link (never its target); fails on a directory and on a read-only file.
BOOL DeleteFileW(LPCWSTR lpFileName);
// An empty directory, or a link to a directory (the link only).
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// Opens an existing entry for its attributes and its name only (OPEN_EXISTING; any
// other disposition fails with ERROR_INVALID_PARAMETER). Links are followed unless
// FILE_FLAG_OPEN_REPARSE_POINT; a directory needs FILE_FLAG_BACKUP_SEMANTICS, as on
// Windows (ERROR_ACCESS_DENIED without it). Closed with CloseHandle.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// The full path of what the handle names, links resolved, as "\\?\C:\..." (flags
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS only). Returns the length without the
// terminator, or the size needed (terminator included) when the buffer is too small.
DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags);
