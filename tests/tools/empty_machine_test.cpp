// An empty REMVEX_MACHINE (an unset variable in a script) names no machine: the
// tools refuse it with a message, the uninstaller ends quietly, and the default
// machine is neither made nor touched.
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::BinDir;
using remvex::test::RunResult;

namespace {

TEST(EmptyMachineVariable, RefusedByEveryProgramThatReadsIt) {
    char pattern[] = "/tmp/remvex-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    struct Program {
        std::vector<std::string> argv;
        int code;
        bool message;
    };
    const Program programs[] = {
        {{"winpath", "-u", "C:\\Users"}, 1, true},
        {{"winpath", "-w", "/tmp"}, 1, true},
        {{"reg", "query", "HKLM\\SOFTWARE"}, 1, true},
        {{"reg", "add", "HKCU\\Software\\X", "/f"}, 1, true},
        {{"Cleanout.exe"}, 0, false},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(testing::PrintToString(p.argv));
        std::vector<std::string> argv = p.argv;
        argv[0] = (BinDir() / argv[0]).string();
        RunResult r = remvex::test::Run(
            argv, {"REMVEX_MACHINE=", "HOME=" + home.string(), "XDG_DATA_HOME=", "DISPLAY="});
        EXPECT_EQ(r.exitCode, p.code);
        EXPECT_EQ(r.out, "");
        if (p.message) {
            EXPECT_NE(r.err.find("REMVEX_MACHINE is set but empty"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(fs::is_empty(home)) << "something was made under " << home;
    }
    fs::remove_all(home);
}

} // namespace
