// The whole job with the real programs, as a user does it: the product is
// installed the way its installer leaves it and running, the registered
// uninstaller is started, the dialog of its temporary copy is clicked through
// or closed under a private X server.
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "tests/support/browser.h"
#include "tests/support/registry.h"
#include "tests/support/running_uninstaller.h"
#include "tests/support/wait.h"
#include "tests/support/x_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace remvex::test;
using remvex::platform::machine::AppDataFolder;
using remvex::platform::machine::DesktopFolder;

namespace {

const std::u16string kStartMenu =
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Mervo游戏浏览器";
const std::string kProductKeys[] = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ziradiv",
    "HKLM\\SOFTWARE\\Classes\\Ziradiv",
    "HKLM\\SOFTWARE\\Classes\\RerivorUDI",
    "HKLM\\SOFTWARE\\Classes\\geMervo",
    "HKLM\\SOFTWARE\\Classes\\http\\shell\\Ziradiv",
    "HKLM\\SOFTWARE\\Classes\\https\\shell\\Ziradiv",
    "HKLM\\SOFTWARE\\Classes\\htmlfile\\shell\\Ziradiv",
};
constexpr char kUserKey[] = "HKCU\\Software\\Ziradiv";

class Uninstall : public RunningUninstaller {
protected:
    void SetUp() override {
        RunningUninstaller::SetUp();
        browser_ = std::make_unique<FakeBrowser>(Root() / "browser");
        const char* path = std::getenv("PATH");
        path_ = browser_->SearchPath(path ? path : "");
        desktopLink_ = DesktopFolder() + u"\\Mervo游戏浏览器.lnk";
        quickLaunchLink_ =
            AppDataFolder() + u"\\Microsoft\\Internet Explorer\\Quick Launch\\Mervo游戏浏览器.lnk";
        configDir_ = AppDataFolder() + u"\\Ziradiv";
    }

    void TearDown() override {
        RunningUninstaller::TearDown();
        products_.clear();
    }

    // The product as its installer leaves it, with `assets` more files in its
    // directory, and its three executables running.
    void InstallProduct(int assets = 0) {
        Install();
        for (const char16_t* exe : {u"Ziradiv.exe", u"Faultpost.exe", u"Freshen.exe"}) {
            fs::copy_file(BinDir() / "product_standin", Host(installDir_ + exe));
        }
        WriteFile(Host(installDir_ + u"games\\classic\\chess.dat"), "game data");
        WriteFile(Host(installDir_ + u"ziradiv.ini"), "config");
        fs::path assetDir = Host(installDir_ + u"games\\assets");
        fs::create_directories(assetDir);
        for (int i = 0; i < assets; ++i) {
            WriteFile(assetDir / ("tile" + std::to_string(i) + ".dat"), "");
        }
        WriteFile(Host(desktopLink_), "shortcut");
        WriteFile(Host(kStartMenu + u"\\Mervo游戏浏览器.lnk"), "shortcut");
        WriteFile(Host(kStartMenu + u"\\卸载 Mervo游戏浏览器.lnk"), "shortcut");
        WriteFile(Host(quickLaunchLink_), "shortcut");
        WriteFile(Host(configDir_ + u"\\profiles\\default.json"), "favourites");
        ASSERT_EQ(Reg({"import", (SourceDir() / "demo/product.reg").string()}).exitCode, 0);
        ASSERT_EQ(Reg({"add", kUserKey, "/v", "ConfigPath", "/d", Utf8(configDir_), "/f"}).exitCode,
                  0);
        for (const char16_t* exe : {u"Ziradiv.exe", u"Faultpost.exe", u"Freshen.exe"}) {
            products_.push_back(
                std::make_unique<Child>(std::vector<std::string>{Host(installDir_ + exe)}));
        }
    }

    static std::string Utf8(const std::u16string& text) { return remvex::platform::ToUtf8(text); }

    RunResult Reg(std::vector<std::string> args) const {
        args.insert(args.begin(), (BinDir() / "reg").string());
        return remvex::test::Run(args);
    }
    bool KeyPresent(const std::string& key) const { return Reg({"query", key}).exitCode == 0; }
    // The key's default value as `reg` shows it, or "" when it has none.
    std::string DefaultOf(const std::string& key) const {
        std::string out = Reg({"query", key, "/ve"}).out;
        auto at = out.find("REG_SZ    ");
        std::string data =
            at == std::string::npos ? "" : out.substr(at + 10, out.find('\n', at) - at - 10);
        return data == "(value not set)" ? "" : data; // a key without default value
    }
    bool Exists(const std::u16string& windowsPath) const {
        std::error_code ec;
        return fs::symlink_status(Host(windowsPath), ec).type() != fs::file_type::not_found;
    }
    std::string Opened() const { return browser_->Opened(); }

    unsigned long StartWithBrowser(const std::string& rules = {}) {
        return StartAndWaitForDialog({"PATH=" + path_}, rules);
    }

    // The check box row: plain background until the finished state shows the box.
    static int BoxRow(const WindowImage& shot) { return shot.height * 65 / 200; }

    // Waits until the check box is drawn; the dialog's image then.
    WindowImage WaitForFinishedState(unsigned long id) {
        WindowImage shot;
        bool shown = WaitUntil([&] {
            shot = x_->Capture(id);
            return !shot.Empty() && shot.RowHasOther(BoxRow(shot), kDialogBackground);
        });
        return shown ? shot : WindowImage{};
    }

    // Clicks the check box and waits until it is drawn otherwise.
    void TickBox(unsigned long id, const WindowImage& before) {
        int y = BoxRow(before);
        x_->Click(id, before.width / 2, y);
        EXPECT_TRUE(WaitUntil([&] {
            WindowImage now = x_->Capture(id);
            return now.Empty() || now.pixels != before.pixels;
        })) << "the check box did not change";
    }

    // Installs the product, runs the uninstaller to its finished state and ticks
    // the box; the dialog (0 when it did not get there) and its image then.
    unsigned long FinishedWithBoxTicked(WindowImage& finished) {
        InstallProduct();
        unsigned long id = StartWithBrowser();
        if (id == 0) {
            ADD_FAILURE() << "no dialog appeared";
            return 0;
        }
        ClickCentre(id, x_->Capture(id));
        finished = WaitForFinishedState(id);
        if (finished.Empty()) {
            ADD_FAILURE() << "the finished state did not appear";
            return 0;
        }
        TickBox(id, finished);
        return id;
    }

    void ClickCentre(unsigned long id, const WindowImage& shot) {
        x_->Click(id, shot.width / 2, shot.height / 2);
    }

    std::unique_ptr<FakeBrowser> browser_;
    std::string path_;
    std::u16string desktopLink_, quickLaunchLink_, configDir_;
    std::vector<std::unique_ptr<Child>> products_;
};

TEST_F(Uninstall, FullRunRemovesTheProductAndOpensTheFeedbackPage) {
    WindowImage finished;
    unsigned long id = FinishedWithBoxTicked(finished);
    ASSERT_NE(id, 0u);
    ClickCentre(id, finished);
    RunResult run = Finish();

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(WaitForProcess(TemporaryCopy()), 0);
    for (auto& product : products_) {
        EXPECT_EQ(product->Wait(std::chrono::seconds(20)), -9) << "a product process survived";
    }

    EXPECT_FALSE(Exists(installDir_));
    EXPECT_FALSE(Exists(desktopLink_));
    EXPECT_FALSE(Exists(kStartMenu));
    EXPECT_FALSE(Exists(quickLaunchLink_));
    for (const auto& key : kProductKeys) {
        EXPECT_FALSE(KeyPresent(key)) << key;
    }
    EXPECT_EQ(DefaultOf("HKLM\\SOFTWARE\\Classes\\http\\shell"), "");
    EXPECT_EQ(DefaultOf("HKLM\\SOFTWARE\\Classes\\htmlfile\\shell"), "");
    EXPECT_EQ(DefaultOf("HKLM\\SOFTWARE\\Classes\\https\\shell"), "open");
    EXPECT_TRUE(KeyPresent("HKLM\\SOFTWARE\\Classes\\http\\shell\\open\\command"));
    EXPECT_FALSE(KeyPresent(kUserKey));
    EXPECT_FALSE(Exists(configDir_));
    EXPECT_TRUE(Exists(TempCopy()));

    std::string opened = Opened();
    EXPECT_EQ(opened.rfind("http://", 0), 0u) << opened;
    EXPECT_TRUE(opened.ends_with("/uninstall/index.php?ver=2.1.0.35\n")) << opened;
    EXPECT_EQ(opened.find('\n'), opened.size() - 1) << "opened more than once";
}

TEST_F(Uninstall, ClosingWhileRemovingStopsTheRemovalWhereItWas) {
    constexpr int kAssets = 200;
    constexpr int kHeldAt = 50; // the removal waits in its 50th file deletion
    InstallProduct(kAssets);
    fs::path held = Root() / "held", go = Root() / "go";
    unsigned long id =
        StartWithBrowser("pause DeleteFileW#" + std::to_string(kHeldAt) +
                         " until-file=" + go.string() + " reached-file=" + held.string());
    ASSERT_NE(id, 0u) << "no dialog appeared";
    x_->Xdotool({"windowfocus", "--sync", std::to_string(id)});
    ClickCentre(id, x_->Capture(id));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(held); })) << "the removal did not get there";
    pid_t copy = TemporaryCopy();
    x_->Xdotool({"key", "--clearmodifiers", "alt+F4"});
    // The close ends the copy; only then is the held deletion let go, too late to run.
    EXPECT_EQ(WaitForProcess(copy), 0);
    WriteFile(go, "");
    RunResult run = Finish();

    // It ended by itself, through its own exit, with nothing on its error output.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(x_->Find("Cleanout.exe").empty());

    // The removal had begun: the processes were ended first.
    for (auto& product : products_) {
        EXPECT_EQ(product->Wait(std::chrono::seconds(20)), -9);
    }
    int left = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(Host(installDir_ + u"games\\assets"), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++left;
    }
    int deleted = 0;
    for (const auto& call : Calls()) {
        deleted += call.pid == copy && call.call == "DeleteFileW";
    }
    EXPECT_EQ(deleted, kHeldAt) << "the removal went on past the held deletion";
    EXPECT_GT(left, 0);
    // The steps after the tree and the finish actions did not happen.
    EXPECT_TRUE(Exists(desktopLink_));
    EXPECT_TRUE(Exists(kStartMenu));
    EXPECT_TRUE(Exists(configDir_ + u"\\profiles\\default.json"));
    EXPECT_TRUE(KeyPresent(kUserKey));
    EXPECT_EQ(Opened(), "");

    // The registry is whole and usable.
    EXPECT_EQ(IntegrityCheck(remvex::platform::machine::RegistryFile()), "ok");
    for (const auto& key : kProductKeys) {
        EXPECT_TRUE(KeyPresent(key)) << key;
    }
    EXPECT_EQ(DefaultOf("HKLM\\SOFTWARE\\Classes\\http\\shell"), "Ziradiv");
    EXPECT_EQ(Reg({"add", "HKCU\\Software\\Check", "/v", "Written", "/d", "yes", "/f"}).exitCode,
              0);
    EXPECT_EQ(Reg({"query", "HKLM", "/s"}).exitCode, 0);
}

TEST_F(Uninstall, ClosingTheFinishedDialogDoesNoFinishAction) {
    WindowImage finished;
    unsigned long id = FinishedWithBoxTicked(finished);
    ASSERT_NE(id, 0u);
    x_->RequestClose(id);
    RunResult run = Finish();

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(WaitForProcess(TemporaryCopy()), 0);
    EXPECT_FALSE(Exists(installDir_));
    EXPECT_TRUE(Exists(configDir_ + u"\\profiles\\default.json"));
    EXPECT_TRUE(KeyPresent(kUserKey));
    EXPECT_EQ(Opened(), "");
}

} // namespace
