// Registry cleanup while another process holds the registry's write lock, as a
// long import does: the cleanup waits for it, however long, and then removes
// every key, instead of failing with "busy" and leaving the registration.
#include "removal/removal.h"
#include "tests/support/product.h"
#include "tests/support/registry.h"

#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace remvex::test;
using namespace remvex::platform;

namespace {

// test-reglock holding the registry's write lock until its input ends.
class LockHolder {
public:
    explicit LockHolder(const std::string& file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = (BinDir() / "test-reglock").string();
        char* argv[] = {program.data(), const_cast<char*>(file.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~LockHolder() {
        Release();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    // Blocks until the holder reports the lock taken.
    bool Locked() {
        std::string said;
        char c;
        while (said.size() < 7 && ::read(output_, &c, 1) == 1) {
            said += c;
        }
        return said == "locked\n";
    }
    // Ends its input: it rolls back and ends.
    void Release() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }
    void Kill() { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

using RegistryContention = FreshMachine;

TEST_F(RegistryContention, CleanupWaitsForAnotherProcessHoldingTheLockThenRemovesEveryKey) {
    // The holder lets go on its own, or dies holding it (SQLite then drops it).
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed" : "holder done");
        for (const char16_t* key : kProductMachineKeys) {
            SetMachineValue(key, u"", WideBytes(u"x"));
        }
        SetMachineValue(u"SOFTWARE\\Classes\\http\\shell", u"", WideBytes(u"Ziradiv"));

        LockHolder holder(machine::RegistryFile().string());
        ASSERT_TRUE(holder.Locked());
        // The lock goes only once the cleanup is seen waiting for it.
        int waits = 0;
        {
            seam::Watch watch([&](seam::Call call, const seam::Args&) -> DWORD {
                if (call == seam::Call::RegistryLockWait && waits++ == 0) {
                    killed ? holder.Kill() : holder.Release();
                }
                return 0;
            });
            CleanRegistry();
        }

        EXPECT_GE(waits, 1) << "the cleanup never met the lock";
        for (const char16_t* key : kProductMachineKeys) {
            EXPECT_FALSE(KeyExists(key)) << remvex::platform::ToUtf8(key);
        }
        HKEY shell = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell", 0,
                                KEY_QUERY_VALUE, &shell),
                  ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(shell, nullptr, nullptr, nullptr, nullptr, &size),
                  ERROR_FILE_NOT_FOUND);
        RegCloseKey(shell);
    }
}

} // namespace
