// test-reglock FILE: holds the write lock of the registry at FILE, as a long
// import would. It begins a write transaction, changes a row, prints "locked",
// and holds the lock until its standard input ends; then rolls back and exits.
#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: test-reglock FILE\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE keys SET name = name WHERE id = 1;", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "test-reglock: %s\n", sqlite3_errmsg(db));
        return 2;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
