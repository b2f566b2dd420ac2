// Crash consistency with the real programs: both copies are killed (SIGKILL)
// at random moments of the hand-over and of the removal. After each kill the
// registry passes the engine's integrity check, the temp folder holds nothing
// but the copy itself, and a fresh run reaches the dialog and completes.
// The moments come from a seed, printed, and taken from REMVEX_CRASH_SEED when
// set; REMVEX_CRASH_TRIALS asks for more trials than the default run makes.
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "tests/support/product.h"
#include "tests/support/registry.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// Capture yields this value for a plain dialog pixel. WaitForDialog takes it at (1, 1) as the sign
// of a painted window, and WaitForFinishedState looks for a row that has some other colour.
constexpr std::uint32_t kBackground = 0xF8FEFA;
// The upper limit of each wait, not its usual length: the polling loops return as soon as their
// condition holds.
constexpr auto kPatience = std::chrono::seconds(60);

// A process that has ended: gone, or a zombie nobody reaps.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The process name stands in parentheses and may hold spaces or parentheses itself, so the
    // last ")" is the one that closes it. In "12 (a) b) Z 1" the state letter is two characters
    // after the second ")".
    auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// InstallProduct lays out the machine, StartRegistered launches the registered copy, WaitForDialog
// and ClickCentre bring the run to the wanted stage, and KillOurs ends both copies. CompleteRun
// then shows that what is left still allows a whole uninstall.
class CrashConsistency : public InstalledUninstaller {
protected:
    void SetUp() override {
        InstalledUninstaller::SetUp();
        display_ = TestDisplay();
        x_ = std::make_unique<XWindows>(display_);
        fs::path browser = Root() / "browser";
        WriteFile(browser / "xdg-open", "#!/bin/sh\nexit 0\n");
        ::chmod((browser / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        path_ = browser.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    void TearDown() override {
        // Processes a failed test left running go first, while the display they draw on and the
        // folders they use still exist.
        KillOurs();
        x_.reset();
        InstalledUninstaller::TearDown();
    }

    // The product's files and registration, as its installer leaves them.
    void InstallProduct() {
        Install();
        WriteFile(Host(installDir_ + u"ziradiv.ini"), "config");
        // Many separate files give the removal many steps, so that a kill can fall between two of
        // them. InstallProduct runs twice in a trial, the second time over whatever the kill left.
        for (int i = 0; i < 2000; ++i) {
            WriteFile(Host(installDir_ + u"games\\assets\\tile" +
                           remvex::platform::ToUtf16(std::to_string(i)) + u".dat"),
                      "");
        }
        RunResult import = remvex::test::Run(
            {(BinDir() / "reg").string(), "import", (SourceDir() / "demo/product.reg").string()});
        ASSERT_EQ(import.exitCode, 0) << import.err;
    }

    // The empty WAYLAND_DISPLAY and the x11 backend tie the dialog to the X display that x_
    // watches. The log path comes from the caller, so a killed run and the fresh run after it
    // write separate logs.
    std::unique_ptr<Child> StartRegistered(const fs::path& log) {
        return std::make_unique<Child>(
            std::vector<std::string>{Host(uninstaller_).string()},
            std::vector<std::string>{"DISPLAY=" + display_, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11",
                                     "LANG=C.UTF-8", "PATH=" + path_,
                                     "REMVEX_MACHINE=" + Root().string(),
                                     "REMVEX_CALL_LOG=" + log.string()});
    }

    // Every process running either copy of the uninstaller.
    std::vector<pid_t> Ours() const {
        // Processes are found by their executable because the temporary copy is not the Child the
        // test started, so its pid is not known here.
        std::vector<std::string> files = {Host(uninstaller_).string(), Host(TempCopy()).string()};
        std::vector<pid_t> out;
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
            // Names in /proc that are not numbers, such as "self", give 0 and are skipped.
            pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            // The process may end between the listing and this read. The error code turns that
            // into an empty path instead of an exception.
            std::error_code ec;
            std::string exe =
                pid > 0 ? fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string()
                        : "";
            for (const auto& file : files) {
                // Only the start of the link is compared: Linux adds " (deleted)" to it once the
                // executable's file has been removed, which happens to a copy whose file is
                // deleted while it runs.
                if (!exe.empty() && exe.rfind(file, 0) == 0 && !Ended(pid)) {
                    out.push_back(pid);
                }
            }
        }
        if (proc) {
            ::closedir(proc);
        }
        return out;
    }

    void KillOurs() {
        std::vector<pid_t> pids = Ours();
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
        }
        // SIGKILL takes effect after kill() has returned, so the end of each process is awaited;
        // otherwise the checks that follow could race with a last write. A killed child stays a
        // zombie until its Wait, which comes after this call, hence the use of Ended, which counts
        // zombies as ended.
        for (pid_t pid : pids) {
            auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!Ended(pid) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    // The painted dialog, or 0 once `run` has ended without one.
    unsigned long WaitForDialog(Child& run) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Read before the search for windows: if everything had already ended here, no window
            // can appear later and the search below is final. The started process alone does not
            // decide it, since the temporary copy goes on after it.
            bool ended = !run.Running() && Ours().empty();
            for (unsigned long id : x_->Find("Cleanout.exe")) {
                WindowImage shot = x_->Capture(id);
                // A window can be found before it has drawn anything, and a click on it then might
                // be lost.
                if (!shot.Empty() && shot.At(1, 1) == kBackground) {
                    return id;
                }
            }
            if (ended) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    bool WaitForFinishedState(unsigned long id) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            WindowImage shot = x_->Capture(id);
            // The row lies at 65 of the dialog's 200 units of height, for example pixel row 130 of
            // 400. It is plain background until the finished state draws something there.
            if (!shot.Empty() && shot.RowHasOther(shot.height * 65 / 200, kBackground)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The button covers the centre: in a dialog of 320 x 200 units it spans 120 to 200 and 86 to
    // 114, and the centre is 160, 100. CompleteRun clicks twice, first to start the removal and
    // then to leave the finished state.
    void ClickCentre(unsigned long id) {
        WindowImage shot = x_->Capture(id);
        x_->Click(id, shot.width / 2, shot.height / 2);
    }

    // What the temp folder holds besides the copy itself.
    std::vector<std::string> TempLeftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code, a temp folder that does not exist gives an empty list rather than
        // an exception.
        for (const auto& entry :
             fs::directory_iterator(Host(remvex::platform::machine::TempFolder()), ec)) {
            if (entry.path().filename() != "Cleanout.exe") {
                out.push_back(entry.path().filename().string());
            }
        }
        return out;
    }

    // A run from the start to the finish, as a user clicks it through. A busy
    // machine may miss the hand-over's second (the run then ends without a
    // window, as it should), so it is tried again.
    void CompleteRun(const fs::path& log) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::unique_ptr<Child> run = StartRegistered(log);
            unsigned long id = WaitForDialog(*run);
            if (id == 0) {
                std::printf("note: no dialog (hand-over missed its second?); again\n");
                continue;
            }
            ClickCentre(id);
            ASSERT_TRUE(WaitForFinishedState(id)) << "the removal did not finish";
            ClickCentre(id);
            EXPECT_EQ(run->Wait(kPatience), 0);
            auto deadline = std::chrono::steady_clock::now() + kPatience;
            // The wait above covers only the process started here. The temporary copy is a
            // separate process and may end later, so it is awaited by its executable.
            while (!Ours().empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(Ours().empty()) << "the temporary copy did not end";
            EXPECT_FALSE(fs::exists(Host(installDir_)));
            RunResult query =
                remvex::test::Run({(BinDir() / "reg").string(), "query",
                                   "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                   "Ziradiv"});
            EXPECT_EQ(query.exitCode, 1) << "the uninstall registration survived";
            return;
        }
        ADD_FAILURE() << "no dialog appeared in three runs";
    }

    std::string display_;
    std::unique_ptr<XWindows> x_;
    std::string path_;
};

TEST_F(CrashConsistency, KillsDuringTheHandOverAndTheRemovalLeaveAUsableMachine) {
    const char* seedText = std::getenv("REMVEX_CRASH_SEED");
    const char* trialsText = std::getenv("REMVEX_CRASH_TRIALS");
    unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                             : std::random_device{}();
    // The default gives three trials of each kind, as even trials hit the hand-over and odd ones
    // the removal.
    int trials = trialsText ? std::atoi(trialsText) : 6;
    std::printf("crash seed: %u (REMVEX_CRASH_SEED=%u repeats it), %d trials\n", seed, seed,
                trials);
    RecordProperty("crash_seed", std::to_string(seed));
    // The standard fixes the numbers this generator yields for a seed, and each trial draws
    // exactly one, so a repeated seed gives every trial the same delay. The remainder is used
    // because the library's distributions may differ between implementations.
    std::mt19937 random(seed);

    for (int trial = 0; trial < trials; ++trial) {
        bool duringRemoval = trial % 2 == 1;
        fs::path log = Root() / ("calls-" + std::to_string(trial) + ".log");
        InstallProduct();
        std::unique_ptr<Child> run = StartRegistered(log);
        int delayMs = 0;
        if (duringRemoval) {
            unsigned long id = WaitForDialog(*run);
            if (id == 0) {
                std::printf("note: trial %d found no dialog to click; killed at the start\n",
                            trial);
            } else {
                ClickCentre(id);
            }
            // Counted from the click, 0 to 119 ms; a draw of 1000 gives 40. The draw is made even
            // when no dialog was found, which keeps the delays of later trials unchanged.
            delayMs = static_cast<int>(random() % 120);
        } else {
            // Counted from the start of the program, 0 to 399 ms; a draw of 1000 gives 200.
            delayMs = static_cast<int>(random() % 400);
        }
        SCOPED_TRACE("trial " + std::to_string(trial) +
                     (duringRemoval ? ", removal" : ", hand-over") + ", killed after " +
                     std::to_string(delayMs) + " ms (seed " + std::to_string(seed) + ")");
        // The moment of the kill is the injected fault, so it is a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        KillOurs();
        run->Wait(kPatience);

        // Checked before InstallProduct writes to the registry again, so that the state the kill
        // left is what gets judged.
        EXPECT_EQ(IntegrityCheck(remvex::platform::machine::RegistryFile()), "ok");
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
        InstallProduct();
        CompleteRun(Root() / ("calls-" + std::to_string(trial) + "-fresh.log"));
        EXPECT_EQ(IntegrityCheck(remvex::platform::machine::RegistryFile()), "ok");
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
        // Later trials would start from the machine that failed, and their errors would hide the
        // first one.
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
