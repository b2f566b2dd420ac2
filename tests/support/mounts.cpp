/*
 * Runs a test body in a forked child with its own mount namespace, so that its mounts never reach
 * the parent, which gets the result as an exit code.
 */
#include "tests/support/mounts.h"

#include "tests/support/run.h"

#include <cstdio>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace remvex::test {

namespace {

bool PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Read before unshare, since inside a new user namespace the ids are unmapped.
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Stops mounts from spreading back to the parent namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

int RunWithPrivateMounts(const std::function<int()>& body) {
    // Keeps buffered output from being copied into the child and printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::_exit(PrivateMounts() ? body() : kNoMounts);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    // An exit code has 8 bits, so the body must return 0 to 255.
    return WEXITSTATUS(status);
}

} // namespace remvex::test
