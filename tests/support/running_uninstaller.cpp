/*
 * Runs the installed uninstaller on a background thread while the test works with its dialog. The
 * thread stores the result in run_ and then sets ended_, which lets WaitForDialog stop early when
 * no window can come. run_ has no lock and is to be read after the join, which Finish or TearDown
 * does. Start must not be called again before that join, because assigning over a joinable thread
 * ends the program.
 */
#include "tests/support/running_uninstaller.h"

#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace remvex::test {

void RunningUninstaller::SetUp() {
    InstalledUninstaller::SetUp();
    display_ = TestDisplay();
    x_ = std::make_unique<XWindows>(display_);
}

void RunningUninstaller::TearDown() {
    if (runner_.joinable()) {
        // The dialog goes before the join, which could otherwise last until the run's 120 second
        // limit.
        for (unsigned long id : x_->Find("Cleanout.exe")) {
            x_->Xdotool({"windowkill", std::to_string(id)});
        }
        runner_.join();
    }
    x_.reset();
    InstalledUninstaller::TearDown();
}

void RunningUninstaller::Start(std::vector<std::string> extraEnv, const std::string& rules) {
    fs::path shown = Root() / "dialog-shown";
    // A mark left by an earlier start would release the wait at once.
    fs::remove(shown);
    // The registered copy waits for the hand-over only once the copy has painted.
    std::string handover = "mark BeginPaint#1 reached-file=" + shown.string() +
                           "; pause WaitForSingleObject#1 until-file=" + shown.string();
    std::vector<std::string> env = {"DISPLAY=" + display_,
                                    "WAYLAND_DISPLAY=",
                                    "GDK_BACKEND=x11",
                                    "LANG=C.UTF-8",
                                    "REMVEX_MACHINE=" + Root().string(),
                                    "REMVEX_CALL_LOG=" + log_.string(),
                                    "REMVEX_SEAM_RULES=" + handover + (rules.empty() ? "" : "; ") +
                                        rules};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Cleared before the thread exists, so it cannot overwrite the thread's own true.
    ended_ = false;
    runner_ = std::thread([this, env] {
        run_ = remvex::test::Run({Host(uninstaller_).string()}, env, std::chrono::seconds(120));
        ended_ = true;
    });
}

RunResult RunningUninstaller::Finish() {
    runner_.join();
    return run_;
}

unsigned long RunningUninstaller::WaitForDialog() {
    unsigned long found = 0;
    WaitUntil([&] {
        // Read before the search, so a run that ends during it gets one more look.
        bool ended = ended_;
        for (unsigned long id : x_->Find("Cleanout.exe")) {
            WindowImage shot = x_->Capture(id);
            if (!shot.Empty() && shot.At(1, 1) == kDialogBackground) {
                found = id;
                return true;
            }
        }
        return ended; // both copies are gone: no window will come
    });
    return found;
}

unsigned long RunningUninstaller::StartAndWaitForDialog(std::vector<std::string> extraEnv,
                                                        const std::string& rules) {
    Start(std::move(extraEnv), rules);
    return WaitForDialog();
}

pid_t RunningUninstaller::TemporaryCopy() const {
    for (const auto& call : Calls()) {
        if (call.call == "ReleaseSemaphore") {
            return call.pid;
        }
    }
    return 0;
}

} // namespace remvex::test
