// Shell file operations and shell execute.
#pragma once

#include "platform/win32/types.h"

#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

#define FOF_SILENT 0x0004u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_NOERRORUI 0x0400u

// SHFileOperationW: a listed path that is not a full path, or a list that is empty.
#define DE_INVALIDFILES 0x7C

// ShellExecuteW results of 32 or less.
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31
#define SE_ERR_OOM 8

using FILEOP_FLAGS = WORD;

struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;
    LPCWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTW = SHFILEOPSTRUCTW*;

// FO_DELETE only: removes each path of the double-NUL list for good, never following
// a link, read-only entries included. Returns 0 when everything went. Drive roots and
// relative paths invalidate the whole list (DE_INVALIDFILES), and nothing is removed.
int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

// "open" (or no verb) with an http:// or https:// address: runs the first xdg-open on
// PATH with the address as one argument, detached. Returns a value greater than 32 on
// success; SE_ERR_FNF without an xdg-open, SE_ERR_NOASSOC for anything but a web address.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);
