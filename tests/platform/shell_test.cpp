/*
 * Tests two emulated shell calls against the real file system: deleting with SHFileOperationW and
 * opening web addresses with ShellExecuteW. The delete tests build trees with links, locked-down
 * modes and awkward names under the emulated C: drive, then check that files kept beside the drive
 * are untouched. The ShellExecute tests put a recording xdg-open script on PATH and read back the
 * files it writes. That script runs as a separate process, so they wait for its last file before
 * reading the others.
 */
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/shell.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::ReadFile;
using remvex::test::WriteFile;

namespace {

// Entries separated by NULs.
std::u16string List(std::initializer_list<std::u16string> entries) {
    std::u16string list;
    for (const auto& entry : entries) {
        list += entry;
        list += u'\0';
    }
    // Drops the last separator, since Delete adds the terminators itself. The list must have at
    // least one entry, because pop_back on an empty string is undefined.
    list.pop_back();
    return list;
}

// Runs the delete on a list of NUL-separated entries, double-NUL-terminated here.
int Delete(std::u16string list, UINT func = FO_DELETE, FILEOP_FLAGS flags = 0x410) {
    // This NUL and the one that c_str() supplies together make the double NUL that ends the list.
    list += u'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = func;
    op.pFrom = list.c_str();
    op.fFlags = flags;
    // Starts as TRUE so that the check after the call proves the field was written, on refused
    // requests too.
    op.fAnyOperationsAborted = TRUE;
    int result = SHFileOperationW(&op);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    return result;
}

// Uses lstat, so a link gives its own mode and not its target's. The mask drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Does not follow links: a dangling link counts as present, where fs::exists on the path itself
// would say it is absent.
bool Exists(const fs::path& path) {
    return fs::exists(fs::symlink_status(path));
}

// Sets up files that lie outside the emulated drive, as targets for links and for names that might
// climb out. Each test ends by checking what the delete must leave alone.
class ShellDelete : public remvex::test::FreshMachine {
protected:
    void SetUp() override {
        // The base goes first, as the paths below are built on its Root().
        FreshMachine::SetUp();
        outside_ = Root() / "outside";
        fs::create_directories(outside_ / "inner");
        WriteFile(outside_ / "keep.txt", "kept");
        WriteFile(outside_ / "inner" / "deep.txt", "kept");
        WriteFile(Root() / "lone.txt", "kept");
        ::chmod((Root() / "lone.txt").c_str(), 0640);
    }
    void ExpectOutsideIntact() {
        EXPECT_EQ(ReadFile(outside_ / "keep.txt"), "kept");
        EXPECT_EQ(ReadFile(outside_ / "inner" / "deep.txt"), "kept");
        EXPECT_EQ(ReadFile(Root() / "lone.txt"), "kept");
        // The unusual mode shows whether something changed permissions through a link, even where
        // the content survived.
        EXPECT_EQ(Mode(Root() / "lone.txt"), 0640u);
    }
    fs::path outside_;
};

TEST_F(ShellDelete, RemovesATreeWithReadOnlyEntriesAndNeverFollowsLinks) {
    fs::path tree = Host(u"C:\\inst");
    fs::create_directories(tree / "a" / "b" / "c");
    WriteFile(tree / "a" / "b" / "c" / "deep.dll", "x");
    WriteFile(tree / ".hidden", "x");
    WriteFile(tree / "ro.exe", "x");
    ::chmod((tree / "ro.exe").c_str(), 0444);
    fs::create_directories(tree / "rodir");
    // The file goes in before the directory loses its write permission; afterwards an ordinary
    // user could not create it.
    WriteFile(tree / "rodir" / "inside", "x");
    ::chmod((tree / "rodir").c_str(), 0555);
    // With mode 0 an ordinary user cannot even list this directory, so the delete has to open it
    // up before it can empty it.
    fs::create_directories(tree / "closed");
    WriteFile(tree / "closed" / "inside", "x");
    ::chmod((tree / "closed").c_str(), 0);
    fs::create_directory_symlink(outside_, tree / "a" / "dirlink");
    fs::create_symlink(Root() / "lone.txt", tree / "filelink");
    // A check that followed links would take this one for missing and leave it, and the tree could
    // then not be removed.
    fs::create_symlink(Root() / "absent", tree / "dangling");
    // Removing the tree must not make the link targets writable either.
    ::chmod((outside_ / "inner").c_str(), 0555);

    EXPECT_EQ(Delete(u"C:\\inst\\"), 0);
    EXPECT_FALSE(Exists(tree));
    // The link's target kept its mode. It is then made writable again, so that the fixture can be
    // cleared away.
    EXPECT_EQ(Mode(outside_ / "inner"), 0555u);
    ::chmod((outside_ / "inner").c_str(), 0755);
    ExpectOutsideIntact();
}

TEST_F(ShellDelete, ListedLinksFilesAndMissingPaths) {
    fs::create_directories(Host(u"C:\\d"));
    fs::create_directory_symlink(outside_, Host(u"C:\\d\\dirlink"));
    WriteFile(Host(u"C:\\d\\ro.txt"), "x");
    ::chmod(Host(u"C:\\d\\ro.txt").c_str(), 0444);
    fs::create_directories(Host(u"C:\\gone"));

    // One list mixes a link to a directory, a path that does not exist, a read-only file written
    // with forward and doubled slashes, and an empty directory.
    std::u16string list = List({u"C:\\d\\dirlink", u"C:\\missing", u"C:/d//ro.txt", u"C:\\gone"});
    // The missing second entry decides the result, but the entries after it are still removed, as
    // the next checks show.
    EXPECT_EQ(Delete(list), ERROR_FILE_NOT_FOUND) << "one path was not there";
    EXPECT_FALSE(Exists(Host(u"C:\\d\\dirlink")));
    EXPECT_FALSE(Exists(Host(u"C:\\d\\ro.txt")));
    EXPECT_FALSE(Exists(Host(u"C:\\gone")));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\d")));
    ExpectOutsideIntact();
}

TEST_F(ShellDelete, RefusesBadRecordsAndListsWithoutRemovingAnything) {
    fs::create_directories(Host(u"C:\\keep"));
    WriteFile(Host(u"C:\\keep\\file"), "x");
    EXPECT_NE(SHFileOperationW(nullptr), 0);

    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = nullptr;
    EXPECT_NE(SHFileOperationW(&op), 0);

    // An entry with no NUL within MAX_PATH characters: the walk stops there.
    std::u16string unterminated = u"C:\\keep\\file" + std::u16string(400, u'x');
    // 8 characters of folder and 260 of name make 268, more than MAX_PATH, although this list is
    // properly terminated.
    std::u16string overlong = u"C:\\keep\\" + std::u16string(MAX_PATH, u'x');
    // The cases cover a wrong operation, the undo flag, an empty list, relative and network paths,
    // drive roots, and paths that reach a root through "..". Two lists have a good first entry and
    // a bad second one: they must be refused as a whole, so the list has to be checked to its end
    // before anything is removed.
    struct Case {
        std::u16string list;
        UINT func;
        FILEOP_FLAGS flags;
    } cases[] = {
        {u"C:\\keep", FO_COPY, 0x410},
        {u"C:\\keep", 0, 0x410},
        {u"C:\\keep", FO_DELETE, 0x410 | FOF_ALLOWUNDO},
        {u"", FO_DELETE, 0x410},
        {u"keep", FO_DELETE, 0x410},
        {u"\\keep", FO_DELETE, 0x410},
        {u"\\\\server\\share\\keep", FO_DELETE, 0x410},
        {u"C:", FO_DELETE, 0x410},
        {u"C:\\", FO_DELETE, 0x410},
        {u"c:/", FO_DELETE, 0x410},
        {u"C:\\keep\\..", FO_DELETE, 0x410},
        {u"Z:\\", FO_DELETE, 0x410},
        {u"Z:\\tmp\\..", FO_DELETE, 0x410},
        {List({u"C:\\keep\\file", u"C:\\"}), FO_DELETE, 0x410},
        {List({u"C:\\keep\\file", u"rel"}), FO_DELETE, 0x410},
        {overlong, FO_DELETE, 0x410},
    };
    for (const auto& c : cases) {
        // The difference of the two pointers is the index of the case, which tells failures apart.
        EXPECT_NE(Delete(c.list, c.func, c.flags), 0) << &c - cases;
    }
    // Calls the function directly, because Delete would add terminators. The operation is still
    // the FO_DELETE set above, and 12 + 400 characters come before the first NUL.
    op.pFrom = unterminated.c_str();
    EXPECT_EQ(SHFileOperationW(&op), DE_INVALIDFILES);
    // This file was the good first entry of two refused lists, so its survival shows that no list
    // was carried out in part.
    EXPECT_EQ(ReadFile(Host(u"C:\\keep\\file")), "x");
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\Windows")));
}

TEST_F(ShellDelete, EachListedPathGoesThroughTheCallSeam) {
    for (const char16_t* dir : {u"C:\\one", u"C:\\two"}) {
        fs::create_directories(Host(dir) / "sub");
    }
    std::vector<std::u16string> calls;
    // The hook sees each entry before it is deleted. An error returned for C:\one stands in for
    // that delete, while 0 lets the second one run.
    remvex::platform::SetCallHook([&](std::u16string_view call, std::u16string_view argument) {
        calls.push_back(std::u16string(call) + u" " + std::u16string(argument));
        return static_cast<DWORD>(argument == u"C:\\one" ? ERROR_ACCESS_DENIED : 0);
    });
    int result = Delete(List({u"C:\\one", u"C:\\two\\"}));
    // Taken out before the checks, because the hook refers to the local calls vector and must not
    // outlive it.
    remvex::platform::SetCallHook(nullptr);

    EXPECT_EQ(result, ERROR_ACCESS_DENIED);
    // The hook gets each entry as it was written, with the trailing backslash.
    EXPECT_EQ(calls, (std::vector<std::u16string>{u"SHFileOperationW C:\\one",
                                                  u"SHFileOperationW C:\\two\\"}));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\one\\sub")));
    EXPECT_FALSE(Exists(Host(u"C:\\two")));
}

TEST_F(ShellDelete, NamesWindowsCannotNameGoWithTheirDirectoryAndCaseIsIgnored) {
    fs::path tree = Host(u"C:\\Inst");
    fs::create_directories(tree);
    fs::create_directory_symlink(outside_, tree / "a");
    // On this file system a backslash is an ordinary character, so this is one file beside the
    // link "a". Were the name turned into a Windows path and back, it would lead through the link
    // to outside/keep.txt. The next name would climb in the same way: two levels up from Inst is
    // Root(), where lone.txt lies.
    WriteFile(tree / "a\\keep.txt", "x");
    WriteFile(tree / "..\\..\\lone.txt", "x");
    // The byte 0xFF is not valid UTF-8 and '?' is not allowed in a Windows name, so neither entry
    // can be addressed by a Windows path; they must go along with their parent.
    WriteFile(tree / "bad\xff" / "q?", "x");
    fs::create_directories(tree / "a\\inner");
    EXPECT_EQ(Delete(u"c:\\INST"), 0);
    EXPECT_FALSE(Exists(tree));
    ExpectOutsideIntact();

    // Two entries that differ only in case and neither exact: nothing is guessed.
    fs::path drive = Root() / "drive_c";
    fs::create_directories(drive / "Twin");
    fs::create_directories(drive / "TWIN");
    EXPECT_EQ(Delete(u"C:\\twin"), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Exists(drive / "Twin"));
    EXPECT_TRUE(Exists(drive / "TWIN"));
}

// Entries of an open listing, spelled as the listing is, are found through it: a name in
// another case, a link and twins that differ only in case go as they do without it.
TEST_F(ShellDelete, EntriesOfAnOpenListingGoAsWithoutIt) {
    fs::path tree = Host(u"C:\\Inst");
    WriteFile(tree / "sub" / "f", "x");
    fs::create_directories(tree / "Twin");
    fs::create_directories(tree / "TWIN");
    fs::create_directory_symlink(outside_, tree / "a");
    WIN32_FIND_DATAW data{};
    // The search handle stays open across all the deletes below, so each of them runs while the
    // listing exists.
    HANDLE find = FindFirstFileW(u"C:\\Inst\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Combines another case with a trailing backslash; both must still lead to the entry "sub".
    EXPECT_EQ(Delete(u"C:\\Inst\\SUB\\"), 0);
    EXPECT_FALSE(Exists(tree / "sub"));
    EXPECT_EQ(Delete(u"C:\\Inst\\a"), 0);
    EXPECT_FALSE(Exists(tree / "a"));
    ExpectOutsideIntact();
    EXPECT_EQ(Delete(u"C:\\Inst\\twin"), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Exists(tree / "Twin"));
    EXPECT_TRUE(Exists(tree / "TWIN"));
    // A forbidden character makes the path invalid, which is told apart from a path that is merely
    // not there.
    EXPECT_EQ(Delete(u"C:\\Inst\\x|y"), DE_INVALIDFILES);
    EXPECT_TRUE(FindClose(find));
}

// ---- ShellExecuteW ----

class ShellExecute : public remvex::test::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        // getenv returns null for an unset variable, and a string must not be built from null.
        if (const char* path = std::getenv("PATH")) {
            oldPath_ = path;
        }
        // Both folders get a recorder, so the tests can tell that the first one on PATH was
        // chosen. The old PATH stays behind them because the script itself needs tools such as ls
        // and mv.
        first_ = Root() / "first";
        second_ = Root() / "second";
        for (const auto& dir : {first_, second_}) {
            fs::create_directories(dir);
            WriteRecorder(dir);
        }
        ::setenv("PATH", (first_.string() + ":" + second_.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        FreshMachine::TearDown();
    }

    // Records its pid, its arguments (NUL-separated), its standard streams and its
    // open descriptors, each file renamed into place when complete.
    static void WriteRecorder(const fs::path& dir) {
        // The script writes log, fds and std first. args comes last, under a temporary name, and
        // is then renamed, so once args exists the other three are complete. It holds the process
        // id, the number of arguments, and each argument followed by a NUL.
        std::string d = dir.string();
        WriteFile(dir / "xdg-open",
                  "#!/bin/sh\n"
                  "echo run >> '" +
                      d +
                      "/log'\n"
                      "ls -l /proc/$$/fd/ > '" +
                      d +
                      "/fds'\n"
                      "p=/proc/$$/fd; std=\"$(readlink $p/0) $(readlink $p/1) $(readlink $p/2)\"\n"
                      "echo \"$std\" > '" +
                      d +
                      "/std'\n"
                      "{ echo $$; echo $#; printf '%s\\0' \"$@\"; } > '" +
                      d +
                      "/args.tmp'\n"
                      "mv '" +
                      d + "/args.tmp' '" + d + "/args'\n");
        ::chmod((dir / "xdg-open").c_str(), 0755);
    }

    // Waits for the recorder's output; an upper bound, not a timing goal.
    static std::string WaitFor(const fs::path& file) {
        // 3000 rounds of 10 ms give up after about 30 seconds. A file that never appears gives an
        // empty string, which the callers check for.
        for (int i = 0; i < 3000 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(file) ? ReadFile(file) : std::string();
    }

    std::string oldPath_;
    fs::path first_;
    fs::path second_;
};

TEST_F(ShellExecute, HandsTheAddressAsOneArgumentToTheFirstOpener) {
    // Not inherited by the opener, although not close-on-exec here.
    int leaked = ::open((Root() / "lone-marker").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    // Blanks, quotes, command substitutions, a pipe and non-ASCII letters: passed through a shell,
    // this would be split up or run as commands.
    const std::u16string address =
        u"https://example.com/fb?ver=1.2.3.4 \"q\" 'x'; $(touch /tmp/p) `id` & | > 游戏";

    HINSTANCE result =
        ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // By Windows convention the handle is really a number: above 32 means success, anything else
    // is an error code.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(result), 32u);
    std::string args = WaitFor(first_ / "args");
    ::close(leaked);

    ASSERT_FALSE(args.empty()) << "the first xdg-open on PATH ran";
    size_t pidEnd = args.find('\n');
    pid_t pid = std::stoi(args.substr(0, pidEnd));
    // After the process id comes "1", the number of arguments, then the whole address in UTF-8 and
    // its closing NUL.
    EXPECT_EQ(args.substr(pidEnd + 1), "1\n" + remvex::platform::ToUtf8(address) + '\0');
    EXPECT_FALSE(fs::exists(second_ / "log"));
    EXPECT_EQ(ReadFile(first_ / "std"), "/dev/null /dev/null /dev/null\n");
    // fds lists the targets of the script's descriptors, so an inherited one would show up by its
    // file name.
    EXPECT_EQ(ReadFile(first_ / "fds").find("lone-marker"), std::string::npos)
        << ReadFile(first_ / "fds");

    // Reaped: no zombie stays behind.
    fs::path proc = "/proc/" + std::to_string(pid);
    // A finished process that nobody has waited for keeps its entry in /proc, so the entry's
    // disappearance shows that it was reaped.
    for (int i = 0; i < 3000 && fs::exists(proc); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(proc));

    // No verb means "open"; the scheme's case does not matter.
    fs::remove(first_ / "args");
    result = ShellExecuteW(nullptr, nullptr, u"HTTP://example.com/", nullptr, nullptr, SW_SHOW);
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(result), 32u);
    // The old args file was removed before the call, so this text can come only from the second
    // run.
    EXPECT_NE(WaitFor(first_ / "args").find("HTTP://example.com/"), std::string::npos);
}

TEST_F(ShellExecute, RunsNothingButAWebAddress) {
    // Covers other verbs, no address, other schemes and local paths, and near misses: a leading
    // dash that could pass for an option, a leading blank, a single slash, no host, and an
    // embedded newline.
    struct Case {
        const char16_t* verb;
        const char16_t* file;
    } cases[] = {
        {u"edit", u"https://example.com/"},
        {u"runas", u"https://example.com/"},
        {u"open", nullptr},
        {u"open", u""},
        {u"open", u"file:///etc/passwd"},
        {u"open", u"C:\\Windows\\notepad.exe"},
        {u"open", u"/bin/sh"},
        {u"open", u"javascript:alert(1)"},
        {u"open", u"-https://example.com/"},
        {u"open", u" https://example.com/"},
        {u"open", u"http:/example.com"},
        {u"open", u"https://"},
        {u"open", u"https://example.com/\n--help"},
    };
    for (const auto& c : cases) {
        HINSTANCE result = ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL);
        EXPECT_LE(reinterpret_cast<ULONG_PTR>(result), 32u) << &c - cases;
    }
    // One good call last: once it has run, the log shows it ran only once.
    ShellExecuteW(nullptr, u"open", u"https://example.com/ok", nullptr, nullptr, SW_SHOWNORMAL);
    ASSERT_FALSE(WaitFor(first_ / "args").empty());
    // The script appends one line per run, so a refused address that had been opened would leave
    // an extra "run".
    EXPECT_EQ(ReadFile(first_ / "log"), "run\n");

    // Without any xdg-open on PATH.
    fs::create_directories(Root() / "empty");
    ::setenv("PATH", (Root() / "empty").c_str(), 1);
    HINSTANCE result =
        ShellExecuteW(nullptr, u"open", u"https://example.com/", nullptr, nullptr, SW_SHOWNORMAL);
    // Here the number is an error code of its own: with no opener on PATH the call reports a file
    // not found.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(result), static_cast<ULONG_PTR>(SE_ERR_FNF));
}

} // namespace
