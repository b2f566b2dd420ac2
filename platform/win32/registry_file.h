// Internal: regedit's .reg text format ("Windows Registry Editor Version 5.00"),
// read for import and written for export.
#pragma once

#include "platform/win32/registry_views.h"

#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::registry {

// One change a .reg file asks for, in file order.
struct RegFileStep {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    int line = 0;
    Root root = Root::LocalMachine;
    std::u16string path; // below the root; empty for the root itself
    std::u16string name; // of the value; empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegFileError {
    int line = 0;
    std::string message;
};

// The machine's ANSI code page: HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage,
// value "ACP" (text such as "936"), as on Windows; 936 when it is not set.
// ERROR_INVALID_DATA when the value is not a code page number. Inside Read.
inline constexpr unsigned kDefaultAnsiCodePage = 936;
LSTATUS ReadAnsiCodePage(Database& db, unsigned& codePage);

// Reads a whole file: version 5 in UTF-16LE with byte order mark, or UTF-8 with
// or without one; "REGEDIT4" in the ANSI code page `codePage`, its text and its
// hex(1), hex(2) and hex(7) data alike. False with the first error; `steps` is
// then meaningless.
bool ParseRegFile(std::string_view bytes, unsigned codePage, std::vector<RegFileStep>& steps,
                  RegFileError& error);

// Applies the steps in one transaction: all of them, or on failure none.
// `failedLine` tells which step failed.
LSTATUS ApplyRegFile(Database& db, const std::vector<RegFileStep>& steps, int& failedLine);

// The key and everything below it as regedit writes it: UTF-16LE with byte
// order mark, CRLF line ends, each key under its stored spelling. A name the
// format cannot hold (one with a line break) fails with ERROR_INVALID_DATA and
// is named in `problem`. ERROR_FILE_NOT_FOUND when there is no such key.
LSTATUS ExportRegFile(Database& db, Root root, std::u16string_view path, std::string& bytes,
                      std::u16string& problem);

} // namespace remvex::platform::registry
