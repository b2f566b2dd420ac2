// The real build/bin/reg against a real registry file.
#include "tests/tools/reg_fixture.h"

#include "platform/win32/utf.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::ReadFile;
using remvex::test::RunResult;
using remvex::test::WriteFile;

namespace {

using remvex::test::RegTool;
using remvex::test::Utf16Bytes;
using remvex::test::Utf16File;

// A file as regedit writes it: UTF-16LE, byte order mark, CRLF, the default value
// first, hex(N) for the other types, wrapped hex lines.
const std::u16string kRegeditExport =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ziradiv]\r\n"
    u"@=\"Mervo游戏浏览器\"\r\n"
    u"\"Big\"=hex(b):88,77,66,55,44,33,22,11\r\n"
    u"\"Blob\"=hex:00,ff,10\r\n"
    u"\"Count\"=dword:0000002a\r\n"
    u"\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    u"\"Nothing\"=hex(0):\r\n"
    u"\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
    u"  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,00,00\r\n"
    u"\"Quote\"=\"say \\\"hi\\\" \\\\o/\"\r\n"
    u"\"UninstallString\"=\"C:\\\\Program Files\\\\Ziradiv\\\\Cleanout.exe\"\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ziradiv\\Sub]\r\n"
    u"\r\n";

// Imports the sample file with a few additions into a registry that already has content, checks
// the raw values, then exports the key and expects the sample back byte for byte. A second machine
// repeats the round trip from the exported file.
TEST_F(RegTool, ImportsWhatRegeditWritesAndExportsItTheSameWay) {
    // Three kinds of earlier content: a subtree the file deletes, a value the file deletes, and a
    // value the file does not mention and so must keep.
    RegOk({"add", "HKLM\\SOFTWARE\\Ziradiv\\Old\\Deeper", "/v", "x", "/d", "y"});
    RegOk({"add", "HKLM\\SOFTWARE\\Ziradiv", "/v", "Stale", "/d", "y"});
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "Keep", "/d", "y"});
    std::u16string file = kRegeditExport;
    // Lands before the first key section. The search text is "[HKEY", so the inserted "[-HKEY"
    // line would not be found by it.
    file.insert(file.find(u"[HKEY"),
                u"; removed first\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Ziradiv\\Old]\r\n\r\n");
    // A value set to a bare minus sign is deleted by the import. It stands in the middle of the
    // section, so the values around it must still be read.
    file.insert(file.find(u"\"UninstallString\""), u"\"Stale\"=-\r\n");
    // A second root in the same file. It is left out of the export below, which covers the HKLM
    // key alone, so the result can equal the unchanged sample.
    file += u"[HKEY_CURRENT_USER\\Software\\Ziradiv]\r\n\"ConfigPath\"=\"C:\\\\Users\\\\u\"\r\n";
    fs::path in = Root() / "in.reg";
    WriteFile(in, Utf16File(file));
    RegOk({"import", in.string()});

    DWORD type = 0;
    std::vector<BYTE> data;
    struct Expected {
        // A null name asks for the default value, written as "@" in the file.
        const char16_t* name;
        DWORD type;
        // A hex list already gives the bytes in stored order, so Big is copied as it stands. A
        // dword is a number, so 0000002a is stored as 2a 00 00 00. An empty hex(0) list must come
        // back as a value with no bytes, not as a missing value.
        std::vector<BYTE> data;
    } expected[] = {
        {nullptr, REG_SZ, Utf16Bytes(std::u16string(u"Mervo游戏浏览器") + u'\0')},
        {u"Path", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%SystemRoot%\\system32") + u'\0')},
        {u"List", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
        {u"Big", REG_QWORD, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {u"Count", REG_DWORD, {0x2a, 0, 0, 0}},
        {u"Blob", REG_BINARY, {0x00, 0xff, 0x10}},
        {u"Nothing", REG_NONE, {}},
        {u"Quote", REG_SZ, Utf16Bytes(std::u16string(u"say \"hi\" \\o/") + u'\0')},
    };
    for (const Expected& e : expected) {
        // The label is just the first letter of the name, enough to tell these rows apart.
        SCOPED_TRACE(e.name ? std::string(e.name, e.name + 1) : "default");
        ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ziradiv", e.name, type, data));
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(data, e.data);
    }
    // Deletions took effect: the value is gone, and Old went together with the Deeper key below
    // it.
    EXPECT_FALSE(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ziradiv", u"Stale", type, data));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ziradiv\\Old"));
    // Importing into an existing key merges: Keep survives beside the newly written ConfigPath.
    EXPECT_TRUE(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"Keep", type, data));
    EXPECT_TRUE(Get(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"ConfigPath", type, data));

    fs::path out = Root() / "out.reg";
    // The path is given in lower case, but the file must show the key names as they were stored.
    RegOk({"export", "hklm\\software\\ziradiv", out.string()});
    EXPECT_EQ(ReadFile(out), Utf16File(kRegeditExport));

    // Into another machine and out again: the same bytes.
    fs::path other = Root() / "other-machine";
    // The second argument points reg at another machine folder, so nothing from the first registry
    // can help the second import along.
    RunResult r = Reg({"import", out.string()}, other.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::path again = Root() / "again.reg";
    r = Reg({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ziradiv", again.string()}, other.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(again), ReadFile(out));
}

// The values are written through the platform call because it stores the given bytes untouched,
// while reg add would terminate its strings. They are declared as REG_SZ without being well-formed
// text.
TEST_F(RegTool, ExportKeepsDataThatIsNotAPlainString) {
    // A string without terminator, or with a line break, would not read back
    // the same from "text": it goes out as hex(1). Values keep the order they
    // were created in.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Odd", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Seven letters in 14 bytes with no terminator. Written as quoted text it would come back two
    // bytes longer.
    std::vector<BYTE> bare = Utf16Bytes(u"Ziradiv");
    // The explicit length 4 covers a, CR, LF and b; the appended zero makes 5 units, or 10 bytes.
    std::vector<BYTE> lines = Utf16Bytes(std::u16string(u"a\r\nb", 4) + u'\0');
    // A single byte is half a UTF-16 unit, so it cannot be turned into text at all.
    std::vector<BYTE> odd = {'x'};
    // Low byte first this reads 'A', 0xd800, 'B' and a terminator. The second unit is half of a
    // surrogate pair with no partner, which has no valid text form.
    std::vector<BYTE> lone = {'A', 0, 0x00, 0xd8, 'B', 0, 0, 0};
    RegSetValueExW(key, u"bare", 0, REG_SZ, bare.data(), DWORD(bare.size()));
    RegSetValueExW(key, u"lines", 0, REG_SZ, lines.data(), DWORD(lines.size()));
    RegSetValueExW(key, u"odd", 0, REG_SZ, odd.data(), DWORD(odd.size()));
    RegSetValueExW(key, u"empty", 0, REG_SZ, nullptr, 0);
    RegSetValueExW(key, u"lone", 0, REG_SZ, lone.data(), DWORD(lone.size()));
    RegCloseKey(key);
    fs::path out = Root() / "odd.reg";
    RegOk({"export", "HKCU\\Software\\Odd", out.string()});
    // The order is that of the calls above. An empty list after "hex(1):" keeps a string of zero
    // bytes distinct from an empty string with its terminator.
    EXPECT_EQ(ReadFile(out),
              Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                        u"[HKEY_CURRENT_USER\\Software\\Odd]\r\n"
                        u"\"bare\"=hex(1):5a,00,69,00,72,00,61,00,64,00,69,00,76,00\r\n"
                        u"\"lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\r\n"
                        u"\"odd\"=hex(1):78\r\n"
                        u"\"empty\"=hex(1):\r\n"
                        u"\"lone\"=hex(1):41,00,00,d8,42,00,00,00\r\n\r\n"));
    fs::path other = Root() / "other-machine";
    ASSERT_EQ(Reg({"import", out.string()}, other.string()).exitCode, 0);
    fs::path again = Root() / "again.reg";
    ASSERT_EQ(Reg({"export", "HKCU\\Software\\Odd", again.string()}, other.string()).exitCode, 0);
    // Equal exports from both machines show that no byte was added or lost on the way through the
    // file.
    EXPECT_EQ(ReadFile(again), ReadFile(out));
}

TEST_F(RegTool, ExportRefusesNamesAFileCannotHold) {
    // A line break would end the name's line, and half of a surrogate pair does not read
    // back as text: the export fails and writes nothing, for a key's name or a value's.
    const std::u16string names[] = {u"Line\nBreak", u"Lone" + std::u16string(1, 0xd800)};
    // Gives the four combinations their own keys, Case0 to Case3, so a refusal cannot be caused by
    // a bad name left from an earlier round.
    int n = 0;
    for (const std::u16string& name : names) {
        for (bool asValue : {false, true}) {
            std::string top = "Software\\Case" + std::to_string(n++);
            SCOPED_TRACE(top);
            std::u16string path = remvex::platform::ToUtf16(top);
            // In the key rounds the bad name becomes a subkey while the exported key itself has a
            // good name. The exporter therefore meets the problem below its starting point.
            if (!asValue) {
                path += u"\\" + name;
            }
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            if (asValue) {
                ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
            }
            RegCloseKey(key);
            fs::path out = Root() / "refused.reg";
            RunResult r = Reg({"export", "HKCU\\" + top, out.string()});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("cannot export"), std::string::npos) << r.err;
            // The rounds share this path, so a file left by one of them would make the later
            // checks fail as well.
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// Files without UTF-16 are accepted with or without a byte order mark and with either kind of line
// ending. The lookups use another case than the file does, which also tests case folding beyond
// ASCII.
TEST_F(RegTool, ImportReadsUtf8) {
    struct Case {
        const char* what;
        // One literal is split before the "e" of the value name because a \\x escape takes in the
        // hex digits that follow, and "e" would be one of them.
        std::string file;
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"UTF-8, LF",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\\xC3\x84rger]\n"
         "\"Gr\xC3\xB6\xC3\x9F"
         "e\"=\"\xE6\xB8\xB8\"\n",
         u"GRÖßE", REG_SZ, Utf16Bytes(std::u16string(u"游") + u'\0')},
        {"UTF-8 with BOM, CRLF",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
         "[HKCU\\Software\\\xC3\x84rger]\r\n\"n\"=dword:00000001\r\n",
         u"n",
         REG_DWORD,
         {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = Root() / "in.reg";
        WriteFile(file, c.file);
        RegOk({"import", file.string()});
        DWORD type = 0;
        std::vector<BYTE> data;
        // The file says Ärger and the lookup ärger; in the first row the name Größe is likewise
        // found as GRÖßE.
        ASSERT_TRUE(Get(HKEY_CURRENT_USER, u"software\\ärger", c.name, type, data));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
}

// Takes broken files one at a time and expects the same result: exit code 1, a message with the
// file and line, and a registry whose full export has not changed.
TEST_F(RegTool, BadImportsSayWhereAndChangeNothing) {
    RegOk({"add", "HKCU\\Software\\Keep", "/v", "v", "/d", "kept"});
    // Taken once before the loop. Since no row may change anything, the same text serves for
    // comparing after each of them.
    const std::string before = Everything();
    // Valid changes come first, so a partial import would show.
    const std::u16string start = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                 u"[-HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                 u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n"
                                 u"\"a\"=\"b\"\r\n";
    auto utf16 = [&](std::u16string_view rest) { return Utf16File(start + std::u16string(rest)); };
    std::string cut = utf16(u"\"c\"=\"d\"\r\n");
    // Drops one byte of the final line feed, leaving an odd number of bytes and so half a
    // character at the end.
    cut.pop_back();
    // The fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::string noise(3000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    struct Case {
        const char* what;
        std::string file;
        // Where the error is reported, counted from 1. The value 0 skips that check, used for the
        // noise, where no particular line can be expected.
        int line;
    } cases[] = {
        {"cut inside a UTF-16 character", cut, 6},
        {"cut after a continued hex line", utf16(u"\"h\"=hex:00,01,\\\r\n"), 6},
        {"cut inside a string", utf16(u"\"c\"=\"unterminated"), 6},
        {"cut between hex bytes", utf16(u"\"h\"=hex:00,01"), 6},
        {"cut inside a dword", utf16(u"\"d\"=dword:0000\r\n"), 6},
        {"cut after a comma", utf16(u"\"h\"=hex:00,01,\r\n"), 6},
        {"unknown root", utf16(u"[HKEY_DYN_DATA\\x]\r\n"), 6},
        {"deleting a user's tree", utf16(u"[-HKEY_USERS\\.DEFAULT]\r\n"), 6},
        {"a user that does not exist", utf16(u"[HKEY_USERS\\S-1-5-18\\x]\r\n"), 6},
        {"a value of HKEY_USERS itself", utf16(u"[HKEY_USERS]\r\n\"a\"=\"b\"\r\n"), 7},
        {"bad hex byte", utf16(u"\"h\"=hex:0g\r\n"), 6},
        {"unknown escape", utf16(u"\"s\"=\"a\\q\"\r\n"), 6},
        {"key line without ]", utf16(u"[HKEY_LOCAL_MACHINE\\x\r\n"), 6},
        {"empty key name", utf16(u"[HKEY_LOCAL_MACHINE\\a\\\\b]\r\n"), 6},
        {"deleting a root", utf16(u"[-HKEY_CURRENT_USER]\r\n"), 6},
        {"value of a deleted key", utf16(u"[-HKEY_LOCAL_MACHINE\\x]\r\n\"a\"=\"b\"\r\n"), 7},
        {"stray text", utf16(u"hello\r\n"), 6},
        {"unpaired surrogate", utf16(u"\"s\"=\"\xD800\"\r\n"), 6},
        {"latin-1 in UTF-8",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"
         "\"a\"=\"\xE4\"\n",
         4},
        {"UTF-16 without byte order mark", utf16(u"").substr(2), 1},
        {"UTF-16 big-endian", "\xFE\xFF" + std::string("\0W", 2), 1},
        {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n", 1},
        {"empty file", "", 1},
        {"value before any key", "Windows Registry Editor Version 5.00\r\n\r\n\"a\"=\"b\"\r\n", 3},
        {"noise", noise, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = Root() / "bad.reg";
        WriteFile(file, c.file);
        RunResult r = Reg({"import", file.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        if (c.line) {
            EXPECT_NE(r.err.find(file.string() + ":" + std::to_string(c.line) + ":"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        EXPECT_EQ(Everything(), before);
    }
}

// Shows that an import failing halfway takes back what it had already written, using an error that
// reading the file cannot reveal beforehand.
TEST_F(RegTool, ImportIsOneTransaction) {
    RegOk({"add", "HKCU\\Software\\Keep", "/v", "v", "/d", "kept"});
    const std::string before = Everything();
    // The file is sound, but writing its last key fails inside the database.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((Root() / "registry.db").c_str(), &db), SQLITE_OK);
    // The trigger is stored in the database file itself, so it also acts on the separate reg
    // process. It aborts the insert of a key named Poison and leaves other inserts alone.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER fail_import BEFORE INSERT ON keys WHEN "
                           "new.name = 'Poison' BEGIN SELECT RAISE(ABORT, 'injected'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    fs::path file = Root() / "in.reg";
    WriteFile(file, Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                              u"[-HKEY_CURRENT_USER\\Software\\Keep]\r\n\r\n"
                              u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"a\"=\"b\"\r\n\r\n"
                              u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\New\\Poison]\r\n"));
    RunResult r = Reg({"import", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    // A failure inside the database is still reported against the line of the file that caused it.
    EXPECT_NE(r.err.find(file.string() + ":8:"), std::string::npos) << r.err;
    // Keep must be back and New absent.
    EXPECT_EQ(Everything(), before);
}

// Checks both sides of a stored value: the text that query prints and the bytes the platform call
// returns. 4294967295 is the largest number a REG_DWORD holds and comes out as 0xffffffff, stored
// as four ff bytes.
TEST_F(RegTool, AddStoresEachTypeAndQueryShowsIt) {
    struct Case {
        const char* type;
        const char* data;
        const char* shown;
        DWORD code;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"REG_SZ", "C:\\Program Files\\Ziradiv", "C:\\Program Files\\Ziradiv", REG_SZ,
         Utf16Bytes(std::u16string(u"C:\\Program Files\\Ziradiv") + u'\0')},
        {"REG_EXPAND_SZ", "%TEMP%\\x", "%TEMP%\\x", REG_EXPAND_SZ,
         Utf16Bytes(std::u16string(u"%TEMP%\\x") + u'\0')},
        {"REG_MULTI_SZ", "a\\0b", "a\\0b", REG_MULTI_SZ,
         Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
        {"REG_DWORD", "0x2A", "0x2a", REG_DWORD, {0x2a, 0, 0, 0}},
        {"reg_dword", "4294967295", "0xffffffff", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"REG_QWORD",
         "0x1122334455667788",
         "0x1122334455667788",
         REG_QWORD,
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"REG_BINARY", "00ff10", "00FF10", REG_BINARY, {0x00, 0xff, 0x10}},
        {"REG_NONE", "", "", REG_NONE, {}},
    };
    // Numbers the value names V0, V1 and so on, so the rows never overwrite each other and the add
    // needs no /f.
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string name = "V" + std::to_string(i++);
        RegOk({"add", "HKCU\\Software\\Types", "/v", name, "/t", c.type, "/d", c.data});
        RunResult r = Reg({"query", "HKCU\\Software\\Types", "/v", name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Types may be typed in lower case, but query prints them in capitals, so the expected
        // name is raised first.
        std::string type = c.type;
        for (char& ch : type) {
            // toupper is defined for unsigned char values and EOF, hence the inner cast in case
            // char is signed.
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Types\n    " + name + "    " + type +
                             "    " + c.shown + "\n\n");
        DWORD code = 0;
        std::vector<BYTE> bytes;
        // Widening character by character is enough because these names are plain ASCII.
        std::u16string wide(name.begin(), name.end());
        ASSERT_TRUE(Get(HKEY_CURRENT_USER, u"Software\\Types", wide.c_str(), code, bytes));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(bytes, c.bytes);
    }
}

// The keys are created in one spelling and queried in another, with Ä against ä. Output must use
// the stored spelling, and the subkeys are sorted without regard to case, so Sub1 comes before
// sub2.
TEST_F(RegTool, QueryListsKeysLikeRegExe) {
    RegOk({"add", "HKLM\\Software\\Ärger", "/ve", "/d", "d"});
    RegOk({"add", "HKLM\\Software\\Ärger", "/v", "b", "/d", "2"});
    RegOk({"add", "HKLM\\Software\\Ärger\\Sub1", "/v", "n", "/t", "REG_DWORD", "/d", "7"});
    RegOk({"add", "HKLM\\Software\\Ärger\\sub2"});

    // A plain query lists the subkeys by path after a blank line, without opening them; the /s
    // query below prints a heading and the values for them instead.
    RunResult r = Reg({"query", "hklm\\SOFTWARE\\ärger"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\n"
                     "    (Default)    REG_SZ    d\n"
                     "    b    REG_SZ    2\n"
                     "\n"
                     "HKEY_LOCAL_MACHINE\\Software\\Ärger\\Sub1\n"
                     "HKEY_LOCAL_MACHINE\\Software\\Ärger\\sub2\n");
    r = Reg({"query", "HKEY_LOCAL_MACHINE\\Software\\Ärger", "/s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\n"
                     "    (Default)    REG_SZ    d\n"
                     "    b    REG_SZ    2\n"
                     "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\\Sub1\n"
                     "    n    REG_DWORD    0x7\n"
                     "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\\sub2\n");
    r = Reg({"query", "HKLM\\Software\\Ärger", "/ve"});
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\n    (Default)    REG_SZ    d\n\n");
    // A key without default value still has one, without data.
    r = Reg({"query", "HKLM\\Software\\Ärger\\sub2", "/ve"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\Ärger\\sub2\n"
                     "    (Default)    REG_SZ    (value not set)\n\n");

    // A missing value or key is an error that leaves standard output empty, in contrast to the
    // unset default value of an existing key above.
    for (auto args : std::vector<std::vector<std::string>>{
             {"query", "HKLM\\Software\\Ärger", "/v", "missing"},
             {"query", "HKLM\\Software\\Missing"},
             {"query", "HKLM\\Software\\Missing", "/ve"},
         }) {
        r = Reg(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("unable to find"), std::string::npos) << r.err;
        // Not even the key's heading may appear, although the key in the first row exists.
        EXPECT_EQ(r.out, "");
    }
}

// Walks one key through its life: create, refuse to overwrite, force, refuse to delete, force
// again. No answers are given on standard input here, so the questions end in a refusal and the
// error must point to /f.
TEST_F(RegTool, OverwritingAndDeletingNeedForce) {
    const std::string key = "HKCU\\Software\\Ziradiv";
    RegOk({"add", key, "/v", "ConfigPath", "/d", "one"});
    // Names are compared without regard to case, so this is the existing value and not a second
    // one.
    RunResult r = Reg({"add", key, "/v", "configpath", "/d", "two"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("/f"), std::string::npos) << r.err;
    EXPECT_NE(Reg({"query", key, "/v", "ConfigPath"}).out.find("REG_SZ    one"), std::string::npos);
    RegOk({"add", key, "/v", "ConfigPath", "/d", "two", "/f"});
    EXPECT_NE(Reg({"query", key, "/v", "ConfigPath"}).out.find("REG_SZ    two"), std::string::npos);
    RegOk({"add", key}); // the key alone: nothing to overwrite
    // With /d but neither /v nor /ve the data goes to the default value. That is why the /ve add
    // on the following line finds something to overwrite and is refused.
    RegOk({"add", key, "/d", "default"});
    EXPECT_EQ(Reg({"add", key, "/ve", "/d", "other"}).exitCode, 1);
    // Nested keys, needed further down to see that deleting the key takes its descendants along.
    RegOk({"add", key + "\\Sub\\Deeper", "/v", "x", "/d", "y"});

    r = Reg({"delete", key, "/v", "ConfigPath"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("/f"), std::string::npos) << r.err;
    r = Reg({"delete", key});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Reg({"query", key, "/v", "ConfigPath"}).exitCode, 0) << "refusals delete nothing";

    RegOk({"delete", key, "/v", "CONFIGPATH", "/f"});
    EXPECT_EQ(Reg({"query", key, "/v", "ConfigPath"}).exitCode, 1);
    // /f answers the question but does not excuse a missing target: deleting the same value a
    // second time fails.
    EXPECT_EQ(Reg({"delete", key, "/v", "ConfigPath", "/f"}).exitCode, 1);
    RegOk({"delete", key, "/ve", "/f"});
    // Once deleted, the default value is reported as not set, while a named value in the same
    // state is an error.
    EXPECT_NE(Reg({"query", key, "/ve"}).out.find("(value not set)"), std::string::npos);
    RegOk({"delete", key, "/f"});
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Ziradiv\\Sub\\Deeper"));
    // The whole branch is gone, but its parent Software stays.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software"));
    EXPECT_EQ(Reg({"delete", key, "/f"}).exitCode, 1);
    // A root key cannot be deleted, with or without /f.
    EXPECT_EQ(Reg({"delete", "HKCU", "/f"}).exitCode, 1);
}

TEST_F(RegTool, BadCommandLinesFailCleanly) {
    // Far too long for a key, value or file name, yet accepted as value data at the end of this
    // test. Length is refused by the place it is used in, not in general.
    const std::string huge(100000, 'k');
    // The number rows sit at the edges: 4294967296 is one more than 32 bits hold, "12abc" has
    // digits followed by other text, "0x" has no digits, and "abc" is half a byte short for binary
    // data. \\xED\\xA0\\x80 has the UTF-8 pattern of a surrogate, which UTF-8 does not allow.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"query"},
        {"query", "HKXX\\Software"},
        {"query", "\\\\server\\HKLM\\Software"},
        {"query", "HKLM\\a", "/v"},
        {"query", "HKLM\\a", "/v", "x", "/ve"},
        {"add", "HKLM\\a\\\\b"},
        {"add", "\\HKLM\\a"},
        {"add", "HKLM\\" + huge},
        {"add", "HKLM\\a", "/v", huge},
        {"add", "HKLM\\a", "/t", "REG_FOO"},
        {"add", "HKLM\\a", "/t", "REG_DWORD", "/d", "-1"},
        {"add", "HKLM\\a", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", "HKLM\\a", "/t", "REG_DWORD", "/d", "12abc"},
        {"add", "HKLM\\a", "/t", "REG_QWORD", "/d", "0x"},
        {"add", "HKLM\\a", "/t", "REG_BINARY", "/d", "abc"},
        {"add", "HKLM\\a", "/t", "REG_BINARY", "/d", "zz"},
        {"add", "HKLM\\a", "/v", "x", "/v", "y"},
        {"add", "HKLM\\a", "extra"},
        {"delete", "HKLM", "/f"},
        {"delete", "HKLM\\a\\", "/f"},
        {"import"},
        {"import", "/nonexistent/file.reg"},
        {"import", "/"},
        {"import", huge},
        {"export", "HKLM", huge},
        {"export", "HKLM"},
        {"export", "HKLM\\Missing", (Root() / "never-written.reg").string()},
        {"\xFF\xFE", "\xC0\x80"},
        {"add", "HKLM\\\xFF\xC0", "/v", "\xED\xA0\x80", "/t", "\xFF"},
        // Not UTF-8: each would be another name, and two of them the same one.
        {"add", "HKLM\\Keep\xFF", "/v", "v", "/d", "x"},
        {"delete", "HKLM\\Keep\xFE", "/f"},
        {"add", "HKLM\\k", "/v", "v", "/d", "\xED\xA0\x80"},
        {"export", "HKLM", (Root() / "caf\xE9.reg").string()},
    };
    const std::string before = Everything();
    for (const auto& args : bad) {
        // The command and at most 40 characters of its first argument, so that the very long names
        // do not flood a failure message.
        SCOPED_TRACE(args.empty() ? "(none)"
                                  : args[0] + " " + (args.size() > 1 ? args[1].substr(0, 40) : ""));
        RunResult r = Reg(args);
        EXPECT_GT(r.exitCode, 0) << "a failure, not a crash";
        EXPECT_FALSE(r.err.empty());
    }
    // Compared once after the loop: a difference shows that some row changed the registry but not
    // which one.
    EXPECT_EQ(Everything(), before);
    EXPECT_FALSE(fs::exists(Root() / "never-written.reg"));
    EXPECT_FALSE(fs::exists(Root() / "caf\xE9.reg"));

    // Long names and data of any other content are stored, not refused.
    RegOk({"add", "HKLM\\" + std::string(255, 'k'), "/v", std::string(16383, 'n'), "/d", huge});
    // Control characters, a tab and a character outside the 16-bit range, which takes two UTF-16
    // units, are valid UTF-8 and so are accepted.
    RegOk({"add", "HKLM\\\x01\xC3\xBF", "/v", "\x01\x02\t", "/d", "\xF0\x9F\x98\x80"});
}

// An existing file is replaced only by a successful export with /y. Without /y, or when the key is
// missing, its content must stay as it was.
TEST_F(RegTool, ExportNeedsYToReplaceAFile) {
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "v", "/d", "x"});
    fs::path file = Root() / "out.reg";
    WriteFile(file, "precious");
    RunResult r = Reg({"export", "HKCU\\Software\\Ziradiv", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("/y"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(file), "precious");
    RegOk({"export", "HKCU\\Software\\Ziradiv", file.string(), "/y"});
    const std::string exported = ReadFile(file);
    // The two bytes of the byte order mark stand where "precious" began, so the file really was
    // replaced.
    EXPECT_EQ(exported.substr(0, 2), "\xFF\xFE");
    // With /y the permission to overwrite is there, so this shows that the missing key is noticed
    // before the old file is lost.
    r = Reg({"export", "HKCU\\Software\\Missing", file.string(), "/y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(file), exported) << "a failed export leaves the file alone";
    // The same failure with a new name must not leave an empty or partial file behind.
    r = Reg({"export", "HKCU\\Software\\Missing", (Root() / "new.reg").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(fs::exists(Root() / "new.reg"));
}

TEST_F(RegTool, ExportNeverWritesThroughALinkBesideTheTarget) {
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "v", "/d", "x"});
    // The file the link points to. If the export wrote through the link, this content would be
    // gone.
    WriteFile(Root() / "victim", "precious");
    fs::path file = Root() / "out.reg";
    // A link at the name the export would once have written first: "out.reg.tmp-" and
    // its process id, which exec keeps.
    RunResult r = remvex::test::Run(
        {"/bin/sh", "-c",
         "ln -s \"$1\" \"$2.tmp-$$\" && exec \"$3\" export HKCU\\\\Software \"$2\"", "sh",
         (Root() / "victim").string(), file.string(), (remvex::test::BinDir() / "reg").string()},
        {"REMVEX_MACHINE=" + Root().string()});
    // The occupied name must not stop the export either: it has to succeed without using the link.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Root() / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadFile(file).substr(0, 2), "\xFF\xFE");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0666 without those bits, or 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode any new file gets";
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(Root())) {
        left += entry.path().filename().string().starts_with("out.reg.tmp-") ? 1 : 0;
    }
    // The planted link starts with the same prefix and accounts for the one entry; a second would
    // be a temporary file that reg left behind.
    EXPECT_EQ(left, 1u) << "only the planted link";
}

// Exports the same key to different kinds of target and compares with a plain export. Replacing a
// file by a new one would lose its mode or turn a link into a file, so both the content and the
// nature of the target are checked.
TEST_F(RegTool, ExportWritesToWhatTheTargetIs) {
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "v", "/d", "x"});
    fs::path reference = Root() / "reference.reg";
    RegOk({"export", "HKCU\\Software\\Ziradiv", reference.string()});
    const std::string exported = ReadFile(reference);
    // A file keeps its mode; a link stays, and what it leads to gets the export; a
    // device is written to, never replaced.
    fs::path file = Root() / "private.reg";
    WriteFile(file, "old");
    // Narrower than what a new file usually gets, so a file created afresh in its place would show
    // up by its mode.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    fs::path linked = Root() / "linked.reg";
    WriteFile(Root() / "target.reg", "old");
    fs::create_symlink(Root() / "target.reg", linked);
    fs::path dangling = Root() / "dangling.reg";
    // The link's target does not exist yet; the export has to create made.reg and leave the link
    // in place.
    fs::create_symlink(Root() / "made.reg", dangling);
    fs::path sink = Root() / "sink.reg";
    fs::create_symlink("/dev/null", sink);
    for (const fs::path& target : {file, linked, dangling, sink}) {
        SCOPED_TRACE(target.filename().string());
        // /y is given because the targets are already there and reg would otherwise ask.
        RegOk({"export", "HKCU\\Software\\Ziradiv", target.string(), "/y"});
    }
    EXPECT_EQ(ReadFile(file), exported);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Being still a link is the proof for sink, since what was written to /dev/null cannot be read
    // back.
    for (const fs::path& link : {linked, dangling, sink}) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
    EXPECT_EQ(ReadFile(Root() / "target.reg"), exported);
    EXPECT_EQ(ReadFile(Root() / "made.reg"), exported);
    // A device that refuses the data: the export fails and the link stays. Only where the
    // system has /dev/full: a missing one would be made by the very export.
    const bool haveFull = fs::is_character_file("/dev/full");
    if (haveFull) {
        fs::path full = Root() / "full.reg";
        fs::create_symlink("/dev/full", full);
        RunResult r = Reg({"export", "HKCU\\Software\\Ziradiv", full.string(), "/y"});
        EXPECT_EQ(r.exitCode, 1);
        // Writing to /dev/full fails with the system's "no space" error, and that reason has to
        // reach the user.
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(full));
    }
    // A link another user planted is replaced, never followed.
    if (::geteuid() == 0) {
        fs::path planted = Root() / "planted.reg";
        WriteFile(Root() / "victim", "precious");
        fs::create_symlink(Root() / "victim", planted);
        // lchown changes the owner of the link itself and not of the file it points to. Giving it
        // away takes root, hence the condition around this part.
        ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
        RegOk({"export", "HKCU\\Software\\Ziradiv", planted.string(), "/y"});
        // The link has become an ordinary file with the export in it, and the file it once led to
        // is untouched.
        EXPECT_FALSE(fs::is_symlink(planted));
        EXPECT_EQ(ReadFile(planted), exported);
        EXPECT_EQ(ReadFile(Root() / "victim"), "precious");
    }
    // Output that cannot be written is no success either.
    if (!haveFull) {
        // Ends the test early, which is fine because the one remaining check needs /dev/full as
        // well.
        return;
    }
    // Here the shell connects reg's standard output to the full device, so it is the query's own
    // listing that cannot be written.
    RunResult r = remvex::test::Run({"/bin/sh", "-c",
                                     "exec \"$0\" query HKCU\\\\Software\\\\Ziradiv >/dev/full",
                                     (remvex::test::BinDir() / "reg").string()},
                                    {"REMVEX_MACHINE=" + Root().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
}

// When the export's target is its own standard output, the completion message would end up inside
// the exported data. It has to go to the error stream instead.
TEST_F(RegTool, ExportIntoItsOwnOutputWritesThereAndKeepsTheMessageOut) {
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "v", "/d", "x"});
    fs::path reference = Root() / "reference.reg";
    RegOk({"export", "HKCU\\Software\\Ziradiv", reference.string()});
    const std::string exported = ReadFile(reference);
    const std::string reg = (remvex::test::BinDir() / "reg").string();
    // D hands the folder to the shell scripts as a variable, so its path needs no quoting inside
    // the script text.
    const std::vector<std::string> env = {"REMVEX_MACHINE=" + Root().string(),
                                          "D=" + Root().string()};
    // Appended to a log as the shell opened it; into a pipe, asked nothing, whole.
    WriteFile(Root() / "log", "before\n");
    RunResult appended = remvex::test::Run(
        {"/bin/sh", "-c",
         "exec \"$0\" export HKCU\\\\Software\\\\Ziradiv /dev/stdout /y >>\"$D/log\"", reg},
        env);
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
    // The old line must stay in front: opening the target anew and truncating it would lose
    // "before".
    EXPECT_EQ(ReadFile(Root() / "log"), "before\n" + exported);
    // Standard input is /dev/null, so a question could not be answered and the export would be
    // cancelled. The shell returns the exit code of cat, the last command of the pipe, so the
    // file's content and the message below are what show that reg succeeded.
    RunResult piped = remvex::test::Run(
        {"/bin/sh", "-c",
         "\"$0\" export HKCU\\\\Software\\\\Ziradiv /dev/stdout </dev/null | cat >\"$D/piped\"",
         reg},
        env);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(ReadFile(Root() / "piped"), exported);
    EXPECT_EQ(piped.err, "The operation completed successfully.\n");
    // A descriptor the caller did not hand over, and the registry's own file, are no
    // place for an export: the registry stays as it is.
    const std::string registry = (Root() / "registry.db").string();
    // Target and the reason expected in the error. The -wal name belongs to SQLite's write-ahead
    // log beside the database, so writing there would harm the registry as well.
    const std::pair<std::string, const char*> refused[] = {
        {"/dev/fd/3", "Bad file descriptor"},
        {"/proc/self/fd/3", "Bad file descriptor"},
        {registry, "the registry's own file"},
        {registry + "-wal", "the registry's own file"},
    };
    WriteFile(Root() / "registry.db-wal", ""); // as a process that left its log has it
    for (const auto& [target, why] : refused) {
        SCOPED_TRACE(target);
        // Descriptor 3 closed, whatever the test runner hands down.
        RunResult r =
            remvex::test::Run({"/bin/sh", "-c", "exec \"$0\" export \"$1\" \"$2\" /y 3>&-", reg,
                               "HKCU\\Software\\Ziradiv", target},
                              env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        // Run after each refusal to show that the registry can still be opened and read.
        RegOk({"query", "HKCU\\Software\\Ziradiv", "/v", "v"});
    }
}

// The right to replace a file is decided by the file, not by its folder. One target has a writable
// folder but is read-only, the other is writable in a folder where the user may create nothing.
TEST_F(RegTool, ExportReplacesOnlyAFileItMayWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run reg as another user";
    }
    RegOk({"add", "HKCU\\Software\\Ziradiv", "/v", "v", "/d", "x"});
    fs::path reference = Root() / "reference.reg";
    RegOk({"export", "HKCU\\Software\\Ziradiv", reference.string()});
    // As nobody: a read-only file in its own folder stays; its writable file in root's
    // folder is written in place.
    ASSERT_EQ(::chmod(Root().c_str(), 0755), 0); // so that nobody reads the machine
    // The folder belongs to the unprivileged user, who could therefore delete ro.reg or rename
    // another file over it. Its own mode, 0444, is what must make reg stop.
    fs::path own = Root() / "nobody";
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    WriteFile(own / "ro.reg", "precious");
    ASSERT_EQ(::chown((own / "ro.reg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((own / "ro.reg").c_str(), 0444), 0);
    WriteFile(Root() / "theirs.reg", "old");
    // The user owns this file but not the folder, so no temporary file can be made beside it and
    // the existing one has to be written directly.
    ASSERT_EQ(::chown((Root() / "theirs.reg").c_str(), 65534, 65534), 0);
    // setpriv drops user, group and extra groups before it starts reg, since root's rights would
    // pass the permission checks under test.
    auto asNobody = [&](const fs::path& target) {
        return remvex::test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", (remvex::test::BinDir() / "reg").string(),
                                  "export", "HKCU\\Software\\Ziradiv", target.string(), "/y"},
                                 {"REMVEX_MACHINE=" + Root().string()});
    };
    RunResult refused = asNobody(own / "ro.reg");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(own / "ro.reg"), "precious");
    RunResult inPlace = asNobody(Root() / "theirs.reg");
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
    // Compared with the export made as root: writing in place must leave exactly the new content,
    // with nothing of the old.
    EXPECT_EQ(ReadFile(Root() / "theirs.reg"), ReadFile(reference));
}

// Sixteen processes add at the same time, spread over four keys by i % 4: number 6 writes v6 with
// data "6" into K2. Some thus race to create the same key, while the value names never collide.
TEST_F(RegTool, ManyProcessesWriteAtOnce) {
    std::vector<std::unique_ptr<remvex::test::Child>> children;
    for (int i = 0; i < 16; ++i) {
        // The children are started in this loop and waited for in the next one, so that their work
        // can overlap.
        children.push_back(std::make_unique<remvex::test::Child>(
            std::vector<std::string>{(remvex::test::BinDir() / "reg").string(), "add",
                                     "HKCU\\Software\\Busy\\K" + std::to_string(i % 4), "/v",
                                     "v" + std::to_string(i), "/d", std::to_string(i)},
            std::vector<std::string>{"REMVEX_MACHINE=" + Root().string()}));
    }
    for (auto& child : children) {
        EXPECT_EQ(child->Wait(), 0);
    }
    RunResult r = Reg({"query", "HKCU\\Software\\Busy", "/s"});
    size_t count = 0;
    // Each value's line holds "REG_SZ" once, so the hits count the values. Stepping pos forward by
    // one keeps the search from finding the same hit again.
    for (size_t pos = 0; (pos = r.out.find("REG_SZ", pos)) != std::string::npos; ++pos) {
        ++count;
    }
    // Fewer than 16 would mean that a process reported success but its write was lost.
    EXPECT_EQ(count, 16u) << r.out;
}

// Goes through three states: a machine folder that cannot be made, a registry file that is gone,
// and one with damaged content. They must end in an error that names the cause.
TEST_F(RegTool, UnusableMachineOrRegistryIsReported) {
    // A path below /proc, where no folder can be created, so reg cannot set up a machine there.
    RunResult r = Reg({"query", "HKLM"}, "/proc/self/no-machine-here");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("machine root"), std::string::npos) << r.err;

    fs::path db = Root() / "registry.db";
    // The sound bytes are kept because the file is removed next and the damaged version is built
    // from them.
    std::string good = ReadFile(db);
    ASSERT_TRUE(fs::remove(db));
    r = Reg({"add", "HKLM\\Software\\x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot open the registry"), std::string::npos) << r.err;
    // A missing registry must not be replaced by a new empty one, which would hide the loss.
    EXPECT_FALSE(fs::exists(db));

    // SQLite's file header takes up the first 100 bytes. Keeping it lets the file still pass for a
    // database, so the damage is met only when its contents are read.
    std::string damaged = good.substr(0, 100) + std::string(good.size() - 100, '\x5A');
    WriteFile(db, damaged);
    fs::path file = Root() / "in.reg";
    // A well-formed file, so that the failed import can only be due to the registry.
    WriteFile(file, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\x]\n");
    for (auto args : std::vector<std::vector<std::string>>{
             {"add", "HKLM\\Software\\x", "/v", "a", "/d", "b"},
             {"delete", "HKLM\\Software", "/f"},
             {"import", file.string()},
             {"query", "HKLM"},
         }) {
        r = Reg(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
    }
    // Comparing inside EXPECT_TRUE keeps the binary content of both strings out of a failure
    // message.
    EXPECT_TRUE(ReadFile(db) == damaged) << "a damaged registry is never rewritten";
}

} // namespace
