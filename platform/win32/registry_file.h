// Internal: regedit's .reg text format ("Windows Registry Editor Version 5.00"),
// read for import and written for export.
#pragma once

#include "platform/win32/registry_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::registry {

// One change a .reg file asks for, in file order.
struct RegFileStep {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    int line = 0;
    KeyId root = 0;
    std::u16string path; // below the root; empty for the root itself
    std::u16string name; // of the value; empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegFileError {
    int line = 0;
    std::string message;
};

// Reads a whole file (UTF-16LE with byte order mark, or UTF-8 with or without
// one; version 5 or "REGEDIT4"). False with the first error; `steps` is then
// meaningless.
bool ParseRegFile(std::string_view bytes, std::vector<RegFileStep>& steps, RegFileError& error);

// Applies the steps in one transaction: all of them, or on failure none.
// `failedLine` tells which step failed.
LSTATUS ApplyRegFile(Database& db, const std::vector<RegFileStep>& steps, int& failedLine);

// The key and everything below it as regedit writes it: UTF-16LE with byte
// order mark, CRLF line ends. `path` is the key's full name ("HKEY_...\\...").
// A name the format cannot hold (one with a line break) fails with
// ERROR_INVALID_DATA and is named in `problem`.
LSTATUS ExportRegFile(Database& db, KeyId key, std::u16string_view path, std::string& bytes,
                      std::u16string& problem);

} // namespace remvex::platform::registry
