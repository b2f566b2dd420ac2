// The removal workers the uninstall sequence runs.
#pragma once

#include "platform/afx/afx.h"

// Ends every running product executable of the install directory.
void KillProductProcesses();
// TRUE if the path names one of the product's executables directly inside the
// install directory.
BOOL IsProductExecutable(CString strImagePath);
// Removes the product's machine-wide registration, class keys and shell verbs.
void CleanRegistry();
// TRUE for a path that names no directory of its own to remove: empty, relative,
// with "." or ".." in it, or one that is or holds one of the machine's well-known
// folders or the folder this program runs from, named so in any letter case or
// reached by whatever link or mount leads there. `bBeginsRemoval`: the path is the top
// of a removal of its own, not a folder that a running removal's walk reaches.
BOOL IsRefusedTreePath(const CString& strPath, BOOL bBeginsRemoval = TRUE);
