// Makes the trees that the removal benchmark removes, fast enough to make one
// for every run. Files hold BYTES bytes (default 0, at most 64 KiB).
//   remvex-bench-mktree DIR grid FILES [BYTES]   FILES/2000 top folders of 100 folders of 20 files
//   remvex-bench-mktree DIR deep LEVELS [BYTES]  one folder inside the other, 5 files in each
//   remvex-bench-mktree DIR wide FILES [BYTES]   all files in one folder
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char data[65536];
static size_t data_size;

static void die(const char* what, const char* name) {
    fprintf(stderr, "remvex-bench-mktree: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static int make_dir(int parent, const char* name) {
    if (mkdirat(parent, name, 0755) != 0) {
        die("cannot make folder", name);
    }
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        die("cannot open folder", name);
    }
    return fd;
}

static void make_files(int dir, long count) {
    char name[32];
    for (long i = 0; i < count; i++) {
        snprintf(name, sizeof name, "file%05ld.dat", i);
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || (data_size && write(fd, data, data_size) != (ssize_t)data_size)) {
            die("cannot write file", name);
        }
        close(fd);
    }
}

int main(int argc, char** argv) {
    char* end = NULL;
    char* size_end = NULL;
    long count = argc == 4 || argc == 5 ? strtol(argv[3], &end, 10) : -1;
    long size = argc == 5 ? strtol(argv[4], &size_end, 10) : 0;
    if (count <= 0 || *end != 0 || (size_end && *size_end != 0) || size < 0 ||
        size > (long)sizeof data) {
        fprintf(stderr, "usage: remvex-bench-mktree DIR grid|deep|wide COUNT [BYTES]\n");
        return 2;
    }
    data_size = (size_t)size;
    memset(data, 'x', sizeof data);
    int top = make_dir(AT_FDCWD, argv[1]);
    char name[32];
    if (strcmp(argv[2], "grid") == 0) {
        long tops = (count + 1999) / 2000;
        for (long a = 0; a < tops; a++) {
            snprintf(name, sizeof name, "dir%02ld", a);
            int outer = make_dir(top, name);
            for (long b = 0; b < 100; b++) {
                snprintf(name, sizeof name, "sub%03ld", b);
                int inner = make_dir(outer, name);
                make_files(inner, 20);
                close(inner);
            }
            close(outer);
        }
    } else if (strcmp(argv[2], "deep") == 0) {
        int dir = top;
        for (long level = 0; level < count; level++) {
            make_files(dir, 5);
            int next = make_dir(dir, "d");
            if (dir != top) {
                close(dir);
            }
            dir = next;
        }
        close(dir);
    } else if (strcmp(argv[2], "wide") == 0) {
        make_files(top, count);
    } else {
        fprintf(stderr, "remvex-bench-mktree: unknown shape %s\n", argv[2]);
        return 2;
    }
    close(top);
    return 0;
}
