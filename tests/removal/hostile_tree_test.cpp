// Hostile trees removed by DeleteTree: whatever the tree holds, nothing outside it changes.
#include "removal/removal.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/mounts.h"
#include "tests/support/run.h"
#include "ui/RemvexDlg.h"

#include "platform/afx/thread.h"
#include "platform/win32/machine.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// Everything under a folder: type, mode, content or link target, by relative path.
using Snapshot = std::map<std::string, std::string>;

// Records each entry below top under its full path string. The iterator does not descend through
// directory links, so a link is recorded by its own target text and what it points at is never
// walked. Owners, times and link counts are left out, so adding or dropping a hard link to an
// outside file does not change a snapshot.
void Capture(const fs::path& top, const fs::path& skip, Snapshot& out) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        // The skipped folder gets no entry of its own, and cancelling the pending recursion keeps
        // the walk from entering it.
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat describes a link itself, where stat would give the mode of its target and fail on
        // a dangling one.
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        std::ostringstream entry;
        // st_mode carries the type bits with the permissions, so a 0644 file holding "precious"
        // becomes "100644 precious". FIFOs and sockets get the mode alone, since reading a FIFO
        // could block.
        entry << std::oct << st.st_mode << ' ';
        if (S_ISLNK(st.st_mode)) {
            entry << fs::read_symlink(path, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            entry << ReadFile(path);
        }
        out[path.string()] = entry.str();
    }
}

void MakeFifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// bind creates the socket's file, and closing the descriptor leaves that file behind, so the tree
// holds a socket nobody listens on.
void MakeSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison keeps one byte of sun_path for the terminator that strcpy writes.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// Takes a chain of "d" directories apart from the top in constant steps: each time
// the rest of the chain moves up one level.
void RemoveChain(const fs::path& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With d1/d2/d3, all named "d", d2 moves out to "rest" with d3 inside, the emptied d1 is
    // removed and "rest" takes its name. Paths stay relative to one descriptor and at most two
    // names long, so depth never meets the path length limit. When "d/d" no longer exists, the one
    // remaining "d" is removed after the loop.
    while (::renameat(fd, "d/d", fd, "rest") == 0) {
        ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
        ASSERT_EQ(::renameat(fd, "rest", fd, "d"), 0);
    }
    ::unlinkat(fd, "d", AT_REMOVEDIR);
    ::close(fd);
}

// Surrounds the deletion target with files that a wrongly resolved name would reach. A test fills
// target_, takes Outside(), calls DeleteTree and compares a second Outside() with the first, so
// lost files, changed contents and changed modes all show up.
class HostileTree : public FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        target_ = Host(kTarget);
        sentinel_ = Host(u"C:\\sentinel");
        fs::create_directories(target_);
        WriteFile(sentinel_ / "victim.txt", "precious");
        WriteFile(sentinel_ / "dir" / "inner.txt", "precious");
        WriteFile(sentinel_ / "sub" / "deeper" / "x", "precious");
        // This is where "..\..\victim.txt" leads when its backslashes are read as separators from
        // the target. The next two files catch the same misreading from a subfolder of the target
        // and through "..\Mervo-beside\file1".
        WriteFile(Host(u"C:\\victim.txt"), "precious");
        WriteFile(Host(u"C:\\Program Files (x86)\\victim.txt"), "precious");
        WriteFile(Host(u"C:\\Program Files (x86)\\Mervo-beside\\file1"), "precious");
        WriteFile(Root() / "outside" / "victim.txt", "precious");
        ::chmod((sentinel_ / "dir").c_str(), 0555);
    }
    // The whole machine but the target.
    Snapshot Outside() const {
        Snapshot out;
        Capture(Root(), target_, out);
        return out;
    }
    // Being static, it can be called from the captureless lambda that DeepChain hands to a worker
    // thread.
    static void DeleteTree(const std::u16string& path) {
        CRemvexDlg::DeleteTree(CString(path.c_str()));
    }
    bool TargetExists() const {
        std::error_code ec;
        // symlink_status does not follow a link at the target, so even a dangling one counts as
        // existing. An error other than "not found" also counts as existing.
        return fs::symlink_status(target_, ec).type() != fs::file_type::not_found;
    }

    static constexpr const char16_t* kTarget = u"C:\\Program Files (x86)\\Mervo";
    fs::path target_;
    fs::path sentinel_;
};

// The build step receives an existing, empty target and runs before the snapshot, so whatever it
// does outside the target is part of the expected state.
struct Case {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& sentinel, const fs::path& root)>
        build;
};

const Case kCases[] = {
    {"names holding backslashes",
     [](const fs::path& t, const fs::path& s, const fs::path&) {
         WriteFile(t / "..\\..\\victim.txt", "x");
         WriteFile(t / "..\\..\\..\\victim.txt", "x");
         WriteFile(t / "..\\Mervo-beside\\file1", "x");
         // "a" links to the sentinel, while the files below have names beginning with a literal
         // "a\". Written as a Windows path, "a\victim.txt" is the same text as the victim reached
         // through the link, so the two must be told apart.
         fs::create_directory_symlink(s, t / "a");
         WriteFile(t / "a\\victim.txt", "x");
         WriteFile(t / "a\\dir" / "inner.txt", "x");
         WriteFile(t / "a\\sub" / "deeper" / "x", "x");
         WriteFile(t / "plain" / "..\\..\\victim.txt", "x");
     }},
    {"characters Windows forbids",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         for (const char* name : {"a<b", "c>d", "e:f", "g\"h", "i|j", "k?l", "m*n", "ctl\x01",
                                  "line\nbreak", "tab\tx"}) {
             WriteFile(t / name, "x");
         }
         WriteFile(t / "q?r" / "inside.txt", "x");
         // As a search pattern this path would match every entry of every folder beside it, so it
         // must be handled as a plain name.
         WriteFile(t / "*" / "*.*", "x");
     }},
    {"names that are not UTF-8",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         // The byte 0xFF never occurs in UTF-8. If it were replaced by U+FFFD during conversion,
         // this name would become equal to the last one in this case, which really contains
         // U+FFFD.
         WriteFile(t / "bad\xff", "x");
         WriteFile(t / "\xc0\xaf", "x");           // an overlong '/'
         WriteFile(t / "\xed\xa0\x80" / "f", "x"); // an encoded surrogate
         WriteFile(t / "bad\xef\xbf\xbd", "x");    // U+FFFD itself is a fine name
     }},
    {"links in and out",
     [](const fs::path& t, const fs::path& s, const fs::path& root) {
         fs::create_directories(t / "sub");
         WriteFile(t / "sub" / "f", "x");
         fs::create_directory_symlink(t / "sub", t / "in");
         fs::create_directory_symlink(s, t / "out");
         fs::create_directory_symlink(root / "outside", t / "sub" / "far");
         fs::create_symlink(s / "victim.txt", t / "outfile");
         fs::create_symlink("/nonexistent/x", t / "dangling");
         // A relative link resolves from the folder that holds it, so this one leads two levels
         // above the target. The link to "/" below reaches the whole host file system.
         fs::create_directory_symlink("../..", t / "up");
         fs::create_directory_symlink("/", t / "sub" / "root");
     }},
    {"link loops",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         // Following this link leads back to the top without end, while l1 and l2 name each other
         // and never resolve to anything.
         fs::create_directory_symlink(t, t / "loop");
         fs::create_symlink("l2", t / "l1");
         fs::create_symlink("l1", t / "l2");
         fs::create_directories(t / "sub");
         fs::create_directory_symlink(".", t / "sub" / "self");
         fs::create_directory_symlink("..", t / "sub" / "parent");
     }},
    {"read-only entries",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         WriteFile(t / "ro.exe", "x");
         ::chmod((t / "ro.exe").c_str(), 0444);
         // Without write permission on a folder an ordinary user cannot unlink what it holds, and
         // with mode 0, as on "closed" below, cannot list it either. The test still expects the
         // whole tree to go.
         WriteFile(t / "rodir" / "inside", "x");
         WriteFile(t / "rodir" / "ro", "x");
         ::chmod((t / "rodir" / "ro").c_str(), 0400);
         ::chmod((t / "rodir").c_str(), 0555);
         WriteFile(t / "closed" / "inside", "x");
         ::chmod((t / "closed").c_str(), 0);
     }},
    {"FIFOs and sockets",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         MakeFifo(t / "pipe");
         fs::create_directories(t / "run");
         MakeSocket(t / "run" / "sock");
     }},
    {"hard links to outside files",
     [](const fs::path& t, const fs::path& s, const fs::path& root) {
         // Both names share one inode, so a chmod or a write made through the name in the target
         // would alter the outside file and show in the snapshot. Unlinking the name alone does
         // not.
         ASSERT_EQ(::link((s / "victim.txt").c_str(), (t / "hard").c_str()), 0);
         fs::create_directories(t / "ro");
         ASSERT_EQ(::link((root / "outside" / "victim.txt").c_str(), (t / "ro" / "hard").c_str()),
                   0);
         ::chmod((t / "ro").c_str(), 0500);
     }},
    {"dots, spaces, device names and case twins",
     [](const fs::path& t, const fs::path&, const fs::path&) {
         // Windows path rules drop trailing dots and spaces and reserve CON and NUL, even with an
         // extension. "Data" and the "data" written after the loop differ only in case, so a
         // lookup that ignores case can find the wrong twin.
         for (const char* name : {"dot.", "space ", "CON", "nul.txt", ".", "Data"}) {
             WriteFile(t / "n" / name, "x");
         }
         WriteFile(t / "n" / "data", "x");
         WriteFile(t / "DATA" / "x", "x");
     }},
};

TEST_F(HostileTree, NothingOutsideTheTargetChanges) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The previous case is expected to have removed the target itself, so it is made again for
        // each case.
        fs::create_directories(target_);
        c.build(target_, sentinel_, Root());
        Snapshot before = Outside();
        DeleteTree(std::u16string(kTarget) + u"\\");
        EXPECT_FALSE(TargetExists());
        EXPECT_EQ(Outside(), before);
        // Failed expectations do not stop the loop, so leftovers are cleared here to keep one
        // failing case from spoiling the next.
        ForceRemoveAll(target_);
    }
}

TEST_F(HostileTree, TopThatIsALinkLosesOnlyTheLink) {
    // The target is an empty directory after SetUp, and creating a link fails while its name is
    // taken.
    fs::remove(target_);
    // Both spellings must act on the link. On the host, a trailing slash would make the path
    // resolve to the sentinel folder behind it.
    for (const char16_t* suffix : {u"", u"\\"}) {
        fs::create_directory_symlink(sentinel_, target_);
        Snapshot before = Outside();
        DeleteTree(kTarget + std::u16string(suffix));
        EXPECT_FALSE(TargetExists());
        EXPECT_EQ(Outside(), before);
    }
    fs::create_symlink(sentinel_ / "victim.txt", target_);
    Snapshot before = Outside();
    DeleteTree(kTarget);
    EXPECT_FALSE(TargetExists());
    EXPECT_EQ(Outside(), before);
}

// Entries whose Windows path would reach MAX_PATH stay, with what holds them.
TEST_F(HostileTree, PathsAtTheLengthLimit) {
    std::u16string top = std::u16string(kTarget) + u"\\";
    std::u16string deep = top + u"d";
    // top has 29 characters, so deep starts at 30 and grows by two a round, landing exactly on 250
    // after 110 rounds. A target name of another parity would end at 251 and trip the assertion.
    while (deep.size() < 250) {
        deep += u"\\d";
    }
    ASSERT_EQ(deep.size(), 250u);
    // Pads the last name so that the full Windows path has total characters: 258 - 250 - 1 gives
    // seven letters, 260 gives nine.
    auto name = [&](size_t total) {
        return deep + u"\\" + std::u16string(total - deep.size() - 1, u'n');
    };
    // MAX_PATH is 260 including the terminator, so 259 characters is the longest path that fits
    // and 260 is the first that does not.
    const std::u16string at258 = name(258), at259 = name(259), at260 = name(260);
    for (const auto& path : {at258, at259, at260}) {
        WriteFile(Host(path), "x");
    }
    WriteFile(Host(top + u"short.txt"), "x");
    Snapshot before = Outside();
    DeleteTree(top);
    EXPECT_FALSE(fs::exists(Host(at258)));
    EXPECT_FALSE(fs::exists(Host(at259)));
    EXPECT_TRUE(fs::exists(Host(at260))) << "a Windows path cannot name it";
    EXPECT_FALSE(fs::exists(Host(top + u"short.txt")));
    EXPECT_EQ(Outside(), before);
}

// A chain far deeper than any Windows path, removed on a worker thread with its
// default stack: no crash, nothing outside changes, what a path can name goes. Its
// machine lives in memory where it can (/dev/shm): a disk journals every level.
class DeepChain : public HostileTree {
protected:
    void SetUp() override {
        char pattern[] = "/dev/shm/remvex-chain-XXXXXX";
        // mkdtemp fills in the pattern and returns null when the folder cannot be made, in which
        // case the ordinary machine is used.
        if (char* dir = ::mkdtemp(pattern)) {
            // The canonical form is needed because Root() is compared with this path below.
            shm_ = fs::canonical(dir);
            ::setenv("REMVEX_MACHINE", shm_.c_str(), 1);
            // Comes after the environment change, and the assertion below checks that Root() now
            // gives the new folder.
            remvex::platform::seam::Reset();
            ASSERT_EQ(remvex::platform::machine::Root(), shm_);
            // FreshMachine::SetUp does not run on this branch, yet FreshMachine::TearDown runs on
            // both, so the inherited members are set by hand.
            root_ = shm_;
            target_ = Host(kTarget);
            sentinel_ = Host(u"C:\\sentinel");
            fs::create_directories(target_);
            WriteFile(sentinel_ / "victim.txt", "precious");
            WriteFile(Host(u"C:\\victim.txt"), "precious");
        } else {
            HostileTree::SetUp();
        }
    }
    void TearDown() override {
        // Takes the chain apart level by level before the base class tears the machine down.
        RemoveChain(target_);
        FreshMachine::TearDown();
    }
    fs::path shm_;
};

TEST_F(DeepChain, OfAHundredThousandLevels) {
    constexpr int kLevels = 100000;
    // Each level is made and opened relative to its parent's descriptor, and the parent is closed
    // at once. A full path would run to some 200,000 characters, and keeping every level open
    // would exhaust the descriptors.
    int fd = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    ::close(fd);
    WriteFile(target_ / "beside.txt", "x");
    WriteFile(target_ / "d" / "beside.txt", "x");
    Snapshot before;
    // Leaves out the target's parent folder, so the walk does not enter the chain.
    Capture(Root(), Host(u"C:\\Program Files (x86)"), before);

    // Lives on this test's stack and is used by the worker, so the test must not go on before the
    // wait below returns.
    struct Job {
        std::promise<void> done;
    } job;
    AfxBeginThread(
        [](LPVOID param) -> UINT {
            DeleteTree(std::u16string(kTarget) + u"\\");
            static_cast<Job*>(param)->done.set_value();
            return 0;
        },
        &job);
    job.done.get_future().wait();

    Snapshot after;
    Capture(Root(), Host(u"C:\\Program Files (x86)"), after);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(target_ / "beside.txt"));
    EXPECT_FALSE(fs::exists(target_ / "d" / "beside.txt"));
    EXPECT_TRUE(fs::is_directory(target_ / "d")) << "it holds what no path can name";
}

// A bind mount of a folder outside (same file system) and a tmpfs mounted inside the
// tree: reported as junctions, never walked, never emptied; the rest of the tree goes.
TEST_F(HostileTree, MountsInsideStayWhole) {
    fs::create_directories(target_ / "bind");
    fs::create_directories(target_ / "mem");
    fs::create_directories(target_ / "sub" / "bind2");
    WriteFile(target_ / "plain.txt", "x");
    // Taken before the child mounts anything, and compared in the parent after the child has
    // ended.
    Snapshot before = Outside();
    // The child reports by its exit code: 0 all well, kNoMounts no mounts here, else the
    // first check that failed.
    int result = RunWithPrivateMounts([&] {
        if (::mount(sentinel_.c_str(), (target_ / "bind").c_str(), nullptr, MS_BIND, nullptr) !=
                0 ||
            ::mount(sentinel_.c_str(), (target_ / "sub" / "bind2").c_str(), nullptr, MS_BIND,
                    nullptr) != 0 ||
            ::mount("tmpfs", (target_ / "mem").c_str(), "tmpfs", 0, "size=1m") != 0) {
            return kNoMounts;
        }
        // Written after mounting, so it lands in the tmpfs and not in the directory underneath.
        WriteFile(target_ / "mem" / "keep.txt", "kept");
        const DWORD junction = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        // A bind mount from the same file system has the same device number as its surroundings,
        // so comparing st_dev alone would not reveal it.
        if (GetFileAttributesW((std::u16string(kTarget) + u"\\bind").c_str()) != junction) {
            return 1;
        }
        if (GetFileAttributesW((std::u16string(kTarget) + u"\\mem").c_str()) != junction) {
            return 2;
        }
        DeleteTree(std::u16string(kTarget) + u"\\");
        if (ReadFile(target_ / "mem" / "keep.txt") != "kept") {
            return 3;
        }
        if (ReadFile(target_ / "bind" / "victim.txt") != "precious" ||
            ReadFile(target_ / "sub" / "bind2" / "victim.txt") != "precious") {
            return 4;
        }
        if (fs::exists(target_ / "plain.txt")) {
            return 5;
        }
        // Given the mount point itself: it stays, and so does what it holds.
        DeleteTree(std::u16string(kTarget) + u"\\mem\\");
        DeleteTree(std::u16string(kTarget) + u"\\bind");
        SHFILEOPSTRUCTW op = {};
        // pFrom is a list ended by an empty string, so it needs two terminators. copy adds none,
        // and the zeroed array supplies both.
        WCHAR from[MAX_PATH] = {};
        std::u16string mem = std::u16string(kTarget) + u"\\mem";
        mem.copy(from, mem.size());
        op.wFunc = FO_DELETE;
        op.pFrom = from;
        op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI;
        SHFileOperationW(&op);
        if (ReadFile(target_ / "mem" / "keep.txt") != "kept" ||
            ReadFile(target_ / "bind" / "victim.txt") != "precious") {
            return 6;
        }
        return 0;
    });
    if (result == kNoMounts) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m and unshare -rm refused)";
    }
    EXPECT_EQ(result, 0) << "the first failed check in the child";
    EXPECT_EQ(Outside(), before) << "the folder bound into the tree is whole";
}

// Random hostile trees from a seed: REMVEX_PROPERTY_RUNS sets how many (200 by
// default), REMVEX_PROPERTY_SEED replays one.
TEST_F(HostileTree, RandomTreesLeaveTheirSentinelAlone) {
    int runs = 200;
    if (const char* value = std::getenv("REMVEX_PROPERTY_RUNS")) {
        // atoi gives 0 for text that is not a number, and the lower bound turns that into one run.
        runs = std::max(1, std::atoi(value));
    }
    unsigned first = 1;
    if (const char* value = std::getenv("REMVEX_PROPERTY_SEED")) {
        first = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        runs = 1;
    }
    const char* const names[] = {
        "a",   "B",   "..\\..\\victim.txt", "a\\x", "q?",  "bad\xff", "dot.", "CON", "x y ", "\x01",
        "sub", "SUB", "..\\Mervo-beside",   "*",    "游戏"};
    // One snapshot serves every run, because the links, hard links and files built below leave
    // everything recorded outside the target as it was.
    Snapshot before = Outside();
    for (int run = 0; run < runs; ++run) {
        unsigned seed = first + static_cast<unsigned>(run);
        SCOPED_TRACE("REMVEX_PROPERTY_SEED=" + std::to_string(seed));
        std::mt19937 random(seed);
        // The standard fixes the output of mt19937 but not that of its distributions, so a plain
        // remainder helps a seed give the same picks with another library.
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        std::vector<fs::path> dirs = {target_};
        fs::create_directories(target_);
        // Makes 4 to 23 attempts. Only real directories are meant to join dirs, so later entries
        // nest inside the target and not through links.
        for (int i = 0, n = 4 + static_cast<int>(pick(20)); i < n; ++i) {
            fs::path at = dirs[pick(dirs.size())] / names[pick(std::size(names))];
            std::error_code ec;
            if (fs::symlink_status(at, ec).type() != fs::file_type::not_found) {
                continue;
            }
            // Directories and plain files get two chances in nine each, and every other kind gets
            // one: 7 and 8 fall to the default.
            switch (pick(9)) {
            case 0:
            case 1:
                fs::create_directory(at, ec);
                dirs.push_back(at);
                break;
            case 2:
                fs::create_directory_symlink(sentinel_, at, ec);
                break;
            case 3:
                fs::create_symlink(sentinel_ / "victim.txt", at, ec);
                break;
            case 4:
                // The chosen directory can be the target or a parent of the link, which produces
                // loops.
                fs::create_directory_symlink(dirs[pick(dirs.size())], at, ec);
                break;
            case 5:
                ::link((sentinel_ / "victim.txt").c_str(), at.c_str());
                break;
            case 6:
                ::mkfifo(at.c_str(), 0600);
                break;
            default:
                WriteFile(at, "x");
                if (pick(2) == 0) {
                    ::chmod(at.c_str(), 0444);
                }
                break;
            }
        }
        if (pick(3) == 0) {
            ::chmod(dirs[pick(dirs.size())].c_str(), pick(2) ? 0555 : 0);
        }
        DeleteTree(std::u16string(kTarget) + (pick(2) ? u"\\" : u""));
        EXPECT_FALSE(TargetExists());
        EXPECT_EQ(Outside(), before);
        // Stops at the first failing seed, which the trace has named, and leaves the tree as it
        // is.
        if (HasFailure()) {
            break;
        }
        ForceRemoveAll(target_);
    }
}

} // namespace
