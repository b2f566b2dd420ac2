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
