/*
 * Checks the Win32 registry calls, whose data lives in one SQLite file for each machine. The
 * fixture's helpers go through the public calls with a key handle of their own each time, while
 * some tests open the file directly to see what was stored, to damage it or to write it in an
 * earlier layout. The process keeps a connection to the file, so tests that replace the file or
 * switch machines call seam::Reset, after which the next registry call opens it anew. Error codes
 * are part of what is checked: missing, denied, deleted, damaged and unconvertible each have their
 * own.
 */
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::platform;
using remvex::test::ReadFile;
using remvex::test::WriteFile;

namespace {

// Writes each unit low byte first, as REG_SZ data is stored: Ж (U+0416) becomes 16 04. The
// terminator adds two zero bytes, so "x" takes 4 bytes with it and 2 without.
std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminator) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminator) {
        out.insert(out.end(), {0, 0});
    }
    return out;
}

// Helpers shared by the tests. Set, Get and Exists close the handle they open; the handle from
// Create belongs to the caller.
class Registry : public remvex::test::FreshMachine {
protected:
    HKEY Create(HKEY base, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        // ASSERT cannot be used in a function that returns a value, so a failure is only noted
        // here and the test goes on with the key as it is.
        EXPECT_EQ(RegCreateKeyExW(base, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    void Set(HKEY base, const char16_t* path, const char16_t* name, DWORD type,
             const std::vector<BYTE>& data) {
        // Creates the whole path if needed, so a test can store a value without making its parent
        // keys first.
        HKEY key = Create(base, path);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void SetText(HKEY base, const char16_t* path, const char16_t* name, std::u16string_view text) {
        Set(base, path, name, REG_SZ, Utf16Bytes(text, true));
    }

    // The value's bytes, read with a key opened for querying only.
    LSTATUS Get(HKEY base, const char16_t* path, const char16_t* name, std::vector<BYTE>& data,
                DWORD* type = nullptr) {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(base, path, 0, KEY_QUERY_VALUE, &key);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        DWORD size = 0;
        // The first query passes no buffer and only learns the size, the second fetches the data.
        // On a failed open or a missing value, data keeps what it held before.
        rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            data.assign(size, 0);
            rc = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
        }
        RegCloseKey(key);
        return rc;
    }

    // Any error counts as absent, not just a missing key. RegCloseKey is also reached when the
    // open failed; its result is ignored.
    bool Exists(HKEY base, const char16_t* path) {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(base, path, 0, KEY_QUERY_VALUE, &key);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }

    // Makes a registry of many pages through a connection of its own, closed
    // cleanly, so the file on disk holds everything and no connection of this
    // process has it open.
    void FillWithoutSharedConnection() {
        std::unique_ptr<registry::Database> db;
        ASSERT_EQ(registry::Database::Open(machine::RegistryFile(), db), ERROR_SUCCESS);
        ASSERT_EQ(db->Write([&]() -> LSTATUS {
            for (int i = 0; i < 200; ++i) {
                // One of 26 letters and a growing row of x make 200 different names: 0 gives
                // KeyAx, 26 gives KeyAxx and 199 gives KeyR with eight x. The damage test later
                // looks for KeyAx.
                std::u16string path = u"SOFTWARE\\Filler\\Key" + std::u16string(1, u'A' + i % 26) +
                                      std::u16string(i / 26 + 1, u'x');
                registry::KeyId key = 0;
                bool created = false;
                if (LSTATUS rc =
                        registry::CreatePath(*db, registry::kLocalMachine, path, key, created)) {
                    return rc;
                }
                // 200 values of 400 bytes are 80000 bytes of data, more than the 16 pages of 4096
                // bytes (65536) that the damage test asks of the file.
                std::vector<BYTE> data(400, static_cast<BYTE>(i));
                if (LSTATUS rc = db->SetValue(key, u"Data", REG_BINARY, data)) {
                    return rc;
                }
            }
            return ERROR_SUCCESS;
        }),
                  ERROR_SUCCESS);
    }
};

TEST_F(Registry, NamesIgnoreCaseBeyondAsciiAndKeepTheirSpelling) {
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ärger\\Жук", u"Größe", u"first");
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\äRGER\\жУК", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The other spelling must open the key made above and not create a second one.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    std::vector<BYTE> second = Utf16Bytes(u"second", true);
    ASSERT_EQ(RegSetValueExW(key, u"GRÖßE", 0, REG_SZ, second.data(), DWORD(second.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Tries both key spellings with both value names; all four must reach the value written last.
    // ß is the same in both value names, since it has no single upper-case letter to turn into
    // here.
    for (const char16_t* spelling : {u"SOFTWARE\\ÄRGER\\ЖУК", u"Software\\ärger\\жук"}) {
        for (const char16_t* name : {u"größe", u"GRÖßE"}) {
            std::vector<BYTE> data;
            EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, spelling, name, data), ERROR_SUCCESS);
            EXPECT_EQ(data, second);
        }
    }
    // Ignoring case does not mean ignoring accents: A and Ä stay different letters.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Arger"));

    // One key and one value, under the spelling they were created with.
    std::unique_ptr<registry::Database> db;
    ASSERT_EQ(registry::Database::Open(machine::RegistryFile(), db), ERROR_SUCCESS);
    std::vector<registry::Subkey> subkeys;
    std::vector<registry::Value> values;
    // The results of the two opens are not looked at: if one failed, its id would stay 0 and the
    // size checks below would fail.
    ASSERT_EQ(db->Read([&]() -> LSTATUS {
        registry::KeyId software = 0, leaf = 0;
        registry::OpenPath(*db, registry::kLocalMachine, u"SOFTWARE", software);
        registry::OpenPath(*db, software, u"Ärger\\Жук", leaf);
        db->Subkeys(software, subkeys);
        return db->Values(leaf, values);
    }),
              ERROR_SUCCESS);
    ASSERT_EQ(subkeys.size(), 1u);
    EXPECT_EQ(subkeys[0].name, u"Ärger");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"Größe");
}

TEST_F(Registry, QueryCopiesRawBytesAndAddsNoTerminator) {
    // Seven characters without a terminator are 14 bytes, the size expected below.
    std::vector<BYTE> bare = Utf16Bytes(u"Ziradiv", false);
    Set(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell", nullptr, REG_SZ, bare);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    BYTE buffer[32];
    // The buffer is filled with a marker, so that any byte written after the 14 of the value, such
    // as an added terminator, would show.
    std::memset(buffer, 0xAB, sizeof buffer);
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 14), bare);
    EXPECT_EQ(buffer[14], 0xAB) << "nothing is written past the value";
    EXPECT_EQ(buffer[15], 0xAB);

    // An empty name means the default value, just like the null name used to store it. Without a
    // buffer the call reports type and size only.
    DWORD type = 0;
    size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 14u);
    // With neither buffer nor size the call just tells whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);

    // Embedded NULs and empty data come back as stored.
    std::vector<BYTE> binary = {0, 1, 0, 0, 2};
    Set(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"bin", REG_BINARY, binary);
    Set(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"empty", REG_NONE, {});
    std::vector<BYTE> data;
    ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"bin", data, &type), ERROR_SUCCESS);
    EXPECT_EQ(data, binary);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"empty", data, &type), ERROR_SUCCESS);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(type, REG_NONE);
}

TEST_F(Registry, DataLargerThanTheBufferGivesMoreData) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sizes");
    // Sizes around the 32-byte buffer: 31 and 32 fit, 33 and 520 do not. In each case the call
    // reports the stored size, so a caller can try again with enough room.
    for (DWORD stored : {0u, 31u, 32u, 33u, 520u}) {
        std::vector<BYTE> data(stored, 0x5A);
        ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, data.data(), stored), ERROR_SUCCESS);
        BYTE buffer[32];
        std::memset(buffer, 0, sizeof buffer);
        DWORD size = sizeof buffer;
        DWORD type = 0;
        LSTATUS rc = RegQueryValueExW(key, u"v", nullptr, &type, buffer, &size);
        EXPECT_EQ(size, stored) << stored;
        EXPECT_EQ(type, REG_BINARY);
        if (stored > sizeof buffer) {
            EXPECT_EQ(rc, ERROR_MORE_DATA) << stored;
            EXPECT_EQ(buffer[0], 0) << "nothing is copied when it does not fit";
        } else {
            EXPECT_EQ(rc, ERROR_SUCCESS) << stored;
            EXPECT_EQ(std::vector<BYTE>(buffer, buffer + stored), data);
        }
    }
    // A buffer without a size pointer is refused, since the call could not know how much fits. The
    // address of key only serves as a pointer that is not null.
    EXPECT_EQ(
        RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<LPBYTE>(&key), nullptr),
        ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(Registry, MissingKeysAndValuesAreNotFound) {
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", u"v", u"x");
    // Starts as something other than null, so the check below proves that a failed open clears the
    // handle.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent", 0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent\\Present", 0, KEY_QUERY_VALUE, &key),
        ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Present", 0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND)
        << "the roots are separate";
    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", u"w", data), ERROR_FILE_NOT_FOUND);
    // The key exists but never got a default value, so asking for it fails like any other missing
    // name.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present", nullptr, data), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent"), ERROR_FILE_NOT_FOUND);
    key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Present");
    EXPECT_EQ(RegDeleteValueW(key, u"w"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // An empty or null subkey opens the key itself, predefined or not.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, u"SOFTWARE\\Present", 0, KEY_QUERY_VALUE, &again), ERROR_SUCCESS);
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExW(again, u"", 0, KEY_QUERY_VALUE, &same), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(same, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // One character and the terminator, two bytes each.
    EXPECT_EQ(size, 4u);
    // Three handles to two different keys, and each is closed on its own: opening a key again
    // gives a handle of its own.
    for (HKEY open : {key, again, same}) {
        EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);
    }
    // A closed handle cannot be closed twice, whereas a predefined root takes a close without
    // effect.
    EXPECT_EQ(RegCloseKey(same), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Opening succeeds for each mask, even for 0; the rights are checked by the later calls. KEY_READ
// contains the query right and KEY_WRITE the set right.
TEST_F(Registry, HandleKeepsItsAccessMask) {
    struct Case {
        REGSAM access;
        bool query;
        bool set;
    } cases[] = {
        {KEY_QUERY_VALUE, true, false},
        {KEY_SET_VALUE, false, true},
        {KEY_QUERY_VALUE | KEY_SET_VALUE, true, true},
        {KEY_READ, true, false},
        {KEY_WRITE, false, true},
        {0x80000000u /* GENERIC_READ */, true, false},
        {0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        // Stored again in each round, because a round with the set right deletes the default
        // value.
        SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\htmlfile\\shell", nullptr, u"Ziradiv");
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\htmlfile\\shell", 0,
                                c.access, &key),
                  ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size),
                  c.query ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        BYTE one = 1;
        EXPECT_EQ(RegSetValueExW(key, u"other", 0, REG_BINARY, &one, 1),
                  c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        // Deleting a value needs the same right as setting one.
        EXPECT_EQ(RegDeleteValueW(key, nullptr), c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        std::vector<BYTE> data;
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\htmlfile\\shell", nullptr, data),
                  c.set ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS)
            << "the default value goes only with KEY_SET_VALUE";
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

TEST_F(Registry, CallsOnAKeyDeletedElsewhereFail) {
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone\\Leaf", u"v", u"x");
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone\\Leaf");
    // Removes the parent, so the open handle loses its key as part of a tree and not by its own
    // name.
    ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone"), ERROR_SUCCESS);
    // A new key of the same name is another key: the old handle stays dead.
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone\\Leaf", u"v", u"new");

    DWORD size = 0;
    BYTE one = 1;
    HKEY sub = nullptr;
    // Each call that takes the old handle must report the deleted key. Finding the key by its path
    // instead of its identity would reach the new one here.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExW(key, u"", 0, KEY_QUERY_VALUE, &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(SHDeleteKeyW(key, u"Sub"), ERROR_KEY_DELETED);
    EXPECT_EQ(sub, nullptr);
    // A handle to a deleted key still has to be closed, and closing it succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Gone\\Leaf", u"v", data), ERROR_SUCCESS);
    EXPECT_EQ(data, Utf16Bytes(u"new", true));
}

TEST_F(Registry, ShDeleteKeyRemovesTheWholeTreeAndNothingElse) {
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv", nullptr, u"URL:Ziradiv");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv\\shell\\open\\command", nullptr,
            u"\"C:\\Ziradiv.exe\" \"%1\"");
    // A sibling whose name begins with the deleted name: removal by path prefix would take it
    // along.
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ZiradivX", u"v", u"sibling");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes", u"v", u"parent");

    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\CLASSES\\ziradiv"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv\\shell\\open\\command"));
    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ZiradivX", u"v", data), ERROR_SUCCESS);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes", u"v", data), ERROR_SUCCESS);
    // Recreating the key finds none of the old subkeys or values.
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv");
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv", nullptr, data),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Ziradiv\\shell"));

    // Relative to an open key; the roots themselves stay.
    SetText(key, u"a\\b", u"v", u"x");
    EXPECT_EQ(SHDeleteKeyW(key, u"A"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(key, u"a"));
    RegCloseKey(key);
    // An empty or null path means the key itself, which for a root is refused.
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ZiradivX"));
}

TEST_F(Registry, ShDeleteKeyIsOneTransaction) {
    const char16_t* top = u"SOFTWARE\\Classes\\geMervo";
    SetText(HKEY_LOCAL_MACHINE, top, nullptr, u"top");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\geMervo\\shell", u"v", u"middle");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\geMervo\\shell\\open\\Poison", u"v", u"deep");

    // A trigger fails the deletion of the deepest key, after the tree's values
    // and other keys went in the same call: all of it must come back.
    auto exec = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(machine::RegistryFile().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    exec("CREATE TRIGGER fail_mid_delete BEFORE DELETE ON keys WHEN old.name = 'Poison' "
         "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    // The exact code does not matter here, only that the failure is reported.
    EXPECT_NE(SHDeleteKeyW(HKEY_LOCAL_MACHINE, top), ERROR_SUCCESS);

    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, top, nullptr, data), ERROR_SUCCESS);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\geMervo\\shell", u"v", data),
              ERROR_SUCCESS);
    EXPECT_EQ(
        Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\geMervo\\shell\\open\\Poison", u"v", data),
        ERROR_SUCCESS);
    // The data was read last from the deepest key, the one whose deletion failed.
    EXPECT_EQ(data, Utf16Bytes(u"deep", true));

    // With the trigger gone the same call succeeds, which shows that the failed attempt left
    // nothing behind that blocks it.
    exec("DROP TRIGGER fail_mid_delete;");
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, top), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, top));
}

// Every registry call enters the seam with the key's full path from its root and
// the value's name; a failing rule leaves the registry as it was.
TEST_F(Registry, CallsGoThroughTheSeamWithFullKeyPaths) {
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell", nullptr, u"Ziradiv");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell\\Ziradiv", nullptr, u"verb");
    std::vector<std::u16string> calls;
    // Set up only after the keys were stored, so those calls are not in the list. Returning 0 lets
    // each call go on.
    seam::Watch watch([&](seam::Call call, const seam::Args& args) -> DWORD {
        calls.push_back(std::u16string(seam::NameOf(call)) + u" " + std::u16string(args.target) +
                        u" [" + std::u16string(args.detail) + u"]");
        return 0;
    });
    HKEY shell = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell");
    // The count 1 limits each rule to a single call, so the same calls made again further down get
    // through.
    seam::Fail(seam::Call::SHDeleteKeyW, ERROR_ACCESS_DENIED, 1); // the first of each only
    seam::Fail(seam::Call::RegDeleteValueW, ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell\\Ziradiv"),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(shell, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell\\Ziradiv"));
    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell", nullptr, data),
              ERROR_SUCCESS);

    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell\\Ziradiv"),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(shell, u"Named"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(shell);

    const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\https\\shell";
    // The two calls that were made to fail are listed like the rest: a call is noted before its
    // outcome is decided. Each close made in between is missing from the list, and the lookup by
    // Exists appears as a plain open.
    std::vector<std::u16string> expected = {
        u"RegCreateKeyExW " + key + u" []",      u"SHDeleteKeyW " + key + u"\\Ziradiv []",
        u"RegDeleteValueW " + key + u" []",      u"RegOpenKeyExW " + key + u"\\Ziradiv []",
        u"RegOpenKeyExW " + key + u" []",
        u"RegQueryValueExW " + key + u" []", // the size, then the data
        u"RegQueryValueExW " + key + u" []",     u"SHDeleteKeyW " + key + u"\\Ziradiv []",
        u"RegDeleteValueW " + key + u" [Named]",
    };
    EXPECT_EQ(calls, expected);
    // Comes after the comparison, because this lookup adds a call to the list as well.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\https\\shell\\Ziradiv"));
}

TEST_F(Registry, DamagedRegistryFailsAndIsLeftByteForByte) {
    FillWithoutSharedConnection();
    const fs::path file = machine::RegistryFile();
    // The intact file is kept in memory. The damaged versions are made from it, and it is written
    // back at the end.
    const std::string good = ReadFile(file);
    ASSERT_GT(good.size(), 16u * 4096);
    // A fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random(7);
    auto garbage = [&](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        return bytes;
    };
    std::string foreign = (Root() / "foreign.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        // Has a table named keys as well, so its name alone must not be enough to accept the file.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE keys(id);", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    // Ours in every header field, but without a column the registry reads and writes.
    std::string stripped = (Root() / "stripped.db").string();
    // Plain copying is enough, since the connection that filled the file was closed and all data
    // is in the main file.
    fs::copy_file(file, stripped);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(stripped.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db, "ALTER TABLE key_values DROP COLUMN seq", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    // The page that holds the root of a table: every call reads the key table's.
    auto rootPage = [&](const char* table) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        // SQLite lists the first page of each table in its schema table. Pages count from 1, and
        // page 1 holds the schema itself, so a real table must give more than 1; 0 means that the
        // table was not found.
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &stmt,
                           nullptr);
        sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
        size_t page = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        EXPECT_GT(page, 1u);
        return page;
    };
    // Replaces one whole page and keeps the file's length. Page 3, for example, covers the bytes
    // from 8192 up to but not including 12288: the first substr takes 2 * 4096 bytes and the last
    // one starts at 3 * 4096.
    auto damagePage = [&](size_t page) {
        std::string bytes = garbage(4096);
        bytes[0] = '\xff'; // no valid page type
        return good.substr(0, (page - 1) * 4096) + bytes + good.substr(page * 4096);
    };
    const size_t keysRoot = rootPage("keys");
    const size_t valuesRoot = rootPage("key_values");
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"garbage", garbage(good.size())},
        {"garbage after the header", good.substr(0, 100) + garbage(good.size() - 100)},
        {"the key table's page damaged", damagePage(keysRoot)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut inside the header", good.substr(0, 50)},
        {"empty", ""},
        {"another program's database", ReadFile(foreign)},
        {"a schema without a column of ours", ReadFile(stripped)},
    };
    // Each call is tried on each damaged file, the writing ones too, and afterwards the file must
    // be the same byte for byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, c.content);
        seam::Reset(); // drop the process's connection to the intact file

        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler", 0, KEY_QUERY_VALUE, &key),
                  ERROR_BADDB);
        // Even opening the root itself has to notice the damage, although no name is looked up.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_QUERY_VALUE, &key), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ziradiv", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler"), ERROR_BADDB);
        BYTE one = 1;
        EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_BINARY, &one, 1), ERROR_BADDB);
        EXPECT_EQ(key, nullptr);
        // Compared as a plain condition, so that a failure does not print two whole binary files.
        EXPECT_TRUE(ReadFile(file) == c.content) << "the file was changed";
    }

    // Damage is found where a call meets it, not by reading the whole file
    // first: keys open, their values fail, and nothing is written.
    const std::string values = damagePage(valuesRoot);
    WriteFile(file, values);
    seam::Reset();
    std::vector<BYTE> data;
    // KeyAx is the first key of the filler. It can still be opened because the key table is intact
    // in this version of the file.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\KeyAx"));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\KeyAx", u"Data", data), ERROR_BADDB);
    // Drops the connection before the file is read, so that anything it might still write on
    // closing would be seen.
    seam::Reset();
    EXPECT_TRUE(ReadFile(file) == values) << "the file was changed";

    // Failure is not remembered: the intact file opens again.
    WriteFile(file, good);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\KeyAx"));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\KeyAx", u"Data", data), ERROR_SUCCESS);
}

TEST_F(Registry, MissingOrUnreadableRegistryFails) {
    const fs::path file = machine::RegistryFile();
    // The fixture's machine already has a registry file, so it must be taken away first.
    ASSERT_TRUE(fs::remove(file));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
    // Even the call that creates keys must not create the registry itself.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(file)) << "a missing registry is never made anew";

    if (::geteuid() == 0) {
        return; // root reads any file
    }
    ASSERT_TRUE(CreateEmptyRegistry(file));
    ::chmod(file.c_str(), 0);
    // File permissions turn into the Windows access error, unlike the damaged or missing file.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_QUERY_VALUE, &key),
              ERROR_ACCESS_DENIED);
    ::chmod(file.c_str(), 0600);
}

TEST_F(Registry, OddPathsNamesAndDataFailCleanly) {
    // One character over the limit of 255 for a key name; the accepted case below drops one.
    std::u16string longName(256, u'k');
    std::u16string deep;
    // Builds 513 levels, d\d\d and so on, one more than is accepted.
    for (int i = 0; i < 513; ++i) {
        deep += i ? u"\\d" : u"d";
    }
    std::u16string huge(100000, u'\\');
    const std::u16string bad[] = {
        u"\\SOFTWARE", u"SOFTWARE\\", u"SOFTWARE\\\\Ziradiv",
        u"\\",         u"\\\\",       u"SOFTWARE\\" + longName,
        deep,          huge,
    };
    for (const std::u16string& path : bad) {
        // Traces the length and not the text, since one of the paths is 100000 characters long.
        SCOPED_TRACE(path.size());
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key),
                  registry::kErrorBadPathname);
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  registry::kErrorBadPathname);
        EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), registry::kErrorBadPathname);
        EXPECT_EQ(key, nullptr);
    }
    // SOFTWARE on its own is a valid start of several refused paths. It must not exist now, so a
    // path is checked as a whole before any part of it is created.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE")) << "no failed call created a key";

    // At the limits, and names Windows allows: dots, slashes, a lone surrogate.
    deep.resize(deep.size() - 2);
    // Half of a surrogate pair is not valid UTF-16, so a conversion to another encoding on the way
    // could lose it. It is used below as key name, value name and data.
    std::u16string lone = u"x\xD800y";
    for (const std::u16string& path :
         {deep, u"SOFTWARE\\" + longName.substr(1), std::u16string(u"..\\.\\a/b"), lone}) {
        SetText(HKEY_LOCAL_MACHINE, path.c_str(), lone.c_str(), lone);
        std::vector<BYTE> data;
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, path.c_str(), lone.c_str(), data), ERROR_SUCCESS);
        EXPECT_EQ(data, Utf16Bytes(lone, true));
        // Deletes the first part of the path and with it the whole chain below. A path without a
        // backslash is taken whole, since substr then gets npos as its length.
        EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, path.substr(0, path.find(u'\\')).c_str()),
                  ERROR_SUCCESS);
    }

    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Ziradiv");
    // A value name of exactly the allowed length must work with 4 MiB of data; one more character
    // is then refused and must leave no value behind.
    std::u16string longest(registry::kMaxValueNameLength, u'n');
    std::vector<BYTE> big(4 << 20);
    for (size_t i = 0; i < big.size(); ++i) {
        // The bytes run through all 256 values before they repeat, so a lost or shifted part would
        // show in the comparison.
        big[i] = static_cast<BYTE>(i * 7);
    }
    EXPECT_EQ(RegSetValueExW(key, longest.c_str(), 0, REG_BINARY, big.data(), DWORD(big.size())),
              ERROR_SUCCESS);
    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", longest.c_str(), data), ERROR_SUCCESS);
    EXPECT_TRUE(data == big);
    longest += u'n';
    EXPECT_EQ(RegSetValueExW(key, longest.c_str(), 0, REG_BINARY, big.data(), 1),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", longest.c_str(), data),
              ERROR_FILE_NOT_FOUND);
    // A null pointer is accepted only together with size 0. The type number is stored as given,
    // even one that has no meaning of its own.
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, 0xFFFFFFFFu, nullptr, 0), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"v", data, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, 0xFFFFFFFFu);
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_QUERY_VALUE, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"", 0, KEY_QUERY_VALUE, &key),
              ERROR_INVALID_HANDLE);
}

TEST_F(Registry, SwitchingMachinesReopensTheRegistry) {
    SetText(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"ConfigPath", u"C:\\A");
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Ziradiv");

    char pattern[] = "/tmp/remvex-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path other = pattern;
    ::setenv("REMVEX_MACHINE", other.c_str(), 1);
    // Drops the connection to the first machine; the next call opens the registry of the one now
    // named by the environment.
    seam::Reset();
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"ConfigPath", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE)
        << "a handle belongs to the machine it was opened on";
    // Same key and value name as on the first machine but other data, so a mix-up of the two files
    // would show below.
    SetText(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"ConfigPath", u"C:\\B");

    ::setenv("REMVEX_MACHINE", Root().c_str(), 1);
    // Goes back to the first machine before the second one's folder is removed, so no connection
    // into that folder is left open.
    seam::Reset();
    std::vector<BYTE> data;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"ConfigPath", data), ERROR_SUCCESS);
    EXPECT_EQ(data, Utf16Bytes(u"C:\\A", true));
    RegCloseKey(key);
    remvex::test::ForceRemoveAll(other);
}

TEST_F(Registry, TwoThreadsShareTheRegistry) {
    // Each thread works below a key of its own, so they share the store but never a value. What a
    // thread reads must be what it just wrote; the first failure ends its loop.
    auto work = [&](char16_t id, LSTATUS& failure) {
        for (int i = 0; i < 100 && failure == ERROR_SUCCESS; ++i) {
            // The name has 1 to 5 letters k, by i % 5. The deletion happens when i ends in 9,
            // where i % 5 is 4, so it only hits kkkkk. The last round, 99, deletes that key again,
            // while kkkk from round 98 stays and is checked at the end.
            std::u16string path = u"Software\\Threads\\" + std::u16string(1, id) + u"\\" +
                                  std::u16string(1 + i % 5, u'k');
            HKEY key = nullptr;
            failure = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
            DWORD value = static_cast<DWORD>(i), read = 0, size = sizeof read;
            if (!failure) {
                failure = RegSetValueExW(key, u"n", 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&value), sizeof value);
            }
            if (!failure) {
                failure = RegQueryValueExW(key, u"n", nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&read), &size);
            }
            if (!failure && read != value) {
                failure = ERROR_INVALID_DATA;
            }
            if (!failure && i % 10 == 9) {
                failure = SHDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
            }
            // Also reached in the rounds that just deleted the key, whose handle must be released
            // all the same.
            RegCloseKey(key);
        }
    };
    LSTATUS a = ERROR_SUCCESS, b = ERROR_SUCCESS;
    // A thread copies its arguments, so the result needs std::ref to reach the local variable. It
    // is read only after the join.
    std::thread first(work, u'a', std::ref(a));
    std::thread second(work, u'b', std::ref(b));
    first.join();
    second.join();
    EXPECT_EQ(a, ERROR_SUCCESS);
    EXPECT_EQ(b, ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Threads\\a\\kkkk"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Threads\\b\\kkkk"));
}

TEST_F(Registry, NamesCompareByTheirUpperCaseMapping) {
    // Lower-case folding would merge each of these pairs; Windows keeps them apart.
    struct Case {
        // The Kelvin sign shows the rule: its lower case is k, but the upper case of k is the
        // ordinary K and the sign is its own upper case, so by upper case the two differ.
        const char16_t* first;
        const char16_t* second;
        bool same;
    } cases[] = {
        {u"k", u"\u212A", false},      // Kelvin sign
        {u"i", u"\u0130", false},      // capital I with dot above
        {u"\u03C9", u"\u2126", false}, // omega and the Ohm sign
        {u"\u00E5", u"\u212B", false}, // a with ring and the Angstrom sign
        {u"k", u"K", true},
        {u"\u03C9", u"\u03A9", true},
        {u"\u00E4rger", u"\u00C4RGER", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.first) + " / " + ToUtf8(c.second));
        std::u16string first = u"SOFTWARE\\Names\\" + std::u16string(c.first);
        std::u16string second = u"SOFTWARE\\Names\\" + std::u16string(c.second);
        SetText(HKEY_LOCAL_MACHINE, first.c_str(), c.first, u"first");
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, second.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        // The disposition tells whether the second spelling found the first key or made a new one.
        EXPECT_EQ(disposition, c.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY);
        std::vector<BYTE> data;
        // Reads the first value name through the second key path. For a pair kept apart, that key
        // was just created and is still empty.
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, second.c_str(), c.first, data),
                  c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        // Value names follow the same rule, within one key.
        std::vector<BYTE> other = Utf16Bytes(u"second", true);
        // For a matching pair this overwrites the first value, so the read below gives "second".
        // Otherwise it lands in the other key and the first value stays as it was.
        ASSERT_EQ(RegSetValueExW(key, c.second, 0, REG_SZ, other.data(), DWORD(other.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, first.c_str(), c.first, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Utf16Bytes(c.same ? u"second" : u"first", true));
        // Leaves no keys for the next round, since k occurs in two pairs.
        EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Names"), ERROR_SUCCESS);
    }
}

// A registry as earlier builds wrote it: names folded to lower case, values
// listed by name (version 1) or kept in creation order (version 2).
class EarlierRegistry : public Registry {
protected:
    // Makes the file with plain SQL. Each pair is a key name and the name of its one value, and
    // all the keys go below SOFTWARE. The value holds the key's own name as text, so a read can
    // tell which key it came from.
    void Write(const std::vector<std::pair<std::u16string, std::u16string>>& keys,
               int version = 1) {
        const fs::path file = machine::RegistryFile();
        // The connection to the fixture's registry has to go before its files are removed and
        // written anew.
        seam::Reset();
        // The -wal and -shm files belong to the old database; left in place, they could be applied
        // to the new one.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(file.string() + suffix);
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // Sets the id and version in the header, both tables and the two roots. SOFTWARE gets id
        // 3, to which the inserts below refer. Only version 2 has the seq column.
        std::string schema =
            "PRAGMA encoding = 'UTF-16le'; PRAGMA journal_mode = WAL;"
            "PRAGMA application_id = 1380271960; PRAGMA user_version = " +
            std::to_string(version) +
            ";"
            "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
            "  parent INTEGER REFERENCES keys(id), name TEXT NOT NULL, folded TEXT NOT NULL);"
            "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
            "CREATE TABLE key_values(key INTEGER NOT NULL REFERENCES keys(id),"
            "  name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL,"
            "  data BLOB NOT NULL," +
            std::string(version == 2 ? " seq INTEGER NOT NULL," : "") +
            " PRIMARY KEY(key, folded)) WITHOUT ROWID;"
            "INSERT INTO keys(id, parent, name, folded) VALUES"
            "  (1, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
            "  (2, NULL, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
            "  (3, 1, 'SOFTWARE', 'software');";
        ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        for (const auto& [key, value] : keys) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, folded) VALUES (3, ?1, ?2)", -1,
                               &stmt, nullptr);
            // The folded form is what the unique index compares, so two names with the same
            // folding could not both be stored here.
            std::u16string folded = FoldCase(key);
            sqlite3_bind_text16(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text16(stmt, 2, folded.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            // last_insert_rowid() is the id of the key inserted just above; key_values has no row
            // ids, so its own inserts do not change that number. Type 1 is REG_SZ, and the last 1
            // in the version 2 form is seq, which needs no counting with one value for each key.
            sqlite3_prepare_v2(db,
                               version == 2 ? "INSERT INTO key_values VALUES "
                                              "(last_insert_rowid(), ?1, ?2, 1, ?3, 1)"
                                            : "INSERT INTO key_values VALUES "
                                              "(last_insert_rowid(), ?1, ?2, 1, ?3)",
                               -1, &stmt, nullptr);
            folded = FoldCase(value);
            std::vector<BYTE> data = Utf16Bytes(key, true);
            sqlite3_bind_text16(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text16(stmt, 2, folded.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(stmt, 3, data.data(), int(data.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
    }
};

TEST_F(EarlierRegistry, IsConvertedOnceAndReadByTheNewRule) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Both pairs hold a name that the old folding merges with another: the Kelvin sign with k
        // as a key, the Ohm sign with omega as a value.
        Write({{u"\u212A", u"Gr\u00F6\u00DFe"}, {u"Plain", u"\u2126"}}, version);
        std::vector<BYTE> data;
        // Found under the new rule, never under the folding that made the file.
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"software\\\u212A", u"GR\u00D6\u00DFE", data),
                  ERROR_SUCCESS);
        EXPECT_EQ(data, Utf16Bytes(u"\u212A", true));
        // The old file stored the Kelvin key under the folded name k, so this would still be found
        // if the folded names had not been made anew.
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\k"));
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\plain", u"\u2126", data), ERROR_SUCCESS);
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\plain", u"\u03C9", data),
                  ERROR_FILE_NOT_FOUND);
        // The names that were one under the old rule can now both exist.
        SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\k", nullptr, u"new");
        // Creating k must have left the Kelvin key and its value alone.
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\u212A", u"Gr\u00F6\u00DFe", data),
                  ERROR_SUCCESS);

        // Closes the process's own connection before the file is opened directly.
        seam::Reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(machine::RegistryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        // Both earlier versions end up at version 3 in the file itself, so a later open finds
        // nothing left to convert.
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

TEST_F(EarlierRegistry, ThatTheNewRuleCannotHoldIsRefusedUnchanged) {
    // "i" and the dotless "ı" were two keys; by their upper-case forms they are one.
    Write({{u"i", u"v"}, {u"\u0131", u"v"}});
    // Taken before any registry call opens the file, so that even a conversion that was begun and
    // given up would show as a change.
    const std::string before = ReadFile(machine::RegistryFile());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\i", 0, KEY_QUERY_VALUE, &key),
              ERROR_REVISION_MISMATCH);
    // A call that would delete gets the same refusal as one that only opens.
    EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\i"), ERROR_REVISION_MISMATCH);
    seam::Reset();
    EXPECT_TRUE(ReadFile(machine::RegistryFile()) == before) << "the file was changed";

    // The command-line tool, run as a process of its own on the same machine folder, has to
    // explain the refusal in words and end with exit code 1.
    auto reg =
        remvex::test::Run({(remvex::test::BinDir() / "reg").string(), "query", "HKLM\\SOFTWARE"},
                          {"REMVEX_MACHINE=" + Root().string()});
    EXPECT_EQ(reg.exitCode, 1);
    EXPECT_NE(reg.err.find("the registry was written in a format of another remvex build that "
                           "cannot be converted here"),
              std::string::npos)
        << reg.err;
}

} // namespace
