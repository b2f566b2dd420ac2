// The registered uninstaller started as the list of installed programs starts
// it, under the test display, with its dialog found once it is painted.
//
// The registered copy's wait for the hand-over is held (through the seam's
// rules) until its temporary copy has painted the dialog, so a busy machine
// never ends a run before the dialog: every start shows it.
#pragma once

#include "tests/support/product.h"
#include "tests/support/x_window.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace remvex::test {

inline constexpr std::uint32_t kDialogBackground = 0xF8FEFA;

class RunningUninstaller : public InstalledUninstaller {
protected:
    void SetUp() override;
    // Whatever failed, the dialog goes so the run can end.
    void TearDown() override;

    // Starts the registered copy with `extraEnv` and `rules` (REMVEX_SEAM_RULES) on top.
    void Start(std::vector<std::string> extraEnv = {}, const std::string& rules = {});
    // Waits for the run's end: both copies and what they started let go of its output.
    RunResult Finish();
    // The painted dialog's window, 0 when none came (the run ended or time ran out).
    unsigned long WaitForDialog();
    unsigned long StartAndWaitForDialog(std::vector<std::string> extraEnv = {},
                                        const std::string& rules = {});
    // The temporary copy: the process that confirmed the hand-over.
    pid_t TemporaryCopy() const;

    std::string display_;
    std::unique_ptr<XWindows> x_;
    std::thread runner_;
    std::atomic<bool> ended_{false};
    RunResult run_;
};

} // namespace remvex::test
