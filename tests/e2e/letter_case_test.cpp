// A registration whose path differs from the real one only in ASCII letter case
// names the registered copy (as on Windows), and the removal finds the install
// directory by it; where two directories match and neither exactly, nothing goes.
#include "tests/support/running_uninstaller.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

class LetterCase : public RunningUninstaller {
protected:
    // Runs the uninstaller through its uninstall click to the finished state, then
    // closes the dialog.
    void RunThroughRemoval() {
        unsigned long id = StartAndWaitForDialog();
        ASSERT_NE(id, 0u) << "no dialog appeared";
        WindowImage shot = x_->Capture(id);
        x_->Click(id, shot.width / 2, shot.height / 2);
        // The finished state shows the check box in a row that was plain before.
        EXPECT_TRUE(WaitUntil([&] {
            WindowImage now = x_->Capture(id);
            return !now.Empty() && now.RowHasOther(now.height * 65 / 200, kDialogBackground);
        })) << "the finished state did not appear";
        x_->RequestClose(id);
        RunResult run = Finish();
        EXPECT_EQ(run.err, "");
    }
    bool Exists(const fs::path& host) const {
        std::error_code ec;
        return fs::symlink_status(host, ec).type() != fs::file_type::not_found;
    }
};

TEST_F(LetterCase, RegistrationInAnotherCaseRemovesTheProduct) {
    Install(u"C:\\Program Files (x86)\\Mervo\\");
    fs::path dir = Host(installDir_);
    WriteFile(dir / "games" / "classic" / "chess.dat", "game data");
    WriteFile(dir / "ziradiv.ini", "config");
    WriteFile(Host(u"C:\\Program Files (x86)\\Mervo2\\keep.txt"), "kept");
    Register(u"c:\\PROGRAM FILES (X86)\\mervo\\Cleanout.exe");

    RunThroughRemoval();
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(ReadFile(Host(u"C:\\Program Files (x86)\\Mervo2\\keep.txt")), "kept");
}

TEST_F(LetterCase, AmbiguousNameRemovesNothing) {
    Install(u"C:\\Program Files (x86)\\Mervo\\");
    fs::path dir = Host(installDir_);
    WriteFile(dir / "ziradiv.ini", "config");
    // A twin that differs only in case; the registration matches both and neither exactly.
    fs::path twin = dir.parent_path() / "MERVO";
    WriteFile(twin / "ziradiv.ini", "twin");
    Register(u"C:\\Program Files (x86)\\mervo\\Cleanout.exe");

    RunThroughRemoval();
    EXPECT_EQ(ReadFile(dir / "ziradiv.ini"), "config");
    EXPECT_TRUE(Exists(dir / "Cleanout.exe"));
    EXPECT_EQ(ReadFile(twin / "ziradiv.ini"), "twin");
}

} // namespace
