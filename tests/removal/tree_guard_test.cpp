// DeleteTree's refusals by where a path leads. Every removing call is failed through
// the call seam, so a refusal that regresses can delete nothing real: the test sees
// the call instead.
#include "removal/removal.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"
#include "ui/RemvexDlg.h"

#include "platform/win32/machine.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <mutex>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::test;
using remvex::platform::ToUtf8;
using remvex::platform::machine::ProfileFolder;
using remvex::platform::machine::ToWindows;

namespace {

class RefusedTree : public FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        home_ = Root() / "home";
        fs::create_directories(home_);
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.c_str(), 1);
        remvex::platform::SetCallHook([this](std::u16string_view call, std::u16string_view arg) {
            std::lock_guard lock(mutex_);
            calls_.push_back(ToUtf8(call) + " " + ToUtf8(arg));
            // Only the calls that remove fail; the rest works as it does for real.
            bool removes = call == u"DeleteFileW" || call == u"RemoveDirectoryW" ||
                           call == u"SHFileOperationW" || call == u"CopyFileW";
            return static_cast<DWORD>(removes ? ERROR_ACCESS_DENIED : 0);
        });
    }
    void TearDown() override {
        remvex::platform::SetCallHook(nullptr);
        ::setenv("HOME", oldHome_.c_str(), 1);
        FreshMachine::TearDown();
    }
    std::vector<std::string> Removals() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& call : calls_) {
            if (call.starts_with("DeleteFileW") || call.starts_with("RemoveDirectoryW") ||
                call.starts_with("SHFileOperationW")) {
                out.push_back(call);
            }
        }
        calls_.clear();
        return out;
    }
    fs::path home_;
    std::string oldHome_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(RefusedTree, NothingThatIsOrHoldsAProtectedFolderIsTouched) {
    const std::u16string profile = ProfileFolder();
    fs::create_directories(Host(u"C:\\inst"));
    WriteFile(Host(u"C:\\inst\\file"), "x");
    fs::create_directory_symlink(Host(profile), Host(u"C:\\inst\\to-profile"));
    fs::create_directory_symlink(Host(profile + u"\\AppData\\Local\\Temp"),
                                 Host(u"C:\\inst\\to-temp"));
    fs::create_directory_symlink(Host(u"C:\\Users"), Host(u"C:\\inst\\to-users"));
    fs::create_directory_symlink("/etc", Host(u"C:\\inst\\to-etc"));
    WriteFile(home_ / "notes.txt", "x");
    const std::u16string drive = ToWindows(Host(u"C:\\"));
    const std::u16string own = ToWindows(BinDir());

    const std::u16string refused[] = {
        // A well-known folder through a link, and the link that leads to one.
        u"C:\\inst\\to-profile\\Desktop",
        u"C:\\inst\\to-profile\\AppData\\Roaming\\",
        u"C:\\inst\\to-temp",
        u"C:\\inst\\to-users\\",
        // Folders that hold one.
        profile + u"\\AppData",
        profile + u"\\AppData\\Local",
        u"C:\\Users",
        u"C:\\ProgramData\\Microsoft",
        u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
        // The drive reached through Z:, a machine folder through Z:.
        drive,
        drive + u"\\Windows",
        // The machine root and the folder holding it.
        ToWindows(Root()),
        ToWindows(Root().parent_path()),
        ToWindows(Root() / "kernel"),
        // The host's own folders, and one reached through a link.
        u"Z:\\",
        u"Z:\\etc",
        u"Z:\\usr\\",
        u"Z:\\tmp",
        u"Z:\\etc\\ssl",
        u"C:\\inst\\to-etc\\ssl",
        ToWindows(home_),
        // This program's own folder.
        own,
    };
    for (const auto& path : refused) {
        CRemvexDlg::DeleteTree(CString(path.c_str()));
        EXPECT_EQ(Removals(), std::vector<std::string>{}) << ToUtf8(path);
    }
    EXPECT_TRUE(fs::exists(Host(u"C:\\inst\\file")));
    EXPECT_TRUE(fs::exists(home_ / "notes.txt"));

    // What is not refused does reach the seam, where it fails here.
    CRemvexDlg::DeleteTree(CString(u"C:\\inst\\"));
    EXPECT_FALSE(Removals().empty());
    EXPECT_TRUE(fs::exists(Host(u"C:\\inst\\file")));
}

} // namespace
