// Registry cleanup on a real registry file.
#include "removal/removal.h"
#include "tests/support/product.h"
#include "tests/support/registry.h"

#include "platform/win32/registry.h"

using namespace remvex::test;

namespace {

// Passing a null name asks for the key's default value, and passing no buffer fetches only its
// size, so data of any length will do. A missing key gives false, just as a missing value does.
bool HasDefault(const std::u16string& key) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != 0) {
        return false;
    }
    DWORD cb = 0;
    LSTATUS status = RegQueryValueExW(hKey, nullptr, nullptr, nullptr, nullptr, &cb);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS;
}

using RegistryCleanup = FreshMachine;

TEST_F(RegistryCleanup, RemovesProductKeysWithTheirSubkeysAndKeepsTheRest) {
    for (const char16_t* key : kProductMachineKeys) {
        SetMachineValue(key, u"", WideBytes(u"x"));
        // The nested subkey makes removal depend on deleting whole subtrees, since RegDeleteKey
        // refuses a key that still has subkeys.
        SetMachineValue(std::u16string(key) + u"\\command\\deeper", u"v", WideBytes(u"y"));
    }
    SetMachineValue(u"SOFTWARE\\Classes\\http\\shell\\open\\command", u"", WideBytes(u"browser"));
    // Shares its beginning with the product's name, so removal by prefix would wrongly take it.
    SetMachineValue(u"SOFTWARE\\Classes\\ZiradivOther", u"", WideBytes(u"keep"));

    CleanRegistry();

    for (const char16_t* key : kProductMachineKeys) {
        EXPECT_FALSE(KeyExists(key));
        EXPECT_FALSE(KeyExists(std::u16string(key) + u"\\command"));
    }
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Classes\\http\\shell\\open\\command"));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Classes\\ZiradivOther"));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Classes\\http\\shell"));
}

TEST_F(RegistryCleanup, ClearsOnlyShellDefaultsNamingTheVerb) {
    // The two long rows probe the size limit. "ZiradivZiradivZi" is 16 characters, exactly 32
    // bytes with no terminator. The other has a null after "Ziradiv" and would equal the verb if
    // read as a terminated string, yet it must stay.
    struct Case {
        const char* what;
        std::string bytes; // the default value's data; empty string with present=false: none
        bool present;
        bool removed;
    } cases[] = {
        {"the verb", WideBytes(u"Ziradiv"), true, true},
        {"in capitals", WideBytes(u"ZIRADIV"), true, true},
        {"without terminator", WideBytes(u"Ziradiv", false), true, true},
        {"open", WideBytes(u"open"), true, false},
        {"empty", WideBytes(u""), true, false},
        {"only begins with it", WideBytes(u"Ziradiv2"), true, false},
        {"32 bytes, no terminator", WideBytes(u"ZiradivZiradivZi", false), true, false},
        {"longer than 32 bytes",
         WideBytes(std::u16string(u"Ziradiv\0padding-padding-padding-", 32)), true, false},
        {"no default value", "", false, false},
    };
    const std::u16string shellKeys[] = {u"SOFTWARE\\Classes\\http\\shell",
                                        u"SOFTWARE\\Classes\\https\\shell",
                                        u"SOFTWARE\\Classes\\htmlfile\\shell"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& key : shellKeys) {
            // Creates the shell key even in the row without a default value, and gives the cleanup
            // a subkey it must leave alone.
            SetMachineValue(key + u"\\open", u"", WideBytes(u"other verb"));
            if (c.present) {
                SetMachineValue(key, u"", c.bytes);
            }
        }
        CleanRegistry();
        for (const auto& key : shellKeys) {
            // A default is expected only if the row set one and the cleanup should keep it, so
            // "open" gives true while "Ziradiv" and the row without a value give false.
            EXPECT_EQ(HasDefault(key), c.present && !c.removed);
            EXPECT_TRUE(KeyExists(key + u"\\open")) << "other verbs stay";
        }
        for (const auto& key : shellKeys) {
            // Drops the whole key so that a default kept in this row cannot carry over into the
            // next, which may set none.
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        }
    }
}

TEST_F(RegistryCleanup, NothingToRemoveIsFine) {
    // The fixture has added no product keys here, so this covers the cleanup when its keys are
    // absent.
    CleanRegistry();
    EXPECT_FALSE(KeyExists(kProductMachineKeys[0]));
}

} // namespace
