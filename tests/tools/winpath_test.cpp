// The real build/bin/winpath on a fresh machine.
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::RunResult;

namespace {

class WinpathTool : public remvex::test::FreshMachine {
protected:
    // args is a copy, so putting the program's path in front leaves the caller's list as it was.
    // REMVEX_MACHINE ties the run to this test's own root.
    RunResult Winpath(std::vector<std::string> args) {
        args.insert(args.begin(), (remvex::test::BinDir() / "winpath").string());
        return remvex::test::Run(args, {"REMVEX_MACHINE=" + Root().string()});
    }
};

// One run of the tool. The placeholders in args and out stay unexpanded in the table and are
// filled in just before the run.
struct Case {
    std::vector<std::string> args;
    std::string out; // "<C>" stands for the machine's drive_c, "<CWD>" for the current directory
    int code;
    std::string err; // a part of the message; empty: no message at all
};

// Replaces each occurrence of both placeholders. With a root of /r, "<C>/Users" becomes
// "/r/drive_c/Users". The search starts from the beginning after each replacement, so a value that
// contained its own key would keep the loop going for ever.
std::string Expand(std::string text, const fs::path& root) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"<C>", (root / "drive_c").string()},
          {"<CWD>", fs::current_path().string()}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

TEST_F(WinpathTool, ConvertsEachPathWithEachFlag) {
    // The expected exit codes fall into three groups: 0 when the whole list was converted, 1 when
    // at least one path was refused, 2 when the arguments themselves are wrong and nothing is
    // printed to stdout.
    const Case cases[] = {
        // Windows to host, one line per path, -u the default.
        {{"-u", "C:\\Users", "z:\\etc\\..\\tmp", "c:/Program Files//x\\"},
         "<C>/Users\n/tmp\n<C>/Program Files/x\n",
         0,
         ""},
        {{"C:\\", "Z:\\"}, "<C>\n/\n", 0, ""},
        {{"-u", "C:\\..\\..\\x"}, "<C>/x\n", 0, ""},
        // Relative Windows paths: kept relative, or resolved with -a.
        {{"foo\\bar", "..\\x"}, "foo/bar\n../x\n", 0, ""},
        {{"x\\..\\y", "-a", "z"}, "<CWD>/y\n<CWD>/z\n", 0, ""},
        {{"-a", "\\etc"}, "/etc\n", 0, ""},
        {{"--", "-a"}, "-a\n", 0, ""},
        // Host to Windows, backslashes or (-m) forward slashes.
        {{"-w", "<C>/Users/x", "/tmp", "/"}, "C:\\Users\\x\nZ:\\tmp\nZ:\\\n", 0, ""},
        {{"-w", "<C>"}, "C:\\\n", 0, ""},
        {{"-m", "<C>/Users/x", "/tmp"}, "C:/Users/x\nZ:/tmp\n", 0, ""},
        {{"-w", "-m", "<C>/Users"}, "C:/Users\n", 0, ""},
        {{"-wm", "."}, "", 0, ""}, // checked below against the current directory
        // What cannot be converted is named; the other paths still come out.
        {{"C:\\a", "D:\\x", "Z:\\b"},
         "<C>/a\n/b\n",
         1,
         "winpath: D:\\x: the machine has no drive D: (its drives are C: and Z:)"},
        {{"q:/x"}, "", 1, "no drive q:"},
        {{"C:foo"}, "", 1, "relative to the current directory of drive C:; write C:\\foo"},
        {{"\\\\server\\share\\x"}, "", 1, "UNC or device path"},
        {{"\\\\?\\C:\\x"}, "", 1, "UNC or device path"},
        {{"\\x"}, "", 1, "use -a"},
        {{""}, "", 1, "an empty path"},
        {{"-w", ""}, "", 1, "an empty path"},
        {{"C:\\a:b"}, "", 1, "does not allow"},
        {{"1:\\x"}, "", 1, "\"1:\" is not a drive"},
        {{"C:\\\xff", "C:\\\xfe", "x\xc3"}, "", 1, "is not UTF-8 text"},
        // Bad arguments.
        {{}, "", 2, "no path given"},
        {{"-u"}, "", 2, "no path given"},
        {{"-q", "C:\\"}, "", 2, "unknown option -q"},
        {{"-uq", "C:\\"}, "", 2, "unknown option -q (in -uq)"},
        {{"--wide", "C:\\"}, "", 2, "unknown option --wide"},
        {{"-u", "-w", "x"}, "", 2, "-u and -w go opposite ways"},
        {{"-um", "x"}, "", 2, "-m prints a Windows path"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const auto& arg : c.args) {
            args.push_back(Expand(arg, Root()));
        }
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = Winpath(args);
        EXPECT_EQ(r.exitCode, c.code);
        // This output depends on where the test runs, so the table leaves it empty. -m keeps
        // forward slashes, which lets the host's directory follow "Z:" unchanged: /work gives
        // "Z:/work". This holds as long as the current directory is outside drive_c.
        if (args == std::vector<std::string>{"-wm", "."}) {
            std::string cwd = fs::current_path().string();
            EXPECT_EQ(r.out, "Z:" + cwd + "\n");
        } else {
            EXPECT_EQ(r.out, Expand(c.out, Root()));
        }
        // An empty err demands silence on stderr. Otherwise only a part of the message is
        // compared, so the wording around it may change without touching the table.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            // A name such as "D:" already ends in a colon, so a message that put its own colon
            // straight after it would show "::".
            EXPECT_EQ(r.err.find("::"), std::string::npos) << r.err;
        }
    }
}

// Writes to /dev/full fail with "no space left", which stands for output that never reaches its
// reader. The conversion itself succeeds, so the exit code of 1 can only come from the failed
// write.
TEST_F(WinpathTool, OutputThatIsLostIsNoSuccess) {
    // Only where the system has /dev/full: a missing one would be made by the very run.
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string winpath = (remvex::test::BinDir() / "winpath").string();
    // These strings are shell text: the single quotes keep the backslash in C:\x from the shell.
    for (const char* args : {"-u 'C:\\x'", "--help"}) {
        SCOPED_TRACE(args);
        // The argument after the script becomes $0, so the tool's path needs no quoting of its own
        // even if it contains spaces. exec replaces the shell, and the exit code is then the
        // tool's.
        RunResult r = remvex::test::Run(
            {"/bin/sh", "-c", std::string("exec \"$0\" ") + args + " >/dev/full", winpath},
            {"REMVEX_MACHINE=" + Root().string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("winpath: cannot write the output"), std::string::npos) << r.err;
    }
}

TEST_F(WinpathTool, HelpGoesToStdoutAndNamesEveryFlag) {
    for (const char* flag : {"--help", "-h"}) {
        RunResult r = Winpath({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        for (const char* part : {"usage: winpath", "-u ", "-w ", "-m ", "-a ", "REMVEX_MACHINE"}) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
    }
}

TEST_F(WinpathTool, LinksIntoTheMachineMapBackToDriveC) {
    // The link lies outside drive_c and points into it, so its own location would give a Z: path.
    // Only resolving it gives C:\Users. The test creates neither "nobody" nor "new", so the
    // missing tail has to be carried over behind the resolved part.
    fs::path link = Root() / "link-to-users";
    fs::create_directory_symlink(Root() / "drive_c" / "Users", link);
    RunResult r = Winpath({"-w", link.string(), (link / "nobody" / "new").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\Users\nC:\\Users\\nobody\\new\n");
}

TEST_F(WinpathTool, ADriveMovedElsewhereAndLinkedBackMapsBothWays) {
    // The kernel reports paths with the link resolved: its own programs' paths too.
    const fs::path machine = Root() / "moved";
    const fs::path store = Root() / "store" / "drive_c";
    fs::create_directories(store);
    fs::create_directories(machine);
    // A relative link target is resolved from the directory that holds the link, so this one leads
    // from moved/ to store/drive_c.
    fs::create_directory_symlink("../store/drive_c", machine / "drive_c");
    const std::vector<std::string> env = {"REMVEX_MACHINE=" + machine.string()};
    const std::string winpath = (remvex::test::BinDir() / "winpath").string();

    RunResult users = remvex::test::Run({winpath, "-u", "C:\\Users"}, env);
    // Towards the host, the path keeps the machine's own drive_c and does not switch to the store
    // behind the link.
    EXPECT_EQ(users.out, (machine / "drive_c" / "Users").string() + "\n") << users.err;
    // Four inputs: Users through the link, Users at its real place, the real drive root, and the
    // directory above it. The first three belong to C:, while the last is outside the drive and
    // must fall back to Z:.
    RunResult back =
        remvex::test::Run({winpath, "-w", (machine / "drive_c" / "Users").string(),
                           (store / "Users").string(), store.string(), (Root() / "store").string()},
                          env);
    // For a root of /tmp/t this builds "Z:/tmp/t/store" and then turns it into "Z:\tmp\t\store".
    std::string outside = "Z:" + (Root() / "store").string();
    std::replace(outside.begin(), outside.end(), '/', '\\');
    EXPECT_EQ(back.out, "C:\\Users\nC:\\Users\nC:\\\n" + outside + "\n") << back.err;

    fs::copy_file(remvex::test::BinDir() / "test-procinfo", store / "procinfo");
    // The shell expands $$ to its own process id, and exec keeps that id, so the program is asked
    // about itself. It is started through the link, yet the answer must be a C: path.
    RunResult module = remvex::test::Run(
        {"/bin/sh", "-c", "exec \"$0\" module $$", (machine / "drive_c" / "procinfo").string()},
        env);
    EXPECT_EQ(module.out, "C:\\procinfo\n") << module.err;
}

} // namespace
