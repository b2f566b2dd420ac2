/*
 * Exercises the Win32 calls that copy, delete, create and describe files and folders, and the path
 * mapping beneath them. The tests prepare entries with host functions, make a call with a Windows
 * path, and then check the result, the last error and what is left on the host. The fixture ties
 * the two sides together: dir_ is the host directory behind "C:\work", made anew for each test.
 * Two tests go below the Win32 calls, one to the step that replaces a directory entry and one to
 * the text mapping of paths. Refusals are checked for side effects too, so a failed call must
 * leave the entries as they were.
 */
#include "platform/win32/files.h"
#include "platform/win32/files_internal.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/trace.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::ReadFile;
using remvex::test::WriteFile;

namespace {

// Host paths built on dir_ and Windows paths under "C:\work" reach the same entries, so one side
// can prepare and check what the other side does.
class Files : public remvex::test::FreshMachine {
protected:
    void SetUp() override {
        // The base fixture has to be set up before Host is asked for a path.
        FreshMachine::SetUp();
        dir_ = Host(u"C:\\work");
        fs::create_directories(dir_);
    }
    // lstat describes a link itself, not its target. If it fails the result is 0, after a recorded
    // failure that does not stop the test.
    ino_t Inode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    }
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky, so results compare directly with octal modes.
    mode_t Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Sorted because a directory is listed in no particular order; expected lists must therefore
    // be in byte order, capitals before small letters. Only direct entries are listed.
    std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// A copy over an existing file must put a new file under the name, not rewrite the old one in
// place. Inode, content, mode and an already open reader are each checked for that.
TEST_F(Files, CopyReplacesAtomically) {
    WriteFile(dir_ / "new.exe", "new content");
    ::chmod((dir_ / "new.exe").c_str(), 0751);
    WriteFile(dir_ / "target.exe", "old");
    ino_t before = Inode(dir_ / "target.exe");
    // Besides testing the reader, the open descriptor keeps the old inode in use, so its number
    // cannot be given to the new file and make the comparison below fail by chance.
    int reader = ::open((dir_ / "target.exe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(CopyFileW(u"C:\\work\\new.exe", u"C:\\work\\target.exe", FALSE));

    EXPECT_NE(Inode(dir_ / "target.exe"), before) << "a new file took the name";
    EXPECT_EQ(ReadFile(dir_ / "target.exe"), "new content");
    // 0751 is not a mode a newly created file would get by default, so finding it here means it
    // came from the source.
    EXPECT_EQ(Mode(dir_ / "target.exe"), 0751u);
    // Eight zeroed bytes for three of content leave a terminator, which the string made from the
    // buffer needs.
    char old[8] = {};
    EXPECT_EQ(::read(reader, old, sizeof old), 3);
    EXPECT_EQ(std::string(old), "old") << "an open reader keeps the old file";
    ::close(reader);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"new.exe", "target.exe"})) << "no temp left";

    // Into a new name, and with repeated and forward separators.
    ASSERT_TRUE(CopyFileW(u"C:/work//new.exe", u"C:\\work\\\\fresh.exe", TRUE));
    EXPECT_EQ(ReadFile(dir_ / "fresh.exe"), "new content");
}

// The step that puts a finished copy in place, onto every kind of entry.
TEST_F(Files, ReplacingAnEntryTakesItsPlaceOrLeavesBothAsTheyWere) {
    struct Case {
        const char* target; // what is at the target: "", "file", "link" or "folder"
        // A host errno value, 0 for success, and not a Win32 error code.
        int error;
        std::vector<std::string> names; // in the folder afterwards
    };
    const Case cases[] = {
        {"", 0, {"to"}},
        {"file", 0, {"to"}},
        {"link", 0, {"to"}},
        {"folder", EISDIR, {"from", "to"}},
    };
    fs::path outside = Root() / "outside.txt";
    WriteFile(outside, "precious");
    for (const auto& c : cases) {
        // Each row starts from an empty folder. The outside file lies beyond dir_ and remove_all
        // does not follow links, so it survives from row to row.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(dir_ / "from", "new");
        std::string kind = c.target;
        if (kind == "file") {
            WriteFile(dir_ / "to", "old");
        } else if (kind == "link") {
            fs::create_symlink(outside, dir_ / "to");
        } else if (kind == "folder") {
            fs::create_directory(dir_ / "to");
            WriteFile(dir_ / "to" / "inside", "kept");
        }
        // ReplaceEntry takes both names relative to this open directory, not as full paths.
        int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        EXPECT_EQ(remvex::platform::ReplaceEntry(dir, "from", "to"), c.error) << kind;
        ::close(dir);
        // After success "from" is gone, so the entry was moved and not copied; after failure both
        // names are still there.
        EXPECT_EQ(Names(dir_), c.names) << kind;
        if (c.error == 0) {
            EXPECT_FALSE(fs::is_symlink(dir_ / "to")) << kind;
            EXPECT_EQ(ReadFile(dir_ / "to"), "new") << kind;
        } else {
            EXPECT_EQ(ReadFile(dir_ / "from"), "new") << kind;
            EXPECT_EQ(ReadFile(dir_ / "to" / "inside"), "kept") << kind;
        }
        // In the "link" row the link itself gives way. Writing through it would have changed this
        // file.
        EXPECT_EQ(ReadFile(outside), "precious") << kind;
    }
}

TEST_F(Files, CopyRefusals) {
    WriteFile(dir_ / "src", "new");
    WriteFile(dir_ / "target", "old");

    SetLastError(0);
    // TRUE asks the copy to fail if the target exists, so even a writable target is refused.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\target", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\target", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\target"), FILE_ATTRIBUTE_READONLY);
    // The host's permission bits do not hold back root, so the refusal has to come from the
    // read-only attribute itself and not from a failed write.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\target", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "also as root";
    EXPECT_EQ(ReadFile(dir_ / "target"), "old");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\target", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\target"), FILE_ATTRIBUTE_NORMAL);
    // The same call that was refused above now succeeds, which shows that the attribute alone
    // stood in the way.
    ASSERT_TRUE(CopyFileW(u"C:\\work\\src", u"C:\\work\\target", FALSE));
    EXPECT_EQ(ReadFile(dir_ / "target"), "new");

    EXPECT_FALSE(CopyFileW(u"C:\\work\\missing", u"C:\\work\\target", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder on the way is a path error, while a missing last name, as just above, is a
    // file error.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\nowhere\\target", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    fs::create_directory(dir_ / "folder");
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\folder", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CopyFileW(u"C:\\work\\folder", u"C:\\work\\copy", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only the refusal is checked for a drive root as target, not its error code.
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\", FALSE));
    // None of the refused copies may leave a partial target, a temporary file or the name "copy"
    // behind.
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"folder", "src", "target"}));
}

TEST_F(Files, CopyNeverWritesThroughALinkAtTheTarget) {
    fs::path outside = Root() / "outside.txt";
    WriteFile(outside, "precious");
    WriteFile(dir_ / "src", "new");
    fs::create_symlink(outside, dir_ / "planted");

    // The link is no read-only file, whatever it points to.
    ::chmod(outside.c_str(), 0444);
    // FALSE allows replacing. Were the read-only check to follow the link, the 0444 mode of the
    // outside file would make this copy fail.
    ASSERT_TRUE(CopyFileW(u"C:\\work\\src", u"C:\\work\\planted", FALSE));
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_FALSE(fs::is_symlink(dir_ / "planted"));
    EXPECT_EQ(ReadFile(dir_ / "planted"), "new");

    // A dangling link is an existing name too.
    fs::create_symlink(Root() / "absent", dir_ / "dangling");
    EXPECT_FALSE(CopyFileW(u"C:\\work\\src", u"C:\\work\\dangling", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // A copy that followed the dangling link would have created the file it points to.
    EXPECT_FALSE(fs::exists(Root() / "absent"));
}

TEST_F(Files, DeleteFile) {
    WriteFile(dir_ / "file", "x");
    WriteFile(dir_ / "locked", "x");
    WriteFile(dir_ / "target", "kept");
    fs::create_symlink(dir_ / "target", dir_ / "link");
    fs::create_directory(dir_ / "folder");
    ::chmod((dir_ / "locked").c_str(), 0444);
    ::chmod((dir_ / "target").c_str(), 0444);

    EXPECT_TRUE(DeleteFileW(u"C:\\work\\file"));
    EXPECT_FALSE(fs::exists(dir_ / "file"));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\link"))
        << "a link to a read-only file is no read-only file";
    // Only the link is gone; its target keeps its content although the link led to it.
    EXPECT_EQ(ReadFile(dir_ / "target"), "kept");

    // The last row goes below a plain file: "target" exists but is no folder, so the error is that
    // of a missing path and not of a missing file.
    struct Case {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"C:\\work\\locked", ERROR_ACCESS_DENIED},
        {u"C:\\work\\folder", ERROR_ACCESS_DENIED},
        {u"C:\\work\\missing", ERROR_FILE_NOT_FOUND},
        {u"C:\\nowhere\\missing", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\target\\below", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Cleared first so that an error left by an earlier call cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(c.path)) << &c - cases;
        EXPECT_EQ(GetLastError(), c.error) << &c - cases;
    }
    EXPECT_TRUE(fs::exists(dir_ / "locked"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(Files, RemoveDirectory) {
    fs::path target = Root() / "elsewhere";
    fs::create_directories(target);
    WriteFile(target / "keep.txt", "kept");
    fs::create_directory_symlink(target, dir_ / "link");
    fs::create_directories(dir_ / "full" / "sub");
    fs::create_directory(dir_ / "empty");
    WriteFile(dir_ / "file", "x");
    fs::create_symlink(dir_ / "file", dir_ / "filelink");

    // On the host a trailing slash makes a path lead through a link to its directory. The call
    // must still remove the link itself and leave the folder behind it alone.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\link\\"));
    // symlink_status looks at the entry without following it, so even a link left dangling would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
    EXPECT_EQ(ReadFile(target / "keep.txt"), "kept");
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\empty\\"));
    EXPECT_FALSE(fs::exists(dir_ / "empty"));

    // A link to a file is no directory, unlike the link to a folder removed above. "C:\work\.."
    // comes out as the drive root and is refused just like "C:\".
    struct Case {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"C:\\work\\full", ERROR_DIR_NOT_EMPTY}, {u"C:\\work\\file", ERROR_DIRECTORY},
        {u"C:\\work\\filelink", ERROR_DIRECTORY}, {u"C:\\work\\missing", ERROR_FILE_NOT_FOUND},
        {u"C:\\", ERROR_ACCESS_DENIED},           {u"C:\\work\\..", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(RemoveDirectoryW(c.path)) << &c - cases;
        EXPECT_EQ(GetLastError(), c.error) << &c - cases;
    }
    EXPECT_TRUE(fs::exists(dir_ / "full" / "sub"));
    EXPECT_TRUE(fs::exists(dir_ / "file"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "filelink"));

    EXPECT_TRUE(CreateDirectoryW(u"C:\\work\\made", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\made", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last folder of a path is created; a missing parent is an error and is not made on
    // the way.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\no\\made", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, Attributes) {
    fs::create_directory(dir_ / "folder");
    fs::create_directory(dir_ / ".hidden");
    WriteFile(dir_ / "file", "x");
    WriteFile(dir_ / "ro", "x");
    ::chmod((dir_ / "ro").c_str(), 0444);
    fs::create_directory_symlink(dir_ / "folder", dir_ / "dirlink");
    fs::create_symlink(dir_ / "ro", dir_ / "filelink");
    fs::create_symlink(dir_ / "absent", dir_ / "dangling");

    // Links are described as themselves here. The directory attribute is added when the target is
    // a folder, but the target's read-only state does not show, and a dangling link still has
    // attributes instead of counting as missing.
    struct Case {
        const char16_t* path;
        DWORD attributes;
    } cases[] = {
        {u"C:\\work\\folder", FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\work\\.hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {u"C:\\work\\file", FILE_ATTRIBUTE_NORMAL},
        {u"C:\\work\\ro", FILE_ATTRIBUTE_READONLY},
        {u"C:\\work\\dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\work\\filelink", FILE_ATTRIBUTE_REPARSE_POINT},
        {u"C:\\work\\dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {u"C:\\work\\missing", INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileAttributesW(c.path), c.attributes) << &c - cases;
    }

    // Read-only clears every write bit; normal gives the owner's back.
    ::chmod((dir_ / "file").c_str(), 0666);
    // The mode goes from 0666 to 0444 and then to 0644: the write bits of group and others are not
    // remembered, so they stay off after the attribute is cleared.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\file", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Mode(dir_ / "file"), 0444u);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\work\\file", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Mode(dir_ / "file"), 0644u);

    // A link's target is never changed through it.
    EXPECT_TRUE(SetFileAttributesW(u"C:\\work\\filelink", FILE_ATTRIBUTE_NORMAL));
    // Setting read-only on a link is refused, while normal is accepted without any effect on the
    // target.
    EXPECT_FALSE(SetFileAttributesW(u"C:\\work\\filelink", FILE_ATTRIBUTE_READONLY));
    // Had the accepted call for normal reached the target, its mode would be 0644 now.
    EXPECT_EQ(Mode(dir_ / "ro"), 0444u);
    EXPECT_FALSE(SetFileAttributesW(u"C:\\work\\missing", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, BadPathsFailCleanly) {
    WriteFile(dir_ / "file", "x");
    // The prefix has 8 characters, so the whole path is MAX_PATH + 8 long. The string must outlive
    // the table, which keeps only a pointer to its text.
    std::u16string tooLong = u"C:\\work\\" + std::u16string(MAX_PATH, u'a');
    // Besides null and the long path, these are forms with no full drive path: relative, rooted
    // without a drive, a network share, relative to a drive, a bare drive and an unmapped one. A
    // colon within a name is refused the same way.
    struct Case {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {nullptr, ERROR_INVALID_PARAMETER},
        {u"", ERROR_PATH_NOT_FOUND},
        {u"work\\file", ERROR_PATH_NOT_FOUND},
        {u"\\work\\file", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\file", ERROR_PATH_NOT_FOUND},
        {u"C:work\\file", ERROR_PATH_NOT_FOUND},
        {u"C:", ERROR_PATH_NOT_FOUND},
        {u"Q:\\work\\file", ERROR_PATH_NOT_FOUND},
        {u"C:\\work\\fi:le", ERROR_PATH_NOT_FOUND},
        {tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
    };
    // Each bad path goes through every call, with the last error cleared in between, because all
    // of them must agree on the code.
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(SetFileAttributesW(c.path, FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(c.path));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(RemoveDirectoryW(c.path));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        // CopyFileW gets the bad path first as its source and then as its target, each time with a
        // good path on the other side.
        EXPECT_FALSE(CopyFileW(c.path, u"C:\\work\\copy", FALSE));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(u"C:\\work\\file", c.path, FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The refused copies created nothing, and the good source file is still there.
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"file"});
    // Odd but valid separators name the same file.
    EXPECT_EQ(GetFileAttributesW(u"C:/work\\\\./file"), FILE_ATTRIBUTE_NORMAL);
    // "other" does not exist. The path works because ".." is resolved in the text before anything
    // is looked up on the host.
    EXPECT_EQ(GetFileAttributesW(u"c:\\other\\..\\work\\file"), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Files, RemovalsGoThroughTheCallSeam) {
    WriteFile(dir_ / "file", "x");
    fs::create_directory(dir_ / "folder");
    std::vector<std::u16string> calls;
    // The hook sees the call's name and its path, and the error it returns makes the call fail
    // before the host is touched. It holds calls by reference, so it must be removed before that
    // vector goes away.
    remvex::platform::SetCallHook([&](std::u16string_view call, std::u16string_view argument) {
        calls.push_back(std::u16string(call) + u" " + std::u16string(argument));
        return static_cast<DWORD>(ERROR_SHARING_VIOLATION);
    });
    // The checks up to the reset use EXPECT, not ASSERT, so a failure cannot leave the test with
    // the hook still installed.
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\file"));
    // 32 is ERROR_SHARING_VIOLATION, the value the hook returned.
    EXPECT_EQ(GetLastError(), 32u);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\work\\folder"));
    remvex::platform::SetCallHook(nullptr);

    EXPECT_EQ(calls, (std::vector<std::u16string>{u"DeleteFileW C:\\work\\file",
                                                  u"RemoveDirectoryW C:\\work\\folder"}));
    EXPECT_TRUE(fs::exists(dir_ / "file"));
    EXPECT_TRUE(fs::exists(dir_ / "folder"));
}

// A name missing as written is found ignoring case, each UTF-16 unit by its simple
// upper-case mapping; the exact name wins; several matches and none exact fail.
TEST_F(Files, LetterCase) {
    WriteFile(dir_ / "Sub" / "File.txt", "one");
    WriteFile(dir_ / "Sub" / "other", "two");
    // These twins, like "Dup" and "DUP" below, need a host file system that tells case apart;
    // otherwise the second write would land in the first file.
    WriteFile(dir_ / "twin.txt", "lower");
    WriteFile(dir_ / "TWIN.TXT", "upper");
    WriteFile(dir_ / "Äpfel", "x");
    WriteFile(dir_ / "straße", "x");
    WriteFile(dir_ / "k", "x");
    fs::create_directories(dir_ / "Dup" / "a");
    fs::create_directories(dir_ / "DUP" / "b");

    // Drive letter, folders and file name all differ in case from what is on the host, so the
    // search has to work at each level of the path.
    EXPECT_EQ(GetFileAttributesW(u"c:\\WORK\\sub\\file.TXT"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\äPFEL"), FILE_ATTRIBUTE_NORMAL);
    // "dup\a" fails although only one of the two folders holds an "a": the ambiguous folder name
    // ends the search without looking inside. That counts as a missing file, while a folder with
    // no match at all is a missing path.
    struct Missing {
        const char16_t* path;
        DWORD error;
    } missing[] = {
        {u"C:\\work\\STRASSE", ERROR_FILE_NOT_FOUND},  // no simple mapping makes ß two letters
        {u"C:\\work\\\u212A", ERROR_FILE_NOT_FOUND},   // the Kelvin sign is no K
        {u"C:\\work\\Twin.txt", ERROR_FILE_NOT_FOUND}, // two entries and none exact
        {u"C:\\work\\dup\\a", ERROR_FILE_NOT_FOUND},
        {u"C:\\work\\nothing\\here", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : missing) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES) << &c - missing;
        EXPECT_EQ(GetLastError(), c.error) << &c - missing;
        // An ambiguous name must not delete either twin; the contents checked after the loop
        // confirm it.
        EXPECT_FALSE(DeleteFileW(c.path)) << &c - missing;
    }
    EXPECT_EQ(ReadFile(dir_ / "twin.txt"), "lower");
    EXPECT_EQ(ReadFile(dir_ / "TWIN.TXT"), "upper");

    // The exact name wins over its twin.
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\TWIN.TXT"));
    EXPECT_EQ(ReadFile(dir_ / "twin.txt"), "lower");
    EXPECT_TRUE(DeleteFileW(u"C:\\WORK\\SUB\\FILE.TXT"));
    EXPECT_FALSE(fs::exists(dir_ / "Sub" / "File.txt"));

    // Creating a name that exists in another case is that entry.
    WriteFile(dir_ / "src", "new");
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\SUB", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(CopyFileW(u"C:\\work\\src", u"C:\\Work\\sub\\OTHER", FALSE));
    EXPECT_EQ(ReadFile(dir_ / "Sub" / "other"), "new");
    // The copy kept the spelling "other" and added no "OTHER" beside it. "File.txt" is missing
    // because it was deleted above.
    EXPECT_EQ(Names(dir_ / "Sub"), std::vector<std::string>{"other"});

    // "Dup" matches exactly and so wins over "DUP", after which "A" finds "a" by ignoring case.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\work\\Dup\\A"));
    EXPECT_FALSE(fs::exists(dir_ / "Dup" / "a"));
}

// A Windows path maps to the host path its names give once "." and ".." are resolved:
// a name that a ".." takes back is never looked at.
TEST_F(Files, WindowsPathsMapToTheHostPathsOfTheirNames) {
    namespace machine = remvex::platform::machine;
    const std::string drive = machine::Root().string() + "/drive_c";
    // A ".." at the drive root stays there, so "C:\..\..\work" is still below the drive. Names
    // that ".." takes back may be invalid, but an invalid name that remains gives no host path at
    // all.
    struct Case {
        const char16_t* path;
        std::optional<std::string> host;
        // Length of the part of the host path that stands for the drive. For C: it ends just
        // before the slash of "/work"; for Z: it is 1, the root slash itself.
        size_t base;
    } cases[] = {
        {u"C:\\work\\a", drive + "/work/a", drive.size()},
        {u"c:/work//a\\", drive + "/work/a", drive.size()},
        {u"C:\\.\\work\\.\\a\\.", drive + "/work/a", drive.size()},
        {u"C:\\work\\x|y\\..\\a", drive + "/work/a", drive.size()},
        {u"C:\\work\\a\\x|y\\..", drive + "/work/a", drive.size()},
        {u"C:\\..\\..\\work", drive + "/work", drive.size()},
        {u"C:\\", drive, drive.size()},
        {u"C:\\work\\\u00c4pfel\\stra\u00dfe",
         drive + "/work/\xc3\x84pfel/stra\xc3\x9f"
                 "e",
         drive.size()},
        {u"Z:\\", "/", 1},
        {u"z:\\usr\\..\\..\\etc\\", "/etc", 1},
        {u"C:\\work\\\xD83D\xDE00", drive + "/work/\xF0\x9F\x98\x80", drive.size()},
        // Half of a surrogate pair would come out as U+FFFD, another file's name.
        {u"C:\\work\\Zi\xD800", std::nullopt, 0},
        {u"C:\\work\\\xDC00\\a", std::nullopt, 0},
        {u"C:\\work\\a\\..\\\xDE00", std::nullopt, 0},
        {u"C:\\work\\x|y\\a", std::nullopt, 0},
        {u"C:\\work\\a\\b:c", std::nullopt, 0},
        {u"C:work", std::nullopt, 0},
        {u"Q:\\work", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        size_t base = 0;
        EXPECT_EQ(machine::ToHostText(c.path, &base), c.host);
        // For a path with no mapping nothing is expected of base, so the zeros in those rows are
        // only filler.
        if (c.host) {
            EXPECT_EQ(base, c.base);
        }
    }
}

// The final path of a handle names what it leads to, every link resolved, as the
// mapping back from the host names it.
TEST_F(Files, FinalPathOfAHandle) {
    namespace machine = remvex::platform::machine;
    fs::create_directories(dir_ / "d" / "e");
    fs::create_directory_symlink(dir_ / "d" / "e", dir_ / "link");
    fs::create_directories(Root() / "plain");
    // The target lies outside the directory of drive C:, so the handle's path can only be spelled
    // on Z:.
    fs::create_directory_symlink(Root() / "plain", dir_ / "away");
    // The host allows "|" in a name and Windows does not, so this folder can be opened through the
    // link but its own path has no Windows spelling.
    fs::create_directories(Root() / "bad|name");
    fs::create_directory_symlink(Root() / "bad|name", dir_ / "bad");
    // Worked out at run time because the test root differs between runs; canonical resolves any
    // links in it, as the final path must.
    const std::u16string away = u"\\\\?\\" + machine::ToWindows(fs::canonical(Root() / "plain"));
    ASSERT_TRUE(away.starts_with(u"\\\\?\\Z:\\")) << "outside drive C:";
    struct Case {
        const char16_t* path;
        std::u16string final; // empty: no Windows path names it
    } cases[] = {
        {u"C:\\work\\d\\e", u"\\\\?\\C:\\work\\d\\e"},
        {u"C:\\work\\link", u"\\\\?\\C:\\work\\d\\e"},
        {u"C:\\work\\d\\..\\d\\", u"\\\\?\\C:\\work\\d"},
        {u"C:\\", u"\\\\?\\C:\\"},
        {u"Z:\\", u"\\\\?\\Z:\\"},
        {u"C:\\work\\away", away},
        {u"C:\\work\\bad", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link is followed and the handle
        // belongs to the folder it leads to.
        HANDLE file = CreateFileW(c.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The 8 extra characters leave room for the "\\?\" prefix, which takes 4.
        WCHAR final[MAX_PATH + 8] = {};
        DWORD length = GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, 0);
        // On success the length leaves out the terminator. On failure it is 0, so the string is
        // empty and matches the row that expects no path.
        EXPECT_EQ(std::u16string(final, length), c.final);
        if (c.final.empty()) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        }
        CloseHandle(file);
    }
}

} // namespace
