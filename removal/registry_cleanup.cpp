/*
 * Deletes the product's machine-wide keys with all their subkeys, then clears the default value of
 * each shell class that still names the removed verb; failures are passed over, so a missing key
 * does not stop the rest.
 */
#include "app/footprint.h"
#include "app/remvex.h"
#include "removal/removal.h"

void CleanRegistry() {
    LPCWSTR const kDeletedKeys[] = {
        kUninstallKey,     kProductClassKeys[0], kProductClassKeys[1], kProductClassKeys[2],
        kShellVerbKeys[0], kShellVerbKeys[1],    kShellVerbKeys[2],
    };
    for (LPCWSTR pszKey : kDeletedKeys) {
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, pszKey);
    }

    // The verb is gone: a class whose default still names it opens nothing.
    for (LPCWSTR pszShellKey : kShellKeys) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszShellKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          &hKey) != ERROR_SUCCESS) {
            continue;
        }
        // Holds 16 characters, 32 bytes: longer data fails the query, and that default is left
        // alone.
        WCHAR szValue[16] = {};
        DWORD cbData = sizeof(szValue);
        if (RegQueryValueExW(hKey, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(szValue),
                             &cbData) == ERROR_SUCCESS) {
            if (lstrcmpiW(TextFromRegistryData(szValue, cbData), kVerbName) == 0) {
                RegDeleteValueW(hKey, nullptr);
            }
        }
        RegCloseKey(hKey);
    }
}
