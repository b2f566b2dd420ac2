// Everything the system code uses of the operating system.
#pragma once

#include "platform/win32/commctrl.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/types.h"

// What an open handle names (CreateFileW), as Win32 documents the record. The volume
// serial and the file index together identify the file on this machine.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// Fails with ERROR_INVALID_HANDLE for anything but a CreateFileW handle.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
