// The registry database: one SQLite file, keys as rows with a parent, values as
// rows of raw bytes. Names are kept as spelled and, folded, in a unique index.
#include "platform/win32/registry_store.h"

#include "platform/win32/utf.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace remvex::platform {

namespace {

using registry::Value;

// "REGX" as the header's application id, and the schema version: a file
// without both is not a registry of ours, and is left alone.
constexpr std::uint32_t kApplicationId = 0x52454758;
// Version 2 keeps values in the order they were created.
constexpr std::uint32_t kSchemaVersion = 2;
constexpr int kBusyTimeoutMs = 10000;

// UTF-16 names are stored as they come, so any name a caller can pass (lone
// surrogates included) reads back unchanged.
std::string SchemaSql() {
    return "PRAGMA encoding = 'UTF-16le';"
           "PRAGMA journal_mode = WAL;"
           "PRAGMA application_id = " +
           std::to_string(kApplicationId) +
           ";"
           "PRAGMA user_version = " +
           std::to_string(kSchemaVersion) +
           ";"
           "BEGIN;"
           // AUTOINCREMENT never reuses an id, so a handle to a deleted key never
           // finds another key in its place.
           "CREATE TABLE keys("
           "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
           "  parent INTEGER REFERENCES keys(id),"
           "  name TEXT NOT NULL,"
           "  folded TEXT NOT NULL);"
           "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
           "CREATE TABLE key_values("
           "  key INTEGER NOT NULL REFERENCES keys(id),"
           "  name TEXT NOT NULL,"
           "  folded TEXT NOT NULL,"
           "  type INTEGER NOT NULL,"
           "  data BLOB NOT NULL,"
           "  seq INTEGER NOT NULL,"
           "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
           "INSERT INTO keys(id, parent, name, folded) VALUES"
           "  (1, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
           "  (2, NULL, 'HKEY_CURRENT_USER', 'hkey_current_user');"
           "COMMIT;";
}

constexpr const char* kBegin = "BEGIN";
constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kCountRoots =
    "SELECT count(*) FROM keys WHERE id IN (1, 2) AND parent IS NULL";
constexpr const char* kKeyExists = "SELECT 1 FROM keys WHERE id = ?1";
constexpr const char* kFindSubkey = "SELECT id, name FROM keys WHERE parent = ?1 AND folded = ?2";
constexpr const char* kAddSubkey = "INSERT INTO keys(parent, name, folded) VALUES (?1, ?2, ?3)";
constexpr const char* kListSubkeys = "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY folded";
constexpr const char* kGetValue =
    "SELECT name, type, data FROM key_values WHERE key = ?1 AND folded = ?2";
// A new value goes last; a value set again keeps its place.
constexpr const char* kSetValue =
    "INSERT INTO key_values(key, name, folded, type, data, seq) VALUES (?1, ?2, ?3, ?4, ?5, "
    "(SELECT coalesce(max(seq), 0) + 1 FROM key_values WHERE key = ?1)) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kDeleteValue = "DELETE FROM key_values WHERE key = ?1 AND folded = ?2";
constexpr const char* kListValues =
    "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY seq";
// Trees of their own beside the two roots (HKEY_USERS\.DEFAULT), made on first write.
constexpr const char* kFindRoot = "SELECT id FROM keys WHERE parent IS NULL AND name = ?1";
constexpr const char* kAddRoot = "INSERT INTO keys(parent, name, folded) VALUES (NULL, ?1, ?2)";
// UNION, not UNION ALL: a tampered file with a cycle of parents still ends.
constexpr const char* kDeleteTreeValues =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT keys.id FROM keys JOIN tree ON "
    "keys.parent = tree.id) DELETE FROM key_values WHERE key IN tree";
constexpr const char* kDeleteTreeKeys =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT keys.id FROM keys JOIN tree ON "
    "keys.parent = tree.id) DELETE FROM keys WHERE id IN tree";

// Preparing every statement at open time also checks that the schema is ours.
constexpr const char* kAllStatements[] = {
    kBegin,      kBeginWrite,       kCommit,         kRollback, kCountRoots, kKeyExists,
    kFindSubkey, kAddSubkey,        kListSubkeys,    kGetValue, kSetValue,   kDeleteValue,
    kListValues, kDeleteTreeValues, kDeleteTreeKeys, kFindRoot, kAddRoot,
};

LSTATUS MapError(int rc) {
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return registry::kErrorBusy;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return ERROR_INVALID_PARAMETER;
    default:
        return registry::kErrorIoFailed;
    }
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Reads the 100-byte file header before SQLite sees the file: anything that is
// not a WAL-mode UTF-16 database of ours is refused untouched (a file in
// rollback mode could otherwise have a stray journal played into it).
LSTATUS CheckHeader(const fs::path& file) {
    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (ec) {
        return ERROR_ACCESS_DENIED;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return ERROR_ACCESS_DENIED;
    }
    unsigned char header[100] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() != sizeof header) {
        return ERROR_BADDB;
    }
    if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 2 || header[19] != 2 ||
        BigEndian32(header + 56) != 2 /* UTF-16le */ ||
        BigEndian32(header + 60) != kSchemaVersion || BigEndian32(header + 68) != kApplicationId) {
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// A cached statement in use: bound, stepped, and reset when it goes.
class Query {
public:
    explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {
        if (!stmt_) {
            error_ = SQLITE_ERROR;
        }
    }
    ~Query() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Bind(int index, std::int64_t value) {
        Keep(stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_OK);
        return *this;
    }
    Query& Bind(int index, std::u16string_view text) {
        // A null pointer would bind SQL NULL; the empty name is a real name.
        const char16_t* data = text.empty() ? u"" : text.data();
        Keep(stmt_ ? sqlite3_bind_text64(stmt_, index, reinterpret_cast<const char*>(data),
                                         text.size() * sizeof(char16_t), SQLITE_TRANSIENT,
                                         SQLITE_UTF16LE)
                   : SQLITE_OK);
        return *this;
    }
    Query& Bind(int index, std::span<const BYTE> bytes) {
        static const BYTE empty = 0;
        Keep(stmt_ ? sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(),
                                         bytes.size(), SQLITE_TRANSIENT)
                   : SQLITE_OK);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return error_ != SQLITE_OK ? error_ : sqlite3_step(stmt_); }
    // Runs a statement that returns no rows.
    LSTATUS Run() {
        int rc = Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc == SQLITE_ROW ? SQLITE_ERROR : rc);
    }

    std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::u16string Text(int column) {
        auto* data = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
        size_t bytes = static_cast<size_t>(sqlite3_column_bytes16(stmt_, column));
        return data ? std::u16string(data, bytes / sizeof(char16_t)) : std::u16string();
    }
    std::vector<BYTE> Blob(int column) {
        auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
        size_t bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
        return data ? std::vector<BYTE>(data, data + bytes) : std::vector<BYTE>();
    }

private:
    void Keep(int rc) {
        if (error_ == SQLITE_OK && rc != SQLITE_OK) {
            error_ = rc;
        }
    }

    sqlite3_stmt* stmt_;
    int error_ = SQLITE_OK;
};

LSTATUS StepError(int rc) {
    return MapError(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
}

Value ReadValue(Query& query) {
    Value value;
    value.name = query.Text(0);
    value.type = static_cast<DWORD>(query.Int(1));
    value.data = query.Blob(2);
    return value;
}

void RemoveDatabaseFiles(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path path = file;
        path += suffix;
        fs::remove(path, ec);
    }
}

} // namespace

bool CreateEmptyRegistry(const fs::path& file) {
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        return false;
    }
    // Built beside the target and linked into place complete, so a crash never
    // leaves a half-written registry that would then count as corrupt.
    fs::path temp = file;
    temp += ".new-" + std::to_string(::getpid());
    RemoveDatabaseFiles(temp);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, SchemaSql().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing the last connection checkpoints the log into the file itself.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    if (ok && ::link(temp.c_str(), file.c_str()) != 0) {
        // A file system without hard links: the target was checked absent above.
        ok = errno != EEXIST && ::rename(temp.c_str(), file.c_str()) == 0;
    }
    RemoveDatabaseFiles(temp);
    return ok;
}

namespace registry {

std::u16string_view RootName(KeyId root) {
    switch (root) {
    case kLocalMachine:
        return u"HKEY_LOCAL_MACHINE";
    case kCurrentUser:
        return u"HKEY_CURRENT_USER";
    default:
        return {};
    }
}

bool ParseRootName(std::u16string_view name, KeyId& root) {
    std::u16string folded = FoldCase(name);
    if (folded == u"hkey_local_machine" || folded == u"hklm") {
        root = kLocalMachine;
        return true;
    }
    if (folded == u"hkey_current_user" || folded == u"hkcu") {
        root = kCurrentUser;
        return true;
    }
    return false;
}

LSTATUS Database::Open(const fs::path& file, std::unique_ptr<Database>& out) {
    out.reset();
    if (LSTATUS rc = CheckHeader(file)) {
        return rc;
    }
    // No SQLITE_OPEN_CREATE: a file that went missing since is not made anew.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    std::unique_ptr<Database> db(new Database(raw));
    if (rc != SQLITE_OK) {
        std::error_code ec;
        return (rc & 0xff) == SQLITE_CANTOPEN && !fs::exists(file, ec) ? ERROR_FILE_NOT_FOUND
                                                                       : MapError(rc);
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (LSTATUS status = db->Check()) {
        return status;
    }
    out = std::move(db);
    return ERROR_SUCCESS;
}

Database::~Database() {
    for (auto& [sql, stmt] : statements_) {
        sqlite3_finalize(stmt);
    }
    if (db_) {
        sqlite3_close(db_);
    }
}

LSTATUS Database::Check() {
    // quick_check reads every page once, so corruption shows when the registry
    // is opened rather than halfway through some later call.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw, sqlite3_finalize);
    if (rc != SQLITE_OK) {
        return rc == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
    }
    rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) {
        return (rc & 0xff) == SQLITE_BUSY ? kErrorBusy : ERROR_BADDB;
    }
    auto* result = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (!result || std::strcmp(result, "ok") != 0) {
        return ERROR_BADDB;
    }
    check.reset();
    for (const char* sql : kAllStatements) {
        if (!Statement(sql)) {
            return ERROR_BADDB;
        }
    }
    return Read([this]() -> LSTATUS {
        Query roots(Statement(kCountRoots));
        int step = roots.Step();
        if (step != SQLITE_ROW) {
            return StepError(step);
        }
        return roots.Int(0) == 2 ? ERROR_SUCCESS : ERROR_BADDB;
    });
}

sqlite3_stmt* Database::Statement(const char* sql) {
    for (auto& [text, stmt] : statements_) {
        if (text == sql) {
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace_back(sql, stmt);
    return stmt;
}

LSTATUS Database::Exec(const char* sql) {
    return Query(Statement(sql)).Run();
}

LSTATUS Database::Transaction(const char* begin, const std::function<LSTATUS()>& body) {
    if (LSTATUS rc = Exec(begin)) {
        return rc;
    }
    LSTATUS rc = body();
    if (rc == ERROR_SUCCESS) {
        rc = Exec(kCommit);
        if (rc == ERROR_SUCCESS) {
            return rc;
        }
    }
    Exec(kRollback);
    return rc;
}

LSTATUS Database::Read(const std::function<LSTATUS()>& body) {
    return Transaction(kBegin, body);
}

// IMMEDIATE takes the write lock up front, so a writer waits in the busy
// handler instead of failing when another process commits first.
LSTATUS Database::Write(const std::function<LSTATUS()>& body) {
    return Transaction(kBeginWrite, body);
}

LSTATUS Database::KeyExists(KeyId key) {
    Query query(Statement(kKeyExists));
    int rc = query.Bind(1, key).Step();
    if (rc == SQLITE_ROW) {
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapError(rc);
}

LSTATUS Database::FindSubkey(KeyId parent, std::u16string_view name, KeyId& child,
                             std::u16string* spelling) {
    Query query(Statement(kFindSubkey));
    int rc = query.Bind(1, parent).Bind(2, FoldCase(name)).Step();
    if (rc == SQLITE_DONE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return MapError(rc);
    }
    child = query.Int(0);
    if (spelling) {
        *spelling = query.Text(1);
    }
    return ERROR_SUCCESS;
}

LSTATUS Database::AddSubkey(KeyId parent, std::u16string_view name, KeyId& child) {
    LSTATUS rc =
        Query(Statement(kAddSubkey)).Bind(1, parent).Bind(2, name).Bind(3, FoldCase(name)).Run();
    if (rc == ERROR_SUCCESS) {
        child = sqlite3_last_insert_rowid(db_);
    }
    return rc;
}

LSTATUS Database::FindOrAddRoot(std::u16string_view name, bool add, KeyId& root) {
    {
        Query query(Statement(kFindRoot));
        int rc = query.Bind(1, name).Step();
        if (rc == SQLITE_ROW) {
            root = query.Int(0);
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE) {
            return MapError(rc);
        }
    }
    if (!add) {
        return ERROR_FILE_NOT_FOUND;
    }
    LSTATUS rc = Query(Statement(kAddRoot)).Bind(1, name).Bind(2, FoldCase(name)).Run();
    if (rc == ERROR_SUCCESS) {
        root = sqlite3_last_insert_rowid(db_);
    }
    return rc;
}

LSTATUS Database::GetValue(KeyId key, std::u16string_view name, Value& value) {
    if (name.size() > kMaxValueNameLength) {
        return ERROR_FILE_NOT_FOUND; // no such value can exist
    }
    Query query(Statement(kGetValue));
    int rc = query.Bind(1, key).Bind(2, FoldCase(name)).Step();
    if (rc == SQLITE_DONE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return MapError(rc);
    }
    value = ReadValue(query);
    return ERROR_SUCCESS;
}

LSTATUS Database::SetValue(KeyId key, std::u16string_view name, DWORD type,
                           std::span<const BYTE> data) {
    if (name.size() > kMaxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    return Query(Statement(kSetValue))
        .Bind(1, key)
        .Bind(2, name)
        .Bind(3, FoldCase(name))
        .Bind(4, static_cast<std::int64_t>(type))
        .Bind(5, data)
        .Run();
}

LSTATUS Database::DeleteValue(KeyId key, std::u16string_view name) {
    if (name.size() > kMaxValueNameLength) {
        return ERROR_FILE_NOT_FOUND;
    }
    LSTATUS rc = Query(Statement(kDeleteValue)).Bind(1, key).Bind(2, FoldCase(name)).Run();
    if (rc == ERROR_SUCCESS && sqlite3_changes(db_) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return rc;
}

LSTATUS Database::DeleteTree(KeyId key) {
    if (LSTATUS rc = Query(Statement(kDeleteTreeValues)).Bind(1, key).Run()) {
        return rc;
    }
    return Query(Statement(kDeleteTreeKeys)).Bind(1, key).Run();
}

LSTATUS Database::Subkeys(KeyId key, std::vector<Subkey>& subkeys) {
    subkeys.clear();
    Query query(Statement(kListSubkeys));
    query.Bind(1, key);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        subkeys.push_back({query.Int(0), query.Text(1)});
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

LSTATUS Database::Values(KeyId key, std::vector<Value>& values) {
    values.clear();
    Query query(Statement(kListValues));
    query.Bind(1, key);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        values.push_back(ReadValue(query));
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

LSTATUS SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& names) {
    names.clear();
    if (path.empty()) {
        return ERROR_SUCCESS;
    }
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        std::u16string_view name =
            path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (name.empty() || name.size() > kMaxKeyNameLength ||
            name.find(u'\0') != std::u16string_view::npos || names.size() == kMaxKeyDepth) {
            return kErrorBadPathname;
        }
        names.push_back(name);
        if (end == std::u16string_view::npos) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

LSTATUS OpenPath(Database& db, KeyId base, std::u16string_view path, KeyId& key,
                 std::u16string* spelling) {
    std::vector<std::u16string_view> names;
    if (LSTATUS rc = SplitKeyPath(path, names)) {
        return rc;
    }
    if (spelling) {
        spelling->clear();
    }
    KeyId current = base;
    std::u16string stored;
    for (auto name : names) {
        if (LSTATUS rc = db.FindSubkey(current, name, current, spelling ? &stored : nullptr)) {
            return rc;
        }
        if (spelling) {
            if (!spelling->empty()) {
                *spelling += u'\\';
            }
            *spelling += stored;
        }
    }
    key = current;
    return ERROR_SUCCESS;
}

LSTATUS CreatePath(Database& db, KeyId base, std::u16string_view path, KeyId& key, bool& created) {
    created = false;
    std::vector<std::u16string_view> names;
    if (LSTATUS rc = SplitKeyPath(path, names)) {
        return rc;
    }
    KeyId current = base;
    for (auto name : names) {
        LSTATUS rc = created ? ERROR_FILE_NOT_FOUND : db.FindSubkey(current, name, current);
        if (rc == ERROR_FILE_NOT_FOUND) {
            rc = db.AddSubkey(current, name, current);
            created = true;
        }
        if (rc) {
            return rc;
        }
    }
    key = current;
    return ERROR_SUCCESS;
}

} // namespace registry
} // namespace remvex::platform
