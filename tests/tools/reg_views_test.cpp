// The view roots, through the registry calls and through reg: HKEY_CLASSES_ROOT
// merges the user's classes over the machine's, HKEY_USERS holds .DEFAULT and
// the user's SID (= HKEY_CURRENT_USER), HKEY_CURRENT_CONFIG is a machine key.
#include "tests/tools/reg_fixture.h"

#include <string>
#include <vector>

namespace {

using remvex::test::RegTool;
using remvex::test::RunResult;
using remvex::test::Utf16Bytes;

// The terminator is part of the data, because a REG_SZ value's stored size counts it. For u"m"
// this gives two UTF-16 units, so four bytes.
std::vector<BYTE> Text(std::u16string_view text) {
    return Utf16Bytes(std::u16string(text) + u'\0');
}

class RegViews : public RegTool {
protected:
    // Creates the key with any missing parents, or opens it if it already exists, so repeated
    // calls can add values to one key. A null name writes the key's default value. A failed create
    // leaves only this helper, since ASSERT_EQ returns from the function it stands in; the calling
    // test is marked failed but runs on.
    void Set(HKEY root, const char16_t* path, const char16_t* name, std::u16string_view text) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        std::vector<BYTE> data = Text(text);
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, data.data(), DWORD(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Returns the marker "<missing>" when Get fails, so an absent value can be told from one that
    // holds an empty string. The type that Get reports is not checked here.
    std::u16string Read(HKEY root, const char16_t* path, const char16_t* name) {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (!Get(root, path, name, type, data)) {
            return u"<missing>";
        }
        std::u16string text;
        // Joins little-endian byte pairs into UTF-16 units. The bound i + 1 keeps empty data and
        // an odd last byte from being read past the end.
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        }
        // Going through c_str() cuts the text at its first null, which drops the stored terminator
        // so that results compare equal to plain literals.
        return std::u16string(text.c_str());
    }
};

TEST_F(RegViews, ClassesReadTheUsersKeyFirst) {
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.zrd", nullptr, u"machine");
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.zrd", u"OnlyMachine", u"m");
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\machineonly", nullptr, u"m");
    // Must run before the user's key exists, as it proves that the machine's value shows through
    // on its own.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u".zrd", nullptr), u"machine");

    // Written in capitals to show that the two trees are matched without regard to case: .ZRD in
    // the user's tree still hides .zrd in the machine's.
    Set(HKEY_CURRENT_USER, u"Software\\Classes\\.ZRD", nullptr, u"user");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u".zrd", nullptr), u"user");
    // The user's key shadows the machine's whole key, not value by value.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u".zrd", u"OnlyMachine"), u"<missing>");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"MACHINEONLY", nullptr), u"m");
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"nowhere"));

    // reg reads the same view, named as its root.
    RunResult r = Reg({"query", "HKCR\\.zrd"});
    // The query asks for .zrd but the heading reads .ZRD, the spelling stored in the user's key
    // that wins the merge.
    EXPECT_EQ(r.out, "\nHKEY_CLASSES_ROOT\\.ZRD\n    (Default)    REG_SZ    user\n\n");
}

TEST_F(RegViews, ClassesListTheSubkeysOfBothTreesOnce) {
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\zfile\\shell\\open", nullptr, u"m");
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\zfile\\shell\\print", nullptr, u"m");
    // Differs from the machine's "open" only in case, so the merge must treat the two as one
    // subkey and list it with the user's spelling and value.
    Set(HKEY_CURRENT_USER, u"Software\\Classes\\zfile\\shell\\Open", nullptr, u"u");
    Set(HKEY_CURRENT_USER, u"Software\\Classes\\zfile\\shell\\edit", nullptr, u"u");
    RunResult r = Reg({"query", "HKEY_CLASSES_ROOT\\zfile\\shell"});
    // Four stored subkeys give three lines. The order ignores case; by character code, Open would
    // come before edit.
    EXPECT_EQ(r.out, "\nHKEY_CLASSES_ROOT\\zfile\\shell\n\n"
                     "HKEY_CLASSES_ROOT\\zfile\\shell\\edit\n"
                     "HKEY_CLASSES_ROOT\\zfile\\shell\\Open\n"
                     "HKEY_CLASSES_ROOT\\zfile\\shell\\print\n");
    r = Reg({"query", "HKCR\\zfile", "/s"});
    // With /s each key gets its own block. zfile and shell were only created as parents and hold
    // no values, so they show just their headings, while print still brings its value "m" from the
    // machine's tree.
    EXPECT_EQ(r.out, "\nHKEY_CLASSES_ROOT\\zfile\n"
                     "\nHKEY_CLASSES_ROOT\\zfile\\shell\n"
                     "\nHKEY_CLASSES_ROOT\\zfile\\shell\\edit\n    (Default)    REG_SZ    u\n"
                     "\nHKEY_CLASSES_ROOT\\zfile\\shell\\Open\n    (Default)    REG_SZ    u\n"
                     "\nHKEY_CLASSES_ROOT\\zfile\\shell\\print\n    (Default)    REG_SZ    m\n\n");
    // Export shows the merged view too.
    std::filesystem::path file = Root() / "classes.reg";
    RegOk({"export", "HKCR\\zfile\\shell", file.string()});
    EXPECT_EQ(remvex::test::ReadFile(file),
              remvex::test::Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                      u"[HKEY_CLASSES_ROOT\\zfile\\shell]\r\n\r\n"
                                      u"[HKEY_CLASSES_ROOT\\zfile\\shell\\edit]\r\n@=\"u\"\r\n\r\n"
                                      u"[HKEY_CLASSES_ROOT\\zfile\\shell\\Open]\r\n@=\"u\"\r\n\r\n"
                                      u"[HKEY_CLASSES_ROOT\\zfile\\shell\\print]\r\n@=\"m\"\r\n"
                                      u"\r\n"));
}

TEST_F(RegViews, ClassesWriteWhereTheKeyIs) {
    Set(HKEY_CURRENT_USER, u"Software\\Classes\\userkey", nullptr, u"u");
    Set(HKEY_LOCAL_MACHINE, u"Software\\Classes\\machinekey", nullptr, u"m");
    // Through the calls: into the user's key where it exists, else the machine's.
    Set(HKEY_CLASSES_ROOT, u"userkey", u"v", u"1");
    Set(HKEY_CLASSES_ROOT, u"machinekey", u"v", u"2");
    // Neither tree has brandnew, so the whole new path is created on the machine's side.
    Set(HKEY_CLASSES_ROOT, u"brandnew\\deeper", u"v", u"3");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\userkey", u"v"), u"1");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\machinekey", u"v"), u"2");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\brandnew\\deeper", u"v"), u"3");
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\brandnew"));
    // Writing through the view must not leave a second copy of the key in the other tree.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\userkey"));

    // Through reg and a .reg file: the same rules.
    RegOk({"add", "HKCR\\userkey", "/v", "w", "/d", "4"});
    RegOk({"add", "HKCR\\viareg", "/v", "w", "/d", "5"});
    std::filesystem::path file = Root() / "classes.reg";
    // One import covers both cases: viafile is in neither tree and goes to the machine's, while
    // userkey already exists for the user and gets its new value there.
    remvex::test::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_CLASSES_ROOT\\viafile]\r\n\"w\"=\"6\"\r\n"
                                  "[HKEY_CLASSES_ROOT\\userkey]\r\n\"x\"=\"7\"\r\n");
    RegOk({"import", file.string()});
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\userkey", u"w"), u"4");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\viareg", u"w"), u"5");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\viafile", u"w"), u"6");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\userkey", u"x"), u"7");
}

TEST_F(RegViews, ClassesDeleteFromBothTrees) {
    // Every key is put in both trees, so a delete that reached only one of them would leave the
    // other copy to be found.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        Set(root, u"Software\\Classes\\both\\sub", nullptr, u"x");
        Set(root, u"Software\\Classes\\viareg", nullptr, u"x");
        Set(root, u"Software\\Classes\\values", u"v", u"x");
    }
    EXPECT_EQ(SHDeleteKeyW(HKEY_CLASSES_ROOT, u"both"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"both"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\both"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\both"));
    // A second delete finds nothing in either tree and must report that instead of success.
    EXPECT_EQ(SHDeleteKeyW(HKEY_CLASSES_ROOT, u"both"), ERROR_FILE_NOT_FOUND);

    RegOk({"delete", "HKCR\\viareg", "/f"});
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\viareg"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\viareg"));

    // A value goes from the key the reads see: the user's.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"values", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Classes\\values", u"v"), u"<missing>");
    // The machine's value survives, unlike with a key delete, which removes both copies.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\values", u"v"), u"x");

    // The view's own top stays.
    EXPECT_EQ(Reg({"delete", "HKCR", "/f"}).exitCode, 1);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes"));
}

TEST_F(RegViews, UsersHoldDefaultAndTheCurrentUser) {
    RunResult r = Reg({"query", "HKU"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string prefix = "\nHKEY_USERS\n\nHKEY_USERS\\.DEFAULT\nHKEY_USERS\\S-1-5-21-";
    ASSERT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    // The prefix ends in the nine characters "S-1-5-21-", so stepping back nine starts the text at
    // the whole SID.
    std::string sid = r.out.substr(prefix.size() - 9);
    // Drops the newline that ends the output. Any newline still left would mean that more lines
    // follow the SID, which the next check rules out.
    sid.pop_back();
    ASSERT_EQ(sid.find('\n'), std::string::npos) << r.out;

    // The SID is the same tree as HKCU, in both directions; .DEFAULT is not.
    Set(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"ConfigPath", u"C:\\cfg");
    r = Reg({"query", "HKEY_USERS\\" + sid + "\\Software\\Ziradiv", "/v", "ConfigPath"});
    EXPECT_EQ(r.out, "\nHKEY_USERS\\" + sid + "\\Software\\Ziradiv\n" +
                         "    ConfigPath    REG_SZ    C:\\cfg\n\n");
    RegOk({"add", "HKU\\" + sid + "\\Software\\Ziradiv", "/v", "Other", "/d", "o"});
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"Other"), u"o");
    RegOk({"add", "HKU\\.DEFAULT\\Software\\Ziradiv", "/v", "Other", "/d", "default"});
    // Still "o" after .DEFAULT received a value of the same name, so the two trees are separate.
    EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\Ziradiv", u"Other"), u"o");
    EXPECT_EQ(Read(HKEY_USERS, u".default\\Software\\Ziradiv", u"Other"), u"default");
    // Widening one character at a time is enough because a SID is plain ASCII.
    std::u16string wideSid(sid.begin(), sid.end());
    EXPECT_EQ(Read(HKEY_USERS, (wideSid + u"\\Software\\Ziradiv").c_str(), u"Other"), u"o");

    // Neither user's tree can go, and no other user can be made.
    for (auto args : std::vector<std::vector<std::string>>{
             {"delete", "HKU\\.DEFAULT", "/f"},
             {"delete", "HKU\\" + sid, "/f"},
             {"add", "HKU\\S-1-5-18\\x"},
             {"add", "HKU", "/v", "x", "/d", "y"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        r = Reg(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("denied"), std::string::npos) << r.err;
    }
    // The refused delete must also have left the contents of .DEFAULT untouched.
    EXPECT_EQ(Read(HKEY_USERS, u".DEFAULT\\Software\\Ziradiv", u"Other"), u"default");
}

TEST_F(RegViews, CurrentConfigIsTheCurrentHardwareProfile) {
    // The empty path stands for the root itself, which has to exist before anything is written
    // below it.
    EXPECT_TRUE(Exists(HKEY_CURRENT_CONFIG, u""));
    RunResult r = Reg({"query", "HKCC"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_CONFIG\n");
    Set(HKEY_CURRENT_CONFIG, u"Software\\Fonts", u"LogPixels", u"96");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE,
                   u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
                   u"LogPixels"),
              u"96");
    r = Reg({"query", "HKEY_CURRENT_CONFIG\\software\\fonts"});
    // Asked for in lower case, the key is printed as it was created.
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_CONFIG\\Software\\Fonts\n    LogPixels    REG_SZ    96\n\n");
}

TEST_F(RegViews, EveryRootByItsLongAndShortName) {
    // HKEY_USERS takes no new keys directly below it, so its row works under .DEFAULT. The long
    // name already includes that part; the short one gets it added in the loop.
    struct Case {
        const char* shortName;
        const char* longName;
    } cases[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE"},  {"HKCU", "HKEY_CURRENT_USER"},
        {"HKCR", "HKEY_CLASSES_ROOT"},   {"HKU", "HKEY_USERS\\.DEFAULT"},
        {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longName);
        std::string shortKey = std::string(c.shortName) +
                               (std::string(c.shortName) == "HKU" ? "\\.DEFAULT" : "") +
                               "\\Software\\Roots";
        // The data is the root's own short name, so a root that resolved to another's tree would
        // show the wrong text.
        RegOk({"add", shortKey, "/v", "n", "/d", c.shortName});
        std::string longKey = std::string(c.longName) + "\\Software\\Roots";
        // The loop variable is a copy, so lowering its case leaves longKey intact for the expected
        // output.
        for (std::string name : {longKey, shortKey}) {
            for (char& ch : name) {
                // The cast to unsigned char is needed because std::tolower is undefined for
                // negative values other than EOF.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            RunResult r = Reg({"query", name, "/v", "n"});
            // Both spellings must print the same heading: hkcu\software\roots comes back as
            // HKEY_CURRENT_USER\Software\Roots.
            EXPECT_EQ(r.out, "\n" + longKey + "\n    n    REG_SZ    " + c.shortName + "\n\n");
        }
    }
}

} // namespace
