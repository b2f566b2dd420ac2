/*
 * Drives the Win32-style process calls with real Linux processes and compares their answers with
 * what the system itself says. Helpers are started as children, directly or through
 * CreateProcessW, then looked up by pid in toolhelp snapshots, opened, waited on and terminated.
 * FindProcess and ModulePath take a new snapshot on each call, so they show the state at that
 * moment; the fixture puts helpers at Windows paths and launches command lines. Ended, unreaped
 * and reaped are distinct states here, so the order of waiting, closing handles and checking
 * matters. Two tests need no process at all: they feed text to the command-line splitter and to
 * the /proc stat parser.
 */
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"
#include "tests/support/wait.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using remvex::platform::SplitCommandLine;
using remvex::platform::ToUtf16;
using remvex::platform::ToUtf8;
using namespace remvex::test;

namespace {

std::string Bin(const char* name) {
    return (BinDir() / name).string();
}

// pid_t is signed while Win32 process ids are unsigned, so the conversion is made once here.
DWORD Pid(const Child& child) {
    return static_cast<DWORD>(child.Pid());
}

// The first process entry of a snapshot with that pid.
std::optional<PROCESSENTRY32W> FindProcess(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    PROCESSENTRY32W entry{};
    // The caller states the record size before the first call; a smaller size is refused with
    // ERROR_BAD_LENGTH, as SnapshotRecordsAndHandlesAreChecked shows.
    entry.dwSize = sizeof entry;
    std::optional<PROCESSENTRY32W> found;
    // The step expression runs before the condition is tested again, so after a match the next
    // record is already written over entry. That is why the match is kept as a copy in found.
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            found = entry;
        }
    }
    CloseHandle(snapshot);
    return found;
}

// szExePath of the main module, or "invalid ERROR".
std::string ModulePath(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) {
        // The error code becomes part of the text, so a test can compare the whole outcome with
        // one string: "invalid 87" is ERROR_INVALID_PARAMETER, "invalid 5" is ERROR_ACCESS_DENIED.
        return "invalid " + std::to_string(GetLastError());
    }
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    BOOL found = Module32FirstW(snapshot, &module);
    // The record is a plain struct of our own, so its path can still be read after the snapshot is
    // closed.
    CloseHandle(snapshot);
    // "none" is kept apart from "invalid": the snapshot was made, but the walk gave no module.
    return found ? ToUtf8(module.szExePath) : "none";
}

// Polls every 5 ms for at most about 30 seconds. A zombie still has its /proc directory, so true
// means that the process has ended and has been reaped as well.
bool ProcessGone(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ProcessTest : public FreshMachine {
protected:
    // A copy of a helper at a Windows path inside drive_c.
    fs::path Install(const char* helper, const std::u16string& windowsPath) {
        fs::path target = Host(windowsPath);
        // copy_file creates no directories, so the folders of the Windows path have to exist
        // first.
        fs::create_directories(target.parent_path());
        // Overwriting lets a test install a helper again at a path it used before, as the loop of
        // ARunningProgramKeepsItsPath does.
        fs::copy_file(BinDir() / helper, target, fs::copy_options::overwrite_existing);
        // Gives the owner read, write and execute rights, whatever the mode of the copied file;
        // without execute the program could not be started.
        fs::permissions(target, fs::perms::owner_all);
        return target;
    }

    // Runs a command line with CreateProcessW and waits for its end; the exit code.
    DWORD Start(const std::u16string& commandLine, PROCESS_INFORMATION& info,
                LPCWSTR directory = nullptr) {
        // CreateProcessW takes a writable command line, so it gets a copy of its own. The result
        // is 0 as soon as the process has started, without waiting for its end: callers wait on
        // info.hProcess and close both handles themselves. A failure gives the error plus 10000,
        // so ERROR_FILE_NOT_FOUND (2) comes back as 10002.
        std::u16string line = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Callers pass the structure uninitialised; clearing it here means that no handle of an
        // earlier start remains in it.
        info = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                            &startup, &info)) {
            return GetLastError() + 10000;
        }
        return 0;
    }
};

// The first word follows a rule of its own: in quotes it ends at the next quote, otherwise at the
// first blank, and backslashes mean nothing special. Only the later arguments know escapes.
TEST(CommandLine, SplitsAsWindowsDoes) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    // Before a quote, each pair of backslashes gives one and an odd one left over makes the quote
    // literal: three backslashes and a quote between a and b give a\"b. In the row with "a""b" c,
    // the doubled quote yields a quote and ends the quoting, b is plain, and the quote after it
    // opens a new quoted part, so the blank and c belong to the same argument. A leading blank
    // gives an empty program name.
    const Case cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" arg", {u"C:\\Program Files\\x.exe", u"arg"}},
        {u"\"C:\\dir\\\" next", {u"C:\\dir\\", u"next"}}, // no escapes in the program
        {u"C:\\a\"b c", {u"C:\\a\"b", u"c"}},
        {u"p \"a b\" c", {u"p", u"a b", u"c"}},
        {u"p a\\\\b a\\b", {u"p", u"a\\\\b", u"a\\b"}}, // backslashes stay before other text
        {u"p a\\\"b", {u"p", u"a\"b"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
        {u"p \"a\"\"b\" c", {u"p", u"a\"b c"}}, // "" inside quotes: a quote, quoting ends
        {u"p \"\" x", {u"p", u"", u"x"}},
        {u"p a\"b c\"d", {u"p", u"ab cd"}},
        {u"p \t a \t b  ", {u"p", u"a", u"b"}},
        {u" p", {u"", u"p"}},
        {u"\"unterminated", {u"unterminated"}},
        {u"p \"open to the end", {u"p", u"open to the end"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << ToUtf8(c.line);
    }
}

TEST_F(ProcessTest, SnapshotsShowAChildWithItsWindowsPath) {
    Child idle({Bin("test-idle")});
    auto entry = FindProcess(Pid(idle));
    ASSERT_TRUE(entry);
    EXPECT_EQ(ToUtf8(entry->szExeFile), "test-idle");
    // The helper is a direct child of the test, so the entry must carry this process's own id as
    // its parent.
    EXPECT_EQ(entry->th32ParentProcessID, GetCurrentProcessId());
    EXPECT_GE(entry->cntThreads, 1u);

    // The build directory lies outside the machine's drive_c, so its Windows path is on drive Z:.
    std::string binDir = ToUtf8(remvex::platform::machine::ToWindows(BinDir()));
    EXPECT_EQ(binDir.substr(0, 3), "Z:\\");
    EXPECT_EQ(ModulePath(Pid(idle)), binDir + "\\test-idle");

    // Inside the machine the path is on C:, with any name.
    const std::u16string product = u"C:\\Program Files\\Mervo游戏浏览器\\Ziradiv.exe";
    Child copy({Install("test-idle", product).string()});
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, Pid(copy));
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    ASSERT_TRUE(Module32FirstW(snapshot, &module));
    EXPECT_EQ(ToUtf8(module.szExePath), ToUtf8(product));
    EXPECT_EQ(ToUtf8(module.szModule), "Ziradiv.exe");
    EXPECT_EQ(module.th32ProcessID, Pid(copy));
    // A module snapshot holds the main module alone: the second step of the walk already ends it.
    EXPECT_FALSE(Module32NextW(snapshot, &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);

    // Process id 0 is this process.
    EXPECT_EQ(ModulePath(0),
              ToUtf8(remvex::platform::machine::ToWindows(fs::read_symlink("/proc/self/exe"))));
}

// The name in a stat line stands in parentheses but may itself hold parentheses, blanks and line
// breaks, so only the last closing one ends it. In "42 (a) S 1 (b) R 7 ..." the name is "a) S 1
// (b" and the parent 7; stopping at the first would give "a" and parent 1.
TEST(ProcStat, NamesEndAtTheLastParenthesis) {
    struct Case {
        std::string line;
        std::optional<std::string> comm; // nullopt: the line is refused
        pid_t parent = 0;
        DWORD threads = 0;
        bool kernelThread = false;
    };
    // The rest of a stat line after the flags field. The 3 behind "20 0" is the thread count,
    // which is why each accepted row expects 3 threads.
    const std::string tail = " 0 0 0 0 0 0 0 0 20 0 3 0 100 0 0\n";
    // The refused rows each break one thing: a line that stops before the thread count, a name
    // without parentheses, a parent that is no number, a state of two letters, and an empty line.
    const std::vector<Case> cases = {
        {"42 (cat) S 7 42 42 0 -1 4194560" + tail, "cat", 7, 3, false},
        {"42 (a) S 1 (b) R 7 42 42 0 -1 4194560" + tail, "a) S 1 (b", 7, 3, false},
        {"42 (two\nlines) S 7 42 42 0 -1 4194560" + tail, "two\nlines", 7, 3, false},
        {"42 ()) Z 7 42 42 0 -1 4194560" + tail, ")", 7, 3, false},
        {"2 (kthreadd) S 0 0 0 0 -1 2129984" + tail, "kthreadd", 0, 3, true},
        {"42 (cat) S 7 42 42 0 -1 4194560 0 0\n", std::nullopt},
        {"42 cat S 7 42 42 0 -1 4194560" + tail, std::nullopt},
        {"42 (cat) S x 42 42 0 -1 4194560" + tail, std::nullopt},
        {"42 (cat) SS 7 42 42 0 -1 4194560" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto stat = remvex::platform::ParseProcStat(c.line);
        // Has to stop the test on a mismatch: the block below reads the expected name whenever a
        // stat was parsed, and for a refused row there is none.
        ASSERT_EQ(stat.has_value(), c.comm.has_value()) << c.line;
        if (stat) {
            EXPECT_EQ(stat->comm, *c.comm) << c.line;
            EXPECT_EQ(stat->parent, c.parent) << c.line;
            EXPECT_EQ(stat->threads, c.threads) << c.line;
            EXPECT_EQ(stat->kernelThread, c.kernelThread) << c.line;
        }
    }
}

// A program keeps the path it was started from while it runs, as on Windows, where its
// file cannot go meanwhile: deleted or replaced since, and with its first thread ended
// while others run on. A file that really has a name ending in " (deleted)" keeps it.
TEST_F(ProcessTest, ARunningProgramKeepsItsPath) {
    const std::u16string product = u"C:\\Program Files\\Mervo\\Ziradiv.exe";
    const std::u16string odd = u"C:\\Program Files\\Mervo\\Kept.exe (deleted)";
    struct Case {
        const char* what;
        std::u16string path;
        std::function<void(const fs::path&)> after; // done once it runs
        bool firstThreadEnds = false;
    } cases[] = {
        {"deleted", product, [](const fs::path& file) { fs::remove(file); }},
        {"replaced", product,
         [&](const fs::path& file) {
             // A running executable cannot be opened for writing on Linux, so it is replaced by
             // renaming a copy over it. The path then names a new file, while the process still
             // runs the old one, which has no name any more.
             fs::copy_file(file, file.string() + ".new");
             fs::rename(file.string() + ".new", file);
         }},
        {"named so", odd, [](const fs::path&) {}},
        {"first thread ended", product, [](const fs::path&) {}, true},
        {"first thread ended, then deleted", product,
         [](const fs::path& file) { fs::remove(file); }, true},
    };
    // Each round installs, starts, waits until the helper really runs, changes the file, and only
    // then asks for the path. Changing the file earlier could take it away before the child has
    // executed it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = Install("test-idle", c.path);
        std::vector<std::string> args{file.string()};
        if (c.firstThreadEnds) {
            args.push_back("--first-thread-ends");
        }
        Child child(args);
        pid_t pid = child.Pid();
        // Running the program: in its first thread, or in the other one once the first
        // has ended.
        ASSERT_TRUE(WaitUntil([&] {
            auto stat = remvex::platform::ReadProcStat(pid);
            // The process shows state Z once its first thread has ended while others run on. The
            // wait goes on until that matches the case: Z when the first thread is to end, any
            // other state when it is not.
            if (!stat || (stat->state == 'Z') != c.firstThreadEnds) {
                return false;
            }
            // Threads and their links can vanish while they are listed; with an error code that
            // leads to another try instead of an exception.
            std::error_code ec;
            for (const auto& task :
                 fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
                bool first = task.path().filename() == std::to_string(pid);
                // Picks the thread whose link counts. With firstThreadEnds false only the first
                // thread passes, with true only the others, because the link of an ended thread
                // can no longer be read. The link has to equal the installed file: before the
                // child executes the helper it still names another program.
                if (first != c.firstThreadEnds &&
                    fs::read_symlink(task.path() / "exe", ec) == file) {
                    return true;
                }
            }
            return false;
        }));
        c.after(file);
        EXPECT_EQ(ModulePath(Pid(child)), ToUtf8(c.path));
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Pid(child));
        ASSERT_NE(process, nullptr);
        EXPECT_TRUE(TerminateProcess(process, 0));
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);
        // Removing a file that is already gone is no error, so this also serves the cases that
        // deleted it.
        fs::remove(file);
    }
}

// A process whose executable can no longer be read (here: ended, not reaped) is listed
// under its own name, however odd, with its parent.
TEST_F(ProcessTest, SnapshotListsOddNamesWithTheirParent) {
    // Each name misleads a parser that stops at the first closing parenthesis: "x) S 99 (" would
    // then read as a process x in state S with parent 99.
    for (const char* name : {"a) b\n(c", "x) S 99 (", ")"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child only renames itself and leaves with _exit, so no exit handlers or stream
        // buffers copied from the test run a second time.
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            ::_exit(0);
        }
        // WNOWAIT waits for the end but leaves the child unreaped, so its /proc entry stays for
        // the checks below. The waitpid at the end of the round reaps it.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
        auto entry = FindProcess(static_cast<DWORD>(pid));
        // A failure here does not end the test, so the child is still reaped below.
        EXPECT_TRUE(entry) << name;
        if (entry) {
            EXPECT_EQ(ToUtf8(entry->szExeFile), name);
            EXPECT_EQ(entry->th32ParentProcessID, GetCurrentProcessId());
        }
        EXPECT_EQ(ModulePath(static_cast<DWORD>(pid)), "invalid 87") << name;
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    }
}

// The image is looked up when the entry is handed out: a process that ends after the
// snapshot but before its entry comes has no module.
TEST_F(ProcessTest, ProcessEndingDuringTheWalkHasNoModule) {
    Child idle({Bin("test-idle")});
    // The control: the same program, still running when its entry comes, must give its full path.
    Child kept({Bin("test-idle")});
    // The snapshot is taken while both children run, and only then is one of them ended. Its entry
    // must still turn up in the walk, since the list of processes is fixed at this point.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Pid(idle));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 0));
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);

    std::map<DWORD, std::string> seen;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == Pid(idle) || entry.th32ProcessID == Pid(kept)) {
            // ModulePath is called inside the walk, right after the entry was handed out, because
            // that is the moment at which the image is looked up.
            seen[entry.th32ProcessID] = ModulePath(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    std::string path = ToUtf8(remvex::platform::machine::ToWindows(BinDir())) + "\\test-idle";
    EXPECT_EQ(seen, (std::map<DWORD, std::string>{{Pid(idle), "invalid 87"}, {Pid(kept), path}}));
}

// The image kept from the entry just handed out answers for that process only, and once.
TEST_F(ProcessTest, ModuleOfAnotherProcessIsItsOwn) {
    const std::u16string one = u"C:\\Program Files\\One\\one.exe";
    const std::u16string two = u"C:\\Program Files\\Two\\two.exe";
    Child first({Install("test-idle", one).string()});
    Child second({Install("test-idle", two).string()});
    // Both paths are waited for before the walk, so that a wrong answer later cannot come from a
    // child that was still starting.
    ASSERT_TRUE(WaitUntil([&] { return ModulePath(Pid(first)) == ToUtf8(one); }));
    ASSERT_TRUE(WaitUntil([&] { return ModulePath(Pid(second)) == ToUtf8(two); }));

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    // Stops exactly on the first child's entry, so that its image is the one kept when the
    // questions below begin.
    while (more && entry.th32ProcessID != Pid(first)) {
        more = Process32NextW(snapshot, &entry);
    }
    ASSERT_TRUE(more);
    EXPECT_EQ(ToUtf8(entry.szExeFile), "one.exe");
    // The order matters: the other process is asked first, so an image kept for the wrong pid
    // would show here as one.exe. Then the first is asked, and the second once more after the kept
    // image was used.
    EXPECT_EQ(ModulePath(Pid(second)), ToUtf8(two));
    EXPECT_EQ(ModulePath(Pid(first)), ToUtf8(one));
    EXPECT_EQ(ModulePath(Pid(second)), ToUtf8(two));
    CloseHandle(snapshot);
}

TEST_F(ProcessTest, SnapshotRecordsAndHandlesAreChecked) {
    // One handle made with both flags serves process and module walks alike; process id 0 stands
    // for this process.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    // No size at all and a size one byte short are both refused before anything is walked.
    for (DWORD size : {DWORD(0), DWORD(sizeof(PROCESSENTRY32W) - 1)}) {
        PROCESSENTRY32W entry{};
        entry.dwSize = size;
        EXPECT_FALSE(Process32FirstW(snapshot, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    }
    MODULEENTRY32W module{};
    module.dwSize = sizeof(MODULEENTRY32W) - 4;
    EXPECT_FALSE(Module32FirstW(snapshot, &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_FALSE(Process32FirstW(snapshot, nullptr));

    // Walks to the end, then reports no more.
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    // The error checked after the loop is the one left by the call that ended it; counting makes
    // no call that could change it.
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        ++count;
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snapshot));

    // The handle value is still at hand but was closed just above, so it must no longer lead to
    // the snapshot.
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A snapshot of nothing is refused, and so is a module snapshot for an id that no process has.
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0xFFFFFFF0u), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessTest, EndedProcessHasNoModule) {
    Child quick({Bin("test-sleeper"), "0"});
    // Ended but not yet reaped: a zombie.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, Pid(quick));
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(ModulePath(Pid(quick)), "invalid 87");
    CloseHandle(process);

    // Wait reaps the child, so from here on the pid has no /proc entry at all; the answer must be
    // the same as for the zombie.
    ASSERT_EQ(quick.Wait(), 0);
    EXPECT_EQ(ModulePath(Pid(quick)), "invalid 87");
}

TEST_F(ProcessTest, ForeignProcessHasNoModule) {
    // Only root can run the helper as another user, so elsewhere the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a helper as another user";
    }
    // The helper, as nobody, looks at this process of root.
    auto result =
        remvex::test::Run({Bin("test-procinfo"), "module", std::to_string(::getpid()), "nobody"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "invalid 5\n");
}

TEST_F(ProcessTest, AChildLeftRunningWhenNoThreadMayStartEndsNothing) {
    // Closing the last handles of a running child hands it to a thread that reaps it;
    // where no thread may start, the child is left as it is and the caller goes on.
    RunResult run = remvex::test::Run(
        {Bin("test-win32call"), "start", Bin("test-sleeper"), "60000", "nothreads", "close"},
        {"REMVEX_MACHINE=" + Root().string()});
    // The prefix is 8 characters long and the pid follows it directly; atoi stops at the line end.
    size_t at = run.out.find("start 0 ");
    ASSERT_NE(at, std::string::npos) << run.out << run.err;
    pid_t child = std::atoi(run.out.c_str() + at + 8);
    // Checked before the kill below, since kill with 0 or a negative number would signal whole
    // process groups. The kill in turn comes before the other checks, so the long sleeper does not
    // stay behind when one of them fails.
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "start 0 " + std::to_string(child) + "\nnothreads 0\nclose 0\n");
}

TEST_F(ProcessTest, TerminateAndWaitEndAChild) {
    std::vector<std::string> calls;
    // The hook notes each call with its argument and returns 0, which lets the call go on. It
    // refers to the local list, so the previous hook is put back before the list is compared.
    auto previous = remvex::platform::SetCallHook([&](auto call, auto argument) -> DWORD {
        calls.push_back(ToUtf8(call) + " " + ToUtf8(argument));
        return 0;
    });
    Child idle({Bin("test-idle")});
    std::string pid = std::to_string(idle.Pid());
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Pid(idle));
    ASSERT_NE(process, nullptr);
    // A timeout of 0 only asks for the state: the child still runs.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(process, 0));
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(process));
    remvex::platform::SetCallHook(previous);
    // Waiting and closing pass through no hook: only the two calls that name a process are listed.
    EXPECT_EQ(calls, (std::vector<std::string>{"OpenProcess " + pid, "TerminateProcess " + pid}));
    // Its status was left to its parent.
    EXPECT_EQ(idle.Wait(), -SIGKILL);
}

TEST_F(ProcessTest, ProcessHandlesKeepTheirRights) {
    Child idle({Bin("test-idle")});
    // Two handles to one process, each with a single right. Every call that needs the right the
    // other one holds must fail with ERROR_ACCESS_DENIED.
    HANDLE waitOnly = OpenProcess(SYNCHRONIZE, FALSE, Pid(idle));
    HANDLE killOnly = OpenProcess(PROCESS_TERMINATE, FALSE, Pid(idle));
    ASSERT_NE(waitOnly, nullptr);
    ASSERT_NE(killOnly, nullptr);
    EXPECT_FALSE(TerminateProcess(waitOnly, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(killOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(killOnly, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A failing hook stops the termination before anything is sent.
    auto previous = remvex::platform::SetCallHook([](auto call, auto) -> DWORD {
        return call == u"TerminateProcess" ? ERROR_ACCESS_DENIED : 0;
    });
    EXPECT_FALSE(TerminateProcess(killOnly, 0));
    remvex::platform::SetCallHook(previous);
    EXPECT_TRUE(idle.Running());
    CloseHandle(waitOnly);
    CloseHandle(killOnly);

    // Once it is gone, its handle names nothing that could be signalled.
    HANDLE stale = OpenProcess(PROCESS_TERMINATE, FALSE, Pid(idle));
    ASSERT_NE(stale, nullptr);
    idle.Kill(SIGKILL);
    idle.Wait();
    EXPECT_FALSE(TerminateProcess(stale, 0));
    CloseHandle(stale);
    // Process id 0, the pid just reaped and a number far above normal pids all name no process
    // that can be opened.
    for (DWORD missing : {DWORD(0), Pid(idle), DWORD(0x7FFFFFF0)}) {
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, missing), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(0x12345), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessTest, ParentIdComesFromTheNativeQuery) {
    auto result = remvex::test::Run({Bin("test-procinfo"), "parent"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Run starts the helper from this process, so the parent the helper prints is our own pid.
    EXPECT_EQ(result.out, std::to_string(::getpid()) + "\n");

    // Module names ignore case, and of the names tried here only ntdll is known besides the
    // program itself.
    EXPECT_EQ(GetModuleHandleW(nullptr), remvex::platform::OwnModule());
    EXPECT_EQ(GetModuleHandleW(u"NTDLL.DLL"), remvex::platform::NtdllModule());
    EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "NtQuerySystemInformation"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small number in place of a name pointer asks for an export by ordinal. It must be told
    // from a real pointer, since reading a string at address 5 would crash.
    EXPECT_EQ(GetProcAddress(ntdll, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(5))), nullptr);

    auto query = reinterpret_cast<PFN_NtQueryInformationProcess>(
        GetProcAddress(ntdll, "NtQueryInformationProcess"));
    ASSERT_NE(query, nullptr);
    PROCESS_BASIC_INFORMATION info{};
    ULONG length = 0;
    ASSERT_EQ(query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, &length),
              STATUS_SUCCESS);
    EXPECT_EQ(length, sizeof info);
    EXPECT_EQ(info.UniqueProcessId, static_cast<ULONG_PTR>(::getpid()));
    EXPECT_EQ(info.InheritedFromUniqueProcessId, static_cast<ULONG_PTR>(::getppid()));
    // A length that does not fit, an information class other than the basic one and a made-up
    // handle each have a status of their own.
    EXPECT_EQ(query(GetCurrentProcess(), ProcessBasicInformation, &info, 24, nullptr),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(query(GetCurrentProcess(), 7, &info, sizeof info, nullptr),
              STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(query(reinterpret_cast<HANDLE>(0x12345), ProcessBasicInformation, &info, sizeof info,
                    nullptr),
              STATUS_INVALID_HANDLE);

    // An opened process tells its parent too.
    Child idle({Bin("test-idle")});
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid(idle));
    ASSERT_EQ(query(process, ProcessBasicInformation, &info, sizeof info, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(info.InheritedFromUniqueProcessId, static_cast<ULONG_PTR>(::getpid()));
    CloseHandle(process);
}

TEST_F(ProcessTest, CreateProcessStartsAQuotedPathWithWindowsArguments) {
    const std::u16string program = u"C:\\Program Files\\Mervo 游戏浏览器\\show args.exe";
    Install("test-showargs", program);
    // The helper writes what it sees to this file. The child inherits our environment, so the
    // variable naming the file has to be set before the start.
    fs::path report = Root() / "report.txt";
    ::setenv("REMVEX_TEST_REPORT", report.c_str(), 1);
    // A descriptor of ours without close-on-exec must not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    PROCESS_INFORMATION info;
    const std::u16string args = u" one \"two words\" 3\\\"q \"tail\\\\\" 游戏";
    ASSERT_EQ(Start(u"\"" + program + u"\"" + args, info), 0u);
    ::close(leaked);
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_NE(info.hThread, nullptr);
    // On Linux the first thread of a process has the process's own id.
    EXPECT_EQ(info.dwThreadId, info.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    // The thread handle is signalled by the same end, so no further wait is needed.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    // Both handles refer to the child, so it is only reaped once the second of them is closed as
    // well.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // Closing the last handle of an ended child reaps it.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(info.dwProcessId)));

    // Standard input, output and error are /dev/null, whatever ours are.
    EXPECT_EQ(ReadFile(report), "cwd=" + fs::current_path().string() +
                                    "\nstd=/dev/null /dev/null /dev/null\nfds=\n" +
                                    "arg=" + ToUtf8(program) +
                                    "\narg=one\narg=two words\narg=3\"q\narg=tail\\\narg=游戏\n");

    // Another current directory can be given.
    ASSERT_EQ(Start(u"\"" + program + u"\"", info, u"C:\\Users"), 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // Only the first line, the current directory, is compared: the rest was checked by the first
    // run.
    EXPECT_EQ(ReadFile(report).substr(0, ReadFile(report).find('\n')),
              "cwd=" + Host(u"C:\\Users").string());
    ::unsetenv("REMVEX_TEST_REPORT");
}

TEST_F(ProcessTest, CreateProcessRefusesWhatItCannotStart) {
    Install("test-showargs", u"C:\\Program Files\\Mervo 游戏浏览器\\show args.exe");
    struct Case {
        std::u16string line;
        DWORD error;
    };
    // The unquoted path ends at its first blank, so C:\Program is looked for and not found
    // although the full path exists. An empty line is a bad parameter, while a pair of quotes is
    // an empty program name that is not found. A folder exists but cannot be run, hence the access
    // error.
    const Case cases[] = {
        {u"\"C:\\missing.exe\"", ERROR_FILE_NOT_FOUND},
        {u"C:\\Program Files\\Mervo 游戏浏览器\\show args.exe", ERROR_FILE_NOT_FOUND},
        {u"show-args.exe", ERROR_PATH_NOT_FOUND},
        {u"\"C:\\Windows\"", ERROR_ACCESS_DENIED},
        {u"", ERROR_INVALID_PARAMETER},
        {u"\"\"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        PROCESS_INFORMATION info;
        EXPECT_EQ(Start(c.line, info), c.error + 10000) << ToUtf8(c.line);
    }

    // This program is installed and could be started, so each refusal below comes from the one
    // argument that is wrong: the structure size, the missing command line, the flag 0x4 or the
    // missing folder.
    std::u16string line = u"\"C:\\Program Files\\Mervo 游戏浏览器\\show args.exe\"";
    STARTUPINFOW startup{};
    PROCESS_INFORMATION info{};
    startup.cb = sizeof startup - 1;
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    startup.cb = sizeof startup;
    EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0x4, nullptr,
                                nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                u"C:\\no such folder", &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(ProcessTest, StartedChildIsTerminatedAndReapedWithoutItsHandles) {
    const std::u16string program = u"C:\\Program Files\\Ziradiv\\Ziradiv.exe";
    Install("test-sleeper", program);
    PROCESS_INFORMATION info;
    ASSERT_EQ(Start(u"\"" + program + u"\" 60000", info), 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // While the child runs, the exit code is the marker STILL_ACTIVE and the call itself still
    // succeeds.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(info.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // The code given to TerminateProcess is what the handle reports, not a number made from the
    // signal.
    EXPECT_EQ(code, 42u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // No one here calls waitpid: closing the last handle must have reaped the child, or its /proc
    // entry would stay and the poll would time out.
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(info.dwProcessId)));

    // Handles closed while it still runs, as the relaunch does: reaped when it ends.
    ASSERT_EQ(Start(u"\"" + program + u"\" 100", info), 0u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(info.dwProcessId)));
}

} // namespace
