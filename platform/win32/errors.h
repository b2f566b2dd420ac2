// The Windows error codes the platform reports, each once.
#pragma once

// X(name, code)
#define REMVEX_ERROR_CODES(X)                                                                      \
    X(ERROR_SUCCESS, 0)                                                                            \
    X(ERROR_FILE_NOT_FOUND, 2)                                                                     \
    X(ERROR_PATH_NOT_FOUND, 3)                                                                     \
    X(ERROR_TOO_MANY_OPEN_FILES, 4)                                                                \
    X(ERROR_ACCESS_DENIED, 5)                                                                      \
    X(ERROR_INVALID_HANDLE, 6)                                                                     \
    X(ERROR_NOT_ENOUGH_MEMORY, 8)                                                                  \
    X(ERROR_BAD_FORMAT, 11)                                                                        \
    X(ERROR_INVALID_DATA, 13)                                                                      \
    X(ERROR_NOT_SAME_DEVICE, 17)                                                                   \
    X(ERROR_NO_MORE_FILES, 18)                                                                     \
    X(ERROR_WRITE_PROTECT, 19)                                                                     \
    X(ERROR_BAD_LENGTH, 24)                                                                        \
    X(ERROR_GEN_FAILURE, 31)                                                                       \
    X(ERROR_SHARING_VIOLATION, 32)                                                                 \
    X(ERROR_NOT_SUPPORTED, 50)                                                                     \
    X(ERROR_FILE_EXISTS, 80)                                                                       \
    X(ERROR_INVALID_PARAMETER, 87)                                                                 \
    X(ERROR_DISK_FULL, 112)                                                                        \
    X(ERROR_INSUFFICIENT_BUFFER, 122)                                                              \
    X(ERROR_MOD_NOT_FOUND, 126)                                                                    \
    X(ERROR_PROC_NOT_FOUND, 127)                                                                   \
    X(ERROR_DIR_NOT_EMPTY, 145)                                                                    \
    X(ERROR_BAD_ARGUMENTS, 160)                                                                    \
    X(ERROR_ALREADY_EXISTS, 183)                                                                   \
    X(ERROR_BAD_EXE_FORMAT, 193)                                                                   \
    X(ERROR_FILENAME_EXCED_RANGE, 206)                                                             \
    X(ERROR_MORE_DATA, 234)                                                                        \
    X(ERROR_NO_MORE_ITEMS, 259)                                                                    \
    X(ERROR_DIRECTORY, 267)                                                                        \
    X(ERROR_TOO_MANY_POSTS, 298)                                                                   \
    X(ERROR_BADDB, 1009)                                                                           \
    X(ERROR_CANTOPEN, 1011)                                                                        \
    X(ERROR_KEY_DELETED, 1018)                                                                     \
    X(ERROR_REVISION_MISMATCH, 1306)                                                               \
    X(ERROR_RESOURCE_DATA_NOT_FOUND, 1812)                                                         \
    X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813)                                                         \
    X(ERROR_CANT_RESOLVE_FILENAME, 1921)

// Turns one list entry into one typed constant: X(ERROR_FILE_NOT_FOUND, 2) becomes "inline
// constexpr long ERROR_FILE_NOT_FOUND = 2;". The semicolon belongs to this macro because the list
// puts nothing between its entries. With inline, every source file that includes the header shares
// one definition, and constexpr lets the names serve as case labels and in other constant
// expressions. The type is signed, but no code is negative and the largest is 1921, so returning
// one as a DWORD, as ErrorFromErrno and StorageError do, keeps its value.
#define REMVEX_DEFINE_ERROR(name, code) inline constexpr long name = code;
// Expands the whole list at global scope, so the names are visible without a using directive. A
// name listed twice would stop the build here as a redefinition, but a code listed twice under two
// names would compile unnoticed. That is why NO_ERROR, a second name for 0, is defined apart from
// the list: another X that makes a switch case of each entry would otherwise meet 0 twice and fail
// to compile. A new code needs one line in the list, with a trailing backslash unless it comes
// last. Only the helper macro is dropped afterwards; REMVEX_ERROR_CODES stays defined for other
// expansions.
REMVEX_ERROR_CODES(REMVEX_DEFINE_ERROR)
#undef REMVEX_DEFINE_ERROR
inline constexpr long NO_ERROR = 0;
