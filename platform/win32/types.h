// Basic Windows types, constants and error codes used by the system code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/errors.h"

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using CHAR = char;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LSTATUS = LONG;
using NTSTATUS = LONG;
using REGSAM = DWORD;
using COLORREF = DWORD;

using HANDLE = void*;
using PHANDLE = HANDLE*;
// The struct is declared but not defined here, so HKEY is a pointer type of its own: the compiler
// rejects an HKEY passed where an HWND is expected. The handle structs below work the same way.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HDC__;
using HDC = HDC__*;
// HGDIOBJ is a plain void pointer, unlike the handles above, so an HBRUSH converts to it without a
// cast.
struct HGDIOBJ__;
using HGDIOBJ = void*;

// void (*)() is the generic function pointer type: casts from it to a real signature are clean.
using FARPROC = void (*)();

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define WINAPI

// Show commands: for windows, and for the programs the shell starts.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// All bits set, not null: a null test does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Waits.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
// Shares its value with INFINITE; one is a wait's result, the other a timeout argument.
#define WAIT_FAILED 0xFFFFFFFFu

// Access rights.
#define SYNCHRONIZE 0x00100000u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define SEMAPHORE_MODIFY_STATE 0x0002u
// Already contains SYNCHRONIZE and SEMAPHORE_MODIFY_STATE.
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// DWORD_PTR_FOR_MACROS is declared only after these two macros, which works because a macro's
// names are looked up where it is used.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR_FOR_MACROS>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR_FOR_MACROS>(l) >> 16) & 0xffff))
using DWORD_PTR_FOR_MACROS = std::uintptr_t;
// Carries a 16-bit id in a pointer's low bits. The result is not an address and must not be
// dereferenced; test with IS_INTRESOURCE first.
#define MAKEINTRESOURCEW(i)                                                                        \
    (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// Null passes this test too, as id 0.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
// Red is the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211. Each part is cut to 8 bits, so 256
// becomes 0.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
