/*
 * Checks how folder listings behave, through the MFC-style CFileFind class and through
 * FindFirstFileW and its companions, on a fresh machine whose drive C: is backed by host
 * directories. Walk, Names and ReaddirOrder turn a CFileFind listing, a Win32 listing and the
 * host's own listing into containers that the tests compare. Files are made with host calls and
 * then looked at through Windows paths, so the mapping of names, attributes and errors is tested
 * along with the listing itself. Several tests hold a listing open while they delete its entries,
 * then look on the host for what really went.
 */
#include "platform/afx/filefind.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::platform::ToUtf16;
using remvex::test::WriteFile;

namespace {

// One listed entry as the finder reported it. The defaulted comparison covers all three fields, so
// a right name with a wrong attribute or path still fails a test.
struct Entry {
    std::u16string name;
    DWORD attributes;
    std::u16string path;
    bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print an entry readably: the UTF-16 fields become UTF-8 for the narrow
// stream, and the attributes are shown in hexadecimal.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << remvex::platform::ToUtf8(e.name) << " 0x" << std::hex << e.attributes << " "
               << remvex::platform::ToUtf8(e.path);
}

// Rebuilds the attribute word by asking the finder about one bit at a time, so a link to a folder
// comes back as REPARSE_POINT | DIRECTORY. An attribute that is not in the list goes unseen here
// and has to be added before a test can expect it.
DWORD AttributesOf(const CFileFind& finder) {
    DWORD attributes = 0;
    for (DWORD bit : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY,
                      FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_REPARSE_POINT}) {
        if (finder.MatchesMask(bit)) {
            attributes |= bit;
        }
    }
    // IsDirectory and the mask must tell the same story about each entry.
    EXPECT_EQ(finder.IsDirectory() != FALSE, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    return attributes;
}

// The walk as the tree removal does it: handle the current entry after every
// FindNextFile, the last one after the call that reports FALSE.
std::vector<Entry> Walk(const std::u16string& pattern) {
    std::vector<Entry> entries;
    CFileFind finder;
    if (!finder.FindFile(pattern.c_str())) {
        return entries;
    }
    // FindFile gives no entry yet; the first FindNextFile does. FALSE arrives together with the
    // last entry, so the push has to come before the loop tests the result: three entries give
    // TRUE, TRUE, FALSE and three pushes.
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        entries.push_back({std::u16string(finder.GetFileName()), AttributesOf(finder),
                           std::u16string(finder.GetFilePath())});
        // IsDots must hold for exactly the two dot names, not for a name such as ".hidden" that
        // merely starts with a dot.
        EXPECT_EQ(finder.IsDots() != FALSE,
                  entries.back().name == u"." || entries.back().name == u"..");
    }
    EXPECT_FALSE(finder.FindNextFile()) << "the enumeration stays ended";
    return entries;
}

// Lists through the Win32 calls, where the first entry already comes with FindFirstFileW, hence
// the do loop. The set drops order and duplicates, so use Walk where either matters. A pattern
// that finds nothing gives an empty set.
std::set<std::u16string> Names(const std::u16string& pattern) {
    std::set<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.insert(data.cFileName);
    } while (FindNextFileW(find, &data));
    // Any FALSE ends the loop above; this makes sure that it was the end of the listing and not an
    // error halfway.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return names;
}

// The host's own listing order, dots left out.
std::vector<std::u16string> ReaddirOrder(const fs::path& dir) {
    std::vector<std::u16string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) {
        // The name is copied at once because the next readdir may overwrite the record it points
        // into.
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(ToUtf16(name));
        }
    }
    ::closedir(d);
    return names;
}

// Each test starts with C:\tree holding seven entries, chosen so that the attributes under test
// each turn up: hidden, normal, read-only, directory and the two kinds of link.
class Find : public remvex::test::FreshMachine {
protected:
    // The base class has to set up the machine first, since Host and Root depend on it.
    void SetUp() override {
        FreshMachine::SetUp();
        tree_ = Host(u"C:\\tree");
        fs::create_directories(tree_ / "sub");
        fs::create_directories(Root() / "outside");
        WriteFile(tree_ / ".hidden", "x");
        WriteFile(tree_ / "plain.txt", "x");
        WriteFile(tree_ / "noext", "x");
        // The mode 0444 set below is what the listing must report as FILE_ATTRIBUTE_READONLY.
        WriteFile(tree_ / "ro", "x");
        ::chmod((tree_ / "ro").c_str(), 0444);
        // The two links differ in their target, a folder and a file, since the target decides
        // whether FILE_ATTRIBUTE_DIRECTORY joins the reparse point bit.
        fs::create_directory_symlink(Root() / "outside", tree_ / "dirlink");
        fs::create_symlink(tree_ / "plain.txt", tree_ / "filelink");
    }
    fs::path tree_;
};

TEST_F(Find, FileFindListsEveryEntryOnce) {
    auto entries = Walk(u"C:\\tree\\*.*");
    // Stops here if the dots are missing, because the code below indexes the first two entries and
    // starts an iterator range after them.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], (Entry{u".", FILE_ATTRIBUTE_DIRECTORY, u"C:\\tree\\."}));
    EXPECT_EQ(entries[1], (Entry{u"..", FILE_ATTRIBUTE_DIRECTORY, u"C:\\tree\\.."}));

    // The order is compared before anything is sorted. The dots are skipped on both sides, as
    // ReaddirOrder leaves them out.
    std::vector<std::u16string> order;
    for (size_t i = 2; i < entries.size(); ++i) {
        order.push_back(entries[i].name);
    }
    EXPECT_EQ(order, ReaddirOrder(tree_)) << "the file system's order, the last entry included";

    std::vector<Entry> rest(entries.begin() + 2, entries.end());
    // The host's order is not predictable, so the entries are sorted by name to be compared with a
    // fixed table.
    std::sort(rest.begin(), rest.end(), [](auto& a, auto& b) { return a.name < b.name; });
    // FILE_ATTRIBUTE_NORMAL stands alone: an entry with any other attribute, such as "filelink" or
    // "ro", must not carry it as well.
    std::vector<Entry> expected = {
        {u".hidden", FILE_ATTRIBUTE_HIDDEN, u"C:\\tree\\.hidden"},
        {u"dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, u"C:\\tree\\dirlink"},
        {u"filelink", FILE_ATTRIBUTE_REPARSE_POINT, u"C:\\tree\\filelink"},
        {u"noext", FILE_ATTRIBUTE_NORMAL, u"C:\\tree\\noext"},
        {u"plain.txt", FILE_ATTRIBUTE_NORMAL, u"C:\\tree\\plain.txt"},
        {u"ro", FILE_ATTRIBUTE_READONLY, u"C:\\tree\\ro"},
        {u"sub", FILE_ATTRIBUTE_DIRECTORY, u"C:\\tree\\sub"},
    };
    EXPECT_EQ(rest, expected);
}

TEST_F(Find, FilePathIsTheQualifiedDirectoryAndName) {
    fs::create_directories(Host(u"C:\\one"));
    WriteFile(Host(u"C:\\one\\only.txt"), "x");
    // Five spellings of one folder must give one clean path. No folder C:\x is made in this test,
    // so the ".." after it has to be resolved in the text and not by walking the disk.
    for (const char16_t* pattern : {u"C:\\one\\*.*", u"C:\\one/*.*", u"C:\\one\\\\*.*",
                                    u"C:/one//*", u"C:\\x\\..\\one\\.\\*.*"}) {
        auto entries = Walk(pattern);
        // Three entries: the two dots and only.txt, which therefore sits at index 2.
        ASSERT_EQ(entries.size(), 3u) << remvex::platform::ToUtf8(pattern);
        EXPECT_EQ(entries[2].path, u"C:\\one\\only.txt") << remvex::platform::ToUtf8(pattern);
    }

    // A drive's root has no dots and no doubled backslash.
    auto root = Walk(u"C:\\*.*");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root[0].name, u".");
    EXPECT_TRUE(std::find(root.begin(), root.end(),
                          Entry{u"tree", FILE_ATTRIBUTE_DIRECTORY, u"C:\\tree"}) != root.end());
}

// MAX_PATH is 260 and counts the terminating null, so 259 characters is the longest pattern that
// fits. The test tries one on each side of that limit.
TEST_F(Find, PatternsOfMaxPathCharactersAreRefused) {
    // "C:\" + 252 + "\*.*" is 259 characters.
    std::u16string dir = u"C:\\" + std::u16string(252, u'd');
    fs::create_directories(Host(dir));
    WriteFile(Host(dir + u"\\file"), "x");

    std::u16string accepted = dir + u"\\*.*";
    ASSERT_EQ(accepted.size(), 259u);
    auto entries = Walk(accepted);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].path, dir + u"\\file");

    // The doubled backslash adds a character without naming another folder, so the refusal can
    // come from the length alone and has to be judged before separators are folded.
    std::u16string refused = dir + u"\\\\*.*"; // the same directory, 260 characters
    CFileFind finder;
    // Clearing the last error first keeps a code left by an earlier call from passing as the one
    // expected here.
    SetLastError(0);
    EXPECT_FALSE(finder.FindFile(refused.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    // After a refused FindFile there is no listing to continue, and FindNextFile must say so.
    EXPECT_FALSE(finder.FindNextFile());
    WIN32_FIND_DATAW data{};
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(refused.c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST_F(Find, MasksAndFailures) {
    fs::create_directories(Host(u"C:\\m"));
    for (const char* name : {"a.txt", "b.TXT", "abc", "a.b.c", "x", "x.y"}) {
        WriteFile(Host(u"C:\\m") / name, "x");
    }
    using Set = std::set<std::u16string>;
    // "*.*" must match names without a dot too, such as "abc" and "x", and so give the same set as
    // "*".
    Set all = {u".", u"..", u"a.txt", u"b.TXT", u"abc", u"a.b.c", u"x", u"x.y"};
    EXPECT_EQ(Names(u"C:\\m\\*.*"), all);
    EXPECT_EQ(Names(u"C:\\m\\*"), all);
    // "b.TXT" is absent: the match between mask and name respects case.
    EXPECT_EQ(Names(u"C:\\m\\*.txt"), (Set{u"a.txt"}));
    EXPECT_EQ(Names(u"C:\\m\\?bc"), (Set{u"abc"}));
    // A mask ending in ".*" also takes the name with no extension, so "x" comes along with "x.y".
    EXPECT_EQ(Names(u"C:\\m\\x.*"), (Set{u"x", u"x.y"}));
    EXPECT_EQ(Names(u"C:\\m\\a*"), (Set{u"a.txt", u"abc", u"a.b.c"}));
    // "?" stands for one character here: "*.b.?" takes "a.b.c" with "c" for the last mark.
    EXPECT_EQ(Names(u"C:\\m\\*.b.?"), (Set{u"a.b.c"}));
    EXPECT_EQ(Names(u"C:\\m\\abc"), (Set{u"abc"}));

    // A missing or unusable folder gives ERROR_PATH_NOT_FOUND, while a good folder with no match
    // gives ERROR_FILE_NOT_FOUND. "abc" is a file, so looking inside it counts as a bad path;
    // "C:\m\" names a good folder but leaves no name to look for. Relative and network patterns
    // are refused as paths.
    struct Case {
        const char16_t* pattern;
        DWORD error;
    } cases[] = {
        {u"C:\\missing\\*.*", ERROR_PATH_NOT_FOUND},
        {u"C:\\m\\abc\\*.*", ERROR_PATH_NOT_FOUND},
        {u"C:\\m\\*.none", ERROR_FILE_NOT_FOUND},
        {u"C:\\m\\", ERROR_FILE_NOT_FOUND},
        {u"m\\*.*", ERROR_PATH_NOT_FOUND},
        {u"*.*", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\*.*", ERROR_PATH_NOT_FOUND},
        {nullptr, ERROR_PATH_NOT_FOUND}, // CFileFind's default pattern is relative
    };
    for (const auto& c : cases) {
        CFileFind finder;
        SetLastError(0);
        // The message is the row's index in the table, which tells failing rows apart even when
        // the pattern is null.
        EXPECT_FALSE(finder.FindFile(c.pattern)) << &c - cases;
        EXPECT_EQ(GetLastError(), c.error) << &c - cases;
    }

    WIN32_FIND_DATAW data{};
    // A pattern without wildcards is a listing of one entry, which comes with the first call; the
    // next call must already report the end.
    HANDLE find = FindFirstFileW(u"C:\\m\\abc", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    // The second close must be refused, and the stale handle must not continue the listing either.
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileW(find, &data));
}

TEST_F(Find, NamesWindowsCannotHoldAreLeftOut) {
    fs::create_directories(Host(u"C:\\odd"));
    // Listed: their Windows path names this very entry again.
    const char* kept[] = {"good", "bad\xef\xbf\xbd", "dot.", "space ", "CON", "游戏", "a b"};
    // Left out: the path built from them would name nothing, or another entry.
    const char* left[] = {"bad\xff",
                          "\xc0\xaf",
                          "\xed\xa0\x80",
                          "..\\..\\victim.txt",
                          "a\\b",
                          "a<b",
                          "a>b",
                          "a:b",
                          "a\"b",
                          "a|b",
                          "a?b",
                          "a*b",
                          "ctl\x01",
                          "line\nbreak",
                          "\x7f-is-fine-but-\x1f-is-not",
                          "游|after-a-wide-character"};
    // Both groups are written to the disk, but just the kept names enter the expected set, so one
    // wrongly listed name fails the comparison as surely as one missing.
    std::set<std::u16string> expected = {u".", u".."};
    for (const char* name : kept) {
        WriteFile(Host(u"C:\\odd") / name, "x");
        expected.insert(ToUtf16(name));
    }
    // On the host a backslash is an ordinary character in a name. In a Windows path it separates,
    // so "..\..\victim.txt" would lead up and out of the folder if it were listed.
    for (const char* name : left) {
        WriteFile(Host(u"C:\\odd") / name, "x");
    }
    // Long names are read many bytes at a time: the odd byte first, last, and on each
    // side of a block's end.
    for (size_t length : {12, 15, 16, 17, 31, 32, 33, 255}) {
        std::string name(length, 'n');
        // The first letter differs for each length, 'm' for 12 and 'p' for 15, so shortened names
        // built below from different lengths do not become the same file.
        name[0] = 'a' + static_cast<char>(length % 26);
        WriteFile(Host(u"C:\\odd") / name, "x");
        expected.insert(ToUtf16(name));
        // Positions beyond a short name are skipped, and for some lengths length - 1 repeats an
        // earlier one. The same file is then simply written again.
        for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, length - 1}) {
            if (at >= length) {
                continue;
            }
            // One sample of each reason to leave a name out: a forbidden character, a control
            // character, and a byte that cannot occur in UTF-8.
            for (char odd : {'|', '\x01', '\xff'}) {
                std::string bad = name;
                bad[at] = odd;
                WriteFile(Host(u"C:\\odd") / bad, "x");
            }
            // The counterpart that must stay listed: a valid two-byte character near the same
            // spot. Cutting at length - 2 keeps the name within the limit: for length 12 and
            // position 11, ten bytes plus two make 12. At position 0 the name is the same for each
            // length, which the set absorbs.
            std::string wide = name.substr(0, std::min(at, length - 2)) + "\xc3\xa9";
            WriteFile(Host(u"C:\\odd") / wide, "x");
            expected.insert(ToUtf16(wide));
        }
    }
    // A folder with backslashes in its host name has to be left out just like a file.
    fs::create_directories(Host(u"C:\\odd") / "dir\\with\\backslashes" / "inner");
    EXPECT_EQ(Names(u"C:\\odd\\*.*"), expected);
}

// Mount points are junctions: a directory and a reparse point, like a link to one.
TEST_F(Find, MountPointsAreJunctions) {
    // The drive Z: is the host's root: a mount point.
    EXPECT_EQ(GetFileAttributesW(u"Z:\\"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    // An ordinary folder must not carry the reparse point bit, or the check above would prove
    // nothing.
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\sub"), FILE_ATTRIBUTE_DIRECTORY);
    struct stat proc {};
    // Checked where the host has /proc. The mask leaves the other attributes of that folder out of
    // the comparison.
    if (::stat("/proc", &proc) == 0) {
        EXPECT_EQ(GetFileAttributesW(u"Z:\\proc") & FILE_ATTRIBUTE_REPARSE_POINT,
                  static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    }
}

// While a folder is listed, its entries go however a removing call spells their path,
// and the read-only rule and the refusals hold as they do outside a listing.
TEST_F(Find, EntriesOfAnOpenListingGoHoweverTheirPathIsSpelled) {
    const fs::path sub = tree_ / "sub";
    for (const char* name : {"a", "b", "c", "d", "e", "g"}) {
        WriteFile(sub / name, "x");
    }
    // Nothing has made "deeper" before, so this relies on WriteFile to create the parent folder.
    WriteFile(sub / "deeper" / "f", "x");
    WriteFile(sub / "ro", "x");
    ::chmod((sub / "ro").c_str(), 0444);
    WIN32_FIND_DATAW data{};
    // The handle stays open until the end of the test, so each call below runs while the folder is
    // being listed.
    HANDLE find = FindFirstFileW(u"C:\\tree\\sub\\*.*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // What is asked of its entries is the same, too.
    const std::set<std::u16string> deeper = {u".", u"..", u"f"};
    EXPECT_EQ(Names(u"C:\\tree\\sub\\deeper\\*"), deeper);
    EXPECT_EQ(Names(u"C:\\tree\\sub\\DEEPER\\*"), deeper);
    EXPECT_EQ(Names(u"C:\\tree\\sub\\deeper\\\\*"), deeper);
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\sub\\ro"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\sub\\deeper\\"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\sub\\Deeper"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\sub\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    for (const char16_t* path : {u"C:\\tree\\sub\\deeper\\", u"C:\\tree\\sub\\dEEPER"}) {
        HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        WCHAR final[MAX_PATH + 8] = {};
        DWORD length = GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, 0);
        EXPECT_EQ(std::u16string(final, length), u"\\\\?\\C:\\tree\\sub\\deeper");
        CloseHandle(file);
    }
    // The path is what the call is given, and the name is the host entry under "sub" to check
    // afterwards. The rows run in order and depend on it: "a" is removed by the first row and must
    // be missing when it is named again. In "x|y\..\e" the bad part is resolved away, whereas in
    // "fi|le" it is the name itself and is refused.
    struct Case {
        const char16_t* path;
        DWORD error; // 0: removed
        const char* name;
    } cases[] = {
        {u"C:\\tree\\sub\\a", 0, "a"},
        {u"C:/tree/sub/b", 0, "b"},
        {u"C:\\tree\\sub\\\\c", 0, "c"},
        {u"C:\\tree\\sub\\D", 0, "d"},
        {u"C:\\tree\\sub\\x|y\\..\\e", 0, "e"},
        {u"c:\\tree\\sub\\g", 0, "g"},
        {u"C:\\tree\\sub\\deeper\\f", 0, "deeper/f"},
        {u"C:\\tree\\sub\\a", ERROR_FILE_NOT_FOUND, "a"},
        {u"C:\\tree\\sub\\ro", ERROR_ACCESS_DENIED, "ro"},
        {u"C:\\tree\\sub\\deeper", ERROR_ACCESS_DENIED, "deeper"},
        {u"C:\\tree\\sub\\.", ERROR_ACCESS_DENIED, "."},
        {u"C:\\tree\\sub\\..", ERROR_ACCESS_DENIED, ".."},
        {u"C:\\tree\\sub\\fi|le", ERROR_PATH_NOT_FOUND, "fi|le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        // symlink_status looks at the entry itself without following a link. Remembering whether
        // it existed lets one formula cover all rows: it remains only if it was there and the call
        // was to fail.
        bool existed = fs::exists(fs::symlink_status(sub / c.name));
        SetLastError(0);
        EXPECT_EQ(DeleteFileW(c.path), c.error == 0 ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.error == 0 ? 0u : c.error);
        EXPECT_EQ(fs::exists(fs::symlink_status(sub / c.name)), existed && c.error != 0);
    }
    // This works because a row above has removed "f", the only entry; before that, the folder
    // would not be empty.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\tree\\sub\\Deeper"));
    EXPECT_FALSE(fs::exists(sub / "deeper"));
    EXPECT_TRUE(FindClose(find));
}

// What the listing saw of an entry it has just given out serves the one removing call
// that names it, however many separators follow the name, and never a later call: an
// entry changed after a call that failed, or made again, is looked at afresh. Its dots
// are never removed through it.
TEST_F(Find, WhatTheListingSawServesOneRemovingCall) {
    const fs::path sub = tree_ / "sub";
    for (const char* name : {"again", "failed", "plain", "unicode\xc3\xa9"}) {
        WriteFile(sub / name, "x");
    }
    fs::create_directory(sub / "folder");
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"C:\\tree\\sub\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::set<std::u16string> seen;
    // Each entry is acted on straight after it was given out, before the next FindNextFileW, since
    // that is when the listing's knowledge of it may be used.
    do {
        const std::u16string name = data.cFileName;
        const std::u16string path = u"C:\\tree\\sub\\" + name;
        const fs::path host = sub / remvex::platform::ToUtf8(name);
        SCOPED_TRACE(remvex::platform::ToUtf8(name));
        seen.insert(name);
        // The check on "plain" relies on the dots being listed before it, as its own turn removes
        // it.
        if (name == u"." || name == u"..") {
            EXPECT_FALSE(DeleteFileW(path.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_FALSE(RemoveDirectoryW(path.c_str()));
            EXPECT_TRUE(fs::exists(sub / "plain"));
        } else if (name == u"again") {
            EXPECT_TRUE(DeleteFileW(path.c_str()));
            // The new file has the old name but is read-only. A second delete that still trusted
            // the listing would see a writable file and remove it.
            WriteFile(host, "x");
            ::chmod(host.c_str(), 0444);
            EXPECT_FALSE(DeleteFileW(path.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        } else if (name == u"failed") {
            // The forced failure uses up what the listing saw without removing the file. After the
            // mode changes, the retry must notice the read-only file.
            remvex::platform::seam::Fail(remvex::platform::seam::Call::DeleteFileW,
                                         ERROR_SHARING_VIOLATION);
            EXPECT_FALSE(DeleteFileW(path.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            remvex::platform::seam::Reset();
            ::chmod(host.c_str(), 0444);
            EXPECT_FALSE(DeleteFileW(path.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        } else if (name == u"folder") {
            // The wrong kind of call must leave the folder in place, and the right one must still
            // take it afterwards, even with two separators at the end.
            EXPECT_FALSE(DeleteFileW(path.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_TRUE(RemoveDirectoryW((path + u"\\\\").c_str()));
        } else {
            EXPECT_TRUE(DeleteFileW((path + u"\\/").c_str()));
        }
        // The dots stay, and so do "again" and "failed", which ended read-only; the others must be
        // gone from the host.
        EXPECT_EQ(fs::exists(fs::symlink_status(host)),
                  name == u"." || name == u".." || name == u"again" || name == u"failed");
    } while (FindNextFileW(find, &data));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(seen, (std::set<std::u16string>{u".", u"..", u"again", u"failed", u"folder", u"plain",
                                              u"unicode\u00e9"}));
}

// A removing call that names an entry one unit away from the name the listing has just
// given out takes its own entry, however the path ends: never the listed one.
TEST_F(Find, HalfASurrogatePairNamesNoEntry) {
    // As U+FFFD it would name the file that really holds one, listed or not.
    const fs::path dir = Host(u"C:\\near");
    fs::create_directories(dir);
    WriteFile(dir / "Zi\xEF\xBF\xBD", "kept");
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "while listed" : "not listed");
        WIN32_FIND_DATAW data{};
        HANDLE find = listed ? FindFirstFileW(u"C:\\near\\*", &data) : INVALID_HANDLE_VALUE;
        // Advances until the file holding U+FFFD is the entry just given out. When nothing is
        // listed the condition stops at its first half and the data is not read.
        while (listed && std::u16string(data.cFileName) != u"Zi\uFFFD") {
            ASSERT_TRUE(FindNextFileW(find, &data));
        }
        // A high and a low surrogate, each without its partner, have no valid UTF-8 form, so
        // neither may be turned into a host name.
        for (const char16_t* path : {u"C:\\near\\Zi\xD800", u"C:\\near\\Zi\xDFFF"}) {
            EXPECT_FALSE(DeleteFileW(path));
            EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
        }
        // Reading the content back shows that the file was neither deleted nor replaced.
        EXPECT_EQ(remvex::test::ReadFile(dir / "Zi\xEF\xBF\xBD"), "kept");
        if (listed) {
            EXPECT_TRUE(FindClose(find));
        }
    }
}

TEST_F(Find, ANameOneUnitAwayFromTheListedOneIsItsOwnEntry) {
    const fs::path near = Host(u"C:\\near");
    // Base names of 7, 8, 10 and 20 letters, with and without separators at the end, so that a
    // comparison working on several units at once is tried below, at and above its likely block
    // sizes.
    for (auto [text, end] : {std::pair{"abcdefg", u""},
                             {"abcdefg", u"\\"},
                             {"abcdefgh", u""},
                             {"abcdefgh", u"\\/"},
                             {"abcdefghij", u""},
                             {"abcdefghij", u"\\"},
                             {"abcdefghij", u"\\\\\\\\\\\\"},
                             {"abcdefghijklmnopqrst", u""},
                             {"abcdefghijklmnopqrst", u"/"}}) {
        const std::string base = text;
        SCOPED_TRACE(base + remvex::platform::ToUtf8(end));
        // Each round starts with an empty folder, so leftovers from the previous base name cannot
        // match.
        fs::remove_all(near);
        fs::create_directories(near);
        WriteFile(near / base, "x");
        std::vector<std::string> variants;
        // One variant for each position, with that letter replaced, and then one name a letter
        // shorter and one a letter longer: "abcdefg" gives nine variants, from "_bcdefg" to
        // "abcdefg_".
        for (size_t at = 0; at < base.size(); ++at) {
            variants.push_back(base);
            variants.back()[at] = '_';
        }
        variants.push_back(base.substr(0, base.size() - 1));
        variants.push_back(base + "_");
        for (const auto& name : variants) {
            WriteFile(near / name, "x");
        }
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(u"C:\\near\\*", &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        // Stops with the base name as the latest entry, the one that a careless comparison could
        // mistake for a variant.
        while (data.cFileName != ToUtf16(base)) {
            ASSERT_TRUE(FindNextFileW(find, &data));
        }
        // Each delete must take its own variant and leave the listed file, which is why both are
        // checked after every call.
        for (size_t i = 0; i < variants.size(); ++i) {
            std::u16string path = u"C:\\near\\" + ToUtf16(variants[i]) + end;
            EXPECT_TRUE(DeleteFileW(path.c_str())) << variants[i];
            EXPECT_FALSE(fs::exists(near / variants[i])) << variants[i];
            EXPECT_TRUE(fs::exists(near / base)) << variants[i];
        }
        // Last, the listed name itself must still be removable after all the near misses.
        EXPECT_TRUE(DeleteFileW((u"C:\\near\\" + ToUtf16(base)).c_str()));
        EXPECT_FALSE(fs::exists(near / base));
        EXPECT_TRUE(FindClose(find));
    }
}

} // namespace

// A folder of more entries than one read of the stream holds is read ahead in batches:
// every entry still comes once, and on an ext file system in the order of the inodes.
TEST_F(Find, LargeFoldersListEveryEntryOnce) {
    fs::path big = Host(u"C:\\big");
    fs::create_directories(big);
    constexpr int kFiles = 10500;
    std::set<std::u16string> expected = {u".", u".."};
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "entry-with-a-longer-name-" + std::to_string(i);
        // Opened and closed at once, so the many files do not use up the descriptors of the
        // process.
        int fd = ::open((big / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        expected.insert(ToUtf16(name));
    }
    auto entries = Walk(u"C:\\big\\*");
    std::set<std::u16string> names;
    std::vector<ino_t> inodes;
    // The inodes are gathered in listing order for the check at the end. The dots are left out,
    // since they come first whatever their inode is.
    for (const Entry& entry : entries) {
        names.insert(entry.name);
        struct stat st {};
        if (entry.name != u"." && entry.name != u".." &&
            ::lstat((big / remvex::platform::ToUtf8(entry.name)).c_str(), &st) == 0) {
            inodes.push_back(st.st_ino);
        }
    }
    // The count and the set are both needed: the set alone would hide an entry listed twice, and
    // the count alone would miss a wrong name.
    EXPECT_EQ(entries.size(), expected.size());
    EXPECT_EQ(names, expected);
    struct statfs fsInfo {};
    if (::statfs(big.c_str(), &fsInfo) == 0 && fsInfo.f_type == 0xEF53) {
        EXPECT_TRUE(std::is_sorted(inodes.begin(), inodes.end()));
    }
}
