/*
 * Prepares the attributes and file actions for a posix_spawn in the constructor, records in `ok`
 * whether all of them were accepted, and frees them in the destructor.
 */
#include "platform/win32/internal.h"

#include <csignal>
#include <fcntl.h>

namespace remvex::platform {

SpawnSetup::SpawnSetup(const SpawnOptions& options) {
    if (posix_spawnattr_init(&attributes) != 0) {
        return;
    }
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return;
    }
    // Set only once both objects exist, so the destructor never destroys one that was not
    // initialised.
    made_ = true;
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // actions; SIGKILL and SIGSTOP cannot be changed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.detached) {
        flags |= POSIX_SPAWN_SETSID; // it outlives us and our terminal's signals
    }
    // File actions run in the order added: 1 is opened before 2 copies it.
    ok = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         posix_spawnattr_setflags(&attributes, flags) == 0 &&
         (!options.detached ||
          (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0)) &&
         posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
         (!options.directory ||
          posix_spawn_file_actions_addchdir_np(&actions, options.directory->c_str()) == 0);
}

SpawnSetup::~SpawnSetup() {
    if (!made_) {
        return;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

} // namespace remvex::platform
