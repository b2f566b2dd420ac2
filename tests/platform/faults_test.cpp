// What a full disk, a read-only machine root, too few descriptors or a kill
// half-way do to the machine, the registry and the copy: each says what
// happened, and none leaves a half-made thing behind. The calls run in
// processes of their own (test-win32call, reg, winpath), the disk and
// read-only cases inside a private mount namespace.
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::BinDir;
using remvex::test::ReadFile;
using remvex::test::RunResult;
using remvex::test::WriteFile;

namespace {

std::string Bin(const char* name) {
    return (BinDir() / name).string();
}

std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return dir + "/" + program;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "/usr/bin/" + program;
}

// Runs a shell script as root of a private user and mount namespace, with
// B naming the build's program folder and `env` added.
RunResult InPrivateMounts(const std::string& script, std::vector<std::string> env) {
    env.push_back("B=" + BinDir().string());
    return remvex::test::Run({OnPath("unshare"), "-rm", "/bin/sh", "-ec", script}, env);
}

bool PrivateMountsWork(std::string& why) {
    RunResult probe = InPrivateMounts("d=$(mktemp -d); mount -t tmpfs -o size=64k tmpfs \"$d\"; "
                                      "umount \"$d\"; rmdir \"$d\"",
                                      {});
    why = "unshare -rm cannot mount a tmpfs here (exit " + std::to_string(probe.exitCode) +
          "): " + probe.err;
    return probe.exitCode == 0;
}

// Run by a user other than root, the namespace shows the folders above a machine root as
// no mapped user's, and the machine root rule rightly refuses them all.
bool PrivateMachinesWork(std::string& why) {
    if (!PrivateMountsWork(why)) {
        return false;
    }
    RunResult machine = InPrivateMounts("d=$(mktemp -d); REMVEX_MACHINE=\"$d/m\" \"$B/winpath\" -u "
                                        "'C:\\' >/dev/null; rc=$?; rm -rf \"$d\"; exit $rc",
                                        {});
    why = "a machine root cannot be used inside unshare -rm here: " + machine.err;
    return machine.exitCode == 0;
}

// Skips the test, with the reason, where `works` says the system does not allow it.
#define REQUIRE(works)                                                                             \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!works(why)) {                                                                         \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (0)
#define REQUIRE_PRIVATE_MOUNTS() REQUIRE(PrivateMountsWork)
#define REQUIRE_PRIVATE_MACHINES() REQUIRE(PrivateMachinesWork)

class Faults : public remvex::test::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        char pattern[] = "/tmp/remvex-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        remvex::test::ForceRemoveAll(scratch_);
        FreshMachine::TearDown();
    }
    // The machine as a process of its own left it: a value in the registry.
    void Prepare() {
        RunResult set =
            remvex::test::Run({Bin("test-win32call"), "set", "SOFTWARE\\A", "v", "kept"},
                              {"REMVEX_MACHINE=" + Root().string()});
        ASSERT_EQ(set.out, "set 0\n") << set.err;
    }
    fs::path scratch_;
};

TEST_F(Faults, FullDiskDuringMachineCreationLeavesNothingThenAWholeMachine) {
    REQUIRE_PRIVATE_MACHINES();
    // Each limit stops the creation at another step: the root, the marker, the
    // folders, the registry. Once there is room, the next use makes all of it.
    const char* limits[] = {"nr_inodes=1", "nr_inodes=2", "nr_inodes=6", "size=16k", "size=24k"};
    for (const char* limit : limits) {
        for (const char* root : {"$D", "$D/machine"}) {
            SCOPED_TRACE(std::string(limit) + " " + root);
            std::string script =
                // A machine root of its own is its user's alone, as a fresh tmpfs is not.
                std::string("mount -t tmpfs -o mode=0755,") + limit + " tmpfs \"$D\"\n" +
                "export REMVEX_MACHINE=" + root + "\n" +
                "\"$B/test-win32call\" root\n"
                "\"$B/winpath\" -u 'C:\\' 2>&1 | sed 's/ (REMVEX_MACHINE=[^)]*)//'\n"
                "find \"$D\" -mindepth 1 | wc -l\n"
                "mount -o remount,size=8m,nr_inodes=10000 \"$D\"\n"
                "\"$B/test-win32call\" root set 'SOFTWARE\\A' v x get "
                "'SOFTWARE\\a' V\n"
                "echo $(ls -A \"$REMVEX_MACHINE\" | grep -v '^registry.db-')\n"
                "ls -d \"$REMVEX_MACHINE\"/drive_c/Users/*/AppData/Local/Temp | wc -l\n";
            RunResult run = InPrivateMounts(script, {"D=" + scratch_.string()});
            EXPECT_EQ(run.out, "root 112\n"
                               "winpath: the machine root cannot be created or read: the disk is "
                               "full\n"
                               "0\n"
                               "root 0\nset 0\nget 0 x\n"
                               "drive_c kernel registry.db\n"
                               "1\n")
                << run.err;
        }
    }
}

TEST_F(Faults, MachineBegunAndCutOffIsCompletedAndAnyOtherRootIsLeftAlone) {
    const fs::path root = scratch_ / "machine";
    struct Case {
        const char* what;
        std::vector<std::string> entries; // made before the first use
        bool completed;
    } cases[] = {
        {"cut off after the marker", {".remvex-incomplete"}, true},
        {"cut off in the folders", {".remvex-incomplete", "drive_c/Windows/", "kernel/"}, true},
        {"cut off in the registry",
         {".remvex-incomplete", "drive_c/", "registry.db.new-1", "registry.db.new-1-journal"},
         true},
        {"cut off after the registry", {".remvex-incomplete", "drive_c/", "registry.db"}, true},
        {"a folder of the user's", {"notes.txt"}, false},
        {"a skeleton without the registry and no marker", {"drive_c/", "kernel/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remvex::test::ForceRemoveAll(root);
        fs::create_directories(root);
        for (const std::string& entry : c.entries) {
            if (entry.back() == '/') {
                fs::create_directories(root / entry);
            } else if (entry == "registry.db") {
                ASSERT_TRUE(remvex::platform::CreateEmptyRegistry(root / entry));
            } else {
                WriteFile(root / entry, "x");
            }
        }
        RunResult run =
            remvex::test::Run({Bin("test-win32call"), "root", "set", "SOFTWARE\\A", "v", "x"},
                              {"REMVEX_MACHINE=" + root.string()});
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("registry.db-", 0) != 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        if (c.completed) {
            EXPECT_EQ(run.out, "root 0\nset 0\n");
            EXPECT_EQ(names, (std::vector<std::string>{"drive_c", "kernel", "registry.db"}));
            EXPECT_TRUE(
                fs::is_directory(root / "drive_c/ProgramData/Microsoft/Windows/Start Menu"));
        } else {
            EXPECT_EQ(run.out, "root 0\nset 2\n") << "used as it is, and never filled in";
            EXPECT_EQ(names.size(), c.entries.size());
        }
    }
}

TEST_F(Faults, FullDiskDuringARegistryChangeKeepsWhatWasThere) {
    REQUIRE_PRIVATE_MACHINES();
    // The machine lives on a small file system that then fills up.
    std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$D\"\n"
        "export REMVEX_MACHINE=\"$D/machine\"\n"
        "\"$B/test-win32call\" set 'SOFTWARE\\A' v kept\n"
        "cat /dev/zero > \"$D/filler\" 2>/dev/null || true\n"
        "\"$B/test-win32call\" set 'SOFTWARE\\A' v \"$BIG\" set 'SOFTWARE\\B' w \"$BIG\" get "
        "'SOFTWARE\\A' v\n"
        "\"$B/reg\" add 'HKLM\\SOFTWARE\\A' /v v /d \"$BIG\" /f 2>&1 || true\n"
        "\"$B/reg\" query 'HKLM\\SOFTWARE\\A' /v v | grep -c kept\n"
        "rm \"$D/filler\"\n"
        "\"$B/test-win32call\" set 'SOFTWARE\\A' v new get 'SOFTWARE\\A' v\n";
    RunResult run =
        InPrivateMounts(script, {"D=" + scratch_.string(), "BIG=" + std::string(100000, 'b')});
    EXPECT_EQ(run.out, "set 0\n"
                       "set 112\nset 112\nget 0 kept\n"
                       "ERROR: cannot write HKLM\\SOFTWARE\\A: the disk is full\n"
                       "1\n"
                       "set 0\nget 0 new\n")
        << run.err;
}

TEST_F(Faults, AFullDiskStillReadsTheRegistry) {
    REQUIRE_PRIVATE_MACHINES();
    // Full to the last block: not even the file that connections share beside the
    // registry can be made. What is stored still reads, a change fails as the disk is
    // full, and once a removal has made room the same process changes it.
    std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$D\"\n"
        "export REMVEX_MACHINE=\"$D/machine\"\n"
        // reg closes the registry as it ends, and the shared file goes with it.
        "\"$B/reg\" add 'HKLM\\SOFTWARE\\A' /v v /d kept >/dev/null\n"
        "cat /dev/zero > \"$D/machine/drive_c/filler\" 2>/dev/null || true\n"
        "i=0; while printf x > \"$D/f$i\" 2>/dev/null; do i=$((i + 1)); done\n"
        "\"$B/reg\" query 'HKLM\\SOFTWARE\\A' /v v | grep -c kept\n"
        "\"$B/test-win32call\" get 'SOFTWARE\\A' v set 'SOFTWARE\\A' v new "
        "delete \"$D/machine/drive_c/filler\" set 'SOFTWARE\\A' v new get 'SOFTWARE\\A' v\n";
    RunResult run = InPrivateMounts(script, {"D=" + scratch_.string()});
    EXPECT_EQ(run.out, "1\n"
                       "get 0 kept\nset 112\n"
                       "delete 0\nset 0\nget 0 new\n")
        << run.err;
}

TEST_F(Faults, FullDiskDuringTheCopyLeavesTheTargetAsItWas) {
    REQUIRE_PRIVATE_MOUNTS();
    WriteFile(scratch_ / "source", std::string(2 << 20, 's'));
    std::string script = "mount -t tmpfs -o size=1m tmpfs \"$D/target\"\n"
                         "printf old > \"$D/target/Cleanout.exe\"\n"
                         "\"$B/test-win32call\" copy \"$D/source\" \"$D/target/Cleanout.exe\"\n"
                         "ls -A \"$D/target\"\n"
                         "cat \"$D/target/Cleanout.exe\"; echo\n";
    fs::create_directories(scratch_ / "target");
    RunResult run =
        InPrivateMounts(script, {"D=" + scratch_.string(), "REMVEX_MACHINE=" + Root().string()});
    EXPECT_EQ(run.out, "copy 112\nCleanout.exe\nold\n") << run.err;
}

TEST_F(Faults, CopyKilledHalfWayLeavesNothing) {
    // The process dies of SIGXFSZ at its first write past 1 MB, in the middle of
    // the copy, without running anything of its own.
    const fs::path temp = scratch_ / "temp";
    fs::create_directories(temp);
    WriteFile(scratch_ / "source", std::string(4 << 20, 's'));
    WriteFile(temp / "Cleanout.exe", "old");
    // A copy that an earlier build left with its name, as a kill then could.
    WriteFile(temp / ".remvex-copy-00000000deadbeef", std::string(1 << 20, 'p'));
    // A link the copy was putting its file in place of, left with a hidden name by a
    // kill between the two steps: the link goes, never what it points to.
    WriteFile(scratch_ / "precious", "kept");
    fs::create_symlink(scratch_ / "precious", temp / ".remvex-copy-00000000feedface");
    for (int run = 0; run < 2; ++run) {
        RunResult killed =
            remvex::test::Run({Bin("test-win32call"), "fsize", "1048576", "copy",
                               (scratch_ / "source").string(), (temp / "Cleanout.exe").string()},
                              {"REMVEX_MACHINE=" + Root().string()});
        EXPECT_EQ(killed.exitCode, -SIGXFSZ) << killed.out << killed.err;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Cleanout.exe"});
        EXPECT_EQ(ReadFile(temp / "Cleanout.exe"), "old");
    }
    RunResult copied =
        remvex::test::Run({Bin("test-win32call"), "copy", (scratch_ / "source").string(),
                           (temp / "Cleanout.exe").string()},
                          {"REMVEX_MACHINE=" + Root().string()});
    EXPECT_EQ(copied.out, "copy 0\n");
    EXPECT_EQ(fs::file_size(temp / "Cleanout.exe"), 4u << 20);
    EXPECT_EQ(ReadFile(scratch_ / "precious"), "kept");
}

TEST_F(Faults, ReadOnlyRootCanBeQueried) {
    REQUIRE_PRIVATE_MACHINES();
    for (bool logLeftOver : {false, true}) {
        SCOPED_TRACE(logLeftOver ? "with a log another process left" : "closed cleanly");
        // reg closes its connection, which folds the log into the file;
        // test-win32call ends with it open, as the uninstaller does.
        RunResult add = remvex::test::Run(
            {Bin("reg"), "add", "HKLM\\SOFTWARE\\A", "/v", "v", "/d", "clean", "/f"},
            {"REMVEX_MACHINE=" + Root().string()});
        ASSERT_EQ(add.exitCode, 0) << add.err;
        if (logLeftOver) {
            Prepare();
            ASSERT_TRUE(fs::exists(Root() / "registry.db-wal"));
        } else {
            ASSERT_FALSE(fs::exists(Root() / "registry.db-wal"));
        }
        const char* value = logLeftOver ? "kept" : "clean";
        std::string script = "mount --bind \"$REMVEX_MACHINE\" \"$REMVEX_MACHINE\"\n"
                             "mount -o remount,bind,ro \"$REMVEX_MACHINE\"\n"
                             "\"$B/test-win32call\" get 'SOFTWARE\\A' v set 'SOFTWARE\\A' v new "
                             "get 'SOFTWARE\\A' v\n"
                             "\"$B/reg\" query 'HKLM\\SOFTWARE\\A' /v v | grep -c \"$VALUE\"\n"
                             "\"$B/reg\" export 'HKLM\\SOFTWARE\\A' \"$D/out.reg\" /y\n"
                             "\"$B/reg\" add 'HKLM\\SOFTWARE\\A' /v w /d x 2>&1 || true\n"
                             "\"$B/winpath\" -u 'C:\\Users'\n";
        RunResult run =
            InPrivateMounts(script, {"D=" + scratch_.string(), "REMVEX_MACHINE=" + Root().string(),
                                     std::string("VALUE=") + value});
        EXPECT_EQ(run.out,
                  std::string("get 0 ") + value + "\nset 19\nget 0 " + value +
                      "\n1\nThe operation completed successfully.\n"
                      "ERROR: cannot write HKLM\\SOFTWARE\\A: the file system is read-only\n" +
                      (Root() / "drive_c/Users").string() + "\n")
            << run.err;
        EXPECT_TRUE(fs::exists(scratch_ / "out.reg"));
    }
}

TEST_F(Faults, ARegistryWithASecondNameIsReadButNotChanged) {
    // As a machine cloned with hard links has: writers through two names would keep
    // two logs and undo each other's changes.
    Prepare();
    const std::vector<std::string> env = {"REMVEX_MACHINE=" + Root().string()};
    std::string value = "kept";
    for (const char* linked : {"registry.db", "registry.db-wal"}) {
        SCOPED_TRACE(linked);
        ASSERT_TRUE(fs::exists(Root() / linked)); // the log, as the last process left it
        fs::create_hard_link(Root() / linked, scratch_ / "second");
        RunResult refused =
            remvex::test::Run({Bin("test-win32call"), "get", "SOFTWARE\\A", "v", "set",
                               "SOFTWARE\\A", "v", "lost", "get", "SOFTWARE\\A", "v"},
                              env);
        EXPECT_EQ(refused.out, "get 0 " + value + "\nset 32\nget 0 " + value + "\n");
        RunResult reg = remvex::test::Run(
            {Bin("reg"), "add", "HKLM\\SOFTWARE\\A", "/v", "v", "/d", "lost", "/f"}, env);
        EXPECT_EQ(reg.exitCode, 1);
        EXPECT_NE(reg.err.find("has another name as well (a hard link"), std::string::npos)
            << reg.err;

        fs::remove(scratch_ / "second");
        value = std::string("new for ") + linked;
        RunResult set = remvex::test::Run(
            {Bin("test-win32call"), "set", "SOFTWARE\\A", "v", value, "get", "SOFTWARE\\A", "v"},
            env);
        EXPECT_EQ(set.out, "set 0\nget 0 " + value + "\n");
    }
}

TEST_F(Faults, TooFewDescriptorsAreReportedAsSuch) {
    Prepare();
    // Every further open fails: the registry is not called damaged.
    RunResult run = remvex::test::Run({Bin("test-win32call"), "nofile", "get", "SOFTWARE\\A", "v",
                                       "set", "SOFTWARE\\A", "v", "x"},
                                      {"REMVEX_MACHINE=" + Root().string()});
    EXPECT_EQ(run.out, "nofile 0\nget 4\nset 4\n");
    RunResult fresh = remvex::test::Run({Bin("test-win32call"), "nofile", "root"},
                                        {"REMVEX_MACHINE=" + (scratch_ / "new").string()});
    EXPECT_EQ(fresh.out, "nofile 0\nroot 4\n");
    EXPECT_FALSE(fs::exists(scratch_ / "new"));

    // reg under a descriptor limit fails at whichever open it reaches, and says so.
    int failed = 0;
    for (int limit = 4; limit <= 12; ++limit) {
        SCOPED_TRACE(limit);
        RunResult reg =
            remvex::test::Run({"/bin/sh", "-c",
                               "ulimit -n " + std::to_string(limit) +
                                   " && exec \"$B/reg\" query 'HKLM\\SOFTWARE\\A'"},
                              {"REMVEX_MACHINE=" + Root().string(), "B=" + BinDir().string()});
        if (reg.exitCode == 0) {
            EXPECT_NE(reg.out.find("kept"), std::string::npos);
            continue;
        }
        if (reg.exitCode == 127 &&
            reg.err.find("error while loading shared libraries") != std::string::npos) {
            continue; // too few even to start it (descriptors the test run inherited)
        }
        ++failed;
        EXPECT_EQ(reg.exitCode, 1);
        EXPECT_EQ(reg.err, "ERROR: cannot open the registry " + (Root() / "registry.db").string() +
                               ": too many open files\n");
    }
    EXPECT_GT(failed, 0);
}

} // namespace
