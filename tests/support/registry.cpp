/*
 * Looks up keys through the registry calls, and checks a registry file by opening it read-only
 * with SQLite itself.
 */
#include "tests/support/registry.h"

#include <sqlite3.h>

namespace remvex::test {

bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

bool KeyExists(const std::u16string& machineKey) {
    return KeyExists(HKEY_LOCAL_MACHINE, machineKey);
}

std::string IntegrityCheck(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW) {
            // Only the first row is kept; a failure to open, prepare or step leaves "cannot open".
            result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        }
        sqlite3_finalize(check);
    }
    // A failed open can still hand back a handle that needs closing.
    sqlite3_close(db);
    return result;
}

} // namespace remvex::test
