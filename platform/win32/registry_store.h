// Internal: the registry database (registry.db of the machine root) and its keys.
#pragma once

#include "platform/win32/registry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace remvex::platform {

// Writes an empty registry (both roots, no keys) at `file`; false on failure,
// with errno saying why. Never replaces an existing file.
bool CreateEmptyRegistry(const std::filesystem::path& file);

namespace registry {

// Error codes the registry returns beyond those of types.h.
inline constexpr LSTATUS kErrorBadPathname = 161; // ERROR_BAD_PATHNAME
inline constexpr LSTATUS kErrorBusy = 170;        // ERROR_BUSY
inline constexpr LSTATUS kErrorIoFailed = 1016;   // ERROR_REGISTRY_IO_FAILED

// Limits of the Windows registry.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

// Keys are rows; the two roots have fixed ids.
using KeyId = std::int64_t;
inline constexpr KeyId kLocalMachine = 1;
inline constexpr KeyId kCurrentUser = 2;

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"; empty for other ids.
std::u16string_view RootName(KeyId root);
// Accepts the full names and HKLM / HKCU, in any case.
bool ParseRootName(std::u16string_view name, KeyId& root);

struct Value {
    std::u16string name; // empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Subkey {
    KeyId id = 0;
    std::u16string name;
};

// One connection to a registry database. Not thread-safe: the process-wide
// connection is used through Session, which serialises its users.
class Database {
public:
    // Opens an existing registry without ever creating or repairing it:
    // ERROR_FILE_NOT_FOUND when missing, ERROR_ACCESS_DENIED when unreadable,
    // ERROR_TOO_MANY_OPEN_FILES, ERROR_DISK_FULL and the like when the system
    // says so, ERROR_BADDB when it is not an intact registry, and
    // ERROR_REVISION_MISMATCH when it is one of another format that cannot be
    // converted here. A file of the earlier format is converted in one
    // transaction. In a root this process cannot write, the registry opens for
    // reading and every change fails with ERROR_WRITE_PROTECT (a read-only file
    // system) or ERROR_ACCESS_DENIED; on a disk too full to read it otherwise,
    // the same, with ERROR_DISK_FULL.
    static LSTATUS Open(const std::filesystem::path& file, std::unique_ptr<Database>& out);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `body` in one transaction. A write transaction commits only when the
    // body returns ERROR_SUCCESS; anything else rolls every change of it back.
    // Waits as long as another process holds the lock it needs.
    LSTATUS Read(const std::function<LSTATUS()>& body);
    LSTATUS Write(const std::function<LSTATUS()>& body);

    // The calls below run inside Read or Write.
    // ERROR_KEY_DELETED when the key is gone.
    LSTATUS KeyExists(KeyId key);
    // ERROR_FILE_NOT_FOUND when there is no such subkey. `name` gets the stored spelling.
    LSTATUS FindSubkey(KeyId parent, std::u16string_view name, KeyId& child,
                       std::u16string* spelling = nullptr);
    LSTATUS AddSubkey(KeyId parent, std::u16string_view name, KeyId& child);
    // A tree of its own with no parent, found by name; made when `add` (in Write).
    LSTATUS FindOrAddRoot(std::u16string_view name, bool add, KeyId& root);
    LSTATUS GetValue(KeyId key, std::u16string_view name, Value& value);
    LSTATUS SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
    // ERROR_FILE_NOT_FOUND when there is no such value.
    LSTATUS DeleteValue(KeyId key, std::u16string_view name);
    // The key, all keys below it and all their values.
    LSTATUS DeleteTree(KeyId key);
    // Subkeys by folded name; values in the order they were created.
    LSTATUS Subkeys(KeyId key, std::vector<Subkey>& subkeys);
    LSTATUS Values(KeyId key, std::vector<Value>& values);

    // The file proved damaged or unreadable: the next session opens it anew.
    // A connection that only reads because the disk was full, or because the file had
    // a second name, is made again too, so that a change goes through once there is
    // room or the file has one name.
    bool Broken() const {
        return broken_ || writeRefusal_ == ERROR_DISK_FULL ||
               writeRefusal_ == ERROR_SHARING_VIOLATION;
    }

    // A cached statement, prepared on first use, or SQLite's error when it cannot be.
    struct Prepared {
        sqlite3_stmt* stmt;
        int error;
        sqlite3* db;
    };

private:
    // Open, with what refuses every change (ERROR_SUCCESS: none).
    static LSTATUS OpenAs(const std::filesystem::path& file, std::uint32_t version, LSTATUS refusal,
                          std::unique_ptr<Database>& out);
    explicit Database(sqlite3* db) : db_(db) {}
    LSTATUS Upgrade();
    LSTATUS Check();
    LSTATUS Transaction(const char* begin, const std::function<LSTATUS()>& body);
    LSTATUS Exec(const char* sql);
    Prepared Statement(const char* sql);

    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
    LSTATUS writeRefusal_ = ERROR_SUCCESS;
    bool broken_ = false;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
    // The last place of each key a value was set in, within the running transaction.
    std::unordered_map<KeyId, std::int64_t> lastPlaces_;
};

// Splits "A\B\C" into its names: no leading, trailing or doubled backslash, no
// NUL, names of at most 255 characters, at most 512 of them. ERROR_BAD_PATHNAME.
LSTATUS SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& names);
// The key at `path` below `base` ("" is `base` itself). `spelling`, when given,
// receives the stored names joined with backslashes.
LSTATUS OpenPath(Database& db, KeyId base, std::u16string_view path, KeyId& key,
                 std::u16string* spelling = nullptr);
// Like OpenPath, creating the missing keys; `created` tells whether any was.
LSTATUS CreatePath(Database& db, KeyId base, std::u16string_view path, KeyId& key, bool& created);

// The process's connection to the machine's registry, shared by all threads.
// A Session holds the lock for its lifetime. The connection is opened on first
// use, and opened again when the machine root changes; a failed open is retried
// by the next session.
class Session {
public:
    Session();
    LSTATUS Status() const { return status_; }
    Database& Db() { return *db_; }
    // The machine generation the connection belongs to; key handles carry it.
    unsigned Generation() const { return generation_; }

private:
    std::unique_lock<std::mutex> lock_;
    Database* db_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
    unsigned generation_ = 0;
};

} // namespace registry
} // namespace remvex::platform
