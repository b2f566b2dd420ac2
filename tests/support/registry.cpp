#include "tests/support/registry.h"

namespace remvex::test {

bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

} // namespace remvex::test
