// Times a command: prints the nanoseconds from its start to its exit. As a
// subreaper it then waits (at most 10 s, then kills) for every descendant the
// command left running, so the next run starts on a quiet machine.
//   remvex-bench-run CMD [ARG...]
#define _GNU_SOURCE
#include "tests/bench/reap.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: remvex-bench-run CMD [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("remvex-bench-run: PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    long long start = now_ns();
    pid_t child;
    int error = posix_spawnp(&child, argv[1], NULL, NULL, argv + 1, environ);
    if (error != 0) {
        fprintf(stderr, "remvex-bench-run: cannot start %s: %s\n", argv[1], strerror(error));
        return 1;
    }
    int status;
    if (waitpid(child, &status, 0) != child) {
        perror("remvex-bench-run: waitpid");
        return 1;
    }
    long long took = now_ns() - start;
    reap_descendants(10000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "remvex-bench-run: %s failed (status %d)\n", argv[1], status);
        return 1;
    }
    printf("%lld\n", took);
    return 0;
}
