// Internal: the five roots as Windows shows them. HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER are stored trees; the others are views onto stored keys:
// HKEY_CLASSES_ROOT merges HKCU\Software\Classes over HKLM\Software\Classes,
// HKEY_USERS holds .DEFAULT (a tree of its own) and the current user's SID
// (= HKEY_CURRENT_USER), and HKEY_CURRENT_CONFIG is
// HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current.
#pragma once

#include "platform/win32/registry_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::registry {

enum class Root { LocalMachine, CurrentUser, ClassesRoot, Users, CurrentConfig };

inline constexpr Root kAllRoots[] = {Root::ClassesRoot, Root::CurrentUser, Root::LocalMachine,
                                     Root::Users, Root::CurrentConfig};

// "HKEY_CLASSES_ROOT" and so on.
std::u16string_view LongName(Root root);
// "HKCR" and so on.
std::u16string_view ShortName(Root root);
// Either name, in any case.
bool ParseRoot(std::u16string_view name, Root& root);
// The current user's security id: HKEY_USERS\<sid> is HKEY_CURRENT_USER.
std::u16string_view CurrentUserSid();

// A key as its root shows it. `values` is the stored key whose values reads
// see, 0 for a key that exists only in the view (HKEY_USERS itself, or a view
// root whose stored key was never made). `merged` is a second stored key whose
// subkeys are listed too: the machine's class key under the user's.
struct ViewKey {
    KeyId values = 0;
    KeyId merged = 0;
    bool users = false; // HKEY_USERS itself
};

// All below run inside Database::Read or Write. `path` is below the root ("" is
// the root); ERROR_FILE_NOT_FOUND when the view has no such key.
LSTATUS OpenView(Database& db, Root root, std::u16string_view path, ViewKey& key,
                 std::u16string* spelling = nullptr);
// Opens or makes the key, and makes the stored key that takes its values. New
// class keys go to HKLM\Software\Classes unless the user's tree holds the key.
// ERROR_ACCESS_DENIED for keys that cannot be made (directly below HKEY_USERS).
LSTATUS CreateView(Database& db, Root root, std::u16string_view path, ViewKey& key, bool& created);
// The names of the subkeys, merged, in the order Windows lists them: by the
// upper-case form of each name.
LSTATUS ViewSubkeys(Database& db, const ViewKey& key, std::vector<std::u16string>& names);
// In the order they were created.
LSTATUS ViewValues(Database& db, const ViewKey& key, std::vector<Value>& values);
LSTATUS ViewGetValue(Database& db, const ViewKey& key, std::u16string_view name, Value& value);
// Deletes the key and everything below it from every stored tree that holds it.
// The roots and the trees directly below HKEY_USERS stay (ERROR_ACCESS_DENIED).
LSTATUS DeleteViewTree(Database& db, Root root, std::u16string_view path);
// True when the stored key is the top of a tree (a root, .DEFAULT).
bool IsStoredRoot(Database& db, KeyId key);

// Joins "a" and "b" into "a\b"; either may be empty.
std::u16string JoinPath(std::u16string_view first, std::u16string_view second);
// "HKEY_...\path".
std::u16string FullName(Root root, std::u16string_view path);

} // namespace remvex::platform::registry
