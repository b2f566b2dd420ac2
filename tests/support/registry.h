// Looking at the test machine's registry from a test.
#pragma once

#include "platform/win32/registry.h"

#include <string>

namespace remvex::test {

// Whether the key can be opened below the root.
bool KeyExists(HKEY root, const std::u16string& key);

} // namespace remvex::test
