// The floor for the hand-over: a trivial program that copies its executable
// argument to the target and starts itself once more, waiting for that second
// start to end.
//   remvex-bench-handover EXE TARGET
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    if (argc == 2 && strcmp(argv[1], "child") == 0) {
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: remvex-bench-handover EXE TARGET\n");
        return 2;
    }
    if (copy_file(argv[1], argv[2]) != 0) {
        fprintf(stderr, "remvex-bench-handover: cannot copy %s to %s: %s\n", argv[1], argv[2],
                strerror(errno));
        return 1;
    }
    char* child_argv[] = {argv[0], "child", NULL};
    pid_t child;
    if (posix_spawn(&child, "/proc/self/exe", NULL, NULL, child_argv, environ) != 0) {
        perror("remvex-bench-handover: spawn");
        return 1;
    }
    int status;
    waitpid(child, &status, 0);
    return 0;
}
