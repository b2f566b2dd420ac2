// The floor for the hand-over: a trivial program that copies its executable
// argument to the target and starts itself once more, waiting for that second
// start to end. Built as remvex-bench-handover-registry (READS_REGISTRY), each
// start first reads the registration with SQLite, as each process of the
// hand-over must; the trivial one does not even load SQLite.
//   remvex-bench-handover EXE TARGET
//   remvex-bench-handover-registry EXE TARGET REGISTRY
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifdef READS_REGISTRY
#include <sqlite3.h>

static const char* const kKeyPath[] = {"SOFTWARE", "MICROSOFT", "WINDOWS", "CURRENTVERSION",
                                       "UNINSTALL", "ZIRADIV"};

// Binds an upper-case ASCII name as the UTF-16 text the registry stores.
static int bind_name(sqlite3_stmt* stmt, int index, const char* name) {
    uint16_t units[64];
    size_t n = strlen(name);
    for (size_t i = 0; i < n && i < 64; ++i) {
        units[i] = (unsigned char)name[i];
    }
    return sqlite3_bind_text16(stmt, index, units, (int)(n * 2), SQLITE_TRANSIENT);
}

// The registration's value from the key below HKEY_LOCAL_MACHINE: one lookup per
// name, then the value, each a prepared statement as the registry uses them. The
// connection stays open until the process ends, as the registry's does, so the
// second start is not the file's first reader again.
static int read_registration(const char* file) {
    sqlite3* db = NULL;
    sqlite3_stmt* key = NULL;
    sqlite3_stmt* value = NULL;
    int found = 0;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", -1,
                           &key, NULL) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT data FROM key_values WHERE key = ?1 AND folded = ?2",
                           -1, &value, NULL) == SQLITE_OK) {
        sqlite3_int64 id = 1;
        found = 1;
        for (size_t i = 0; found && i < sizeof(kKeyPath) / sizeof(kKeyPath[0]); ++i) {
            sqlite3_reset(key);
            sqlite3_bind_int64(key, 1, id);
            bind_name(key, 2, kKeyPath[i]);
            found = sqlite3_step(key) == SQLITE_ROW;
            id = found ? sqlite3_column_int64(key, 0) : 0;
        }
        if (found) {
            sqlite3_bind_int64(value, 1, id);
            bind_name(value, 2, "UNINSTALLSTRING");
            found = sqlite3_step(value) == SQLITE_ROW && sqlite3_column_bytes(value, 0) > 0;
        }
    }
    sqlite3_finalize(key);
    sqlite3_finalize(value);
    return found ? 0 : -1;
}
#else
static int read_registration(const char* file) {
    (void)file;
    return -1;
}
#endif

static int copy_file(const char* from, const char* to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return -1;
    }
    struct stat st;
    int out = fstat(in, &st) == 0 ? open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755) : -1;
    if (out < 0) {
        close(in);
        return -1;
    }
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    close(in);
    return close(out) == 0 && left == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
    if ((argc == 2 || argc == 3) && strcmp(argv[1], "child") == 0) {
        return argc == 3 && read_registration(argv[2]) != 0 ? 1 : 0;
    }
#ifdef READS_REGISTRY
    if (argc != 4) {
        fprintf(stderr, "usage: remvex-bench-handover-registry EXE TARGET REGISTRY\n");
        return 2;
    }
#else
    if (argc != 3) {
        fprintf(stderr, "usage: remvex-bench-handover EXE TARGET\n");
        return 2;
    }
#endif
    const char* registry = argc == 4 ? argv[3] : NULL;
    if (registry && read_registration(registry) != 0) {
        fprintf(stderr, "remvex-bench-handover: no registration in %s\n", registry);
        return 1;
    }
    if (copy_file(argv[1], argv[2]) != 0) {
        fprintf(stderr, "remvex-bench-handover: cannot copy %s to %s: %s\n", argv[1], argv[2],
                strerror(errno));
        return 1;
    }
    char* child_argv[] = {argv[0], "child", (char*)registry, NULL};
    pid_t child;
    if (posix_spawn(&child, "/proc/self/exe", NULL, NULL, child_argv, environ) != 0) {
        perror("remvex-bench-handover: spawn");
        return 1;
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "remvex-bench-handover: the second start failed\n");
        return 1;
    }
    return 0;
}
