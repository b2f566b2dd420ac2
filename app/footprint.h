// The product's names: every literal the uninstaller needs to find what the
// product's installer and the product left on the machine.
#pragma once

#include "platform/win32/types.h"

// Registry, under HKEY_LOCAL_MACHINE unless noted.
extern const WCHAR kUninstallKey[];         // the product's uninstall registration
extern const WCHAR kUninstallStringValue[]; // the registered uninstaller's full path
extern const WCHAR* const kProductClassKeys[3];
extern const WCHAR* const kShellVerbKeys[3];
extern const WCHAR* const kShellKeys[3]; // whose default value may name the verb
extern const WCHAR kVerbName[];
extern const WCHAR kUserSettingsKey[]; // under HKEY_CURRENT_USER
extern const WCHAR kConfigPathValue[];

// Kernel object shared by the two processes of a run.
extern const WCHAR kHandoverSemaphore[];

// Files.
extern const WCHAR* const kProductExecutables[4]; // directly inside the install directory
extern const WCHAR kVersionSourceSuffix[];        // appended to the install directory
extern const WCHAR kDesktopShortcutSuffix[];      // appended to the user's desktop folder
extern const WCHAR kStartMenuFolderSuffix[];      // appended to the all-users Programs folder
extern const WCHAR kQuickLaunchShortcutSuffix[];  // appended to the roaming app-data folder

// Feedback page: prefix, then the version text.
extern const WCHAR kFeedbackUrlPrefix[];
