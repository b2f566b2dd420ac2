// The floor for tree removal: removes a tree through directory descriptors, as
// fts does, taking each entry's type from the directory stream (a stat only when
// the file system does not give one). Prints the milliseconds it took. With
// --stat-each it also stats every entry before acting on it, as a listing that
// reports each entry's attributes, and a removal that keeps read-only files,
// must.
//   remvex-bench-rmtree [--stat-each] DIR
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int failures;
static int stat_each;

static void remove_contents(int dir) {
    DIR* stream = fdopendir(dir);
    if (!stream) {
        close(dir);
        failures++;
        return;
    }
    struct dirent* entry;
    while ((entry = readdir(stream)) != NULL) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        int is_dir = entry->d_type == DT_DIR;
        if (stat_each) {
            struct statx stx;
            if (statx(dirfd(stream), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                      STATX_BASIC_STATS, &stx) != 0) {
                failures++;
                continue;
            }
            is_dir = S_ISDIR(stx.stx_mode);
        } else if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = fstatat(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            int child = openat(dirfd(stream), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                remove_contents(child);
            }
        }
        if (unlinkat(dirfd(stream), name, is_dir ? AT_REMOVEDIR : 0) != 0) {
            failures++;
        }
    }
    closedir(stream);
}

int main(int argc, char** argv) {
    stat_each = argc == 3 && strcmp(argv[1], "--stat-each") == 0;
    if (argc != 2 + stat_each) {
        fprintf(stderr, "usage: remvex-bench-rmtree [--stat-each] DIR\n");
        return 2;
    }
    argv += stat_each;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int top = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        fprintf(stderr, "remvex-bench-rmtree: cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    remove_contents(top);
    if (rmdir(argv[1]) != 0) {
        failures++;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (failures) {
        fprintf(stderr, "remvex-bench-rmtree: %d entries of %s stayed\n", failures, argv[1]);
        return 1;
    }
    printf("%.3f\n", (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
    return 0;
}
