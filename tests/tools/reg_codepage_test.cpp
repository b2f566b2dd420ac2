// REGEDIT4 files are text in the machine's ANSI code page (936 unless
// HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage "ACP" says otherwise):
// names, strings and the 8-bit strings of hex(2) and hex(7) alike.
#include "tests/tools/reg_fixture.h"

#include <string>
#include <vector>

namespace {

using remvex::test::RegTool;
using remvex::test::RunResult;
using remvex::test::Utf16Bytes;
using remvex::test::WriteFile;
namespace fs = std::filesystem;

// Text in an 8-bit code page goes in through REG IMPORT, and the tests look at the UTF-16 data
// that ends up in the registry. The first test follows one file through import, stored values and
// export; the second breaks the encoding in different places and expects the whole import to be
// dropped; the third changes the code page in the registry and imports the same file again.
// Expected strings are built with a closing NUL, because stored string data includes its
// terminator.
std::vector<BYTE> Text(std::u16string_view text) {
    return Utf16Bytes(std::u16string(text) + u'\0');
}

// "Mervo游戏浏览器", "卸载", "完成" and "%ProgramFiles%\游戏" in code page 936.
const std::string kProduct = "Mervo\xD3\xCE\xCF\xB7\xE4\xAF\xC0\xC0\xC6\xF7";
const std::string kUninstall = "\xD0\xB6\xD4\xD8";
const std::string kFinish = "\xCD\xEA\xB3\xC9";
// Each Chinese character takes two bytes: d3,ce and cf,b7 are the same pair of characters as in
// kProduct. The final 00 is a one-byte terminator, as REGEDIT4 holds 8-bit text here.
const std::string kGamesHex = "25,50,72,6f,67,72,61,6d,46,69,6c,65,73,25,5c,d3,ce,cf,b7,00";

TEST_F(RegTool, Regedit4IsReadInCodePage936) {
    std::string file = "REGEDIT4\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" +
                       kProduct +
                       "]\r\n"
                       "@=\"" +
                       kProduct +
                       "\"\r\n"
                       "\"" +
                       kUninstall + "\"=\"" + kFinish +
                       "\"\r\n"
                       "\"Path\"=hex(2):" +
                       kGamesHex +
                       "\r\n"
                       // 卸载 NUL 完成 NUL NUL, split over two lines
                       "\"List\"=hex(7):d0,b6,d4,d8,00,\\\r\n"
                       "  cd,ea,b3,c9,00,00\r\n"
                       "\"Count\"=dword:00000007\r\n";
    fs::path in = Root() / "in.reg";
    WriteFile(in, file);
    RunResult r = Reg({"import", in.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A null name stands for the key's default value. The list is given its length of 7 (two
    // characters, NUL, two characters, NUL, NUL), since a string built from the bare literal would
    // stop at the first NUL. A DWORD is stored low byte first, so 7 becomes 7, 0, 0, 0.
    struct Expected {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } expected[] = {
        {nullptr, REG_SZ, Text(u"Mervo游戏浏览器")},
        {u"卸载", REG_SZ, Text(u"完成")},
        {u"Path", REG_EXPAND_SZ, Text(u"%ProgramFiles%\\游戏")},
        {u"List", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"卸载\0完成\0\0", 7))},
        {u"Count", REG_DWORD, {7, 0, 0, 0}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name ? "named" : "default");
        DWORD type = 0;
        std::vector<BYTE> data;
        // Fatal on purpose: without a value, type and data would hold nothing worth comparing.
        ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mervo游戏浏览器", e.name, type, data));
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(data, e.data);
    }
    // Exported again as version 5, the UTF-16 text regedit writes.
    fs::path out = Root() / "out.reg";
    ASSERT_EQ(Reg({"export", "HKLM\\SOFTWARE\\Mervo游戏浏览器", out.string()}).exitCode, 0);
    // The whole file is compared, line breaks included. The first line of Path has 14 characters
    // before the data, 21 bytes of three characters each with their commas, and a backslash, 78 in
    // all. The break may split a character: 6c ends one line and its 00 starts the next.
    EXPECT_EQ(
        remvex::test::ReadFile(out),
        remvex::test::Utf16File(
            u"Windows Registry Editor Version 5.00\r\n\r\n"
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mervo游戏浏览器]\r\n"
            u"@=\"Mervo游戏浏览器\"\r\n"
            u"\"卸载\"=\"完成\"\r\n"
            u"\"Path\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,\\\r\n"
            u"  00,65,00,73,00,25,00,5c,00,38,6e,0f,62,00,00\r\n"
            u"\"List\"=hex(7):78,53,7d,8f,00,00,8c,5b,10,62,00,00,00,00\r\n"
            u"\"Count\"=dword:00000007\r\n\r\n"));
}

TEST_F(RegTool, BytesOutsideTheCodePageAreAnErrorWithTheirLine) {
    // The bad files begin by deleting this key, so its survival shows that nothing was applied.
    RegOk({"add", "HKCU\\Software\\Keep", "/v", "v", "/d", "kept"});
    const std::string before = Everything();
    // Valid changes come first, so a partial import would show.
    const std::string start = "REGEDIT4\r\n\r\n"
                              "[-HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n"
                              "\"a\"=\"" +
                              kFinish + "\"\r\n";
    struct Case {
        const char* what;
        std::string rest;
        int line;
    } cases[] = {
        {"a lead byte without its trail byte", "\"s\"=\"\x81\x30\"\r\n", 6},
        {"a byte no character starts with", "\"s\"=\"\xFF\"\r\n", 6},
        {"in a value name", "\"\xD3\"=\"x\"\r\n", 6},
        {"in a key name", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xFF]\r\n", 6},
        {"in hex(2) data", "\"p\"=hex(2):d3,ff,00\r\n", 6},
        {"hex(7) data cut inside a character", "\"m\"=hex(7):61,00,\\\r\n  d3\r\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = Root() / "bad.reg";
        WriteFile(file, start + c.rest);
        RunResult r = Reg({"import", file.string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(file.string() + ":" + std::to_string(c.line) + ":"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("code page 936"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        // Checked after each row, so a leaked change is reported under the row that caused it.
        EXPECT_EQ(Everything(), before);
    }
}

TEST_F(RegTool, TheCodePageIsAMachineSetting) {
    const std::string nls = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
    // "\xE9" is é in code page 1252 and no character at all in 936.
    fs::path file = Root() / "in.reg";
    WriteFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Cp]\r\n\"v\"=\"caf\xE9\"\r\n");
    // With no ACP set the file is read as 936 and refused, which proves that the later success
    // comes from the setting.
    EXPECT_EQ(Reg({"import", file.string()}).exitCode, 1);

    RegOk({"add", nls, "/v", "ACP", "/d", "1252"});
    RegOk({"import", file.string()});
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, u"Software\\Cp", u"v", type, data));
    EXPECT_EQ(data, Text(u"café"));

    // The key must be gone again, or the checks below could not tell a refused import from an
    // accepted one.
    RegOk({"delete", "HKCU\\Software\\Cp", "/f"});
    struct Case {
        const char* acp;
        const char* message;
    } cases[] = {
        {"abc", "not a code page number"},
        {"", "not a code page number"},
        {"54321", "54321 is not known"},
    };
    // A setting that is present but unusable is an error and does not fall back to 936. The /f
    // replaces the ACP value already there without a question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acp);
        RegOk({"add", nls, "/v", "ACP", "/d", c.acp, "/f"});
        RunResult r = Reg({"import", file.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Cp"));
    }
}

} // namespace
