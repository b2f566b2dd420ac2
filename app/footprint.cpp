/*
 * Defines the fixed names that tie the uninstaller to one product: registry keys and values, the
 * semaphore name, executable names, path suffixes and the feedback address. The array bounds
 * repeat those in the header, so a change in the number of entries has to be made in both places.
 */
#include "app/footprint.h"

// The maker's web host is a build setting (the CMake cache variable REMVEX_FEEDBACK_HOST).
#ifndef REMVEX_FEEDBACK_HOST
#error "REMVEX_FEEDBACK_HOST names the feedback page's host"
#endif

const WCHAR kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ziradiv";
const WCHAR kUninstallStringValue[] = u"UninstallString";
const WCHAR* const kProductClassKeys[3] = {
    u"SOFTWARE\\Classes\\Ziradiv",
    u"SOFTWARE\\Classes\\RerivorUDI",
    u"SOFTWARE\\Classes\\geMervo",
};
const WCHAR* const kShellVerbKeys[3] = {
    u"SOFTWARE\\Classes\\http\\shell\\Ziradiv",
    u"SOFTWARE\\Classes\\https\\shell\\Ziradiv",
    u"SOFTWARE\\Classes\\htmlfile\\shell\\Ziradiv",
};
// Each entry is the parent key of the kShellVerbKeys entry at the same index.
const WCHAR* const kShellKeys[3] = {
    u"SOFTWARE\\Classes\\http\\shell",
    u"SOFTWARE\\Classes\\https\\shell",
    u"SOFTWARE\\Classes\\htmlfile\\shell",
};
const WCHAR kVerbName[] = u"Ziradiv";
const WCHAR kUserSettingsKey[] = u"Software\\Ziradiv";
const WCHAR kConfigPathValue[] = u"ConfigPath";

const WCHAR kHandoverSemaphore[] = u"Ziradiv.Uninstall";

const WCHAR* const kProductExecutables[4] = {
    u"Ziradiv.exe",
    u"Faultpost.exe",
    u"Freshen.exe",
    u"Cleanout.exe",
};
const WCHAR kVersionSourceSuffix[] = u"\\Ziradiv.exe";
const WCHAR kDesktopShortcutSuffix[] = u"\\Mervo游戏浏览器.lnk";
const WCHAR kStartMenuFolderSuffix[] = u"\\Mervo游戏浏览器";
const WCHAR kQuickLaunchShortcutSuffix[] =
    u"\\Microsoft\\Internet Explorer\\Quick Launch\\Mervo游戏浏览器.lnk";

// Adjacent literals join at compile time, so the macro has to expand to a quoted string.
const WCHAR kFeedbackUrlPrefix[] = u"http://" REMVEX_FEEDBACK_HOST u"/uninstall/index.php?ver=";
