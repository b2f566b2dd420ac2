// The application's start-up decisions, driven in-process on a fresh machine.
// What the roles would start or wait for is steered through the seam: the
// start of a copy fails, the wait for the hand-over returns at once.
#include "app/remvex.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/product.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace remvex::test;
namespace seam = remvex::platform::seam;

namespace {

TEST(TextFromRegistryData, StopsAtTheTerminatorOrTheDataRead) {
    // Seven characters make 14 bytes, with the terminator in bytes 8 and 9. A count of 6 covers
    // three characters, and 7 still gives three.
    const WCHAR data[] = {u'C', u':', u'\\', u'a', 0, u'b', u'c'};
    struct Case {
        DWORD cbData;
        const char16_t* expected;
    };
    const Case cases[] = {
        {sizeof data, u"C:\\a"}, // the terminator ends it
        {6, u"C:\\"},            // cut before the terminator: only what was read
        {7, u"C:\\"},            // half a character is no character
        {0, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(TextFromRegistryData(data, c.cbData))),
                  c.expected)
            << c.cbData;
    }
}

// Runs CheckStartupRole inside the test process, whose own path plays the uninstaller's. The watch
// records calls as text, so a test can compare what was attempted and in which order.
class StartupRole : public InstalledUninstaller {
protected:
    void SetUp() override {
        InstalledUninstaller::SetUp();
        WCHAR own[MAX_PATH] = {};
        ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
        ownPath_ = own;
        watch_ = std::make_unique<seam::Watch>([this](seam::Call call, const seam::Args& args) {
            // The wait is named beside the logged calls so that it is recorded too. An entry is
            // name, target and detail with single spaces between, so an empty detail leaves a
            // trailing space and an empty target leaves two spaces, as in "WaitForSingleObject
            // 1000".
            if (seam::IsLogged(call) || call == seam::Call::WaitForSingleObject) {
                std::lock_guard lock(mutex_);
                calls_.push_back(std::u16string(seam::NameOf(call)) + u" " +
                                 std::u16string(args.target) + u" " + std::u16string(args.detail));
            }
            return DWORD{0};
        });
    }
    void TearDown() override {
        // The watch goes first, so the clean-up below is not recorded.
        watch_.reset();
        if (app_.m_hSemaphore != nullptr) {
            CloseHandle(app_.m_hSemaphore);
            app_.m_hSemaphore = nullptr;
        }
        InstalledUninstaller::TearDown();
    }
    std::vector<std::u16string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    static std::u16string AsciiUpper(std::u16string text) {
        for (auto& c : text) {
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        }
        return text;
    }

    CRemvexApp app_;
    std::u16string ownPath_;
    std::mutex mutex_;
    std::vector<std::u16string> calls_;
    // Declared last and so destroyed first: its callback uses the mutex and the list above.
    std::unique_ptr<seam::Watch> watch_;
};

TEST_F(StartupRole, WithoutARegistrationNothingHappens) {
    EXPECT_FALSE(CheckStartupRole(app_));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(StartupRole, TheRegisteredCopyHandsOverToACopyInTemp) {
    Register(AsciiUpper(ownPath_)); // the path compares with ASCII case folded
    seam::Fail(seam::Call::CreateProcessW, ERROR_ACCESS_DENIED);
    seam::Fail(seam::Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CheckStartupRole(app_));

    std::u16string name = ownPath_.substr(ownPath_.rfind(u'\\') + 1);
    // The copy keeps the running executable's own file name; only the folder is taken from
    // TempCopy().
    std::u16string copy = TempCopy().substr(0, TempCopy().rfind(u'\\') + 1) + name;
    // The whole list is compared, so an extra, missing or reordered call fails. The wait is
    // expected even though starting the copy failed.
    EXPECT_EQ(Calls(), (std::vector<std::u16string>{
                           u"CreateSemaphoreW Ziradiv.Uninstall ",
                           u"CopyFileW " + copy + u" " + ownPath_,
                           u"CreateProcessW " + copy + u" \"" + copy + u"\"",
                           u"WaitForSingleObject  1000",
                       }));
    // The handle stays open in the application object after the call returns; TearDown closes it.
    EXPECT_NE(app_.m_hSemaphore, nullptr);
}

TEST_F(StartupRole, ATempFolderOthersMayChangeGetsNoCopy) {
    // What is copied there is run: a folder others may write, or swap, is no temp folder.
    Register(ownPath_);
    seam::Fail(seam::Call::CreateProcessW, ERROR_ACCESS_DENIED);
    seam::Fail(seam::Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    const std::filesystem::path temp =
        *remvex::platform::machine::ToHost(remvex::platform::machine::TempFolder());
    const std::filesystem::path local = temp.parent_path();
    // Either folder matters: whoever can write the parent can rename the temp folder and put
    // another in its place. The sticky bit in 01777 limits renaming and deleting to owners, so
    // that case still gets its copy.
    struct Case {
        const char* what;
        std::filesystem::path folder;
        mode_t mode;
        bool copied;
    } cases[] = {
        {"others may write it", temp, 0777, false},
        {"others may write the folder that holds it", local, 0777, false},
        {"the folder that holds it is sticky", local, 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        {
            // Otherwise a copy recorded by an earlier case would count for this one.
            std::lock_guard lock(mutex_);
            calls_.clear();
        }
        CheckStartupRole(app_);
        // An open handle would keep the semaphore's name alive, and the next case would stop as a
        // second registered copy before it reached the folder check.
        if (app_.m_hSemaphore != nullptr) {
            CloseHandle(app_.m_hSemaphore);
            app_.m_hSemaphore = nullptr;
        }
        bool copied = false;
        for (const auto& call : Calls()) {
            copied = copied || call.starts_with(u"CopyFileW");
        }
        // EXPECT rather than ASSERT, so a mismatch does not return before the folder modes are put
        // back for the next case.
        EXPECT_EQ(copied, c.copied);
        ::chmod(temp.c_str(), 0700);
        ::chmod(local.c_str(), 0755);
    }
}

TEST_F(StartupRole, ASecondRegisteredCopyStopsAtTheSemaphore) {
    Register(ownPath_);
    // Holding this handle stands for a first copy already running, since a named semaphore exists
    // as long as a handle to it is open.
    HANDLE first = CreateSemaphoreW(nullptr, 0, 1, u"Ziradiv.Uninstall");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(CheckStartupRole(app_));
    auto calls = Calls();
    // ASSERT guards the index below. Two entries also prove that nothing was copied or started
    // after the name was found taken.
    ASSERT_EQ(calls.size(), 2u); // ours, then its
    EXPECT_EQ(calls[1], u"CreateSemaphoreW Ziradiv.Uninstall ");
    CloseHandle(first);
}

TEST_F(StartupRole, AnotherProcessIsTheCopyOnlyWhenTheRegisteredOneStartedIt) {
    Install();
    // The registered path is now another file than the test's own, which leads to the role that
    // opens the semaphore instead of creating it.
    Register(uninstaller_);
    // No registered copy waiting: no semaphore to open.
    EXPECT_FALSE(CheckStartupRole(app_));
    EXPECT_EQ(Calls(), (std::vector<std::u16string>{u"OpenSemaphoreW Ziradiv.Uninstall "}));

    // A semaphore, but this process was not started by the registered copy.
    HANDLE waiting = CreateSemaphoreW(nullptr, 0, 1, u"Ziradiv.Uninstall");
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(CheckStartupRole(app_));
    // The list still holds the calls of the first half, so this covers both attempts: the waiting
    // side must not be signalled by a process it did not start.
    for (const auto& call : Calls()) {
        EXPECT_EQ(call.find(u"ReleaseSemaphore"), std::u16string::npos);
    }
    CloseHandle(waiting);
}

TEST_F(StartupRole, ProcessImagePathIsTheMainModulesPath) {
    EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(GetProcessImagePath(GetCurrentProcessId()))),
              ownPath_);
    // The path comes from a snapshot; when that fails the result is empty rather than a partial
    // path, and KillProductProcesses passes such a result straight to its comparison.
    seam::Fail(seam::Call::CreateToolhelp32Snapshot, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(GetProcessImagePath(GetCurrentProcessId()).IsEmpty());
}

} // namespace
