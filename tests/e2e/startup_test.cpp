// Start-up roles of the real uninstaller: registered copy, temporary copy and
// stray starts, observed through real processes and the call log.
#include "tests/support/product.h"

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// The registered copy creates a semaphore, copies itself to the temp folder and starts that copy,
// which releases the semaphore as its confirmation. Since a quiet end gives exit code 0 in every
// role, the tests tell the roles apart by the calls logged and by whether the copy exists.
class Startup : public InstalledUninstaller {
protected:
    // Any process that writes to the log counts, and so do earlier runs. A test that needs the
    // calls of one run alone removes log_ first.
    bool Logged(const std::string& call) const {
        auto calls = Calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const LoggedCall& c) { return c.call == call; });
    }
    bool TempCopyExists() const { return fs::exists(Host(TempCopy())); }

    // A full hand-over: the registered copy made the copy, and the copy confirmed.
    void ExpectHandOver(const RunResult& registered) {
        EXPECT_EQ(registered.exitCode, 0);
        ASSERT_TRUE(TempCopyExists());
        EXPECT_EQ(ReadFile(Host(TempCopy())), ReadFile(BinDir() / "Cleanout.exe"));
        // The registered copy's own pid is left out, so what remains must come from the process it
        // started. The count is asserted before released[0] is read.
        auto released = OthersThat("ReleaseSemaphore", registered.pid);
        ASSERT_EQ(released.size(), 1u) << "the temporary copy confirms the hand-over once";
        // Also keeps the temporary copy from outliving the check and running on into whatever the
        // test does next.
        EXPECT_EQ(WaitForProcess(released[0]), 0);
    }
    // Ended at once: no semaphore made, nothing copied or started.
    void ExpectNothingDone(const RunResult& run) {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(Logged("CreateSemaphoreW"));
        EXPECT_FALSE(Logged("CopyFileW"));
        EXPECT_FALSE(Logged("CreateProcessW"));
        EXPECT_FALSE(TempCopyExists());
    }
};

TEST_F(Startup, RegisteredCopyHandsOverToTemporaryCopy) {
    Install();
    Register(uninstaller_);
    ExpectHandOver(RunProgram(uninstaller_));
}

TEST_F(Startup, RegisteredPathInAnotherAsciiCaseIsTheRegisteredCopy) {
    Install();
    // Only ASCII letters differ from the installed path, and these are compared without regard to
    // case.
    Register(u"c:\\PROGRAM FILES (X86)\\mervo\\CLEANOUT.EXE");
    ExpectHandOver(RunProgram(uninstaller_));
}

TEST_F(Startup, NonAsciiCaseDifferenceIsNotTheRegisteredCopy) {
    Install(u"C:\\Program Files (x86)\\Ärger\\");
    Register(u"C:\\Program Files (x86)\\ärger\\Cleanout.exe");
    RunResult run = RunProgram(uninstaller_);
    ExpectNothingDone(run);
    // An executable that does not match the registration tries to open the semaphore instead of
    // creating one, and ends when there is none.
    EXPECT_TRUE(Logged("OpenSemaphoreW")) << "it is taken for a stray copy";
}

TEST_F(Startup, UnusableRegistrationEndsAtOnce) {
    // The path has 41 characters. With 300 spaces added it is 341 UTF-16 units, or 682 bytes, well
    // over the limit of 520. In the cases below, type 1 is a string, 3 is binary and 4 is a 32-bit
    // number.
    const std::u16string path = u"C:\\Program Files (x86)\\Mervo\\Cleanout.exe";
    struct Case {
        const char* what;
        bool writeValue;
        std::string bytes;
        unsigned type;
    } cases[] = {
        {"no value", false, "", 1},
        {"empty", true, WideBytes(u""), 1},
        {"no bytes at all", true, "", 1},
        {"larger than 520 bytes", true, WideBytes(path + std::u16string(300, u' ')), 1},
        {"in quotation marks", true, WideBytes(u"\"" + path + u"\""), 1},
        {"followed by arguments", true, WideBytes(path + u" /S"), 1},
        {"a number", true, std::string("\x01\x00\x00\x00", 4), 4},
        {"odd garbage", true, std::string("\xff\xfe\x00", 3), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ExpectNothingDone demands that calls are absent, so entries from an earlier case must
        // not remain.
        ForceRemoveAll(log_);
        Install();
        if (c.writeValue) {
            SetMachineValue(kUninstallKeyPath, u"UninstallString", c.bytes, c.type);
        }
        RunResult run = RunProgram(uninstaller_);
        ExpectNothingDone(run);
        EXPECT_FALSE(Logged("ReleaseSemaphore"));
    }
}

TEST_F(Startup, MissingOrCorruptRegistryEndsQuietly) {
    Install();
    Register(uninstaller_);
    fs::path db = Root() / "registry.db";
    for (const char* state : {"missing", "corrupt"}) {
        SCOPED_TRACE(state);
        fs::remove(db);
        if (std::string(state) == "corrupt") {
            // The file exists and has a plausible size but no valid database header, so opening it
            // must fail in a different way than for a missing file.
            WriteFile(db, std::string(8192, '\x5a'));
        }
        RunResult run = RunProgram(uninstaller_);
        ExpectNothingDone(run);
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST_F(Startup, RegisteredCopyWhileSemaphoreExistsCopiesNothing) {
    Install();
    Register(uninstaller_);
    // This process stands in for a temporary copy whose dialog is open.
    HANDLE held = CreateSemaphoreW(nullptr, 0, 1, u"Ziradiv.Uninstall");
    ASSERT_NE(held, nullptr);
    RunResult run = RunProgram(uninstaller_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Logged("CopyFileW"));
    EXPECT_FALSE(Logged("CreateProcessW"));
    EXPECT_FALSE(TempCopyExists());
    CloseHandle(held);
}

TEST_F(Startup, CopyStartedByHandShowsNothing) {
    Install();
    Register(uninstaller_);
    fs::create_directories(Host(TempCopy()).parent_path());
    // The file is identical to the one a real hand-over makes, so only the way it is started can
    // make the difference.
    fs::copy_file(BinDir() / "Cleanout.exe", Host(TempCopy()));

    // No hand-over under way: no semaphore to open.
    RunResult alone = RunProgram(TempCopy());
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_FALSE(Logged("ReleaseSemaphore"));

    // During a hand-over: it opens the semaphore, but its parent is not the
    // registered uninstaller, so it does not release it.
    HANDLE held = CreateSemaphoreW(nullptr, 0, 1, u"Ziradiv.Uninstall");
    ASSERT_NE(held, nullptr);
    RunResult during = RunProgram(TempCopy());
    EXPECT_EQ(during.exitCode, 0);
    EXPECT_FALSE(Logged("ReleaseSemaphore"));
    // A wait of zero time only tests the count. Had the copy released the semaphore, the wait
    // would succeed instead of timing out.
    EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_TIMEOUT) << "the count stayed 0";
    CloseHandle(held);
}

TEST_F(Startup, ReadOnlyCopyLeftInTempIsOverwritten) {
    Install();
    Register(uninstaller_);
    fs::path stale = Host(TempCopy());
    // ExpectHandOver compares the contents with the real program and needs the copy to run, so
    // both this text and the read-only mode must be gone afterwards.
    WriteFile(stale, "left by an earlier run");
    ::chmod(stale.c_str(), 0444);
    ExpectHandOver(RunProgram(uninstaller_));
}

TEST_F(Startup, LinkPlantedAtTheCopyTargetIsReplacedNotFollowed) {
    Install();
    Register(uninstaller_);
    fs::path victim = Root() / "victim.txt";
    WriteFile(victim, "keep me");
    fs::create_symlink(victim, Host(TempCopy()));
    ExpectHandOver(RunProgram(uninstaller_));
    // Writing through the link would have changed this file, and the copy would still have looked
    // right when read through the link. Hence both the victim and the kind of the new file are
    // checked.
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(Host(TempCopy())));
}

TEST_F(Startup, CopyThatCannotBeMadeStartsNothing) {
    Install();
    Register(uninstaller_);
    // A directory in the copy's place: the copy fails, the wait runs out.
    fs::create_directories(Host(TempCopy()));
    RunResult run = RunProgram(uninstaller_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Logged("CreateProcessW"));
    EXPECT_FALSE(Logged("ReleaseSemaphore"));
}

TEST_F(Startup, RegisteredCopyKilledDuringItsWaitLeavesNothingBehind) {
    Install();
    Register(uninstaller_);
    fs::create_directories(Host(TempCopy())); // makes it wait the full time
    {
        Child registered({Host(uninstaller_).string()},
                         {"REMVEX_CALL_LOG=" + log_.string(), "DISPLAY="});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The kill must come after the semaphore exists, otherwise there would be nothing for the
        // dead process to leave behind. The log is polled because it shows that moment from
        // outside.
        while (!Logged("CreateSemaphoreW") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(Logged("CreateSemaphoreW"));
        registered.Kill(SIGKILL);
        // SIGKILL cannot be caught, so the process has no chance to clean up after itself. Wait
        // reports an end by signal as the negative signal number.
        EXPECT_EQ(registered.Wait(), -SIGKILL);
    }
    // The folder that blocked the copy has to go before a normal hand-over can succeed.
    fs::remove(Host(TempCopy()));
    // Removes the killed run's calls, so that ExpectHandOver sees only the new run. That run
    // succeeds only if the dead process's semaphore no longer counts as existing.
    ForceRemoveAll(log_);
    ExpectHandOver(RunProgram(uninstaller_));
}

} // namespace
