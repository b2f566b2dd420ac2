// DeleteTree's refusals by where a path leads. Every removing call is failed through
// the call seam, so a refusal that regresses can delete nothing real: the test sees
// the call instead.
#include "removal/removal.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/mounts.h"
#include "tests/support/run.h"
#include "ui/RemvexDlg.h"

#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <mutex>
#include <sys/mount.h>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::test;
namespace seam = remvex::platform::seam;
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

// The host's spelling of a machine folder on drive Z:, which the final path of what it
// opens maps back to drive C:.
std::u16string OnZ(const fs::path& host) {
    std::u16string path = u"Z:" + remvex::platform::ToUtf16(host.string());
    for (auto& c : path) {
        c = c == u'/' ? u'\\' : c;
    }
    return path;
}

// A folder of the profile bound into another folder: the path through the mount
// names nothing protected, but leads to the profile itself.
TEST_F(RefusedTree, AFolderIsKnownByWhatItIsWhereverAMountShowsIt) {
    const std::u16string profile = ProfileFolder();
    fs::create_directories(Host(u"C:\\inst\\mnt"));
    WriteFile(Host(profile + u"\\Desktop\\keep.txt"), "x");
    // The child reports by its exit code: 0 all well, kNoMounts no mounts here, else the
    // number of the first path that reached a removing call, plus one.
    int result = RunWithPrivateMounts([&] {
        if (::mount(Host(profile).c_str(), Host(u"C:\\inst\\mnt").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return kNoMounts;
        }
        const char16_t* paths[] = {u"C:\\inst\\mnt\\Desktop\\", u"C:\\inst\\mnt\\AppData",
                                   u"C:\\inst\\mnt"};
        for (int i = 0; i < 3; ++i) {
            CRemvexDlg::DeleteTree(CString(paths[i]));
            if (!Removals().empty()) {
                return i + 1;
            }
        }
        return 0;
    });
    if (result == kNoMounts) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m and unshare -rm refused)";
    }
    EXPECT_EQ(result, 0) << "the first path that reached a removing call, plus one";
    EXPECT_TRUE(fs::exists(Host(profile + u"\\Desktop\\keep.txt")));
}

// A folder the host holds beside a protected one, in other letters: naming it is naming
// the protected folder, as it would be on Windows.
TEST_F(RefusedTree, OtherLettersStayRefusedBesideATwin) {
    const std::u16string profile = ProfileFolder();
    struct Twin {
        std::u16string path;
        fs::path host; // made name by name: the machine's lookup would find the original
    } twins[] = {
        {profile + u"\\DESKTOP", Host(profile) / "DESKTOP"},
        {profile + u"\\appdata\\LOCAL", Host(profile) / "appdata" / "LOCAL"},
        {u"C:\\users", Host(u"C:\\") / "users"},
    };
    for (const auto& twin : twins) {
        WriteFile(twin.host / "file", "x");
    }
    for (const auto& twin : twins) {
        CRemvexDlg::DeleteTree(CString((twin.path + u"\\").c_str()));
        EXPECT_EQ(Removals(), std::vector<std::string>{}) << ToUtf8(twin.path);
        EXPECT_TRUE(fs::exists(twin.host / "file"));
    }
}

// A drive's root holds every folder of its drive, whichever drive a link leads to.
TEST_F(RefusedTree, LinksToADrivesRoot) {
    fs::create_directories(Host(u"C:\\inst"));
    fs::create_directory_symlink(Host(u"C:\\"), Host(u"C:\\inst\\to-c"));
    fs::create_directory_symlink("/", Host(u"C:\\inst\\to-z"));
    for (const char16_t* path : {u"C:\\inst\\to-c\\", u"C:\\inst\\to-z\\", u"c:/"}) {
        CRemvexDlg::DeleteTree(CString(path));
        EXPECT_EQ(Removals(), std::vector<std::string>{}) << ToUtf8(path);
    }
}

// The folders to keep are learnt again as each removal begins: one replaced since the
// last removal is known by what it is now.
TEST_F(RefusedTree, AProtectedFolderReplacedSinceTheLastRemoval) {
    const std::u16string desktop = ProfileFolder() + u"\\Desktop";
    fs::create_directories(Host(u"C:\\inst"));
    fs::create_directories(Host(u"C:\\other"));
    ASSERT_FALSE(IsRefusedTreePath(CString(u"C:\\inst\\")));
    fs::rename(Host(desktop), Host(u"C:\\inst\\old-desktop"));
    fs::create_directory(Host(desktop));
    WriteFile(Host(desktop + u"\\keep.txt"), "x");
    fs::create_directory_symlink(Host(desktop), Host(u"C:\\other\\to-desktop"));
    const std::u16string paths[] = {OnZ(fs::canonical(Host(desktop))) + u"\\",
                                    u"C:\\other\\to-desktop"};
    for (const auto& path : paths) {
        CRemvexDlg::DeleteTree(CString(path.c_str()));
        EXPECT_EQ(Removals(), std::vector<std::string>{}) << ToUtf8(path);
    }
    EXPECT_TRUE(fs::exists(Host(desktop + u"\\keep.txt")));
}

// A removal that begins where the last one's walk left off is a removal of its own: the
// folders to keep are learnt again for it, and its path is checked by name.
TEST_F(RefusedTree, ARemovalBelowTheLastOneIsCheckedAsItsOwn) {
    const std::u16string desktop = ProfileFolder() + u"\\Desktop";
    fs::create_directories(Host(u"C:\\inst"));
    CRemvexDlg::DeleteTree(CString(u"C:\\inst"));
    ASSERT_TRUE(fs::exists(Host(u"C:\\inst"))); // every removing call fails
    Removals();
    // Then the desktop is made anew, and the last removal's folder leads to the profile.
    fs::rename(Host(desktop), Host(u"C:\\old-desktop"));
    fs::create_directory(Host(desktop));
    WriteFile(Host(desktop + u"\\keep.txt"), "x");
    fs::remove(Host(u"C:\\inst"));
    fs::create_directory_symlink(Host(ProfileFolder()), Host(u"C:\\inst"));
    CRemvexDlg::DeleteTree(CString(u"C:\\inst\\Desktop"));
    EXPECT_EQ(Removals(), std::vector<std::string>{});
}

// A folder whose identity cannot be read is no place to remove from, at the top of the
// removal or anywhere its walk reaches.
TEST_F(RefusedTree, AFolderWhoseIdentityCannotBeReadIsLeftAlone) {
    fs::create_directories(Host(u"C:\\inst\\sub"));
    WriteFile(Host(u"C:\\inst\\top.txt"), "x");
    WriteFile(Host(u"C:\\inst\\sub\\below.txt"), "x");
    struct Case {
        const char16_t* unreadable; // the folder whose identity the call seam fails
        std::vector<std::string> removals;
    };
    const Case cases[] = {
        {nullptr,
         {"DeleteFileW C:\\inst\\sub\\below.txt", "RemoveDirectoryW C:\\inst\\sub\\",
          "SHFileOperationW C:\\inst\\sub\\", "DeleteFileW C:\\inst\\top.txt",
          "RemoveDirectoryW C:\\inst\\", "SHFileOperationW C:\\inst\\"}},
        {u"inst", {}},
        {u"sub",
         {"DeleteFileW C:\\inst\\top.txt", "RemoveDirectoryW C:\\inst\\",
          "SHFileOperationW C:\\inst\\"}},
    };
    for (const Case& c : cases) {
        seam::Watch watch([&](seam::Call call, const seam::Args& args) -> DWORD {
            bool unreadable = c.unreadable != nullptr &&
                              call == seam::Call::GetFileInformationByHandle &&
                              args.target == c.unreadable;
            return unreadable ? ERROR_ACCESS_DENIED : 0;
        });
        CRemvexDlg::DeleteTree(CString(u"C:\\inst\\"));
        std::vector<std::string> removals = Removals();
        std::sort(removals.begin(), removals.end());
        std::vector<std::string> expected = c.removals;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removals, expected) << (c.unreadable ? ToUtf8(c.unreadable) : "none");
    }
    EXPECT_TRUE(fs::exists(Host(u"C:\\inst\\sub\\below.txt")));
}

} // namespace
