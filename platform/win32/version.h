// File version resources.
#pragma once

#include "platform/win32/types.h"

using PUINT = UINT*;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the file's version block (VS_VERSIONINFO), or 0 with the last
// error set. The file is a PE file or an executable of ours; *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies at most dwLen bytes of the version block into lpData; a larger block is
// cut, keeping VS_FIXEDFILEINFO at its start. On failure nothing is written.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Looks up a value in a block from GetFileVersionInfoW: "\" gives the
// VS_FIXEDFILEINFO, "\StringFileInfo\<lang><codepage>\<name>" a string,
// "\VarFileInfo\Translation" the translation table. The result points into
// pBlock; on failure *lplpBuffer and *puLen are left as they were.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

namespace remvex::platform::resources {
class ByteSource;
}

namespace remvex::platform::version {

// The version block of an image (PE, ELF of ours or .res), as GetFileVersionInfoW
// copies it: returns the block's full size and copies min(size, capacity) bytes
// into out, or returns 0 (with the last error set) when there is none or it is
// malformed, writing nothing.
DWORD CopyVersionBlock(const resources::ByteSource& image, void* out, DWORD capacity);

} // namespace remvex::platform::version
