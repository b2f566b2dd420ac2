// The floor for ending the product's processes: one pass over /proc, one readlink
// per process, and for each of the four executables directly in DIR a pidfd that
// is killed and waited on for at most 100 ms. Prints the milliseconds it took and
// how many it killed.
//   remvex-bench-scankill HOST_DIR/
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const char* const kNames[] = {"Ziradiv.exe", "Faultpost.exe", "Freshen.exe", "Cleanout.exe"};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: remvex-bench-scankill HOST_DIR/\n");
        return 2;
    }
    char candidates[4][4096];
    for (int i = 0; i < 4; i++) {
        snprintf(candidates[i], sizeof candidates[i], "%s%s", argv[1], kNames[i]);
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    DIR* proc = opendir("/proc");
    if (!proc) {
        perror("remvex-bench-scankill: /proc");
        return 1;
    }
    int killed = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        char link[300], target[4096];
        snprintf(link, sizeof link, "%s/exe", entry->d_name);
        ssize_t length = readlinkat(dirfd(proc), link, target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        target[length] = 0;
        for (int i = 0; i < 4; i++) {
            if (strcasecmp(target, candidates[i]) != 0) {
                continue;
            }
            int pidfd = (int)syscall(SYS_pidfd_open, atoi(entry->d_name), 0);
            if (pidfd >= 0) {
                if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, NULL, 0) == 0) {
                    killed++;
                }
                struct pollfd ended = {pidfd, POLLIN, 0};
                poll(&ended, 1, 100);
                close(pidfd);
            }
            break;
        }
    }
    closedir(proc);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.3f %d\n", (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6, killed);
    return 0;
}
