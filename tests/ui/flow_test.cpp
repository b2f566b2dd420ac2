// The dialog flow on a machine with the product installed: the uninstall click
// runs the removal in a worker, the finish click removes the personal data on
// request and opens the feedback page. Real window, registry, files, processes.
#include "app/remvex.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "tests/support/browser.h"
#include "tests/support/env.h"
#include "tests/support/product.h"
#include "tests/support/registry.h"
#include "tests/support/run.h"
#include "tests/support/wait.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/RemvexDlg.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace remvex::test;
namespace seam = remvex::platform::seam;
using remvex::platform::machine::AppDataFolder;
using remvex::platform::machine::DesktopFolder;
using remvex::platform::machine::ProfileFolder;

namespace {

// Ends in a backslash because file names are appended to it directly.
const std::u16string kInstallDir = u"C:\\Program Files (x86)\\Mervo\\";
const std::u16string kStartMenu =
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Mervo游戏浏览器";

class DialogFlow : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        browser_ = std::make_unique<FakeBrowser>(Root() / "browser");
        const char* path = std::getenv("PATH");
        path_ = std::make_unique<ScopedEnv>("PATH", browser_->SearchPath(path ? path : ""));
        g_strInstallDir = kInstallDir.c_str();
        configDir_ = AppDataFolder() + u"\\Ziradiv";
    }
    void TearDown() override {
        // PATH and the global are process-wide, so they are put back before the next test. The
        // child processes are let go before the base takes down the machine their programs were
        // copied to.
        path_.reset();
        g_strInstallDir = CString();
        processes_.clear();
        DialogTest::TearDown();
    }

    // What the product's installer and the product leave on the machine.
    void InstallProduct(bool withProcesses = true) {
        // Without processes only the files, shortcuts and registry entries are laid down, which is
        // enough for tests that don't look at how running programs are ended.
        for (const char16_t* exe : {u"Ziradiv.exe", u"Faultpost.exe", u"Freshen.exe"}) {
            fs::path host = Host(kInstallDir + exe);
            fs::create_directories(host.parent_path());
            fs::copy_file(BinDir() / "product_standin", host);
            if (withProcesses) {
                processes_.push_back(
                    std::make_unique<Child>(std::vector<std::string>{host.string()}));
            }
        }
        fs::copy_file(BinDir() / "Cleanout.exe", Host(kInstallDir + u"Cleanout.exe"));
        WriteFile(Host(kInstallDir + u"games\\classic\\chess.dat"), "data");
        WriteFile(Host(DesktopFolder() + u"\\Mervo游戏浏览器.lnk"), "link");
        WriteFile(Host(kStartMenu + u"\\Mervo游戏浏览器.lnk"), "link");
        WriteFile(Host(AppDataFolder() +
                       u"\\Microsoft\\Internet Explorer\\Quick Launch\\Mervo游戏浏览器.lnk"),
                  "link");
        RunResult imported = remvex::test::Run(
            {(BinDir() / "reg").string(), "import", (SourceDir() / "demo/product.reg").string()});
        // A failed ASSERT leaves only this helper: the calling test goes on, with no ConfigPath
        // and no profile file in place.
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        WriteFile(Host(configDir_ + u"\\profiles\\default.json"), "favourites");
        SetConfigPath(WideBytes(configDir_));
    }
    // Takes raw bytes instead of a string, so that a test can store a value with no terminator.
    void SetConfigPath(const std::string& bytes) { SetUserValue(u"ConfigPath", bytes); }
    void SetUserValue(const std::u16string& name, const std::string& bytes) {
        HKEY hKey = nullptr;
        // Creates the key or opens the existing one, so a test can call this again after a run has
        // deleted the key.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ziradiv", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(hKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
        RegCloseKey(hKey);
    }

    static std::u16string DefaultOf(const std::u16string& key) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != 0) {
            return u"<no key>";
        }
        WCHAR text[64] = {};
        // One character is held back from the size offered to the query: of 128 bytes only 126 may
        // be filled. The zeroed last character then ends the text even if the stored value has no
        // terminator.
        DWORD cb = sizeof(text) - sizeof(WCHAR);
        LSTATUS status =
            RegQueryValueExW(hKey, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &cb);
        RegCloseKey(hKey);
        return status == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
    }
    bool Exists(const std::u16string& windowsPath) const {
        std::error_code ec;
        // Does not follow links, so a dangling link still exists. A status that cannot be read for
        // some other reason also counts as existing, and an EXPECT_FALSE on it fails instead of
        // passing by accident.
        return fs::symlink_status(Host(windowsPath), ec).type() != fs::file_type::not_found;
    }
    std::string Opened() const { return browser_->Opened(); }
    // The feedback address, once the detached browser stand-in has written it.
    std::string WaitForOpened() const {
        // The browser runs detached and may write after the dialog has closed. After ten seconds
        // this gives up and returns whatever is there, possibly an empty string, which the
        // caller's comparison then reports.
        WaitUntil([&] { return !Opened().empty(); }, std::chrono::seconds(10));
        return Opened();
    }

    // The check box is the last of the worker's three changes.
    static bool Finished(HWND dialog) {
        // Being the last change, the visible box implies that the finish button is already shown,
        // so a step after Until(Finished) can click it.
        return IsWindowVisible(GetDlgItem(dialog, IDC_CHK_DELETE_PROFILE)) != FALSE;
    }
    // Uninstall, wait for the finished state, optionally tick the box, finish.
    INT_PTR ClickThrough(bool tick) {
        // A new dialog object for each call, so a test can go through the flow several times. The
        // return value is DoModal's, which is IDCANCEL after the finish click.
        CRemvexDlg dlg;
        std::vector<ui::Step> steps = {ClickItem(IDC_BTN_UNINSTALL), Until(Finished)};
        if (tick) {
            steps.push_back(ClickItem(IDC_CHK_DELETE_PROFILE));
        }
        steps.push_back(ClickItem(IDC_BTN_FINISH));
        return Run(dlg, steps);
    }

    std::unique_ptr<FakeBrowser> browser_;
    std::unique_ptr<ScopedEnv> path_;
    std::u16string configDir_;
    std::vector<std::unique_ptr<Child>> processes_;
};

TEST_F(DialogFlow, FullRunRemovesTheProductAndOpensTheFeedbackPage) {
    InstallProduct();
    CRemvexDlg dlg;
    INT_PTR result =
        Run(dlg, {ClickItem(IDC_BTN_UNINSTALL), Until(Finished), Check([](HWND dialog) {
                      // The uninstall button is looked at even though it is hidden: it must also
                      // be disabled and carry its last text.
                      auto uninstall = ui::Inspect(GetDlgItem(dialog, IDC_BTN_UNINSTALL));
                      auto finish = ui::Inspect(GetDlgItem(dialog, IDC_BTN_FINISH));
                      auto box = ui::Inspect(GetDlgItem(dialog, IDC_CHK_DELETE_PROFILE));
                      EXPECT_FALSE(uninstall.visible);
                      EXPECT_FALSE(uninstall.enabled);
                      EXPECT_EQ(Utf8(uninstall.text), "卸载中");
                      EXPECT_TRUE(finish.visible);
                      EXPECT_TRUE(finish.enabled);
                      // The finish button takes exactly the place of the uninstall button, so all
                      // four edges are compared.
                      EXPECT_EQ(finish.rect.left, uninstall.rect.left);
                      EXPECT_EQ(finish.rect.top, uninstall.rect.top);
                      EXPECT_EQ(finish.rect.right, uninstall.rect.right);
                      EXPECT_EQ(finish.rect.bottom, uninstall.rect.bottom);
                      EXPECT_TRUE(box.visible);
                      // The box starts unticked: deleting personal data has to be asked for.
                      EXPECT_EQ(box.check, 0u);
                  }),
                  ClickItem(IDC_CHK_DELETE_PROFILE), ClickItem(IDC_BTN_FINISH)});
    EXPECT_EQ(result, IDCANCEL);

    for (auto& process : processes_) {
        EXPECT_EQ(process->Wait(std::chrono::seconds(5)), -9);
    }
    EXPECT_FALSE(Exists(kInstallDir));
    EXPECT_FALSE(Exists(DesktopFolder() + u"\\Mervo游戏浏览器.lnk"));
    EXPECT_FALSE(Exists(kStartMenu));
    EXPECT_FALSE(Exists(AppDataFolder() +
                        u"\\Microsoft\\Internet Explorer\\Quick Launch\\Mervo游戏浏览器.lnk"));
    for (const char16_t* key :
         {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ziradiv",
          u"SOFTWARE\\Classes\\Ziradiv", u"SOFTWARE\\Classes\\RerivorUDI",
          u"SOFTWARE\\Classes\\geMervo", u"SOFTWARE\\Classes\\http\\shell\\Ziradiv",
          u"SOFTWARE\\Classes\\https\\shell\\Ziradiv",
          u"SOFTWARE\\Classes\\htmlfile\\shell\\Ziradiv"}) {
        // Removal covers the product's own keys and its entries below the shared http, https and
        // htmlfile keys.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key)) << Utf8(key);
    }
    EXPECT_EQ(DefaultOf(u"SOFTWARE\\Classes\\http\\shell"), u"<none>");
    EXPECT_EQ(DefaultOf(u"SOFTWARE\\Classes\\htmlfile\\shell"), u"<none>");
    EXPECT_EQ(DefaultOf(u"SOFTWARE\\Classes\\https\\shell"), u"open");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell\\open"));
    // Both the per-user key and the directory its ConfigPath names are gone because the box was
    // ticked in this run.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
    EXPECT_FALSE(Exists(configDir_));
    EXPECT_EQ(WaitForOpened(),
              "http://" REMVEX_TEST_FEEDBACK_HOST "/uninstall/index.php?ver=2.1.0.35\n");
}

TEST_F(DialogFlow, FinishWithTheBoxUntickedKeepsPersonalData) {
    InstallProduct(false);
    EXPECT_EQ(ClickThrough(false), IDCANCEL);
    // The product's removal and the personal data are separate: with the box unticked the profile
    // file and the per-user key stay, yet the feedback page still opens.
    EXPECT_TRUE(Exists(configDir_ + u"\\profiles\\default.json"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
    EXPECT_NE(WaitForOpened().find("?ver=2.1.0.35"), std::string::npos);
}

// Two runs share one machine: first with no per-user key, then with a key that lacks ConfigPath.
// Neither may stop the finish click from closing the dialog and opening the page.
TEST_F(DialogFlow, TickedWithoutKeyOrWithoutConfigPath) {
    // No per-user key at all.
    EXPECT_EQ(ClickThrough(true), IDCANCEL);
    EXPECT_EQ(WaitForOpened(),
              "http://" REMVEX_TEST_FEEDBACK_HOST "/uninstall/index.php?ver=0.0.0.0\n");
    // Drops the first run's address, so the wait at the end can only be met by the second run.
    fs::remove(Root() / "opened.txt");

    // A key with other values but no "ConfigPath": the key goes, no directory does.
    WriteFile(Host(configDir_ + u"\\keep.txt"), "keep");
    SetUserValue(u"Language", WideBytes(u"zh-CN"));
    EXPECT_EQ(ClickThrough(true), IDCANCEL);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
    EXPECT_TRUE(Exists(configDir_ + u"\\keep.txt"));
    EXPECT_FALSE(WaitForOpened().empty());
}

// The letter and the Other directory are the neighbours that a wrongly accepted ConfigPath would
// take along. They are checked after each value, so a failure shows up in the round that caused
// it.
TEST_F(DialogFlow, ConfigPathThatNamesNoDirectoryOfItsOwnDeletesNothing) {
    WriteFile(Host(ProfileFolder() + u"\\Documents\\letter.txt"), "keep");
    WriteFile(Host(AppDataFolder() + u"\\Other\\keep.txt"), "keep");
    // The values are an empty string, relative names, a drive root, the user's own folders, and a
    // path that starts below Ziradiv but climbs to Other through "..". The last is padded with x
    // to exactly 260 characters, which at two bytes each makes the 520 bytes.
    const std::string cases[] = {
        WideBytes(u""),
        WideBytes(u"Ziradiv"),
        WideBytes(u"..\\Other"),
        WideBytes(u"C:\\"),
        WideBytes(ProfileFolder()),
        WideBytes(AppDataFolder()),
        WideBytes(AppDataFolder() + u"\\Ziradiv\\..\\Other"),
        // Fills all 520 bytes without an end: cut at 260, it would name Other.
        WideBytes(AppDataFolder() + u"\\Other" +
                      std::u16string(260 - (AppDataFolder() + u"\\Other").size(), u'x'),
                  false),
    };
    for (const auto& value : cases) {
        // The previous round deleted the key, so it is created anew for each value.
        SetConfigPath(value);
        EXPECT_EQ(ClickThrough(true), IDCANCEL);
        // Refusing the directory does not keep the key: the per-user key goes in each round.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
        EXPECT_TRUE(Exists(ProfileFolder() + u"\\Documents\\letter.txt"));
        EXPECT_TRUE(Exists(AppDataFolder() + u"\\Other\\keep.txt"));
    }
}

TEST_F(DialogFlow, TwoQuickClicksStartOneWorker) {
    InstallProduct(false);
    // Atomic because the watch can be called on the worker's thread while the test's thread owns
    // the variable.
    std::atomic<int> sequences{0};
    seam::Watch watch([&](seam::Call call, const seam::Args& args) -> DWORD {
        // Deletion of the product's Uninstall key serves as the mark of one removal sequence, so
        // the count equals the number of workers that got that far. A count of 2 would mean the
        // second click or the key press had started another.
        if (call == seam::Call::SHDeleteKeyW &&
            args.target == u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
                           u"\\Uninstall\\Ziradiv") {
            ++sequences;
        }
        return 0;
    });
    CRemvexDlg dlg;
    // The second click and the space bar follow at once, without waiting for the worker. The
    // script ends with the dialog still open, so the result of Run says nothing about the flow and
    // is not checked.
    Run(dlg, {ClickItem(IDC_BTN_UNINSTALL), ClickItem(IDC_BTN_UNINSTALL), Press(VK_SPACE),
              Until(Finished)});
    EXPECT_EQ(sequences.load(), 1);
}

TEST_F(DialogFlow, ClosingInTheFinishedStateDoesNoFinishAction) {
    InstallProduct(false);
    std::atomic<int> opened{0};
    seam::Watch watch([&](seam::Call call, const seam::Args&) -> DWORD {
        // The comparison adds 1 for a ShellExecuteW call and 0 for other calls.
        opened += call == seam::Call::ShellExecuteW;
        return 0;
    });
    CRemvexDlg dlg;
    // The box is ticked before the dialog is closed, so both finish actions were asked for and
    // only the missing finish click holds them back.
    INT_PTR result = Run(dlg, {ClickItem(IDC_BTN_UNINSTALL), Until(Finished),
                               ClickItem(IDC_CHK_DELETE_PROFILE), [](HWND dialog) {
                                   ui::CloseBox(dialog);
                                   return true;
                               }});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(opened.load(), 0); // the modal loop is over: nothing more will be opened
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(Exists(configDir_ + u"\\profiles\\default.json"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Ziradiv"));
}

TEST_F(DialogFlow, OnlyTheUsersShortcutsAndTheCommonFolderGo) {
    InstallProduct(false);
    // Two shortcuts the removal must not touch: one on the desktop shared by all users, one in the
    // user's own Start menu. Their names match those of the removed ones, so only the folder tells
    // them apart.
    const std::u16string publicDesktop = u"C:\\Users\\Public\\Desktop\\Mervo游戏浏览器.lnk";
    const std::u16string ownPrograms =
        AppDataFolder() + u"\\Microsoft\\Windows\\Start Menu\\Programs\\Mervo游戏浏览器";
    WriteFile(Host(publicDesktop), "link");
    WriteFile(Host(ownPrograms + u"\\Mervo游戏浏览器.lnk"), "link");
    EXPECT_EQ(ClickThrough(false), IDCANCEL);
    EXPECT_FALSE(Exists(kStartMenu));
    EXPECT_TRUE(Exists(publicDesktop));
    EXPECT_TRUE(Exists(ownPrograms + u"\\Mervo游戏浏览器.lnk"));
}

TEST_F(DialogFlow, ProductAlreadyGoneStillReachesTheFinishedState) {
    // InstallProduct was not called: there are no files, processes or keys to remove, and the
    // worker must still get to its last window change.
    EXPECT_EQ(ClickThrough(false), IDCANCEL);
    EXPECT_EQ(WaitForOpened(),
              "http://" REMVEX_TEST_FEEDBACK_HOST "/uninstall/index.php?ver=0.0.0.0\n");
}

// A worker that starts only once its dialog is gone works on that dialog's
// handle, never on whatever window the same dialog object shows next.
TEST_F(DialogFlow, WorkerStartedLateTouchesNoLaterDialog) {
    std::atomic<bool> workerEnded{false};
    seam::Watch watch([&](seam::Call call, const seam::Args&) -> DWORD {
        // Once set, the flag stays set: a later call of another kind cannot clear it.
        workerEnded = workerEnded || call == seam::Call::ExitThread;
        return 0;
    });
    // Holds the new worker back at its creation. It lives behind a pointer that the steps of both
    // runs share: the first run waits for it to be reached, the second lets it go.
    auto held = std::make_unique<seam::Pause>(seam::Call::CreateThread);
    CRemvexDlg dlg;
    EXPECT_EQ(
        Run(dlg, {ClickItem(IDC_BTN_UNINSTALL), Until([&](HWND) { return held->WaitReached(0); }),
                  [](HWND dialog) {
                      ui::CloseBox(dialog);
                      return true;
                  }}),
        IDCANCEL);
    // The same dialog object is shown again, with a new window. The worker is released only from a
    // step, when that window is already up, which is the moment a mix-up of the two windows would
    // show.
    Run(dlg, {[&](HWND) {
                  held->Release(); // the worker of the first dialog runs now
                  return true;
              },
              Until([&](HWND) { return workerEnded.load(); }), Check([](HWND dialog) {
                  // The second dialog must still be in its initial state after the worker has
                  // ended: uninstall visible, finish hidden.
                  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_BTN_UNINSTALL)));
                  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_BTN_FINISH)));
                  ui::CloseBox(dialog);
              })});
}

} // namespace
