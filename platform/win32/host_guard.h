// Internal: the host's own folders, which no removing call removes or reaches into.
#pragma once

#include <sys/types.h>

namespace remvex::platform {

// True for the machine root, its kernel/ folder, the host user's home, the host's
// top-level system folders, and every folder that holds one of them: by device and
// inode, so whatever path or link leads there. Worked out once per machine.
bool IsHostProtected(dev_t device, ino_t inode);
// True for a directory whose entries no removing call may take: one of the folders
// above, or any directory below the machine root, the home or a system folder other
// than those of drive C:. Walks up through ".." from the open directory `dirFd`.
bool IsClosedDirectory(int dirFd);
// A directory's verdict from that of the directory holding it, with no walk: below
// a closed directory everything is closed but drive C:; below an open one only the
// protected folders are.
bool IsClosedBelow(bool parentClosed, dev_t device, ino_t inode);

} // namespace remvex::platform
