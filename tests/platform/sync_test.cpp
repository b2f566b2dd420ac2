/*
 * Tests the emulated Windows semaphores within one process and between several. Named ones are
 * kept as files in the machine's kernel folder, so the tests check counts and error codes through
 * the API and also look at that folder directly. Where a second process is needed, they start the
 * test-semaphore program with a command, the semaphore's name and mostly a path for a ready file.
 * The ready file tells the test that the helper has got far enough for the next step. A named
 * object lasts as long as some process holds it, so tests close their handles before they expect a
 * name to be free.
 */
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/sync.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using remvex::platform::ToUtf8;
using namespace remvex::test;

namespace {

// Used by most tests here; its object file in the kernel folder is "sem." followed by this name.
constexpr const char16_t* kName = u"Ziradiv.Uninstall";

std::string Helper() {
    return (BinDir() / "test-semaphore").string();
}

// Waits until a helper has written its ready file.
bool AwaitFile(const fs::path& path) {
    // The 30 seconds are an upper bound for a slow machine; the wait ends as soon as the file
    // exists.
    return remvex::test::WaitUntil([&] { return fs::exists(path); }, std::chrono::seconds(30));
}

// Whether the process sleeps in the kernel (its wait has begun).
bool Sleeping(pid_t pid) {
    // The line reads like "42 (a b) S 1". The program name may itself contain blanks and
    // parentheses, so the search starts from the last ')': here that is index 7, and the state
    // letter stands two further on, at index 9. Text without a ')' or cut off behind it counts as
    // not sleeping.
    std::string stat = remvex::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

class SemaphoreTest : public FreshMachine {
protected:
    fs::path KernelDir() const { return Root() / "kernel"; }
    fs::path ReadyFile(const char* tag) const { return Root() / (std::string(tag) + ".ready"); }

    // Creates the test's semaphore, expecting a new one.
    static HANDLE CreateAfresh(LONG initial = 0, LONG maximum = 1) {
        // Plants a value that the call must overwrite: the 0 checked below then shows that
        // creation cleared the error, rather than that it was 0 all along.
        SetLastError(1234);
        HANDLE h = CreateSemaphoreW(nullptr, initial, maximum, kName);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), 0u) << "an earlier object was found";
        return h;
    }
};

TEST_F(SemaphoreTest, CreateTellsWhetherTheNameExisted) {
    HANDLE first = CreateAfresh();

    // Asks for 1 of 5 on an object that was made with 0 of 1. The waits and releases below show
    // that the request's numbers are ignored.
    HANDLE second = CreateSemaphoreW(nullptr, 1, 5, kName);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The same object: the existing count and maximum stay.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    // Released through the second handle and waited for through the first, so both must share one
    // count. The first release fills the maximum of 1 and the next is refused.
    ASSERT_TRUE(ReleaseSemaphore(second, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(second, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    // Both handles are closed, so the name must lead to nothing.
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The last close removed its file too.
    EXPECT_FALSE(fs::exists(KernelDir() / "sem.Ziradiv.Uninstall"));

    CloseHandle(CreateAfresh());
}

TEST_F(SemaphoreTest, CountNeverPassesTheMaximum) {
    HANDLE h = CreateSemaphoreW(nullptr, 1, 2, kName);
    ASSERT_NE(h, nullptr);
    LONG previous = -1;
    // 1 + 2 would be 3 with a maximum of 2. The release is refused as a whole, without adding the
    // one that would fit, and previous is left as it was.
    EXPECT_FALSE(ReleaseSemaphore(h, 2, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(previous, -1);
    EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));
    // The count is 2 here, and adding this amount would overflow a 32-bit LONG to a negative
    // number, which a simple comparison with the maximum would let through.
    EXPECT_FALSE(ReleaseSemaphore(h, 0x7FFFFFFF, nullptr)); // no overflow either

    // Two waits take the count from 2 to 0, so the third has to run out its 20 ms.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseSemaphore(h, 2, &previous));
    EXPECT_EQ(previous, 0);
    CloseHandle(h);
}

TEST_F(SemaphoreTest, BadArgumentsFailCleanly) {
    struct Case {
        LONG initial, maximum;
    };
    // Each pair breaks a part of the rule that the maximum is at least 1 and the initial count
    // lies between 0 and the maximum.
    for (Case c : {Case{2, 1}, Case{0, 0}, Case{-1, 1}, Case{0, -1}, Case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, kName), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE h = CreateSemaphoreW(nullptr, 0, 3, kName);
    ASSERT_NE(h, nullptr);
    // A release must add at least 1.
    for (LONG count : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(h, count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    CloseHandle(h);
    // The value was a valid handle a moment ago; once closed it is refused for releasing and for
    // waiting.
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);

    // 300 characters are more than MAX_PATH, and this has an error code of its own.
    std::u16string tooLong(300, u'x');
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(SemaphoreTest, HandlesKeepTheirAccessRights) {
    HANDLE owner = CreateSemaphoreW(nullptr, 0, 1, kName);
    ASSERT_NE(owner, nullptr);
    // Two handles to one object, each opened with a single right. The first may release but not
    // wait, the second may wait but not release.
    HANDLE modify = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName);
    HANDLE sync = OpenSemaphoreW(SYNCHRONIZE, FALSE, kName);
    ASSERT_NE(modify, nullptr);
    ASSERT_NE(sync, nullptr);

    EXPECT_EQ(WaitForSingleObject(modify, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReleaseSemaphore(sync, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(ReleaseSemaphore(modify, 1, nullptr));
    // The refused calls changed nothing: the one release made through the other handle is there to
    // be taken.
    EXPECT_EQ(WaitForSingleObject(sync, 0), WAIT_OBJECT_0);
    for (HANDLE h : {owner, modify, sync}) {
        CloseHandle(h);
    }
}

TEST_F(SemaphoreTest, NamesAreCaseSensitiveAndStayInsideTheKernelFolder) {
    // These names would collide or leave the folder if used directly as file names. "%41" would
    // meet "A" if percent codes were decoded, and the two lone surrogates would meet if both were
    // replaced by one substitute character.
    const std::u16string names[] = {u"abc", u"ABC",    u"..\\escape",  u"../escape", u"a/b", u"\\",
                                    u".",   u"..",     u"Global\\one", u"Mervo游戏", u"%41", u"A",
                                    u"a b", u"\xD800", u"\xD801",      u"😀"};
    std::vector<HANDLE> handles;
    for (const auto& name : names) {
        SCOPED_TRACE(ToUtf8(name));
        HANDLE h = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), 0u) << "two names share one object";
        // The handles stay open until the end, so a name that shared an earlier one's object would
        // be found to exist already.
        handles.push_back(h);
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(KernelDir())) {
        // A separator taken literally would have made a subfolder here.
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    // 16 names and the lock file make 17 entries.
    EXPECT_EQ(files, std::size(names) + 1); // and the lock file
    EXPECT_FALSE(fs::exists(Root() / "escape"));
    EXPECT_FALSE(fs::exists(Root().parent_path() / "escape"));
    for (HANDLE h : handles) {
        CloseHandle(h);
    }
}

// Each handle names its own object while others open and close around it, in any order
// and across the table's growth; a closed handle names nothing any more.
TEST_F(SemaphoreTest, HandlesNameTheirOwnObjectWhileOthersComeAndGo) {
    constexpr LONG kCount = 300;
    std::vector<HANDLE> handles;
    for (LONG i = 0; i < kCount; ++i) {
        // The starting count i serves as the object's identity. The maximum of 301 leaves room for
        // the extra one that check adds: the last goes from 299 to 300.
        handles.push_back(CreateSemaphoreW(nullptr, i, kCount + 1, nullptr));
        ASSERT_NE(handles.back(), nullptr);
    }
    std::vector<bool> open(kCount, true);
    // Tests all of the first 300 handles: a closed one must be refused, an open one must report
    // the count it was made with. The wait takes back what the release added, so check can be run
    // again and again.
    auto check = [&] {
        for (LONG i = 0; i < kCount; ++i) {
            LONG previous = -1;
            if (!open[i]) {
                EXPECT_FALSE(ReleaseSemaphore(handles[i], 1, &previous)) << i;
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << i;
                continue;
            }
            // Every count stays one above where it began, once read.
            ASSERT_TRUE(ReleaseSemaphore(handles[i], 1, &previous)) << i;
            ASSERT_EQ(WaitForSingleObject(handles[i], 0), WAIT_OBJECT_0);
            EXPECT_EQ(previous, i) << i;
        }
    };
    // Every third, then every other one left from the end, then a run in the middle.
    for (LONG i = 0; i < kCount; i += 3) {
        EXPECT_TRUE(CloseHandle(handles[i]));
        open[i] = false;
    }
    check();
    // Goes down from 299 in steps of 2, so it visits the odd places and skips those the first loop
    // closed.
    for (LONG i = kCount - 1; i >= 0; i -= 2) {
        if (open[i]) {
            EXPECT_TRUE(CloseHandle(handles[i]));
            open[i] = false;
        }
    }
    for (LONG i = 100; i < 140; ++i) {
        // Some handles of this run are closed already. CloseHandle must succeed exactly for those
        // that are still open.
        EXPECT_EQ(CloseHandle(handles[i]) != FALSE, open[i]) << i;
        open[i] = false;
    }
    check();
    // New handles are new values: none of the closed ones comes back.
    for (int i = 0; i < kCount; ++i) {
        HANDLE more = CreateSemaphoreW(nullptr, 0, 1, nullptr);
        // Compared with closed and open handles alike, so an old value given out again would be
        // noticed.
        EXPECT_EQ(std::find(handles.begin(), handles.end(), more), handles.end());
        handles.push_back(more);
        open.push_back(true);
    }
    check();
    for (LONG i = 0; i < kCount; ++i) {
        if (open[i]) {
            EXPECT_TRUE(CloseHandle(handles[i]));
        }
    }
    // Many more come and go while a few stay: their values pass each other's places
    // in the table again and again.
    std::vector<std::pair<HANDLE, LONG>> window;
    for (LONG i = 0; i < 3000; ++i) {
        window.emplace_back(CreateSemaphoreW(nullptr, i % 97, 100, nullptr), i % 97);
        // A step adds one handle and removes at most one. The limit moves between 5 and 27, so the
        // window grows until it settles at 27 open handles, which it reaches at i = 45.
        if (window.size() > static_cast<size_t>(5 + i % 23)) {
            // Picks a changing position, so handles are not closed in the order in which they were
            // made.
            size_t at = static_cast<size_t>(i) % window.size();
            ASSERT_TRUE(CloseHandle(window[at].first));
            window.erase(window.begin() + static_cast<long>(at));
        }
        // After each change every open handle must still report its own starting count; the
        // largest is 96, which leaves room below the maximum of 100.
        for (const auto& [handle, count] : window) {
            LONG previous = -1;
            ASSERT_TRUE(ReleaseSemaphore(handle, 1, &previous)) << i;
            ASSERT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
            ASSERT_EQ(previous, count) << i;
        }
    }
    for (const auto& entry : window) {
        EXPECT_TRUE(CloseHandle(entry.first));
    }
    for (size_t i = kCount; i < handles.size(); ++i) {
        EXPECT_TRUE(CloseHandle(handles[i]));
        // A second close must fail, as the value no longer names an object.
        EXPECT_FALSE(CloseHandle(handles[i]));
    }
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SemaphoreTest, UnnamedSemaphoresArePrivate) {
    HANDLE a = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    // An empty name counts as no name, so b does not share the count that is released on a.
    HANDLE b = CreateSemaphoreW(nullptr, 0, 1, u"");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ReleaseSemaphore(a, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(SemaphoreTest, KernelFolderMustBeOurOwnPrivateFolder) {
    // A folder that others may write to is refused, although its owner is right.
    ASSERT_EQ(::chmod(KernelDir().c_str(), 0777), 0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A link planted in its place is not followed.
    fs::create_directory(Root() / "elsewhere");
    ::chmod((Root() / "elsewhere").c_str(), 0700);
    fs::remove_all(KernelDir());
    // The target is an empty folder with mode 0700, so being a link is the one thing left to
    // refuse. It must also stay empty, which shows that nothing was written through the link.
    fs::create_directory_symlink(Root() / "elsewhere", KernelDir());
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_empty(Root() / "elsewhere"));

    // A missing one is made afresh, private.
    fs::remove(KernelDir());
    HANDLE h = CreateSemaphoreW(nullptr, 0, 1, kName);
    ASSERT_NE(h, nullptr);
    // Owner rights and nothing else, whatever was there before.
    EXPECT_EQ(fs::status(KernelDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    CloseHandle(h);
}

TEST_F(SemaphoreTest, AnObjectFileWithASecondNameIsNoObjectOfThisMachine) {
    // Another file linked in under the object's name is never written.
    CloseHandle(CreateAfresh());
    const fs::path object = KernelDir() / "sem.Ziradiv.Uninstall";
    WriteFile(Root() / "victim", "precious");
    // The earlier close removed the object's file, so its name is free for a link to the victim.
    // Creating the semaphore must then put a new file under that name instead of writing into the
    // linked one.
    fs::create_hard_link(Root() / "victim", object);
    HANDLE made = CreateAfresh();
    EXPECT_EQ(remvex::test::ReadFile(Root() / "victim"), "precious");
    CloseHandle(made);
    // A held object with a second name, as in a machine cloned with hard links while it
    // ran, may be either machine's: neither takes it, and neither name is dropped.
    Child holder({Helper(), "hold", ToUtf8(kName), ReadyFile("holder").string()});
    ASSERT_TRUE(AwaitFile(ReadyFile("holder")));
    fs::create_hard_link(object, Root() / "clone-object");
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName), nullptr);
    // Both refused calls left the two names in place.
    EXPECT_EQ(fs::hard_link_count(object), 2u);
    holder.Kill(SIGKILL);
    // Waits for the killed helper to be gone, so that its hold on the object has ended before the
    // next creation.
    holder.Wait();
    // Once nothing holds it, it is stale: this machine's name makes an object of its own.
    CloseHandle(CreateAfresh());
    EXPECT_TRUE(fs::exists(Root() / "clone-object"));
}

TEST_F(SemaphoreTest, LivesWhileAnyProcessHoldsItEvenAKilledOne) {
    HANDLE mine = CreateSemaphoreW(nullptr, 0, 1, kName);
    ASSERT_NE(mine, nullptr);
    Child holder({Helper(), "hold", ToUtf8(kName), ReadyFile("holder").string()});
    ASSERT_TRUE(AwaitFile(ReadyFile("holder")));

    // Our handle goes; the helper's keeps it.
    CloseHandle(mine);
    HANDLE opened = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName);
    ASSERT_NE(opened, nullptr);
    CloseHandle(opened);

    holder.Kill(SIGKILL);
    // A child ended by a signal is reported as the negative signal number.
    EXPECT_EQ(holder.Wait(), -SIGKILL);
    // SIGKILL cannot be caught, so the helper ran no cleanup; even so, the name must lead to
    // nothing once it is dead.
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Made again from scratch, with the new count and maximum.
    HANDLE fresh = CreateAfresh(3, 5);
    LONG previous = -1;
    // 3 + 2 fills the new maximum of 5, so the next release must fail.
    EXPECT_TRUE(ReleaseSemaphore(fresh, 2, &previous));
    EXPECT_EQ(previous, 3);
    EXPECT_FALSE(ReleaseSemaphore(fresh, 1, nullptr));
    CloseHandle(fresh);
}

TEST_F(SemaphoreTest, KilledCreatorLeavesNothingBehind) {
    Child holder({Helper(), "hold", ToUtf8(kName), ReadyFile("holder").string()});
    ASSERT_TRUE(AwaitFile(ReadyFile("holder")));
    holder.Kill(SIGKILL);
    holder.Wait();
    // Here the helper made the object itself, and no handle in this process ever shared it.
    CloseHandle(CreateAfresh());
}

TEST_F(SemaphoreTest, GoesWithTheLastHandleEvenWhereMemoryOutlivesIt) {
    Child holder({Helper(), "outlive", ToUtf8(kName), ReadyFile("copy").string()});
    EXPECT_EQ(holder.Wait(), 0);
    ASSERT_TRUE(AwaitFile(ReadyFile("copy")));
    // The helper has exited by now; the ready file names another process that is still running.
    // The object must be gone in spite of it.
    pid_t copy = std::stoi(ReadFile(ReadyFile("copy")));
    HANDLE opened = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kName);
    // Read at once, since later calls could change it. The remaining process is then killed before
    // the checks, so it goes away whether they pass or not.
    DWORD error = GetLastError();
    ::kill(copy, SIGKILL);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    if (opened != nullptr) {
        CloseHandle(opened);
    }
}

TEST_F(SemaphoreTest, WaitEndsOnReleaseByAnotherProcess) {
    HANDLE h = CreateSemaphoreW(nullptr, 0, 1, kName);
    ASSERT_NE(h, nullptr);
    // The helper releases a little later, so that our wait is already asleep.
    Child releaser({Helper(), "release", ToUtf8(kName), "100"});
    // The 30 seconds are only a bound: the helper's release should end the wait long before.
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(releaser.Wait(), 0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT); // the wait took the count
    CloseHandle(h);
}

TEST_F(SemaphoreTest, AnotherProcessWaitEndsOnOurReleaseOrItsTimeout) {
    HANDLE h = CreateSemaphoreW(nullptr, 0, 1, kName);
    ASSERT_NE(h, nullptr);
    // An endless wait: only the release's wake can end it.
    Child waiter(
        {Helper(), "wait", ToUtf8(kName), std::to_string(INFINITE), ReadyFile("waiter").string()});
    ASSERT_TRUE(AwaitFile(ReadyFile("waiter")));
    // The ready file alone is not enough, because the helper may not have begun its wait.
    // Releasing before it sleeps would let it take the count without being woken, and the wake
    // would go untested.
    ASSERT_TRUE(remvex::test::WaitUntil([&] { return Sleeping(waiter.Pid()); }));
    EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
    EXPECT_EQ(waiter.Wait(), 0) << "the release did not wake the waiter";

    Child idle({Helper(), "wait", ToUtf8(kName), "50", ReadyFile("idle").string()});
    // The first helper took the one count, so this one finds 0 and gives up after 50 ms. Its exit
    // code is 1 for a timeout, where 0 above meant that it got the count.
    EXPECT_EQ(idle.Wait(), 1);
    CloseHandle(h);
}

} // namespace
