// reg query: each option, its output byte for byte in the documented format.
#include "tests/tools/reg_fixture.h"

#include <string>
#include <vector>

namespace {

using remvex::test::RegTool;
using remvex::test::RunResult;

// Compares the output of reg query with whole expected texts, down to blank lines. RegQuery stores
// one small tree before each of its tests, and kTop, kValues and kSubkeys are the pieces of that
// tree's plain listing, from which the rows below are put together. A change to SetUp therefore
// has to be carried into these constants and into the rows that spell their output out. The first
// test puts the options to that tree, and the second writes a key of its own to see how type names
// and data are shown.
class RegQuery : public RegTool {
protected:
    void SetUp() override {
        RegTool::SetUp();
        // Values in an order that is not alphabetical; subkeys whose order
        // differs between upper- and lower-case comparison ('_' sorts after
        // letters only in upper case, as Windows lists them).
        const std::string key = "HKCU\\Software\\Q";
        RegOk({"add", key, "/v", "Zeta", "/d", "hello world"});
        RegOk({"add", key, "/ve", "/d", "top"});
        // Entered as decimal 16 and listed as 0x10, which also gives the search for "0x1" a longer
        // text to find.
        RegOk({"add", key, "/v", "Alpha", "/t", "REG_DWORD", "/d", "16"});
        RegOk({"add", key, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
        RegOk({"add", key, "/v", "Bin", "/t", "REG_BINARY", "/d", "0aff"});
        RegOk({"add", key + "\\beta", "/v", "x", "/d", "hello"});
        // Creates Alpha on the way to Deep, so Alpha is a key without values that shares its name
        // with the value Alpha above. The searches for "alpha" rely on that pair.
        RegOk({"add", key + "\\Alpha\\Deep", "/v", "y", "/t", "REG_DWORD", "/d", "1"});
        RegOk({"add", key + "\\_under"});
    }
};

const std::string kTop = "\nHKEY_CURRENT_USER\\Software\\Q\n";
// Values come in creation order, with the default value in second place because it was stored
// second. Numbers are printed in lower-case hex and binary data in upper case.
const std::string kValues = "    Zeta    REG_SZ    hello world\n"
                            "    (Default)    REG_SZ    top\n"
                            "    Alpha    REG_DWORD    0x10\n"
                            "    Multi    REG_MULTI_SZ    a\\0b\n"
                            "    Bin    REG_BINARY    0AFF\n";
// Direct children only: Alpha\\Deep is missing here and turns up in the /s listing.
const std::string kSubkeys = "HKEY_CURRENT_USER\\Software\\Q\\Alpha\n"
                             "HKEY_CURRENT_USER\\Software\\Q\\beta\n"
                             "HKEY_CURRENT_USER\\Software\\Q\\_under\n";

TEST_F(RegQuery, EachOptionPrintsTheDocumentedFormat) {
    struct Case {
        // Appended to one fixed query. The commands only read, so rows can be added or moved
        // without affecting others.
        std::vector<std::string> options;
        // In searches a value and a key each count as one match: "alpha" with /s gives 2, the
        // value and the key, and /k brings it down to 1. "0x1" with /d matches inside the shown
        // text, so both 0x10 and 0x1 are found. "hello" with /e must fit the whole text, which
        // drops "hello world". A search with no match prints its count without any key heading.
        std::string out;
    } cases[] = {
        {{}, kTop + kValues + "\n" + kSubkeys},
        {{"/reg:32"}, kTop + kValues + "\n" + kSubkeys},
        {{"/reg:64"}, kTop + kValues + "\n" + kSubkeys},
        {{"/s"},
         kTop + kValues +
             "\n"
             "HKEY_CURRENT_USER\\Software\\Q\\Alpha\n"
             "\n"
             "HKEY_CURRENT_USER\\Software\\Q\\Alpha\\Deep\n"
             "    y    REG_DWORD    0x1\n"
             "\n"
             "HKEY_CURRENT_USER\\Software\\Q\\beta\n"
             "    x    REG_SZ    hello\n"
             "\n"
             "HKEY_CURRENT_USER\\Software\\Q\\_under\n"},
        {{"/v", "zeta"}, kTop + "    Zeta    REG_SZ    hello world\n\n"},
        {{"/ve"}, kTop + "    (Default)    REG_SZ    top\n\n"},
        {{"/v", "x", "/s"},
         "\nHKEY_CURRENT_USER\\Software\\Q\\beta\n    x    REG_SZ    hello\n\n"
         "End of search: 1 match(es) found.\n"},
        {{"/se", ","},
         kTop +
             "    Zeta    REG_SZ    hello world\n"
             "    (Default)    REG_SZ    top\n"
             "    Alpha    REG_DWORD    0x10\n"
             "    Multi    REG_MULTI_SZ    a,b\n"
             "    Bin    REG_BINARY    0AFF\n\n" +
             kSubkeys},
        {{"/z"},
         kTop +
             "    Zeta    REG_SZ (1)    hello world\n"
             "    (Default)    REG_SZ (1)    top\n"
             "    Alpha    REG_DWORD (4)    0x10\n"
             "    Multi    REG_MULTI_SZ (7)    a\\0b\n"
             "    Bin    REG_BINARY (3)    0AFF\n\n" +
             kSubkeys},
        {{"/t", "REG_BINARY,reg_multi_sz"},
         kTop + "    Multi    REG_MULTI_SZ    a\\0b\n    Bin    REG_BINARY    0AFF\n\n" + kSubkeys},
        // Searches: data, value names and key names unless /k or /d.
        {{"/f", "hello"},
         kTop + "    Zeta    REG_SZ    hello world\n\nEnd of search: 1 match(es) found.\n"},
        {{"/f", "hello", "/s"},
         kTop + "    Zeta    REG_SZ    hello world\n\n"
                "HKEY_CURRENT_USER\\Software\\Q\\beta\n"
                "    x    REG_SZ    hello\n\n"
                "End of search: 2 match(es) found.\n"},
        {{"/f", "h?llo*", "/s"},
         kTop + "    Zeta    REG_SZ    hello world\n\n"
                "HKEY_CURRENT_USER\\Software\\Q\\beta\n"
                "    x    REG_SZ    hello\n\n"
                "End of search: 2 match(es) found.\n"},
        {{"/f", "hello", "/e", "/s"},
         "\nHKEY_CURRENT_USER\\Software\\Q\\beta\n"
         "    x    REG_SZ    hello\n\n"
         "End of search: 1 match(es) found.\n"},
        {{"/f", "HELLO", "/c", "/s"}, "End of search: 0 match(es) found.\n"},
        {{"/f", "alpha", "/s"},
         kTop + "    Alpha    REG_DWORD    0x10\n\n"
                "HKEY_CURRENT_USER\\Software\\Q\\Alpha\n\n"
                "End of search: 2 match(es) found.\n"},
        {{"/f", "alpha", "/k", "/s"},
         "\nHKEY_CURRENT_USER\\Software\\Q\\Alpha\n\nEnd of search: 1 match(es) found.\n"},
        {{"/f", "alpha", "/k"},
         "\nHKEY_CURRENT_USER\\Software\\Q\\Alpha\n\nEnd of search: 1 match(es) found.\n"},
        {{"/f", "0x1", "/d", "/s"},
         kTop + "    Alpha    REG_DWORD    0x10\n\n"
                "HKEY_CURRENT_USER\\Software\\Q\\Alpha\\Deep\n"
                "    y    REG_DWORD    0x1\n\n"
                "End of search: 2 match(es) found.\n"},
        {{"/f", "*", "/t", "REG_DWORD", "/d", "/s"},
         kTop + "    Alpha    REG_DWORD    0x10\n\n"
                "HKEY_CURRENT_USER\\Software\\Q\\Alpha\\Deep\n"
                "    y    REG_DWORD    0x1\n\n"
                "End of search: 2 match(es) found.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"query", "HKCU\\Software\\Q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string shown;
        for (const auto& option : c.options) {
            shown += option + " ";
        }
        SCOPED_TRACE(shown);
        RunResult r = Reg(args);
        // This holds for the row with 0 matches too: a search that finds nothing is still a
        // success here, and nothing goes to the error stream.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The little-endian type names are other names for the plain types, so they come back as REG_DWORD
// and REG_QWORD. The big-endian type keeps its name, and its number reads the same as it was
// entered, whatever the byte order in storage.
TEST_F(RegQuery, TypesShowAsRegExeShowsThem) {
    struct Case {
        const char* type;
        const char* data;
        // The part of the line from the type name on; the heading and the value name are the same
        // for the rows and are added in the comparison.
        const char* shown;
    } cases[] = {
        {"REG_DWORD_BIG_ENDIAN", "0x11223344", "REG_DWORD_BIG_ENDIAN    0x11223344"},
        {"REG_DWORD_LITTLE_ENDIAN", "5", "REG_DWORD    0x5"},
        {"REG_QWORD_LITTLE_ENDIAN", "0x100000000", "REG_QWORD    0x100000000"},
        {"REG_LINK", "\\Registry\\Machine\\x", "REG_LINK    \\Registry\\Machine\\x"},
        {"REG_FULL_RESOURCE_DESCRIPTOR", "00ab", "REG_FULL_RESOURCE_DESCRIPTOR    00AB"},
        {"REG_EXPAND_SZ", "%SystemRoot%", "REG_EXPAND_SZ    %SystemRoot%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The rows reuse the value v with changing types, so /f is what lets the next row
        // overwrite it.
        RegOk({"add", "HKCU\\Software\\T", "/v", "v", "/t", c.type, "/d", c.data, "/f"});
        RunResult r = Reg({"query", "HKCU\\Software\\T", "/v", "v"});
        EXPECT_EQ(r.out,
                  std::string("\nHKEY_CURRENT_USER\\Software\\T\n    v    ") + c.shown + "\n\n");
    }
}

} // namespace
