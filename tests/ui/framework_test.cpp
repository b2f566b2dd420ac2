// The dialog framework under a dialog of its own: message map routing, the
// dialog keyboard, the mouse, window calls from other threads, worker threads.
#include "app/remvex.h"
#include "tests/support/run.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/resource.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace remvex::test;

namespace {

// Template 102 with handlers that count what reaches them.
class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(IDD_REMVEX_DIALOG) {}
    int ok = 0, cancel = 0, uninstall = 0, finish = 0;
    // Off by default, so IDOK is counted but the dialog stays open and the script can go on after
    // it.
    bool endOnOk = false;

protected:
    void OnOK() override {
        ++ok;
        if (endOnOk) {
            CDialog::OnOK();
        }
    }
    // Unlike OnOK, this always passes on to the base, so a cancel ends the dialog with IDCANCEL.
    void OnCancel() override {
        ++cancel;
        CDialog::OnCancel();
    }
    void OnUninstall() { ++uninstall; }
    void OnFinish() { ++finish; }

    DECLARE_MESSAGE_MAP()
};

// Only the two buttons are mapped here. IDOK and IDCANCEL are left to the base class's map, which
// reaches the overrides above through virtual calls.
BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_BN_CLICKED(IDC_BTN_UNINSTALL, &ProbeDialog::OnUninstall)
ON_BN_CLICKED(IDC_BTN_FINISH, &ProbeDialog::OnFinish)
END_MESSAGE_MAP()

HWND Item(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

// Puts the controls into the state they have after an uninstall, without running one. Hiding the
// uninstall button does not move the focus away from it, so the next Tab starts from there.
void Finished(HWND dialog) {
    EnableWindow(Item(dialog, IDC_BTN_UNINSTALL), FALSE);
    ShowWindow(Item(dialog, IDC_BTN_UNINSTALL), SW_HIDE);
    ShowWindow(Item(dialog, IDC_BTN_FINISH), SW_SHOW);
    ShowWindow(Item(dialog, IDC_CHK_DELETE_PROFILE), SW_SHOW);
}

// The check runs on the UI thread, where GetFocus sees the dialog's own focus.
ui::Step FocusIs(int id) {
    return Check([id](HWND) { EXPECT_EQ(GetDlgCtrlID(GetFocus()), id); });
}

using FrameworkTest = DialogTest;

TEST_F(FrameworkTest, BaseMapRoutesIdokAndIdcancelToTheVirtualHandlers) {
    ProbeDialog probe;
    probe.endOnOk = true;
    // The command is sent directly, with no button or key involved, so this tests the routing
    // alone.
    EXPECT_EQ(Run(probe, {Check([](HWND d) { SendMessageW(d, WM_COMMAND, IDOK, 0); })}), IDOK);
    EXPECT_EQ(probe.ok, 1);
    EXPECT_EQ(probe.cancel, 0);

    ProbeDialog cancelled;
    EXPECT_EQ(Run(cancelled, {Check([](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); })}),
              IDCANCEL);
    EXPECT_EQ(cancelled.cancel, 1);

    // Without a filter of its own a dialog ends on Esc; Enter with no push
    // button focused gives IDOK.
    CDialog plain(IDD_REMVEX_DIALOG);
    EXPECT_EQ(Run(plain, {Press(VK_ESCAPE)}), IDCANCEL);
    CDialog entered(IDD_REMVEX_DIALOG);
    // The first Tab goes from the hidden uninstall button to the finish button, the second to the
    // check box. Enter then finds no push button focused.
    EXPECT_EQ(Run(entered,
                  {Check(Finished), Press(VK_TAB), Press(VK_TAB), FocusIs(1002), Press(VK_RETURN)}),
              IDOK);
}

TEST_F(FrameworkTest, EndDialogOnTheHandleEndsTheModalLoop) {
    // Called outside any message handler, e.g. from a timer, with no message to follow.
    CDialog dialog(IDD_REMVEX_DIALOG);
    // The code given to EndDialog comes back from DoModal unchanged, even when it is no standard
    // button id.
    EXPECT_EQ(Run(dialog, {Check([](HWND d) { EndDialog(d, 42); })}), 42);
    CDialog scripted(IDD_REMVEX_DIALOG);
    // A script that runs out without closing the dialog gives this value, so it can be told from a
    // result the dialog chose.
    EXPECT_EQ(Run(scripted, {Check([](HWND) {})}), ui::kScriptEnded);
}

TEST_F(FrameworkTest, DialogKeyboard) {
    ProbeDialog probe;
    INT_PTR result =
        Run(probe,
            {FocusIs(IDC_BTN_UNINSTALL),
             // Space and Enter click the focused push button.
             Press(VK_SPACE), Press(VK_RETURN), Check([&](HWND) { EXPECT_EQ(probe.uninstall, 2); }),
             // Tab, Shift+Tab and the arrows skip hidden and disabled controls.
             Press(VK_TAB), FocusIs(IDC_BTN_UNINSTALL), Check(Finished), Press(VK_TAB),
             FocusIs(IDC_BTN_FINISH), Press(VK_TAB), FocusIs(IDC_CHK_DELETE_PROFILE), Press(VK_TAB),
             FocusIs(IDC_BTN_FINISH), Press(VK_TAB, ui::kShift), FocusIs(IDC_CHK_DELETE_PROFILE),
             Press(VK_DOWN), FocusIs(IDC_BTN_FINISH), Press(VK_UP), FocusIs(IDC_CHK_DELETE_PROFILE),
             // Space toggles the check box; Enter there is IDOK.
             Press(VK_SPACE),
             Check([](HWND d) { EXPECT_EQ(IsDlgButtonChecked(d, IDC_CHK_DELETE_PROFILE), 1u); }),
             Press(VK_SPACE),
             Check([](HWND d) { EXPECT_EQ(IsDlgButtonChecked(d, IDC_CHK_DELETE_PROFILE), 0u); }),
             Press(VK_RETURN), Check([&](HWND) {
                 // Enter on the check box must not click the neighbouring finish button. The
                 // dialog survives the IDOK because endOnOk is false.
                 EXPECT_EQ(probe.ok, 1);
                 EXPECT_EQ(probe.finish, 0);
             }),
             Press(VK_TAB), FocusIs(IDC_BTN_FINISH), Press(VK_RETURN), Press(VK_ESCAPE)});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(probe.finish, 1);
    EXPECT_EQ(probe.cancel, 1);
}

TEST_F(FrameworkTest, MouseClicks) {
    ProbeDialog probe;
    INT_PTR result = Run(
        probe, {ClickItem(IDC_BTN_UNINSTALL), FocusIs(IDC_BTN_UNINSTALL), Check([&](HWND d) {
                    EXPECT_EQ(probe.uninstall, 1);
                    // The click that follows hits a disabled button, so the count has to stay at
                    // 1.
                    EnableWindow(Item(d, IDC_BTN_UNINSTALL), FALSE);
                }),
                ClickItem(IDC_BTN_UNINSTALL), Check([&](HWND) { EXPECT_EQ(probe.uninstall, 1); }),
                Check(Finished), ClickItem(IDC_CHK_DELETE_PROFILE), FocusIs(IDC_CHK_DELETE_PROFILE),
                Check([&](HWND d) {
                    EXPECT_EQ(IsDlgButtonChecked(d, IDC_CHK_DELETE_PROFILE), 1u);
                    EXPECT_EQ(probe.uninstall, 1);
                }),
                ClickItem(IDC_BTN_FINISH), Check([&](HWND) { EXPECT_EQ(probe.finish, 1); }),
                Check([](HWND d) { ui::Click(d); }), Press(VK_ESCAPE)});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(probe.ok, 0);
}

TEST_F(FrameworkTest, WindowCallsFromAWorkerRunOnTheUiThread) {
    ProbeDialog probe;
    std::thread worker;
    std::atomic<bool> done{false};
    // Filled in by the worker and kept past the end of the dialog, to try the wrapper once its
    // window is gone.
    CWnd* wrapper = nullptr;
    INT_PTR result =
        Run(probe, {Check([&](HWND) {
                        // The worker's window calls need the UI thread to answer them. The step
                        // therefore only starts the worker and returns: joining it here would
                        // leave both threads waiting for each other.
                        worker = std::thread([&] {
                            // The dialog flow's final change, through the framework's objects.
                            probe.GetDlgItem(IDC_BTN_UNINSTALL)->EnableWindow(FALSE);
                            probe.SetDlgItemText(IDC_BTN_UNINSTALL, u"卸载中");
                            probe.GetDlgItem(IDC_BTN_UNINSTALL)->ShowWindow(SW_HIDE);
                            probe.GetDlgItem(IDC_BTN_FINISH)->ShowWindow(SW_SHOW);
                            wrapper = probe.GetDlgItem(IDC_CHK_DELETE_PROFILE);
                            wrapper->ShowWindow(SW_SHOW);
                            EXPECT_TRUE(wrapper->IsWindowVisible());
                            EXPECT_EQ(probe.IsDlgButtonChecked(IDC_CHK_DELETE_PROFILE), 0u);
                            // Set last, so a true value means that the worker's window calls have
                            // returned and wrapper is filled in.
                            done = true;
                        });
                    }),
                    Until([&](HWND) { return done.load(); }), Check([&](HWND d) {
                        // Joining is fine at this point: done is set, and the worker needs nothing
                        // more from the UI thread.
                        worker.join();
                        auto uninstall = ui::Inspect(Item(d, IDC_BTN_UNINSTALL));
                        EXPECT_FALSE(uninstall.visible);
                        EXPECT_FALSE(uninstall.enabled);
                        EXPECT_EQ(Utf8(uninstall.text), "卸载中");
                        EXPECT_TRUE(ui::Inspect(Item(d, IDC_BTN_FINISH)).visible);
                        EXPECT_TRUE(ui::Inspect(Item(d, IDC_CHK_DELETE_PROFILE)).visible);
                        // Focus was not moved by the change.
                        EXPECT_EQ(GetFocus(), Item(d, IDC_BTN_UNINSTALL));
                    }),
                    Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);

    // Once the dialog is gone, the same calls do nothing and return at once.
    std::thread late([&] {
        // The probe object still exists here and only its window is gone. The thread is joined
        // right away, so a call that waited for the ended UI loop would hang the test.
        EXPECT_FALSE(wrapper->ShowWindow(SW_HIDE));
        EXPECT_FALSE(wrapper->IsWindowVisible());
        EXPECT_EQ(probe.GetDlgItem(IDC_BTN_FINISH), nullptr);
        probe.SetDlgItemText(IDC_BTN_UNINSTALL, u"x");
    });
    late.join();
}

TEST_F(FrameworkTest, ACallStillWaitingWhenTheWindowGoesIsReleased) {
    ProbeDialog probe;
    std::atomic<bool> calling{false};
    // Starts as TRUE, so the FALSE expected at the end must have been written by a ShowWindow call
    // that returned.
    BOOL shown = TRUE;
    std::thread worker;
    INT_PTR result = Run(probe, {Check([&](HWND dialog) {
                             HWND finish = Item(dialog, IDC_BTN_FINISH);
                             // finish is captured by value because it is local to this step, while
                             // the worker outlives the step.
                             worker = std::thread([&, finish] {
                                 calling = true;
                                 shown = ShowWindow(finish, SW_SHOW);
                             });
                             // The UI thread is busy here, so the call has to wait.
                             while (!calling) {
                                 std::this_thread::yield();
                             }
                             // calling is set just before ShowWindow, not inside it. The pause
                             // gives the worker time to enter the call and start waiting before
                             // the window is destroyed.
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             DestroyWindow(dialog);
                         })});
    // Joined only after the dialog is gone: a call that was never released would block here.
    worker.join();
    EXPECT_EQ(result, -1); // destroyed, never ended
    EXPECT_FALSE(shown);
}

TEST_F(FrameworkTest, MainWindowReferenceGoesWithTheWindow) {
    ProbeDialog probe;
    // The application object outlives this dialog, so a pointer left in it would dangle after the
    // test.
    AfxGetApp()->m_pMainWnd = &probe;
    EXPECT_EQ(Run(probe, {Press(VK_ESCAPE)}), IDCANCEL);
    EXPECT_EQ(AfxGetApp()->m_pMainWnd, nullptr);
}

TEST_F(FrameworkTest, LabelsHaveRealGlyphs) {
    ProbeDialog probe;
    Run(probe, {Check([](HWND d) {
                    EXPECT_EQ(ui::MissingGlyphs(d), 0);
                    // Labels on child controls are drawn by their own windows, so each child is
                    // checked besides the dialog itself.
                    for (HWND child : ui::Children(d)) {
                        EXPECT_EQ(ui::MissingGlyphs(child), 0);
                    }
                }),
                Press(VK_ESCAPE)});
}

std::atomic<int> g_ran{0};

UINT CountingProc(LPVOID pParam) {
    // Adds the number behind the pointer, so g_ran counts finished calls when that number is 1.
    // Atomic because two threads may add to it.
    g_ran += *static_cast<int*>(pParam);
    return 0;
}

TEST(AfxBeginThread, RunsTheProcedureAndFreesItself) {
    // Static, so the pointer stays valid for a thread that runs only after the test has returned.
    static int one = 1;
    g_ran = 0;
    ASSERT_NE(AfxBeginThread(&CountingProc, &one), nullptr);
    // Suspended from the start, so the object can be used until ResumeThread. After that the
    // thread may finish and free it, and held must not be touched again.
    CWinThread* held =
        AfxBeginThread(&CountingProc, &one, THREAD_PRIORITY_NORMAL, 256 * 1024, CREATE_SUSPENDED);
    ASSERT_NE(held, nullptr);
    // Waits up to 2000 times 5 ms, ten seconds in all, but leaves as soon as the count is reached.
    for (int i = 0; i < 2000 && g_ran < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(g_ran, 1); // the suspended one has not run
    // ResumeThread returns the suspend count from before the call: 1 means that this call let the
    // thread run.
    EXPECT_EQ(held->ResumeThread(), 1u);
    for (int i = 0; i < 2000 && g_ran < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(g_ran, 2);
}

// Without a display DoModal fails at once and says nothing; OnInitDialog never runs.
TEST(NoDisplay, DialogFailsQuietly) {
    // The test runs itself as a child process, because the display settings have to be in place
    // before the toolkit starts. The variable selects this branch in the child and keeps it from
    // starting yet another process.
    if (std::getenv("REMVEX_NO_DISPLAY_CHILD") != nullptr) {
        ProbeDialog probe;
        EXPECT_EQ(probe.DoModal(), -1);
        EXPECT_EQ(probe.m_hWnd, nullptr);
        return;
    }
    // /proc/self/exe is the running test program. The empty display variables leave the x11
    // backend with nothing to connect to, and the filter limits the child to this one test.
    auto run = remvex::test::Run(
        {"/proc/self/exe", "--gtest_filter=NoDisplay.DialogFailsQuietly"},
        {"REMVEX_NO_DISPLAY_CHILD=1", "DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The exit code alone is not enough: a filter that matches no test also ends with 0. The count
    // shows that the child really ran the check.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

} // namespace
