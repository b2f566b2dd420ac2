// The real build/bin/procwatch over real process trees.
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::BinDir;
using remvex::test::RunResult;

namespace {

std::string Procwatch() {
    return (BinDir() / "procwatch").string();
}

std::string Helper(const char* name) {
    return (BinDir() / name).string();
}

struct Case {
    std::vector<std::string> command;
    int code;         // procwatch's own exit code
    std::string line; // a regex for one report line; empty: no report at all
    std::string err;  // a part of the message; empty: no message
};

TEST(ProcwatchTool, ExitCodesAndTheNameOfTheLastProgram) {
    fs::path plain = fs::temp_directory_path() / ("procwatch-plain-" + std::to_string(getpid()));
    remvex::test::WriteFile(plain, "not a program\n");
    // A program whose name would end a field and a line.
    fs::path oddDir = fs::temp_directory_path() / ("procwatch-odd-" + std::to_string(getpid()));
    fs::create_directories(oddDir);
    fs::path odd = oddDir / "odd name\nline";
    fs::copy_file(Helper("test-sleeper"), odd, fs::copy_options::overwrite_existing);
    const Case cases[] = {
        {{"sh", "-c", "exit 3"}, 3, "name=sh exit=3 started_ms=0\\.0 ended_ms=[0-9.]+$", ""},
        {{"--", Helper("test-sleeper"), "0", "5"}, 5, "name=test-sleeper exit=5 ", ""},
        // Killed by a signal: 128 + its number, and the signal named.
        {{"sh", "-c", "kill -TERM $$"}, 143, "name=sh exit=143 .* signal=15$", ""},
        {{"sh", "-c", "kill -KILL $$"}, 137, "name=sh exit=137 .* signal=9$", ""},
        // A shell that execs a program is listed under the program's name.
        {{"sh", "-c", "exec \"$0\" 0 4", Helper("test-sleeper")},
         4,
         "name=test-sleeper exit=4 ",
         ""},
        // A process that outlives its parent is adopted and listed as well.
        {{"sh", "-c", "\"$0\" 50 6 & exit 0", Helper("test-sleeper")},
         0,
         "name=test-sleeper exit=6 started_ms=[0-9.]+ ended_ms=",
         ""},
        // Started by a thread other than the main one: listed under that thread.
        {{Helper("test-threadspawn"), Helper("test-sleeper"), "300", "3"},
         3,
         "name=test-sleeper exit=",
         ""},
        {{odd.string(), "0", "8"}, 8, "name=odd\\\\x20name\\\\x0Aline exit=8 ", ""},
        // Commands that cannot start: the shells' codes, no report.
        {{"remvex-no-such-program"}, 127, "", "procwatch: cannot start remvex-no-such-program"},
        {{plain.string()}, 126, "", "Permission denied"},
        // Bad arguments.
        {{}, 2, "", "no command given"},
        {{"-o"}, 2, "", "-o needs a file name"},
        {{"-x", "sh"}, 2, "", "unknown option -x"},
        {{"-o", "/nonexistent-dir/out", "--", "true"}, 1, "", "cannot write /nonexistent-dir/out"},
        // Lines that could not be written: said, and no success.
        {{"-o", "/dev/full", "--", "true"}, 1, "", "cannot write /dev/full: No space left"},
        {{"-o", "/dev/full", "--", "sh", "-c", "exit 3"}, 3, "", "cannot write /dev/full"},
    };
    // Only where the system has /dev/full: a missing one would be made by the very run.
    const bool haveFull = fs::is_character_file("/dev/full");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.command));
        if (!haveFull && c.command.size() > 1 && c.command[1] == "/dev/full") {
            continue;
        }
        std::vector<std::string> argv{Procwatch()};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        RunResult r = remvex::test::Run(argv);
        EXPECT_EQ(r.exitCode, c.code);
        if (c.line.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_TRUE(std::regex_search(
                r.out, std::regex("^pid=[0-9]+ " + c.line, std::regex::multiline)))
                << r.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    fs::remove(plain);
    fs::remove_all(oddDir);
}

TEST(ProcwatchTool, ListsEveryProcessOfTheTreeInTheFileNamedByO) {
    fs::path out = fs::temp_directory_path() / ("procwatch-out-" + std::to_string(getpid()));
    RunResult r = remvex::test::Run({Procwatch(), "-o", out.string(), "--", "sh", "-c",
                                     "\"$0\" 0 1; \"$0\" 30 2 & exit 7", Helper("test-sleeper")});
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "");
    std::string lines = remvex::test::ReadFile(out);
    EXPECT_NE(lines.find("name=sh exit=7 started_ms=0.0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("name=test-sleeper exit=2 "), std::string::npos) << lines;
    fs::remove(out);
}

TEST(ProcwatchTool, HelpDescribesTheReportAndTheCodes) {
    for (const char* flag : {"--help", "-h"}) {
        RunResult r = remvex::test::Run({Procwatch(), flag});
        EXPECT_EQ(r.exitCode, 0);
        for (const char* part : {"usage: procwatch", "-o FILE", "128+S", "127", "name=NAME"}) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
    }
}

// The executable a process runs now, or "" once it is gone.
std::string ExeOf(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

TEST(ProcwatchTool, PassesATerminationSignalOnToTheTree) {
    remvex::test::Child watcher({Procwatch(), "sh", "-c", "exec \"$0\"", Helper("test-idle")});
    // The command is procwatch's only child; wait until it runs the idle program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t command = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream children("/proc/" + std::to_string(watcher.Pid()) + "/task/" +
                               std::to_string(watcher.Pid()) + "/children");
        if (children >> command && ExeOf(command) == "test-idle") {
            break;
        }
        command = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(command, 0) << "the command never ran test-idle";
    ::kill(watcher.Pid(), SIGTERM);
    EXPECT_EQ(watcher.Wait(), 143);
}

} // namespace
