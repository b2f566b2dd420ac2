// Starts N copies of a program, prints their pids and then "ready" once every one
// of them runs it (posix_spawn returns after the exec), then reaps them as they end. On
// SIGTERM it kills those still running.
//   remvex-bench-spawn N PROGRAM
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static pid_t* pids;
static volatile sig_atomic_t started;

static void on_term(int signal) {
    (void)signal;
    for (sig_atomic_t i = 0; i < started; i++) {
        kill(pids[i], SIGKILL);
    }
}

int main(int argc, char** argv) {
    char* end = NULL;
    long count = argc == 3 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 3 || *end != 0 || count < 0 || count > 100000) {
        fprintf(stderr, "usage: remvex-bench-spawn N PROGRAM\n");
        return 2;
    }
    pids = calloc((size_t)count + 1, sizeof *pids);
    struct sigaction action = {0};
    action.sa_handler = on_term;
    sigaction(SIGTERM, &action, NULL);
    char* child_argv[] = {argv[2], NULL};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (long i = 0; i < count; i++) {
        int error = posix_spawn(&pids[i], argv[2], &actions, NULL, child_argv, environ);
        if (error != 0) {
            fprintf(stderr, "remvex-bench-spawn: cannot start %s: %s\n", argv[2], strerror(error));
            for (long j = 0; j < i; j++) {
                kill(pids[j], SIGKILL);
            }
            return 1;
        }
        started = (sig_atomic_t)(i + 1);
    }
    for (long i = 0; i < count; i++) {
        printf("%d\n", (int)pids[i]);
    }
    printf("ready\n");
    fflush(stdout);
    fclose(stdout);
    while (wait(NULL) > 0 || errno == EINTR) {
    }
    return 0;
}
