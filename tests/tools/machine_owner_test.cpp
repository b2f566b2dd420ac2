// Which machine roots are used: only one that this user (or root) alone can change, since
// what it holds decides what the uninstaller removes; and the default one in one place.
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include "platform/win32/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using remvex::test::BinDir;
using remvex::test::RunResult;
using remvex::test::WriteFile;

namespace {

class MachineOwners : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/remvex-owners-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override { remvex::test::ForceRemoveAll(base_); }

    RunResult Winpath(const std::vector<std::string>& env) const {
        return remvex::test::Run({(BinDir() / "winpath").string(), "-u", "C:\\"}, env);
    }

    fs::path base_;
};

TEST_F(MachineOwners, ARootOthersMayChangeIsRefused) {
    const bool root = ::geteuid() == 0;
    // When make runs, the parent exists with mode 0755 and the machine does not, so each case
    // spoils one thing only. A case that does nothing leaves the root for winpath to make.
    struct Case {
        const char* what;
        std::function<void(const fs::path& parent, const fs::path& machine)> make;
        bool used;
        bool needsRoot = false;
    } cases[] = {
        {"ours", [](const fs::path&, const fs::path& m) { fs::create_directory(m); }, true},
        {"made anew", [](const fs::path&, const fs::path&) {}, true},
        {"others may write it",
         [](const fs::path&, const fs::path& m) {
             // The mode is set by a separate chmod because the umask would clear bits from the one
             // given at creation.
             fs::create_directory(m);
             ::chmod(m.c_str(), 0777);
         },
         false},
        {"others may write the folder above it",
         [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 0777); }, false},
        {"the folder above is sticky, as /tmp is",
         [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 01777); }, true},
        {"another user owns it",
         [](const fs::path&, const fs::path& m) {
             fs::create_directory(m);
             // The id only has to be neither root's nor the caller's. A failed ASSERT returns from
             // this lambda alone: the test is marked as failed, but the loop goes on.
             ASSERT_EQ(::chown(m.c_str(), 65534, 65534), 0);
         },
         false, true},
        {"another user owns the folder above it",
         [](const fs::path& p, const fs::path&) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
         false, true},
        {"others may write its registry",
         [](const fs::path&, const fs::path& m) {
             WriteFile(m / "registry.db", "x");
             ::chmod((m / "registry.db").c_str(), 0666);
         },
         false},
        {"others may write its registry's log",
         [](const fs::path&, const fs::path& m) {
             WriteFile(m / "registry.db-wal", "");
             ::chmod((m / "registry.db-wal").c_str(), 0662);
         },
         false},
        {"another user owns its registry's shared memory",
         [](const fs::path&, const fs::path& m) {
             WriteFile(m / "registry.db-shm", "");
             ASSERT_EQ(::chown((m / "registry.db-shm").c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue; // only root can give a folder away
        }
        // Each case has a parent of its own, since its changed mode or owner would otherwise spoil
        // the next one.
        fs::path parent = base_ / std::to_string(n++);
        fs::create_directory(parent);
        ::chmod(parent.c_str(), 0755);
        fs::path machine = parent / "machine";
        c.make(parent, machine);
        // One refused case brings its own registry.db, so a refusal is judged by whether the
        // file's presence changed, not by its absence.
        const bool hadRegistry = fs::exists(machine / "registry.db");
        RunResult r = Winpath({"REMVEX_MACHINE=" + machine.string()});
        if (c.used) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(fs::exists(machine / "registry.db"));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("another user owns it or a folder above it, or others may "
                                 "change it"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(fs::exists(machine / "registry.db"), hadRegistry) << "nothing is made there";
            EXPECT_FALSE(fs::exists(machine / "drive_c"));
        }
    }
}

TEST_F(MachineOwners, ARootTooLongForTheRegistryIsRefusedWithItsLimit) {
    fs::path deep = base_;
    // The base is 25 bytes long, so the steps give 126, 227, 328, 429 and, with a last name of 41,
    // 471. No name exceeds 100 bytes, which keeps clear of the file system's limit on a single
    // name.
    while (deep.native().size() < 470) {
        deep /= std::string(std::min<size_t>(100, 470 - deep.native().size()), 'd');
    }
    fs::create_directories(deep);
    // From 471 bytes, a slash and 8 letters give exactly 480, the longest root accepted; one more
    // letter makes 481.
    fs::path fits = deep / std::string(480 - deep.native().size() - 1, 'm');
    fs::path over = fits.native() + "x";
    RunResult r = Winpath({"REMVEX_MACHINE=" + fits.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Winpath({"REMVEX_MACHINE=" + over.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("its path is too long for the registry file (at most 480 bytes)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(over));
}

TEST_F(MachineOwners, ARelativeDataHomeIsIgnored) {
    // The default machine does not depend on the current directory.
    fs::path home = base_ / "home";
    fs::create_directories(base_ / "elsewhere");
    // The shell receives the folder as $0 and the tool as $1. It changes into the folder first, so
    // a relative data home that was honoured would appear there. REMVEX_MACHINE is removed, not
    // emptied, because an empty one is refused.
    RunResult r = remvex::test::Run(
        {"/bin/sh", "-c", "cd \"$0\" && exec env -u REMVEX_MACHINE \"$1\" -u 'C:\\'",
         (base_ / "elsewhere").string(), (BinDir() / "winpath").string()},
        {"HOME=" + home.string(), "XDG_DATA_HOME=relative"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, (home / ".local/share/remvex/machine/drive_c").string() + "\n");
    EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "relative"));
}

TEST(ProfileFolderName, ALoginNameBecomesOneWindowsName) {
    using remvex::platform::machine::ProfileFolderName;
    // Each pair is a login name and its folder. Separators must not survive, or the name would
    // climb out of the profiles folder; dots inside a longer name may stay. Names with nothing
    // usable left become "user".
    const std::pair<std::string, std::string> cases[] = {
        {"alice", "alice"},
        {"CORP\\alice", "alice"}, // a domain's user
        {"../../../escaped", ".._.._.._escaped"},
        {"..", "user"},
        {".", "user"},
        {"CORP\\", "user"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"tab\there", "tab_here"},
        {"trailing. ", "trailing"},
        {"caf\xE9", "caf\xEF\xBF\xBD"}, // not UTF-8
        {"\xE7\x8E\x8B", "\xE7\x8E\x8B"},
    };
    for (const auto& [login, folder] : cases) {
        EXPECT_EQ(ProfileFolderName(login), folder) << login;
    }
}

} // namespace
