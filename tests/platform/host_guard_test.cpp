// The removing calls never take the host's own folders, nor anything in them but
// drive C:. Every removing call that passes the guard is failed through the call
// seam, so a guard that regresses deletes nothing: the test sees the call instead.
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/shell.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <vector>

namespace fs = std::filesystem;
using remvex::platform::ToUtf8;
using remvex::platform::machine::ToWindows;
using remvex::test::WriteFile;

namespace {

// Places a home folder inside the test's own root and watches which removing calls get as far as
// the call seam.
class HostGuard : public remvex::test::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        home_ = Root() / "home";
        WriteFile(home_ / "docs" / "letter.txt", "x");
        WriteFile(home_ / "notes.txt", "x");
        // Kept so that TearDown can put it back; an unset HOME is remembered as an empty string.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.c_str(), 1);
        // HOME has to be changed before this call, or the guard would go on protecting the
        // previous home folder. The check after it makes sure the machine root did not move.
        remvex::platform::seam::Reset(); // the guard is worked out again
        ASSERT_EQ(remvex::platform::machine::Root(), Root());
        // A non-zero result makes the call fail with that error, and 0 lets it go on. The hook
        // sees a call only after the guard has let it pass, so an empty seen_ means that the guard
        // refused.
        remvex::platform::SetCallHook([this](std::u16string_view call, std::u16string_view arg) {
            // Only the calls that remove fail; the rest works as it does for real.
            bool removes = call == u"DeleteFileW" || call == u"RemoveDirectoryW" ||
                           call == u"SHFileOperationW" || call == u"CopyFileW";
            if (removes) {
                seen_.push_back(ToUtf8(call) + " " + ToUtf8(arg));
            }
            return static_cast<DWORD>(removes ? ERROR_SHARING_VIOLATION : 0);
        });
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture and must be gone before the fixture is.
        remvex::platform::SetCallHook(nullptr);
        ::setenv("HOME", oldHome_.c_str(), 1);
        FreshMachine::TearDown();
    }
    // pFrom is a list that ends with two nulls: one is appended here, and c_str supplies the
    // other. The flags keep the call from asking or showing errors.
    static int ShellDelete(const std::u16string& path) {
        std::u16string list = path + u'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI;
        return SHFileOperationW(&op);
    }
    fs::path home_;
    std::string oldHome_;
    std::vector<std::string> seen_;
};

TEST_F(HostGuard, RefusesBeforeTheCallSeamWhateverLeadsThere) {
    fs::create_directories(Host(u"C:\\x"));
    // These links lead from drive C: to guarded places, so a guard that judged the spelled path
    // alone would let them through.
    fs::create_directory_symlink("/etc", Host(u"C:\\x\\etc-link"));
    fs::create_directory_symlink(home_, Host(u"C:\\x\\home-link"));
    fs::create_directory_symlink(Root(), Host(u"C:\\x\\root-link"));
    const std::u16string root = ToWindows(Root());
    const std::u16string home = ToWindows(home_);
    // The flag picks the call: DeleteFileW for true, RemoveDirectoryW for false. "Z:\lib" is tried
    // with both, as it may be a link or a folder on the host.
    struct Case {
        std::u16string path;
        bool file;
    } cases[] = {
        {u"Z:\\etc\\hostname", true},
        {u"Z:\\etc\\ssl", false},
        {u"Z:\\etc\\ssl\\openssl.cnf", true},
        {u"C:\\x\\etc-link\\hostname", true},
        {u"Z:\\etc", false},
        {u"Z:\\usr", false},
        {u"Z:\\usr\\bin", false},
        {u"Z:\\tmp", false},
        {u"Z:\\var\\tmp", false},
        {u"Z:\\lib", true},
        {u"Z:\\lib", false},
        {root, false},
        {ToWindows(Root().parent_path()), false},
        {root + u"\\registry.db", true},
        {root + u"\\kernel", false},
        {u"C:\\x\\root-link\\registry.db", true},
        {home, false},
        {home + u"\\notes.txt", true},
        {home + u"\\docs", false},
        {home + u"\\docs\\letter.txt", true},
        {u"C:\\x\\home-link\\notes.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        SetLastError(0);
        if (c.file) {
            EXPECT_FALSE(DeleteFileW(c.path.c_str()));
        } else {
            EXPECT_FALSE(RemoveDirectoryW(c.path.c_str()));
        }
        // The exact error may differ from case to case; it just must not be the hook's own, which
        // would mean that the call got past the guard.
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_NE(ShellDelete(c.path), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(seen_, std::vector<std::string>{});
        // Cleared so that one failing case does not make the following ones fail too.
        seen_.clear();
    }
    EXPECT_TRUE(fs::exists(home_ / "docs" / "letter.txt"));

    // Drive C: inside the machine root is the machine's own: its entries pass the guard.
    WriteFile(Host(u"C:\\x\\file"), "x");
    // The opposite case: here the hook's error is the proof that the guard let the call through.
    EXPECT_FALSE(DeleteFileW(u"C:\\x\\file"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ShellDelete(root + u"\\drive_c\\x"), ERROR_SHARING_VIOLATION);
    // One entry for DeleteFileW and one for the shell call.
    EXPECT_EQ(seen_.size(), 2u);
}

} // namespace
