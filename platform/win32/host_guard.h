// Internal: the host's own folders, which no removing call removes or reaches into.
#pragma once

#include <sys/types.h>

namespace remvex::platform {

// True for the machine root, its kernel/ folder, the host user's home, the host's
// top-level system folders, and every folder that holds one of them: by device and
// inode, so whatever path or link leads there. Worked out once per machine.
bool IsHostProtected(dev_t device, ino_t inode);

} // namespace remvex::platform
