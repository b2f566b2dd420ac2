// reg add, delete and copy: what each option stores, and the questions reg.exe
// asks, answered on standard input.
#include "tests/tools/reg_fixture.h"

#include <string>
#include <vector>

namespace {

using remvex::test::RegTool;
using remvex::test::RunResult;
using remvex::test::Utf16Bytes;
namespace fs = std::filesystem;

// Runs the real reg program and checks how its add, delete, copy and compare commands change or
// describe the registry. The tests prepare keys with RegOk, start the command under test through
// Reg, then judge the exit code, the printed text and the stored state. Stored state is read back
// either with a further query or through Get and Exists, which do not go through reg at all. The
// rows of a case table share one registry, so the order of rows matters wherever a command writes.
const char kDone[] = "The operation completed successfully.\n";

TEST_F(RegTool, AddStoresTheBytesOfEachTypeAndSeparator) {
    struct Case {
        // A "\\0" here is a backslash and a zero digit, as a user types it; reg turns the pair
        // into a real zero unit. With /s "#" the hash takes over that role.
        std::vector<std::string> options;
        DWORD type;
        // Raw bytes as stored. "fax\\0mail\\0" becomes 10 units: 3 letters, a zero, 4 letters, a
        // zero and the closing zero of the list. Big-endian 0x01020304 is kept as 1, 2, 3, 4 and
        // little-endian as 4, 3, 2, 1. Plain strings gain a terminator, while the REG_LINK row
        // expects none.
        std::vector<BYTE> data;
    } cases[] = {
        {{"/t", "REG_MULTI_SZ", "/d", "fax\\0mail\\0"},
         REG_MULTI_SZ,
         Utf16Bytes(std::u16string(u"fax\0mail\0\0", 10))},
        {{"/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"},
         REG_MULTI_SZ,
         Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
        {{"/t", "REG_MULTI_SZ", "/d", ""}, REG_MULTI_SZ, {0, 0}},
        {{"/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x01020304"}, REG_DWORD_BIG_ENDIAN, {1, 2, 3, 4}},
        {{"/t", "REG_DWORD_LITTLE_ENDIAN", "/d", "0x01020304"}, REG_DWORD, {4, 3, 2, 1}},
        {{"/t", "REG_DWORD"}, REG_DWORD, {0, 0, 0, 0}},
        {{"/t", "REG_LINK", "/d", "ab"}, REG_LINK, Utf16Bytes(u"ab")},
        {{"/t", "REG_FULL_RESOURCE_DESCRIPTOR", "/d", "0102"}, 9, {1, 2}},
        {{"/t", "REG_BINARY", "/d", "fe340ead"}, REG_BINARY, {0xfe, 0x34, 0x0e, 0xad}},
        {{"/d", "plain"}, REG_SZ, Utf16Bytes(std::u16string(u"plain") + u'\0')},
        {{"/t", "reg_expand_sz", "/d", "%TEMP%"},
         REG_EXPAND_SZ,
         Utf16Bytes(std::u16string(u"%TEMP%") + u'\0')},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& option : c.options) {
            shown += option + " ";
        }
        SCOPED_TRACE(shown);
        // The rows write the same value, so /f is needed for a later row to replace what the row
        // before it stored.
        std::vector<std::string> args{"add", "HKCU\\Software\\Add", "/v", "v", "/f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = Reg(args);
        // A failed add must end the test here, because the value read below would still be the one
        // from the previous row.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kDone);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(Get(HKEY_CURRENT_USER, u"Software\\Add", u"v", type, data));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
}

// The rows build on one another: the value stays "one" until the row answered yes makes it "two",
// and the later refusals must leave it there for the query at the end. The subkey goes in the last
// row, after the same question was refused once.
TEST_F(RegTool, QuestionsAreAnsweredOnStandardInput) {
    const std::string key = "HKCU\\Software\\Ask";
    RegOk({"add", key, "/v", "v", "/d", "one"});
    RegOk({"add", key + "\\Sub"});
    fs::path file = Root() / "out.reg";
    // The file has to exist before the loop, or export would have nothing to ask about. Its
    // content shows afterwards whether a No was respected.
    remvex::test::WriteFile(file, "precious");
    struct Case {
        std::vector<std::string> args;
        std::string answer; // empty: end of input at once
        // Expected output up to the answer. At end of input reg closes the line itself, hence the
        // "\n" in those rows; a typed answer is not echoed, so there the question ends in a space.
        // Value names appear as typed ("V"), but key paths as stored ("\\sub" is shown as
        // "\\Sub").
        std::string question;
        // Whether the command goes ahead: true expects exit code 0 and the completion line right
        // after the question, false expects exit code 1 and "cancelled" among the errors.
        bool done;
    } cases[] = {
        {{"add", key, "/v", "v", "/d", "two"}, "", "Value v exists, overwrite (Yes/No)? \n", false},
        {{"add", key, "/v", "v", "/d", "two"},
         "no\n",
         "Value v exists, overwrite (Yes/No)? ",
         false},
        {{"add", key, "/v", "V", "/d", "two"},
         "yes\n",
         "Value V exists, overwrite (Yes/No)? ",
         true},
        {{"export", key, file.string()},
         "n\n",
         "File " + file.string() + " already exists. Overwrite (Yes/No)? ",
         false},
        {{"delete", key, "/v", "v"}, "", "Delete the registry value v (Yes/No)? \n", false},
        {{"delete", key, "/va"},
         "N\n",
         "Delete all values under the registry key HKEY_CURRENT_USER\\Software\\Ask (Yes/No)? ",
         false},
        {{"delete", key + "\\sub"},
         "\n",
         "Permanently delete the registry key HKEY_CURRENT_USER\\Software\\Ask\\Sub (Yes/No)? ",
         false},
        {{"delete", key + "\\sub"},
         "Y\r\n",
         "Permanently delete the registry key HKEY_CURRENT_USER\\Software\\Ask\\Sub (Yes/No)? ",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " answered " + c.answer);
        RunResult r = Reg(c.args, {}, c.answer);
        EXPECT_EQ(r.exitCode, c.done ? 0 : 1) << r.err;
        EXPECT_EQ(r.out, c.question + (c.done ? kDone : ""));
        if (!c.done) {
            EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(remvex::test::ReadFile(file), "precious");
    // Proves two things: the yes for "V" changed the value created as "v", and the refused
    // deletions after it removed nothing.
    EXPECT_NE(Reg({"query", key, "/v", "v"}).out.find("REG_SZ    two"), std::string::npos);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Ask\\Sub"));
}

// Deleting with /va must empty the key itself, default value included, yet keep the key and what
// lies below it.
TEST_F(RegTool, DeleteAllValuesKeepsSubkeys) {
    const std::string key = "HKLM\\Software\\Many";
    for (const char* name : {"a", "b", "c"}) {
        RegOk({"add", key, "/v", name, "/d", name});
    }
    RegOk({"add", key, "/ve", "/d", "default"});
    RegOk({"add", key + "\\Sub", "/v", "kept", "/d", "x"});
    RegOk({"delete", key, "/va", "/f"});
    // The recursive listing shows Many as a bare heading, so it exists without values, followed by
    // Sub with its value still in place.
    RunResult r = Reg({"query", key, "/s"});
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\Many\n"
                     "\nHKEY_LOCAL_MACHINE\\Software\\Many\\Sub\n    kept    REG_SZ    x\n\n");
}

// One source key is copied to several targets. Its values are created as z, then a, so the
// listings also show that a copy keeps creation order instead of sorting by name.
TEST_F(RegTool, CopyTakesValuesAndWithSEverythingBelow) {
    const std::string from = "HKCU\\Software\\From";
    RegOk({"add", from, "/v", "z", "/d", "1"});
    RegOk({"add", from, "/v", "a", "/t", "REG_DWORD", "/d", "2"});
    RegOk({"add", from + "\\Sub", "/v", "deep", "/d", "3"});

    // Without /s the subkey stays behind: the recursive query of the target finds the two values
    // and no Sub.
    RunResult r = Reg({"copy", from, "HKLM\\Software\\Flat"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Flat", "/s"}).out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Flat\n"
              "    z    REG_SZ    1\n    a    REG_DWORD    0x2\n\n");

    // The copy goes in through HKCR and is looked up under HKLM\\Software\\Classes, which shows
    // that both paths lead to the same keys.
    RegOk({"copy", from, "HKCR\\Copied", "/s"});
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Classes\\Copied", "/s"}).out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Classes\\Copied\n"
              "    z    REG_SZ    1\n    a    REG_DWORD    0x2\n"
              "\nHKEY_LOCAL_MACHINE\\Software\\Classes\\Copied\\Sub\n    deep    REG_SZ    3\n\n");

    // Into itself: what was there before the copy, once.
    RegOk({"copy", from, from + "\\Sub\\Again", "/s"});
    // The target lies inside the source, so a copy that walked the tree while writing could meet
    // its own output. Again must hold Sub with its value, but no further Again below that.
    EXPECT_EQ(Reg({"query", from + "\\Sub\\Again", "/s"}).out,
              "\nHKEY_CURRENT_USER\\Software\\From\\Sub\\Again\n"
              "    z    REG_SZ    1\n    a    REG_DWORD    0x2\n"
              "\nHKEY_CURRENT_USER\\Software\\From\\Sub\\Again\\Sub\n    deep    REG_SZ    3\n\n");

    // Existing values: asked once, nothing written on No.
    RegOk({"add", from, "/v", "z", "/d", "changed", "/f"});
    // Flat already has z and a from the first copy, and no answer is supplied, so the copy is
    // refused and z must still read 1, not "changed".
    r = Reg({"copy", from, "HKLM\\Software\\Flat"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(Reg({"query", "HKLM\\Software\\Flat", "/v", "z"}).out.find("REG_SZ    1"),
              std::string::npos);
    RegOk({"copy", from, "HKLM\\Software\\Flat", "/f"});
    EXPECT_NE(Reg({"query", "HKLM\\Software\\Flat", "/v", "z"}).out.find("changed"),
              std::string::npos);

    // A source that does not exist must fail before the target is created.
    r = Reg({"copy", "HKCU\\Software\\Missing", "HKCU\\Software\\Never"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("unable to find"), std::string::npos);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Never"));
}

// A and B agree on x, differ in y by type and in Sub's z by data, and have one subkey each that
// the other lacks. The option rows then select which of these facts are printed; the comparison
// itself changes nothing, so their order is free.
TEST_F(RegTool, CompareListsDifferencesAndSaysSoInItsExitCode) {
    RegOk({"add", "HKCU\\A", "/v", "x", "/d", "1"});
    RegOk({"add", "HKCU\\A", "/v", "y", "/d", "2"});
    RegOk({"add", "HKCU\\A\\Sub", "/v", "z", "/d", "3"});
    RegOk({"add", "HKCU\\A\\Only"});
    RegOk({"add", "HKCU\\B", "/v", "x", "/d", "1"});
    RegOk({"add", "HKCU\\B", "/v", "y", "/t", "REG_DWORD", "/d", "2"});
    RegOk({"add", "HKCU\\B\\Sub", "/v", "z", "/d", "4"});
    RegOk({"add", "HKCU\\B\\Other"});
    // A comparison that finds differences still counts as completed, so both endings carry the
    // completion line. What tells them apart for a script is the exit code.
    const std::string different = "\nResult Compared: Different\n" + std::string(kDone);
    const std::string identical = "\nResult Compared: Identical\n" + std::string(kDone);
    struct Case {
        std::vector<std::string> options;
        std::string out;
        // 0 means identical, 2 different; 1 is kept for errors, as the last loop checks. Without
        // /s a subkey is compared by name, so Sub counts as equal under /oa although its z
        // differs. "/v X" finds x regardless of case, and /ve finds both default values unset and
        // so identical.
        int exitCode;
    } cases[] = {
        {{},
         "< HKEY_CURRENT_USER\\A    y    REG_SZ    2\n"
         "> HKEY_CURRENT_USER\\B    y    REG_DWORD    0x2\n"
         "< HKEY_CURRENT_USER\\A\\Only\n"
         "> HKEY_CURRENT_USER\\B\\Other\n" +
             different,
         2},
        {{"/od", "/reg:64"},
         "< HKEY_CURRENT_USER\\A    y    REG_SZ    2\n"
         "> HKEY_CURRENT_USER\\B    y    REG_DWORD    0x2\n"
         "< HKEY_CURRENT_USER\\A\\Only\n"
         "> HKEY_CURRENT_USER\\B\\Other\n" +
             different,
         2},
        {{"/oa"},
         "= HKEY_CURRENT_USER\\A    x    REG_SZ    1\n"
         "< HKEY_CURRENT_USER\\A    y    REG_SZ    2\n"
         "> HKEY_CURRENT_USER\\B    y    REG_DWORD    0x2\n"
         "< HKEY_CURRENT_USER\\A\\Only\n"
         "= HKEY_CURRENT_USER\\A\\Sub\n"
         "> HKEY_CURRENT_USER\\B\\Other\n" +
             different,
         2},
        {{"/os"},
         "= HKEY_CURRENT_USER\\A    x    REG_SZ    1\n= HKEY_CURRENT_USER\\A\\Sub\n" + different,
         2},
        {{"/on"}, different, 2},
        {{"/s"},
         "< HKEY_CURRENT_USER\\A    y    REG_SZ    2\n"
         "> HKEY_CURRENT_USER\\B    y    REG_DWORD    0x2\n"
         "< HKEY_CURRENT_USER\\A\\Only\n"
         "> HKEY_CURRENT_USER\\B\\Other\n"
         "< HKEY_CURRENT_USER\\A\\Sub    z    REG_SZ    3\n"
         "> HKEY_CURRENT_USER\\B\\Sub    z    REG_SZ    4\n" +
             different,
         2},
        {{"/v", "X", "/oa"}, "= HKEY_CURRENT_USER\\A    x    REG_SZ    1\n" + identical, 0},
        {{"/v", "y"},
         "< HKEY_CURRENT_USER\\A    y    REG_SZ    2\n"
         "> HKEY_CURRENT_USER\\B    y    REG_DWORD    0x2\n" +
             different,
         2},
        {{"/ve"}, identical, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& option : c.options) {
            shown += option + " ";
        }
        SCOPED_TRACE(shown);
        std::vector<std::string> args{"compare", "HKCU\\A", "HKCU\\B"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = Reg(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Root and key names in another case still name the same key, so comparing it with itself must
    // come out identical down the tree.
    RunResult r = Reg({"compare", "HKCU\\A", "hkcu\\a", "/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, identical);
    // Something that cannot be found is an error with exit code 1, not a difference with 2.
    for (auto args : std::vector<std::vector<std::string>>{
             {"compare", "HKCU\\A", "HKCU\\Missing"},
             {"compare", "HKCU\\A", "HKCU\\B", "/v", "missing"},
         }) {
        r = Reg(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("unable to find"), std::string::npos) << r.err;
    }
}

} // namespace
