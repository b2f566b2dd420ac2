// build/bin/winpath -w with host names that no Windows path can hold.
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class WinpathNames : public remvex::test::FreshMachine {
protected:
    // REMVEX_MACHINE makes the fixture's root the machine, so host paths under its drive_c are the
    // ones that map to C:.
    remvex::test::RunResult Windows(const fs::path& host) {
        return remvex::test::Run(
            {(remvex::test::BinDir() / "winpath").string(), "-w", host.string()},
            {"REMVEX_MACHINE=" + Root().string()});
    }
};

TEST_F(WinpathNames, RefusesNamesNoWindowsPathCanHold) {
    fs::path drive = Root() / "drive_c";
    // On the host a backslash is an ordinary character, so "a\\b" is a single directory name.
    // Printed as it stands, it would read as b inside a.
    for (const char* name : {"a\\b", "..\\..\\victim.txt", "q?", "bad\xff", "ctl\x01"}) {
        SCOPED_TRACE(name);
        fs::create_directories(drive / name / "below");
        // The bad name is tried as the last component and as the parent of a good one.
        for (const fs::path& path : {drive / name, drive / name / "below"}) {
            auto result = Windows(path);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find("cannot be held in a Windows path"), std::string::npos)
                << result.err;
        }
    }
    // A trailing dot and non-ASCII text are accepted and come out unchanged.
    fs::create_directories(drive / "fine name." / "游戏");
    auto result = Windows(drive / "fine name." / "游戏");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "C:\\fine name.\\游戏\n");
}

} // namespace
