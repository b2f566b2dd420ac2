// Looking at the test machine's registry from a test.
#pragma once

#include "platform/win32/registry.h"

#include <filesystem>
#include <string>

namespace remvex::test {

// Whether the key can be opened below the root.
bool KeyExists(HKEY root, const std::u16string& key);
// Whether the key can be opened below HKLM.
bool KeyExists(const std::u16string& machineKey);
// What the database engine finds wrong with a registry file ("ok" when nothing).
std::string IntegrityCheck(const std::filesystem::path& file);

} // namespace remvex::test
