// Directory tree removal on real files, observed through the platform's call seam.
#include "removal/removal.h"
#include "tests/support/env.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"
#include "ui/RemvexDlg.h"

#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::test;
using remvex::platform::ToUtf16;

namespace {

// One traced call, held as owned strings because the hook is handed only views, while the list of
// calls is read after the call has returned.
struct Call {
    std::u16string name;
    std::u16string argument;
};

// Runs each test on its own machine folder with a recording hook in place from SetUp on. A test
// that needs failures or a look at the files in mid-removal calls Record again, which puts its own
// hook in place of the first. Calls already listed stay in calls_.
class TreeRemoval : public FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        Record();
    }
    // The hook holds `this`, so it is taken away before the fixture goes and before the base class
    // deletes the machine folder.
    void TearDown() override {
        remvex::platform::SetCallHook(nullptr);
        FreshMachine::TearDown();
    }
    // Records every traced call; `fail` may make one fail with an error code.
    void Record(std::function<DWORD(const Call&)> fail = nullptr) {
        remvex::platform::SetCallHook(
            [this, fail](std::u16string_view name, std::u16string_view argument) -> DWORD {
                Call call{std::u16string(name), std::u16string(argument)};
                // The lock is still held while `fail` runs, so a `fail` function must not use
                // Calls or IndexOf: both lock the same mutex, which cannot be taken twice by one
                // thread.
                std::lock_guard lock(mutex_);
                // The call is listed before `fail` is asked, so calls that are made to fail show
                // up in Calls and IndexOf too.
                calls_.push_back(call);
                return fail ? fail(call) : 0;
            });
    }
    // Copies the matching calls out under the lock and keeps the order they were made in, which
    // lets tests check the order of removal by index.
    std::vector<Call> Calls(const std::u16string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                     [&](const Call& c) { return c.name == name; });
        return out;
    }
    // Gives the position of the first match in the whole list, so positions of calls with
    // different names can be compared. No match gives SIZE_MAX, which is greater than any real
    // position: as the right side of a less-than check it would pass.
    size_t IndexOf(const std::u16string& name, const std::u16string& argument) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < calls_.size(); ++i) {
            if (calls_[i].name == name && calls_[i].argument == argument) {
                return i;
            }
        }
        return SIZE_MAX;
    }
    static void DeleteTree(const std::u16string& path) {
        CRemvexDlg::DeleteTree(CString(path.c_str()));
    }
    void Touch(const std::u16string& windowsPath, const std::string& content = "data") {
        WriteFile(Host(windowsPath), content);
    }
    // Looks at the entry itself and not at what a link leads to, so a link left behind counts as
    // existing even when its target is gone. Errors other than "not found" also count as existing.
    bool Exists(const std::u16string& windowsPath) {
        std::error_code ec;
        return fs::symlink_status(Host(windowsPath), ec).type() != fs::file_type::not_found;
    }

    std::mutex mutex_;
    std::vector<Call> calls_;
};

const std::u16string kTop = u"C:\\Program Files (x86)\\Mervo";

TEST_F(TreeRemoval, RemovesDeepestFirstAndShellDeletesEveryDirectoryTopLast) {
    Touch(kTop + u"\\a.txt");
    Touch(kTop + u"\\one\\b.txt");
    Touch(kTop + u"\\one\\two\\c.txt");
    Touch(kTop + u"\\one\\two\\three\\d.txt");
    // Every folder outlives its walk (as one another program holds would), so that each
    // gets its shell delete.
    Record([](const Call& call) -> DWORD { return call.name == u"RemoveDirectoryW" ? 32 : 0; });

    DeleteTree(kTop + u"\\");

    // Every RemoveDirectoryW fails here, so the folders can only have gone through their shell
    // deletes.
    EXPECT_FALSE(Exists(kTop));
    auto removed = Calls(u"RemoveDirectoryW");
    // The files lie in four folders, Mervo, one, two and three, and each is expected once, from
    // three up to Mervo.
    ASSERT_EQ(removed.size(), 4u);
    EXPECT_EQ(removed[0].argument, kTop + u"\\one\\two\\three\\");
    EXPECT_EQ(removed[1].argument, kTop + u"\\one\\two\\");
    EXPECT_EQ(removed[2].argument, kTop + u"\\one\\");
    EXPECT_EQ(removed[3].argument, kTop + u"\\");
    auto shell = Calls(u"SHFileOperationW");
    ASSERT_EQ(shell.size(), 4u) << "one shell delete per directory";
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shell[i].argument, removed[i].argument);
        EXPECT_LT(IndexOf(u"RemoveDirectoryW", removed[i].argument),
                  IndexOf(u"SHFileOperationW", shell[i].argument))
            << "each directory's own walk comes first";
    }
    // Nothing traced may follow the shell delete of the top folder.
    EXPECT_EQ(calls_.back().name, u"SHFileOperationW");
}

// The first pass removes the tree, so each pass builds it again. Mervo2 begins with the same
// letters as Mervo, so matching paths by bare prefix would take it too.
TEST_F(TreeRemoval, TrailingBackslashMakesNoDifference) {
    for (const std::u16string& path : {kTop, kTop + u"\\"}) {
        Touch(kTop + u"\\sub\\file.txt");
        Touch(kTop + u"\\.hidden");
        Touch(u"C:\\Program Files (x86)\\Mervo2\\keep.txt");
        DeleteTree(path);
        EXPECT_FALSE(Exists(kTop));
        EXPECT_TRUE(Exists(u"C:\\Program Files (x86)\\Mervo2\\keep.txt"));
    }
}

TEST_F(TreeRemoval, ReadOnlyFileOutlivesTheWalkAndGoesWithTheShellDelete) {
    Touch(kTop + u"\\locked.dat");
    ::chmod(Host(kTop + u"\\locked.dat").c_str(), 0444);
    bool presentAtShellDelete = false;
    // The hook's answer decides whether the call fails, so it runs before the call acts: a file
    // seen here has outlived the walk. With a single folder in the tree, no later shell delete can
    // overwrite the flag.
    Record([&](const Call& call) -> DWORD {
        if (call.name == u"SHFileOperationW") {
            presentAtShellDelete = fs::exists(Host(kTop + u"\\locked.dat"));
        }
        return 0;
    });
    DeleteTree(kTop + u"\\");
    EXPECT_TRUE(presentAtShellDelete);
    EXPECT_FALSE(Exists(kTop));
}

TEST_F(TreeRemoval, UndeletableEntryStaysWithTheDirectoriesAboveIt) {
    const std::u16string stuck = kTop + u"\\data\\cache\\open.db";
    Touch(stuck);
    Touch(kTop + u"\\data\\cache\\other.db");
    Touch(kTop + u"\\data\\readme.txt");
    Touch(kTop + u"\\bin\\tool.exe");
    // Held open by another program: neither the walk nor the shell can remove it.
    Record([&](const Call& call) -> DWORD {
        bool holdsIt = call.name == u"SHFileOperationW" && stuck.rfind(call.argument, 0) == 0;
        return (call.name == u"DeleteFileW" && call.argument == stuck) || holdsIt ? 32 : 0;
    });
    DeleteTree(kTop + u"\\");
    EXPECT_TRUE(Exists(stuck));
    EXPECT_FALSE(Exists(kTop + u"\\data\\cache\\other.db"));
    EXPECT_FALSE(Exists(kTop + u"\\data\\readme.txt"));
    EXPECT_FALSE(Exists(kTop + u"\\bin"));
}

TEST_F(TreeRemoval, LinksGoButTheirTargetsStay) {
    const std::u16string outside = u"C:\\Users\\Public\\Shared";
    Touch(outside + u"\\precious.txt");
    Touch(outside + u"\\deep\\more.txt");
    fs::create_directories(Host(kTop));
    fs::create_directory_symlink(Host(outside), Host(kTop + u"\\link-to-dir"));
    fs::create_symlink(Host(outside + u"\\precious.txt"), Host(kTop + u"\\link-to-file"));
    // This link leads back to the top of the tree, so a walk that followed links would enter the
    // same folders again.
    fs::create_directory_symlink(Host(kTop), Host(kTop + u"\\loop"));

    DeleteTree(kTop + u"\\");
    EXPECT_FALSE(Exists(kTop));
    EXPECT_EQ(ReadFile(Host(outside + u"\\precious.txt")), "data");
    EXPECT_TRUE(Exists(outside + u"\\deep\\more.txt"));

    // The given path itself a link, with and without a trailing backslash.
    for (const char16_t* suffix : {u"", u"\\"}) {
        fs::create_directories(Host(kTop).parent_path());
        // Creating the link throws if the name is still taken, so the second pass also relies on
        // the first having removed the link.
        fs::create_directory_symlink(Host(outside), Host(kTop));
        DeleteTree(kTop + suffix);
        EXPECT_FALSE(Exists(kTop));
        EXPECT_EQ(ReadFile(Host(outside + u"\\precious.txt")), "data");
        EXPECT_TRUE(Exists(outside + u"\\deep\\more.txt"));
    }
}

TEST_F(TreeRemoval, FolderSwappedForALinkDuringTheWalkLosesOnlyTheLink) {
    const std::u16string outside = u"C:\\Users\\Public\\Shared";
    const std::u16string sub = kTop + u"\\sub";
    // Between the walk's look at the folder and its listing, the folder becomes a link,
    // or it goes and the walk's own path to it comes to lead to a link.
    const std::function<void()> swaps[] = {
        [&] {
            // The real folder stays inside the tree under another name, and the link takes over
            // its old path.
            fs::rename(Host(sub), Host(kTop + u"\\moved"));
            fs::create_directory_symlink(Host(outside), Host(sub));
        },
        [&] {
            // The folder leaves the tree first. Then the top is renamed, which frees its name for
            // a new top that holds only the link.
            fs::rename(Host(sub), Host(u"C:\\moved"));
            fs::rename(Host(kTop), Host(u"C:\\old top"));
            fs::create_directories(Host(kTop));
            fs::create_directory_symlink(Host(outside), Host(sub));
        },
    };
    for (size_t i = 0; i < std::size(swaps); ++i) {
        SCOPED_TRACE(i);
        // Clears what the previous pass may have left at the top, so that Touch builds a real
        // folder again. remove_all deletes links without following them.
        fs::remove_all(Host(kTop));
        Touch(outside + u"\\precious.txt");
        Touch(sub + u"\\file.txt");
        bool swapped = false;
        const std::u16string pattern = sub + u"\\*.*";
        namespace seam = remvex::platform::seam;
        // The callback refers to `swapped`, `pattern` and `i`, so the watch is made inside the
        // loop body and ends with the pass.
        seam::Watch watch([&](seam::Call call, const seam::Args& args) -> DWORD {
            // Acts on the first listing of the folder only: the renames would throw or spoil the
            // scene if they ran again.
            if (!swapped && call == seam::Call::FindFirstFileW && args.target == pattern) {
                swapped = true;
                swaps[i]();
            }
            return 0;
        });
        DeleteTree(kTop + u"\\");
        // Without this check the test would prove nothing if the listing were never asked for with
        // this exact pattern.
        ASSERT_TRUE(swapped);
        EXPECT_EQ(ReadFile(Host(outside + u"\\precious.txt")), "data");
        EXPECT_FALSE(fs::is_symlink(Host(sub)));
    }
}

TEST_F(TreeRemoval, AFolderTheWalkRemovedTakesNoSiblingWithItsName) {
    // Host folders may hold names that only letter case or a look-alike letter tells
    // apart; once the walk has removed the one named, the name would find the other.
    struct Case {
        std::u16string parent;
        std::string name;
        std::string sibling;
    };
    const Case cases[] = {
        {u"C:\\Program Files (x86)", "Mervo", "MERVO"},
        {u"C:", "U\u017Fers", "Users"},     // long s: its upper case is S
        {u"C:", "W\u0131ndows", "Windows"}, // dotless i: its upper case is I
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the parent is looked up through the machine. The names below it are joined on the
        // host, because a lookup by Windows name could settle on the sibling instead.
        const fs::path parent = Host(c.parent + u"\\");
        WriteFile(parent / c.sibling / "keep.txt", "kept");
        for (const char16_t* suffix : {u"", u"\\"}) {
            // Made anew for each suffix, as the pass before removed it. The sibling is written
            // once and has to last through both.
            WriteFile(parent / c.name / "sub" / "file.txt", "data");
            DeleteTree(c.parent + u"\\" + ToUtf16(c.name) + suffix);
            EXPECT_FALSE(fs::exists(parent / c.name));
            EXPECT_EQ(ReadFile(parent / c.sibling / "keep.txt"), "kept");
        }
    }
}

TEST_F(TreeRemoval, MissingPathTouchesNothing) {
    Touch(u"C:\\Program Files (x86)\\Mervo-sibling\\keep.txt");
    DeleteTree(kTop + u"\\");
    EXPECT_TRUE(Exists(u"C:\\Program Files (x86)\\Mervo-sibling\\keep.txt"));
    EXPECT_TRUE(Calls(u"DeleteFileW").empty());
}

TEST_F(TreeRemoval, DirectoryWithTooLongPatternIsNotWalkedAndWhatIsBeyondTheLimitStays) {
    // Grows the path to exactly 256 characters. From 4, each round adds a backslash and up to 40
    // letters: 45, 86, 127, 168, 209, 250. The last round adds a backslash and min(40, 255 - 250)
    // = 5 letters, which makes 256.
    std::u16string deep = u"C:\\x";
    while (deep.size() < 256) {
        deep += u"\\" + std::u16string(std::min<size_t>(40, 255 - deep.size()), u'd');
    }
    ASSERT_EQ(deep.size(), 256u); // with "\*.*" the pattern has 260 characters
    Touch(deep + u"\\a");         // 258 characters: goes with the shell delete
    Touch(deep + u"\\inner.txt"); // 266 characters: beyond any Windows path, stays
    DeleteTree(u"C:\\x\\");
    EXPECT_EQ(IndexOf(u"DeleteFileW", deep + u"\\a"), SIZE_MAX) << "not walked";
    // The folder is still tried although its contents were not listed. It holds two files at that
    // point, so this call cannot remove it.
    EXPECT_NE(IndexOf(u"RemoveDirectoryW", deep + u"\\"), SIZE_MAX);
    EXPECT_FALSE(Exists(deep + u"\\a")) << "its shell delete takes it";
    EXPECT_TRUE(Exists(deep + u"\\inner.txt"));
}

TEST_F(TreeRemoval, RefusesPathsThatNameNoDirectoryOfTheirOwn) {
    // Should a refusal fail, every deleting call fails too: nothing real is at risk.
    Record([](const Call&) -> DWORD { return 5; });
    const std::u16string profile = remvex::platform::machine::ProfileFolder();
    // A home folder inside the machine folder stands in for the user's own, so the path tried at
    // the end of the list is never the real one.
    fs::path home = Root() / "home";
    fs::create_directories(home);
    // Set before any removal, as the last entry is refused only for being the home folder. The old
    // value comes back at the end of the test.
    remvex::test::ScopedEnv homeForThisTest("HOME", home.string());
    const std::u16string refused[] = {
        u"",
        u"Mervo",
        u"Program Files (x86)\\Mervo\\",
        u"\\Program Files (x86)\\Mervo",
        u"C:",
        u"C:\\",
        u"c:/",
        u"C:\\\\",
        u"Z:\\",
        u"C:\\Windows",
        u"c:\\windows\\",
        u"C:\\Program Files",
        u"C:\\Program Files (x86)\\",
        u"C:\\ProgramData",
        u"C:\\Users",
        profile,
        profile + u"\\Desktop",
        profile + u"\\AppData\\Roaming\\",
        profile + u"\\AppData\\Local\\Temp\\",
        u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
        u"C:\\Program Files (x86)\\Mervo\\..\\..\\Windows",
        u"C:\\Program Files (x86)\\.\\Mervo",
        remvex::platform::machine::ToWindows(home),
    };
    for (const auto& path : refused) {
        calls_.clear();
        DeleteTree(path);
        // Stricter than looking for removing calls: a path refused by its name must cause no
        // traced call at all, not even a lookup.
        EXPECT_TRUE(calls_.empty()) << remvex::platform::ToUtf8(path);
    }
}

} // namespace
