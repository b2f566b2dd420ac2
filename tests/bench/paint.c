// Times a program from its start to the first damage that the X server reports
// on a mapped top-level window, the first paint a user sees. Prints the
// nanoseconds and the peak memory (KiB) of the window's process, then kills the
// program's process group and waits for every descendant.
//   remvex-bench-paint CMD [ARG...]
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include "tests/bench/reap.h"
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

// Root-window events are selected before the command starts, so its windows are seen from their
// creation. The event loop gives each new child of the root a damage object, records the windows
// that get mapped, and stops at the first damage on a recorded one. That window's _NET_WM_PID then
// leads to the process whose peak memory is read, which has to happen before the kills because the
// property and the /proc entry vanish with their process. Once the command has started, success
// and timeout both pass through the same kill and reap steps.
extern char** environ;

enum { kMaxWindows = 256, kTimeoutMs = 30000 };

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long window_pid(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = 0;
    Atom property = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib hands back format 32 items as an array of long, even where long has 64 bits.
        pid = (long)*(unsigned long*)data;
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

static long peak_kib(long pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* status = pid > 0 ? fopen(path, "r") : NULL;
    long kib = 0;
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            // strtol skips the blanks and stops at the unit: "VmHWM:   51234 kB" gives 51234.
            kib = strtol(line + 6, NULL, 10);
        }
    }
    if (status) {
        fclose(status);
    }
    return kib;
}

// Input-only windows take no damage object; nothing else fails here.
static int ignore_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: remvex-bench-paint CMD [ARG...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    int damage_event, damage_error;
    if (!display) {
        fprintf(stderr, "remvex-bench-paint: cannot open the display\n");
        return 1;
    }
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "remvex-bench-paint: the X server has no DAMAGE extension\n");
        return 1;
    }
    // Xlib's default handler would end this process on the first protocol error.
    XSetErrorHandler(ignore_error);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The round trip makes sure the server has the selection in place before the command can
    // create a window.
    XSync(display, False);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child lead a new group numbered by its own pid, so killpg(child) does not
    // hit this process.
    posix_spawnattr_setpgroup(&attributes, 0);
    long long start = now_ns();
    pid_t child;
    int error = posix_spawnp(&child, argv[1], NULL, &attributes, argv + 1, environ);
    if (error != 0) {
        fprintf(stderr, "remvex-bench-paint: cannot start %s: %s\n", argv[1], strerror(error));
        return 1;
    }

    Window mapped[kMaxWindows];
    int mapped_count = 0;
    Window painted = 0;
    long long took = 0;
    while (!painted) {
        // Events may already sit in Xlib's queue, where poll on the socket would not see them.
        if (!XPending(display)) {
            // With 1250 ms gone, 28750 ms are left for poll.
            long long left = kTimeoutMs - (now_ns() - start) / 1000000;
            struct pollfd ready = {ConnectionNumber(display), POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, (int)left) == 0) {
                break;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display)) {
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && mapped_count < kMaxWindows) {
            mapped[mapped_count++] = event.xmap.window;
        } else if (event.type == damage_event + XDamageNotify) {
            XDamageNotifyEvent* damage = (XDamageNotifyEvent*)&event;
            for (int i = 0; i < mapped_count; i++) {
                if (mapped[i] == damage->drawable) {
                    took = now_ns() - start;
                    painted = damage->drawable;
                }
            }
            // A NonEmpty object reports again only after its region is emptied; without this, a
            // window damaged before its map was recorded would stay silent.
            XDamageSubtract(display, damage->damage, None, None);
        }
    }
    long owner = painted ? window_pid(display, painted) : 0;
    long kib = peak_kib(owner);
    killpg(child, SIGKILL);
    // The window's owner may have left the child's process group.
    if (owner > 0) {
        kill((pid_t)owner, SIGKILL);
    }
    reap_descendants(0);
    if (!painted) {
        fprintf(stderr, "remvex-bench-paint: %s showed no painted window within %d s\n", argv[1],
                kTimeoutMs / 1000);
        return 1;
    }
    // The memory is 0 when the window names no pid or its status cannot be read.
    printf("%lld %ld\n", took, kib);
    return 0;
}
