// Bad command lines: a message that names the bad part, exit code 1, nothing
// changed; and each operation's own help.
#include "tests/tools/reg_fixture.h"

#include <string>
#include <vector>

namespace {

using remvex::test::RegTool;
using remvex::test::RunResult;

// Every case here starts the reg tool with one command line and judges it by exit code and text.
// The first test runs a long table of wrong command lines against a registry holding one known
// value, and compares a snapshot taken before the table with one taken after it. The second asks
// for help, in general and for single operations, and looks at the first line and one telling
// phrase. A new option or operation needs a row in the table that fits it.
TEST_F(RegTool, BadArgumentsAreNamedAndChangeNothing) {
    // Something must be there to lose: on a registry without this value, a wrongly accepted delete
    // could go unnoticed.
    RegOk({"add", "HKCU\\Software\\Keep", "/v", "v", "/d", "kept"});
    const std::string before = Everything();
    // The text in named is searched for anywhere in the message, so it holds just the part that
    // tells this error from others. Several rows sit right at a limit: 4294967296 is one more than
    // a DWORD holds, 0x has no digits after its prefix, abc has an odd number of hex digits, and
    // a\0\0b has two separators in a row, which would put an empty string inside a REG_MULTI_SZ,
    // where it marks the end. The row with /s and /S shows that options are matched without regard
    // to case.
    struct Case {
        std::vector<std::string> args;
        std::string named; // in the message
    } cases[] = {
        {{}, "operation is missing"},
        {{"frobnicate", "HKLM"}, "\"frobnicate\""},
        {{"query", "HKLM", "/va"}, "REG QUERY does not take the option /va"},
        {{"query", "HKLM", "/y"}, "does not take the option /y"},
        {{"add", "HKLM\\x", "/k"}, "REG ADD does not take the option /k"},
        {{"add", "HKLM\\x", "/bogus"}, "does not take the option /bogus"},
        {{"delete", "HKLM\\x", "/s", "/f"}, "REG DELETE does not take the option /s"},
        {{"copy", "HKLM\\a", "HKLM\\b", "/v", "x"}, "REG COPY does not take the option /v"},
        {{"compare", "HKLM\\a", "HKLM\\b", "/f"}, "REG COMPARE does not take the option /f"},
        {{"export", "HKLM", "out.reg", "/f"}, "REG EXPORT does not take the option /f"},
        {{"import", "in.reg", "/s"}, "REG IMPORT does not take the option /s"},
        {{"query", "HKLM", "/v"}, "/v needs a value"},
        {{"query", "HKLM", "/s", "/S"}, "/S is given twice"},
        {{"query", "HKLM", "/v", "x", "/ve"}, "/v and /ve cannot be given together"},
        {{"query", "HKLM", "/f", "x", "/k", "/d"}, "/k and /d cannot be given together"},
        {{"query", "HKLM", "/f", "x", "/v", "y"}, "cannot be given with a search"},
        {{"query", "HKLM", "/reg:32", "/reg:64"}, "/reg:32 and /reg:64"},
        {{"query", "HKLM", "/se", "ab"}, "/se takes one character"},
        {{"query", "HKLM", "/t", "REG_SZ,REG_FOO"}, "\"REG_FOO\""},
        {{"query"}, "Missing key name"},
        {{"query", "HKLM", "extra"}, "Unexpected argument \"extra\""},
        {{"query", "HKXX\\Software"}, "\"HKXX\\Software\""},
        {{"query", "\\\\server\\HKLM\\Software"}, "Remote registries are not supported"},
        {{"add", "HKLM\\a\\\\b"}, "\"HKLM\\a\\\\b\""},
        {{"add", "HKLM\\a", "/t", "REG_FOO"}, "\"REG_FOO\""},
        {{"add", "HKLM\\a", "/t", "REG_DWORD", "/d", "-1"}, "\"-1\""},
        {{"add", "HKLM\\a", "/t", "REG_DWORD", "/d", "4294967296"}, "\"4294967296\""},
        {{"add", "HKLM\\a", "/t", "REG_QWORD", "/d", "0x"}, "\"0x\""},
        {{"add", "HKLM\\a", "/t", "REG_BINARY", "/d", "abc"}, "\"abc\""},
        {{"add", "HKLM\\a", "/t", "REG_MULTI_SZ", "/s", "ab", "/d", "x"}, "/s takes one character"},
        {{"add", "HKLM\\a", "/s", "#", "/d", "x"}, "/s is only for REG_MULTI_SZ"},
        {{"add", "HKLM\\a", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, "an empty string"},
        {{"delete", "HKLM", "/f"}, "A root key cannot be deleted"},
        {{"delete", "HKLM\\a", "/v", "x", "/va"}, "/v and /va cannot be given together"},
        {{"copy", "HKLM\\a"}, "Missing source and destination"},
        {{"compare", "HKLM\\a", "HKLM\\b", "/oa", "/os"}, "/oa and /os cannot be given together"},
        {{"compare", "HKLM\\a", "HKLM\\b", "/v", "x", "/s"}, "/s cannot be given with /v"},
        {{"import"}, "Missing file name"},
        {{"import", "/nonexistent/file.reg"}, "/nonexistent/file.reg"},
        {{"import", "/"}, "it is a directory"},
        {{"export", "HKLM"}, "Missing key name and file name"},
        {{"save", "HKLM\\Software", "x.hiv"}, "REG SAVE is not available"},
        {{"restore", "HKLM\\Software", "x.hiv"}, "REG RESTORE is not available"},
        {{"load", "HKU\\x", "x.hiv"}, "REG LOAD is not available"},
        {{"unload", "HKU\\x"}, "REG UNLOAD is not available"},
        {{"flags", "HKLM\\Software"}, "REG FLAGS is not available"},
    };
    // The rows share one registry and run in order. Keys such as HKLM\a are not added by this
    // test, so the expected messages require the arguments to be judged before the keys are looked
    // up.
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) {
            shown += arg + " ";
        }
        SCOPED_TRACE(shown);
        RunResult r = Reg(c.args);
        // The code must be exactly 1, not just nonzero, because REG COMPARE also ends with 2, for
        // a comparison that worked and found differences.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("completed successfully"), std::string::npos);
    }
    // Compared once after the whole table, so a failure says that some row changed the registry
    // but not which one.
    EXPECT_EQ(Everything(), before);
}

TEST_F(RegTool, EachOperationHasItsOwnHelp) {
    // The rows also vary the spelling: ADD in capitals and -? in place of /? have to work like the
    // usual forms.
    struct Case {
        std::vector<std::string> args;
        std::string first; // line
        std::string mentions;
    } cases[] = {
        {{"/?"}, "REG Operation [Parameter List]", "SAVE, RESTORE, LOAD and UNLOAD"},
        {{"--help"}, "REG Operation [Parameter List]", "REG COMPARE /?"},
        {{"query", "/?"}, "REG QUERY KeyName [/v [ValueName] | /ve] [/s]", "End of search"},
        {{"ADD", "/?"}, "REG ADD KeyName [/v ValueName | /ve] [/t Type]", "REG_DWORD_BIG_ENDIAN"},
        {{"delete", "-?"}, "REG DELETE KeyName [/v ValueName | /ve | /va] [/f]", "both trees"},
        {{"copy", "/?"}, "REG COPY KeyName1 KeyName2 [/s] [/f]", "/reg:32"},
        {{"compare", "/?"}, "REG COMPARE KeyName1 KeyName2", "2 - Successful and the compared"},
        {{"export", "/?"}, "REG EXPORT KeyName FileName [/y]", "UTF-16LE"},
        {{"import", "/?"}, "REG IMPORT FileName", "936"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = Reg(c.args);
        EXPECT_EQ(r.exitCode, 0);
        // The output is cut at its first newline and then to the length of the expected text, so
        // first is a prefix and the real line may go on. Without a newline, find gives npos and
        // the whole output is taken.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')).substr(0, c.first.size()), c.first);
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
        // A raw {KEY} marker must not reach the user in any of the help texts.
        EXPECT_EQ(r.out.find("{KEY}"), std::string::npos);
    }
}

} // namespace
