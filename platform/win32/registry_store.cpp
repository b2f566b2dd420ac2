// The registry database: one SQLite file, keys as rows with a parent, values as
// rows of raw bytes. Names are kept as spelled and, upper-cased, in a unique index.
#include "platform/win32/registry_store.h"
#include "platform/win32/internal.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace remvex::platform {

namespace {

using registry::Value;

// "REGX" as the header's application id, and the schema version: a file
// without both is not a registry of ours, and is left alone.
constexpr std::uint32_t kApplicationId = 0x52454758;
// Versions 1 and 2 kept names folded to lower case (version 2 with the values'
// creation order); version 3 keeps the simple upper-case mapping of each UTF-16
// unit. A file of an earlier version is converted once.
constexpr std::uint32_t kCreationOrderVersion = 2;
constexpr std::uint32_t kSchemaVersion = 3;
// Longest pause between two tries for a lock another process holds.
constexpr int kLongestBusyPauseMs = 20;

// The value table's columns, as made and as an earlier file is converted to.
constexpr char kValueColumns[] = "("
                                 "  key INTEGER NOT NULL REFERENCES keys(id),"
                                 "  name TEXT NOT NULL,"
                                 "  folded TEXT NOT NULL,"
                                 "  type INTEGER NOT NULL,"
                                 "  data BLOB NOT NULL,"
                                 "  seq INTEGER NOT NULL,"
                                 "  PRIMARY KEY(key, folded)) WITHOUT ROWID;";

// UTF-16 names are stored as they come, so any name a caller can pass (lone
// surrogates included) reads back unchanged.
std::string SchemaSql() {
    return "PRAGMA encoding = 'UTF-16le';"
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
           "CREATE TABLE key_values" +
           std::string(kValueColumns) +
           "INSERT INTO keys(id, parent, name, folded) VALUES"
           "  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
           "  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER');"
           "COMMIT;"
           // Written with a rollback journal, so that all of it is in the file
           // itself once committed; WAL mode is then only a header change.
           "PRAGMA journal_mode = WAL;";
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
// A new value goes last (?6 above every place taken); a value set again keeps its place.
constexpr const char* kSetValue =
    "INSERT INTO key_values(key, name, folded, type, data, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kLastPlace = "SELECT coalesce(max(seq), 0) FROM key_values WHERE key = ?1";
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

// Every column the statements name, and whether it belongs to its table's primary
// key: a schema without all of them is not ours.
struct SchemaColumn {
    const char* table;
    const char* column;
    bool primaryKey;
};
constexpr SchemaColumn kSchemaColumns[] = {
    {"keys", "id", true},           {"keys", "parent", false},     {"keys", "name", false},
    {"keys", "folded", false},      {"key_values", "key", true},   {"key_values", "name", false},
    {"key_values", "folded", true}, {"key_values", "type", false}, {"key_values", "data", false},
    {"key_values", "seq", false},
};

// What a failed host call's errno says, as a registry call reports it.
LSTATUS ErrorFromErrno(int error, LSTATUS otherwise) {
    return error == ENOENT ? ERROR_FILE_NOT_FOUND : StorageError(error, otherwise);
}

// Only SQLite's own verdict on the file's content makes it ERROR_BADDB; a
// failure to open, read or write it says what the system said.
LSTATUS MapError(int rc, sqlite3* db) {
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
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
        return db && sqlite3_system_errno(db) == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
        return ErrorFromErrno(db ? sqlite3_system_errno(db) : 0, ERROR_ACCESS_DENIED);
    case SQLITE_IOERR:
        return ErrorFromErrno(db ? sqlite3_system_errno(db) : 0, registry::kErrorIoFailed);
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
// rollback mode could otherwise have a stray journal played into it). A file
// shorter than its header says, or not made of whole pages, was cut. This
// reads one block, whatever the registry's size; damage further in shows as
// SQLite's own error where a call meets it. `version` gets the schema version.
LSTATUS CheckHeader(const fs::path& file, std::uint32_t& version) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    }
    unsigned char header[100] = {};
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0) {
        got = S_ISREG(st.st_mode) ? ::pread(fd, header, sizeof header, 0) : 0;
    }
    int error = errno;
    ::close(fd);
    if (got < 0) {
        return ErrorFromErrno(error, registry::kErrorIoFailed);
    }
    if (got != sizeof header) {
        return ERROR_BADDB; // cut short, or not a file at all
    }
    if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 2 || header[19] != 2 ||
        BigEndian32(header + 56) != 2 /* UTF-16le */ ||
        BigEndian32(header + 68) != kApplicationId) {
        return ERROR_BADDB;
    }
    std::uint32_t pageSize = (std::uint32_t(header[16]) << 8) | header[17];
    if (pageSize == 1) {
        pageSize = 65536;
    }
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        return ERROR_BADDB;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // The page count is valid when its change counter matches the file's.
    std::uint64_t pages = BigEndian32(header + 28);
    bool pagesValid = BigEndian32(header + 92) == BigEndian32(header + 24) && pages != 0;
    if (size % pageSize != 0 || (pagesValid && size < pages * pageSize)) {
        return ERROR_BADDB;
    }
    version = BigEndian32(header + 60);
    if (version == 0 || version > kSchemaVersion) {
        return ERROR_REVISION_MISMATCH;
    }
    return ERROR_SUCCESS;
}

// A file name as an SQLite URI: every byte but the unreserved ones escaped.
std::string FileUri(const fs::path& file) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : file.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Whether the registry file, its log or its shared memory has another name (a hard
// link, as a machine cloned with cp -al has): SQLite keeps a log beside each name, so
// writers through two names would undo each other's changes.
bool HasAnotherName(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path path = file;
        path += suffix;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            return true;
        }
    }
    return false;
}

// Why this process cannot change the registry at `file`: 0 when it can.
LSTATUS WriteRefusal(const fs::path& file) {
    for (const fs::path& path : {file.parent_path(), file}) {
        if (::access(path.c_str(), W_OK) != 0) {
            return errno == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
        }
    }
    return HasAnotherName(file) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

// The busy handler: another process holds the lock. SQLite drops the locks of
// a process that dies, so waiting as long as it takes never waits for a
// holder that is gone.
int WaitForLock(void* file, int tries) {
    if (tries == 0) {
        std::u16string name = ToUtf16(static_cast<const fs::path*>(file)->native());
        if (seam::Enter(seam::Call::RegistryLockWait, {name, {}}) != 0) {
            return 0; // a rule makes this call give up: it fails as busy
        }
    }
    sqlite3_sleep(std::min(1 << std::min(tries, 5), kLongestBusyPauseMs));
    return 1;
}

// The simple upper-case mapping of a name: the column every lookup compares.
void UpcaseFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* text = static_cast<const char16_t*>(sqlite3_value_text16le(argv[0]));
    size_t units = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / sizeof(char16_t);
    std::u16string upper = UpcaseUnits(std::u16string_view(text ? text : u"", units));
    sqlite3_result_text16le(context, upper.data(),
                            static_cast<int>(upper.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}

// Converts a file of an earlier version in one transaction: names that
// lower-case folding kept together but upper-casing tells apart, or the other
// way round, make the unique indexes refuse it, and the file stays as it was.
// Values of a version 1 file keep the order it listed them in.
std::string UpgradeSql(std::uint32_t from) {
    std::string seq = from >= kCreationOrderVersion
                          ? "seq"
                          : "row_number() OVER (PARTITION BY key ORDER BY folded)";
    return "DROP INDEX keys_by_name;"
           "UPDATE keys SET folded = remvex_upcase(name);"
           "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
           "CREATE TABLE key_values_new" +
           std::string(kValueColumns) +
           "INSERT INTO key_values_new(key, name, folded, type, data, seq)"
           "  SELECT key, name, remvex_upcase(name), type, data, " +
           seq +
           " FROM key_values;"
           "DROP TABLE key_values;"
           "ALTER TABLE key_values_new RENAME TO key_values;"
           "PRAGMA user_version = " +
           std::to_string(kSchemaVersion) + ";";
}

// A cached statement in use: bound, stepped, and reset when it goes.
class Query {
public:
    explicit Query(const registry::Database::Prepared& prepared)
        : stmt_(prepared.stmt), db_(prepared.db) {
        if (!stmt_) {
            error_ = prepared.error;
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
        return rc == SQLITE_DONE ? ERROR_SUCCESS
                                 : MapError(rc == SQLITE_ROW ? SQLITE_ERROR : rc, db_);
    }
    // The registry code for a failed Step().
    LSTATUS Error(int rc) const { return MapError(rc == SQLITE_DONE ? SQLITE_ERROR : rc, db_); }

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
    sqlite3* db_;
    int error_ = SQLITE_OK;
};

Value ReadValue(Query& query) {
    Value value;
    value.name = query.Text(0);
    value.type = static_cast<DWORD>(query.Int(1));
    value.data = query.Blob(2);
    return value;
}

// Before this process's first connection. SQLite would otherwise give each
// connection room for 20 pages up front, which the few rows a call reads never
// fill, and every start would fault in that memory (about 40 pages). Nothing
// asks SQLite for its memory statistics, so no allocation takes a lock to
// count itself.
void ConfigureSqlite() {
    static const int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) |
                          sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)rc;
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
        errno = EEXIST;
        return false;
    }
    // Built beside the target and linked into place complete, so a crash never
    // leaves a half-written registry that would then count as corrupt.
    fs::path temp = file;
    temp += ".new-" + std::to_string(::getpid());
    RemoveDatabaseFiles(temp);
    ConfigureSqlite();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK;
    int rc =
        ok ? sqlite3_exec(db, SchemaSql().c_str(), nullptr, nullptr, nullptr) : SQLITE_CANTOPEN;
    ok = rc == SQLITE_OK;
    int error = ok ? 0 : (rc & 0xff) == SQLITE_FULL ? ENOSPC : sqlite3_system_errno(db);
    if (sqlite3_close(db) != SQLITE_OK && ok) {
        ok = false;
        error = EIO;
    }
    // Only a file that reads back as a complete registry takes the name.
    std::uint32_t version = 0;
    if (ok && CheckHeader(temp, version) != ERROR_SUCCESS) {
        ok = false;
        error = EIO;
    }
    // Moved, not linked, where the file system can: a registry with a second name,
    // however briefly, has its changes refused.
    if (ok) {
        error = MoveNoReplace(AT_FDCWD, temp.c_str(), file.c_str());
        if (error != 0 && error != EEXIST) {
            // A file system without hard links: the target was checked absent above.
            error = ::rename(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
        }
        ok = error == 0;
    }
    RemoveDatabaseFiles(temp);
    errno = ok ? 0 : (error ? error : EIO);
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
    std::u16string folded = UpcaseUnits(name);
    if (folded == u"HKEY_LOCAL_MACHINE" || folded == u"HKLM") {
        root = kLocalMachine;
        return true;
    }
    if (folded == u"HKEY_CURRENT_USER" || folded == u"HKCU") {
        root = kCurrentUser;
        return true;
    }
    return false;
}

LSTATUS Database::Open(const fs::path& file, std::unique_ptr<Database>& out) {
    out.reset();
    std::uint32_t version = 0;
    if (LSTATUS rc = CheckHeader(file, version)) {
        return rc;
    }
    LSTATUS refusal = WriteRefusal(file);
    LSTATUS rc = OpenAs(file, version, refusal, out);
    // A disk too full for the memory file that connections share beside the registry:
    // what is stored is read as it is, as in a root this process cannot write.
    if (rc == ERROR_DISK_FULL && refusal == ERROR_SUCCESS) {
        rc = OpenAs(file, version, ERROR_DISK_FULL, out);
    }
    return rc;
}

LSTATUS Database::OpenAs(const fs::path& file, std::uint32_t version, LSTATUS refusal,
                         std::unique_ptr<Database>& out) {
    // A registry that may not be changed is read as it is: read-only, and, when no
    // log is waiting to be read with it (none, or an empty one), as an immutable
    // file, so that nothing is created beside it. No SQLITE_OPEN_CREATE: a file that
    // went missing since is not made anew.
    fs::path wal = file;
    wal += "-wal";
    std::error_code ec;
    bool immutable = refusal != ERROR_SUCCESS && (fs::file_size(wal, ec) == 0 || ec);
    std::string name = immutable ? FileUri(file) + "?immutable=1" : file.native();
    int flags = (refusal ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_EXRESCODE | (immutable ? SQLITE_OPEN_URI : 0);
    ConfigureSqlite();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    std::unique_ptr<Database> db(new Database(raw));
    db->file_ = file;
    db->writeRefusal_ = refusal;
    if (rc != SQLITE_OK) {
        LSTATUS status = MapError(rc, raw);
        return status == ERROR_ACCESS_DENIED && !fs::exists(file, ec) ? ERROR_FILE_NOT_FOUND
                                                                      : status;
    }
    sqlite3_busy_handler(raw, WaitForLock, &db->file_);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (version < kSchemaVersion) {
        if (LSTATUS status = db->Upgrade()) {
            return status;
        }
    }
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

LSTATUS Database::Upgrade() {
    if (writeRefusal_) {
        return ERROR_REVISION_MISMATCH; // it cannot be converted here, and is not misread
    }
    if (sqlite3_create_function_v2(db_, "remvex_upcase", 1, SQLITE_UTF16LE | SQLITE_DETERMINISTIC,
                                   nullptr, UpcaseFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto exec = [this](const char* sql) {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? ERROR_SUCCESS : MapError(rc, db_);
    };
    if (LSTATUS rc = exec("BEGIN IMMEDIATE")) {
        return rc;
    }
    // Another process may have converted it since the header was read.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(raw, sqlite3_finalize);
    rc = rc == SQLITE_OK ? sqlite3_step(raw) : rc;
    LSTATUS status = rc == SQLITE_ROW ? ERROR_SUCCESS : MapError(rc, db_);
    std::int64_t version = status ? 0 : sqlite3_column_int64(raw, 0);
    query.reset();
    if (status == ERROR_SUCCESS && version > 0 && version < kSchemaVersion) {
        rc = sqlite3_exec(db_, UpgradeSql(static_cast<std::uint32_t>(version)).c_str(), nullptr,
                          nullptr, nullptr);
        status = (rc & 0xff) == SQLITE_CONSTRAINT ? ERROR_REVISION_MISMATCH
                 : rc == SQLITE_OK                ? ERROR_SUCCESS
                                                  : MapError(rc, db_);
    } else if (status == ERROR_SUCCESS && version != kSchemaVersion) {
        status = ERROR_REVISION_MISMATCH;
    }
    if (status == ERROR_SUCCESS) {
        status = exec("COMMIT");
    }
    if (status != ERROR_SUCCESS) {
        exec("ROLLBACK");
    }
    sqlite3_create_function_v2(db_, "remvex_upcase", 1, SQLITE_UTF16LE, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    return status;
}

LSTATUS Database::Check() {
    // The first statement reads the schema, so a file whose first pages are
    // damaged fails here, and so does one whose schema lacks a column that a
    // statement names; the rest is checked by SQLite as calls read it.
    return Read([this]() -> LSTATUS {
        Query roots(Statement(kCountRoots));
        int step = roots.Step();
        if (step != SQLITE_ROW) {
            return roots.Error(step);
        }
        if (roots.Int(0) != 2) {
            return ERROR_BADDB;
        }
        for (const SchemaColumn& wanted : kSchemaColumns) {
            int primaryKey = 0;
            int rc = sqlite3_table_column_metadata(db_, "main", wanted.table, wanted.column,
                                                   nullptr, nullptr, nullptr, &primaryKey, nullptr);
            if ((rc & 0xff) == SQLITE_ERROR ||
                (rc == SQLITE_OK && wanted.primaryKey && !primaryKey)) {
                return ERROR_BADDB;
            }
            if (rc != SQLITE_OK) {
                return MapError(rc, db_);
            }
        }
        return ERROR_SUCCESS;
    });
}

Database::Prepared Database::Statement(const char* sql) {
    for (auto& [text, stmt] : statements_) {
        if (text == sql) {
            return {stmt, SQLITE_OK, db_};
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        // The statements are fixed: one that does not prepare meets a schema that is
        // not ours, which is a damaged registry.
        return {nullptr, (rc & 0xff) == SQLITE_ERROR ? SQLITE_CORRUPT : rc, db_};
    }
    statements_.emplace_back(sql, stmt);
    return {stmt, SQLITE_OK, db_};
}

LSTATUS Database::Exec(const char* sql) {
    return Query(Statement(sql)).Run();
}

LSTATUS Database::Transaction(const char* begin, const std::function<LSTATUS()>& body) {
    // Places known only while this transaction holds the file.
    lastPlaces_.clear();
    LSTATUS rc = Exec(begin);
    if (rc == ERROR_SUCCESS) {
        rc = body();
        lastPlaces_.clear();
        if (rc == ERROR_SUCCESS) {
            rc = Exec(kCommit);
        }
        if (rc != ERROR_SUCCESS) {
            Exec(kRollback);
        }
    }
    // A damaged file, or one that could not be opened or read, is opened anew
    // by the next session rather than trusted again.
    if (rc == ERROR_BADDB || rc == ERROR_TOO_MANY_OPEN_FILES || rc == kErrorIoFailed) {
        broken_ = true;
    }
    return rc;
}

LSTATUS Database::Read(const std::function<LSTATUS()>& body) {
    return Transaction(kBegin, body);
}

// IMMEDIATE takes the write lock up front, so a writer waits in the busy
// handler instead of failing when another process commits first.
LSTATUS Database::Write(const std::function<LSTATUS()>& body) {
    if (writeRefusal_) {
        return writeRefusal_;
    }
    return Transaction(kBeginWrite, body);
}

LSTATUS Database::KeyExists(KeyId key) {
    Query query(Statement(kKeyExists));
    int rc = query.Bind(1, key).Step();
    if (rc == SQLITE_ROW) {
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : query.Error(rc);
}

LSTATUS Database::FindSubkey(KeyId parent, std::u16string_view name, KeyId& child,
                             std::u16string* spelling) {
    Query query(Statement(kFindSubkey));
    int rc = query.Bind(1, parent).Bind(2, UpcaseUnits(name)).Step();
    if (rc == SQLITE_DONE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return query.Error(rc);
    }
    child = query.Int(0);
    if (spelling) {
        *spelling = query.Text(1);
    }
    return ERROR_SUCCESS;
}

LSTATUS Database::AddSubkey(KeyId parent, std::u16string_view name, KeyId& child) {
    LSTATUS rc =
        Query(Statement(kAddSubkey)).Bind(1, parent).Bind(2, name).Bind(3, UpcaseUnits(name)).Run();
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
            return query.Error(rc);
        }
    }
    if (!add) {
        return ERROR_FILE_NOT_FOUND;
    }
    LSTATUS rc = Query(Statement(kAddRoot)).Bind(1, name).Bind(2, UpcaseUnits(name)).Run();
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
    int rc = query.Bind(1, key).Bind(2, UpcaseUnits(name)).Step();
    if (rc == SQLITE_DONE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return query.Error(rc);
    }
    value = ReadValue(query);
    return ERROR_SUCCESS;
}

LSTATUS Database::SetValue(KeyId key, std::u16string_view name, DWORD type,
                           std::span<const BYTE> data) {
    if (name.size() > kMaxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    // The key's last place is looked up once a transaction: a scan of its values, which
    // for every value of an import into one key would make the import quadratic.
    auto last = lastPlaces_.find(key);
    if (last == lastPlaces_.end()) {
        Query query(Statement(kLastPlace));
        int rc = query.Bind(1, key).Step();
        if (rc != SQLITE_ROW) {
            return query.Error(rc);
        }
        last = lastPlaces_.emplace(key, query.Int(0)).first;
    }
    LSTATUS rc = Query(Statement(kSetValue))
                     .Bind(1, key)
                     .Bind(2, name)
                     .Bind(3, UpcaseUnits(name))
                     .Bind(4, static_cast<std::int64_t>(type))
                     .Bind(5, data)
                     .Bind(6, last->second + 1)
                     .Run();
    if (rc == ERROR_SUCCESS) {
        ++last->second;
    }
    return rc;
}

LSTATUS Database::DeleteValue(KeyId key, std::u16string_view name) {
    if (name.size() > kMaxValueNameLength) {
        return ERROR_FILE_NOT_FOUND;
    }
    LSTATUS rc = Query(Statement(kDeleteValue)).Bind(1, key).Bind(2, UpcaseUnits(name)).Run();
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
    return rc == SQLITE_DONE ? ERROR_SUCCESS : query.Error(rc);
}

LSTATUS Database::Values(KeyId key, std::vector<Value>& values) {
    values.clear();
    Query query(Statement(kListValues));
    query.Bind(1, key);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        values.push_back(ReadValue(query));
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : query.Error(rc);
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
