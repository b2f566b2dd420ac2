// Product process termination against real child processes.
#include "app/remvex.h"
#include "removal/removal.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"
#include "tests/support/wait.h"

#include "platform/win32/trace.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// Sets up an install directory and starts real programs from inside the machine. StartAt returns
// only after the child's image path can be read or ten seconds have passed, so termination is
// normally tried on processes that can already be recognised.
class ProductProcesses : public FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        g_strInstallDir = u"C:\\Program Files (x86)\\Mervo\\";
    }
    void TearDown() override {
        // The hook set by a test captures that test's locals by reference, so it must not outlive
        // the test.
        remvex::platform::SetCallHook(nullptr);
        g_strInstallDir = CString();
        FreshMachine::TearDown();
    }
    // Starts an idle program placed at a Windows path of the machine.
    std::unique_ptr<Child> StartAt(const std::u16string& windowsPath) {
        fs::path host = Host(windowsPath);
        fs::create_directories(host.parent_path());
        // Two children may share one path, as the two Ziradiv.exe do, and copy_file fails when the
        // destination exists.
        if (!fs::exists(host)) {
            fs::copy_file(BinDir() / "test-idle", host);
        }
        auto child = std::make_unique<Child>(std::vector<std::string>{host.string()});
        // Wait until it runs its own image, not the spawner's.
        WaitUntil([&] { return !GetProcessImagePath(child->Pid()).IsEmpty(); },
                  std::chrono::seconds(10));
        return child;
    }
};

TEST_F(ProductProcesses, EndsProductExecutablesOfTheInstallDirectoryOnly) {
    auto first = StartAt(u"C:\\Program Files (x86)\\Mervo\\Ziradiv.exe");
    auto second = StartAt(u"C:\\Program Files (x86)\\Mervo\\Ziradiv.exe");
    auto updater = StartAt(u"C:\\Program Files (x86)\\Mervo\\Freshen.exe");
    // The file name is in capitals here, so matching has to ignore case.
    auto otherCase = StartAt(u"C:\\Program Files (x86)\\Mervo\\FAULTPOST.EXE");
    // From here on the processes must survive: a product name in a subfolder, one in another
    // directory, and another name in the right directory.
    auto inSubdir = StartAt(u"C:\\Program Files (x86)\\Mervo\\bin\\Ziradiv.exe");
    auto elsewhere = StartAt(u"C:\\Program Files\\Other\\Ziradiv.exe");
    auto unrelated = StartAt(u"C:\\Program Files (x86)\\Mervo\\Helper.exe");

    KillProductProcesses();

    for (auto* ended : {first.get(), second.get(), updater.get(), otherCase.get()}) {
        // Here -9 is the result for a child ended by signal 9, SIGKILL, as opposed to an ordinary
        // exit code.
        EXPECT_EQ(ended->Wait(std::chrono::seconds(5)), -9) << "pid " << ended->Pid();
    }
    for (auto* kept : {inSubdir.get(), elsewhere.get(), unrelated.get()}) {
        EXPECT_TRUE(kept->Running()) << "pid " << kept->Pid();
    }
}

TEST_F(ProductProcesses, ProcessesThatCannotBeInspectedAreSkipped) {
    // A child that has ended but is not reaped: its image can no longer be read.
    fs::path host = Host(u"C:\\Program Files (x86)\\Mervo\\Ziradiv.exe");
    fs::create_directories(host.parent_path());
    fs::copy_file("/bin/true", host);
    Child zombie({host.string()});
    const fs::path stat = "/proc/" + std::to_string(zombie.Pid()) + "/stat";
    auto isZombie = [&] {
        std::string text = ReadFile(stat);
        // The name in parentheses may itself contain spaces or parentheses, so the last ')' is
        // searched for. In "12 (Ziradiv.exe) Z 1" the state letter stands two places after it.
        auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    ASSERT_TRUE(WaitUntil(isZombie));
    std::mutex mutex;
    std::vector<std::u16string> opened;
    remvex::platform::SetCallHook([&](std::u16string_view call, std::u16string_view arg) -> DWORD {
        std::lock_guard lock(mutex);
        if (call == u"OpenProcess") {
            opened.emplace_back(arg);
        }
        return 0;
    });
    KillProductProcesses();
    // The process was passed over before any attempt to open it, and the wait below reaps it with
    // its own exit code of 0.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(zombie.Wait(), 0);
}

TEST_F(ProductProcesses, MatchesWholePathsOnly) {
    struct Case {
        const char16_t* path;
        BOOL expected;
    } cases[] = {
        {u"C:\\Program Files (x86)\\Mervo\\Ziradiv.exe", TRUE},
        {u"c:\\program files (x86)\\mervo\\cleanout.EXE", TRUE},
        {u"C:\\Program Files (x86)\\Mervo\\Faultpost.exe", TRUE},
        {u"C:\\Program Files (x86)\\Mervo\\Freshen.exe", TRUE},
        {u"C:\\Program Files (x86)\\Mervo\\sub\\Ziradiv.exe", FALSE},
        {u"C:\\Program Files (x86)\\Mervo\\\\Ziradiv.exe", FALSE},
        {u"C:\\PROGRA~2\\Mervo\\Ziradiv.exe", FALSE},
        {u"\\\\?\\C:\\Program Files (x86)\\Mervo\\Ziradiv.exe", FALSE},
        {u"Ziradiv.exe", FALSE},
        {u"", FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsProductExecutable(c.path), c.expected) << &c - cases;
    }
    g_strInstallDir = CString();
    EXPECT_FALSE(IsProductExecutable(u"C:\\Program Files (x86)\\Mervo\\Ziradiv.exe"))
        << "with no install directory no full path matches";
}

} // namespace
