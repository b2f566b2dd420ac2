// For the timing tools, which are subreapers: ends what a measured program left
// behind, so that one run never overlaps the next.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Kills every child (orphaned descendants become ours), again as more are handed to us.
static void reap_kill_children(void) {
    DIR* proc = opendir("/proc");
    struct dirent* entry;
    while (proc && (entry = readdir(proc)) != NULL) {
        char path[300], line[1024];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? fopen(path, "r") : NULL;
        if (!file) {
            continue;
        }
        size_t length = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[length] = 0;
        const char* close = strrchr(line, ')');
        int parent = 0;
        if (close && sscanf(close + 1, " %*c %d", &parent) == 1 && parent == getpid()) {
            kill(atoi(entry->d_name), SIGKILL);
        }
    }
    if (proc) {
        closedir(proc);
    }
}

static void reap_on_alarm(int signal) {
    (void)signal;
}

// Waits up to grace_ms for the descendants to end by themselves, then kills the rest.
static void reap_descendants(int grace_ms) {
    struct sigaction action = {0};
    action.sa_handler = reap_on_alarm;
    sigaction(SIGALRM, &action, NULL);
    struct itimerval timer = {{0, 0}, {grace_ms / 1000, (grace_ms % 1000) * 1000}};
    setitimer(ITIMER_REAL, &timer, NULL);
    int killing = grace_ms <= 0;
    for (;;) {
        if (killing) {
            reap_kill_children();
        }
        if (wait(NULL) > 0) {
            continue;
        }
        if (errno == ECHILD) {
            break;
        }
        killing = 1; // the grace time is over
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
}
