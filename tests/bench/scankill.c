// The floor for ending the product's processes: one pass over /proc, one readlink
// per process, and for each of the four executables directly in DIR a pidfd that
// is killed and waited on for at most 100 ms. Prints the milliseconds it took and
// how many it killed.
//   remvex-bench-scankill [--stat] HOST_DIR/
// With --stat the pass over /proc first reads each process's stat line (its parent
// and thread count, as a process snapshot's records carry them), and the readlinks
// follow over the pids it listed.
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

struct listed {
    char name[16];
    long parent;
    long threads;
};

// Parent and thread count from a stat line; 0 when it is not one.
static int parse_stat(const char* line, struct listed* out) {
    const char* close = strrchr(line, ')');
    if (!close || !close[1] || !close[2]) {
        return 0;
    }
    // ") S ppid pgrp ... num_threads": the thread count is the 17th number after the state
    char* at = (char*)close + 3;
    for (int i = 1; i <= 17; i++) {
        long value = strtol(at, &at, 10);
        if (i == 1) {
            out->parent = value;
        } else if (i == 17) {
            out->threads = value;
        }
    }
    return 1;
}

// Reads the executable of one process; kills it when it is a product executable.
static int scan_one(int proc, const char* pid, char candidates[4][4096]) {
    char link[300], target[4096];
    snprintf(link, sizeof link, "%s/exe", pid);
    ssize_t length = readlinkat(proc, link, target, sizeof target - 1);
    if (length <= 0) {
        return 0;
    }
    target[length] = 0;
    for (int i = 0; i < 4; i++) {
        if (strcasecmp(target, candidates[i]) != 0) {
            continue;
        }
        int killed = 0;
        int pidfd = (int)syscall(SYS_pidfd_open, atoi(pid), 0);
        if (pidfd >= 0) {
            killed = syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, NULL, 0) == 0;
            struct pollfd ended = {pidfd, POLLIN, 0};
            poll(&ended, 1, 100);
            close(pidfd);
        }
        return killed;
    }
    return 0;
}

int main(int argc, char** argv) {
    int with_stat = argc == 3 && strcmp(argv[1], "--stat") == 0;
    if (argc != 2 + with_stat) {
        fprintf(stderr, "usage: remvex-bench-scankill [--stat] HOST_DIR/\n");
        return 2;
    }
    const char* dir = argv[argc - 1];
    char candidates[4][4096];
    for (int i = 0; i < 4; i++) {
        snprintf(candidates[i], sizeof candidates[i], "%s%s", dir, kNames[i]);
    }
    struct listed* list = NULL;
    if (with_stat && !(list = malloc(sizeof *list * 1000000))) {
        perror("remvex-bench-scankill");
        return 1;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    DIR* proc = opendir("/proc");
    if (!proc) {
        perror("remvex-bench-scankill: /proc");
        return 1;
    }
    int killed = 0;
    size_t count = 0;
    long sum = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        if (!with_stat) {
            killed += scan_one(dirfd(proc), entry->d_name, candidates);
            continue;
        }
        char path[300], line[4096];
        snprintf(path, sizeof path, "%s/stat", entry->d_name);
        int fd = openat(dirfd(proc), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t length = read(fd, line, sizeof line - 1);
        close(fd);
        if (length <= 0 || count == 1000000) {
            continue;
        }
        line[length] = 0;
        if (strlen(entry->d_name) >= sizeof list[count].name) {
            continue;
        }
        strcpy(list[count].name, entry->d_name);
        count += (size_t)parse_stat(line, &list[count]);
    }
    for (size_t i = 0; i < count; i++) {
        sum += list[i].parent + list[i].threads;
        killed += scan_one(dirfd(proc), list[i].name, candidates);
    }
    closedir(proc);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.3f %d\n", (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6,
           killed + (sum < 0));
    free(list);
    return 0;
}
