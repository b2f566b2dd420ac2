// What a file handle tells of its file: identity, links, size, attributes and times.
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using remvex::test::WriteFile;

namespace {

// Shared helpers: one opens a path and returns what its handle reports, the other spells a host
// path for drive Z:. Both are static because they use no state of the fixture.
class FileInformation : public remvex::test::FreshMachine {
protected:
    // The information of what the path opens, links followed unless `flags` says not.
    static BY_HANDLE_FILE_INFORMATION Info(const std::u16string& path, DWORD flags = 0) {
        // Zeroed because a failed open only records a failure and the test goes on: the caller
        // then compares zeros, not garbage.
        BY_HANDLE_FILE_INFORMATION info{};
        // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open a directory, and many
        // rows below are directories. FILE_READ_ATTRIBUTES is enough for the query, so no right to
        // read the data is asked for.
        HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << remvex::platform::ToUtf8(path);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(GetFileInformationByHandle(file, &info));
            CloseHandle(file);
        }
        return info;
    }
    // Drive Z: spelling of a host path, whatever drive maps it otherwise.
    static std::u16string OnZ(const fs::path& host) {
        // The host path must be absolute, since its leading slash becomes the root of the drive:
        // "/tmp/f" turns into "Z:/tmp/f" and then "Z:\tmp\f".
        std::u16string path = u"Z:" + remvex::platform::ToUtf16(host.string());
        for (auto& c : path) {
            c = c == u'/' ? u'\\' : c;
        }
        return path;
    }
};

// Two paths name the same file exactly when the host says they do, across devices.
TEST_F(FileInformation, IdentityIsTheHostsIdentity) {
    // canonical needs an existing path and returns an absolute one free of links, which is the
    // form OnZ can put a drive in front of.
    const fs::path work = fs::canonical(Host(u"C:\\")) / "work";
    fs::create_directories(work / "d");
    WriteFile(work / "f", "abc");
    // A hard link is a second name for the same inode, so "f" and "hard" must compare equal and
    // both report two links. The symbolic link below is followed instead and counts for nothing in
    // its target.
    fs::create_hard_link(work / "f", work / "hard");
    fs::create_directory_symlink(work / "d", work / "to-d");
    WriteFile(work / "d" / "g", "");
    // Each row pairs a Windows spelling with the host path it should reach. Some rows meet on
    // purpose: the first three are one file and the next three one directory, so the comparison
    // sees equal pairs as well as different ones.
    struct Case {
        std::u16string path;
        fs::path host;
    } cases[] = {
        {u"C:\\work\\f", work / "f"},
        {u"C:\\work\\hard", work / "hard"},
        {OnZ(work / "f"), work / "f"},
        {u"C:\\work\\d", work / "d"},
        {u"C:\\work\\to-d\\", work / "d"},
        {OnZ(work / "d"), work / "d"},
        {u"C:\\work\\d\\g", work / "d" / "g"},
        {u"C:\\", work.parent_path()},
        {u"Z:\\", "/"},
        {u"Z:\\proc", "/proc"},
        {u"Z:\\proc\\self\\stat", "/proc/self/stat"},
        {u"Z:\\dev", "/dev"},
        {u"Z:\\dev\\null", "/dev/null"},
        {u"Z:\\sys", "/sys"},
        {u"Z:\\etc", "/etc"},
    };
    std::vector<BY_HANDLE_FILE_INFORMATION> infos;
    std::vector<struct stat> stats;
    for (const auto& c : cases) {
        // infos and stats grow together, so index i means the same row in both and in cases. A
        // failed stat ends the test before the lists can fall out of step.
        infos.push_back(Info(c.path));
        struct stat st {};
        ASSERT_EQ(::stat(c.host.c_str(), &st), 0) << c.host;
        stats.push_back(st);
        EXPECT_EQ(infos.back().nNumberOfLinks, st.st_nlink) << c.host;
    }
    // Each row is also compared with itself and each pair in both orders, so a file whose identity
    // changed between two rows that name it would show up.
    for (size_t i = 0; i < infos.size(); ++i) {
        for (size_t j = 0; j < infos.size(); ++j) {
            // An inode number is unique only within its device, and roots of different file
            // systems can share one. The volume serial number therefore has to tell devices apart
            // just as st_dev does.
            bool same = stats[i].st_dev == stats[j].st_dev && stats[i].st_ino == stats[j].st_ino;
            bool sameInfo = infos[i].dwVolumeSerialNumber == infos[j].dwVolumeSerialNumber &&
                            infos[i].nFileIndexHigh == infos[j].nFileIndexHigh &&
                            infos[i].nFileIndexLow == infos[j].nFileIndexLow;
            EXPECT_EQ(sameInfo, same) << cases[i].host << " and " << cases[j].host;
        }
    }
    EXPECT_EQ(infos[0].nNumberOfLinks, 2u);
}

TEST_F(FileInformation, SizeAttributesAndTimes) {
    const fs::path work = Host(u"C:\\work");
    fs::create_directories(work / "d");
    WriteFile(work / "f", "abc");
    WriteFile(work / ".hidden", "");
    WriteFile(work / "ro", "");
    // Only the owner's write bit is taken away, and the row for "ro" below expects the read-only
    // attribute from that.
    fs::permissions(work / "ro", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directory_symlink(work / "d", work / "to-d");
    fs::create_symlink(work / "f", work / "to-f");
    // 2020-01-01 00:00:00.5 UTC: 13 222 310 400 s after 1601, in 100 ns ticks.
    const unsigned long long ticks = 132223104000000000ULL + 5000000ULL;
    // The same instant on the host's clock: 1577836800 s since 1970 plus the 11644473600 s from
    // 1601 to 1970 give 13222310400 s. The first entry is the access time, the second the
    // modification time.
    const struct timespec times[2] = {{1577836800, 500000000}, {1577836800, 500000000}};
    // Set after the write, which would otherwise move the modification time again.
    ASSERT_EQ(::utimensat(AT_FDCWD, (work / "f").c_str(), times, 0), 0);

    BY_HANDLE_FILE_INFORMATION info = Info(u"C:\\work\\f");
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(info.nFileSizeLow, 3u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    // The tick count does not fit in 32 bits, so the cast keeps the lower half and the shift by 32
    // gives the upper one.
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, static_cast<DWORD>(ticks));
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, static_cast<DWORD>(ticks >> 32));
    EXPECT_EQ(info.ftLastAccessTime.dwLowDateTime, static_cast<DWORD>(ticks));
    EXPECT_EQ(info.ftLastAccessTime.dwHighDateTime, static_cast<DWORD>(ticks >> 32));

    struct Case {
        const char16_t* path;
        DWORD flags;
        DWORD attributes;
    } cases[] = {
        {u"C:\\work\\d", 0, FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\work\\.hidden", 0, FILE_ATTRIBUTE_HIDDEN},
        {u"C:\\work\\ro", 0, FILE_ATTRIBUTE_READONLY},
        // A link followed is its target; opened as itself, a link.
        {u"C:\\work\\to-d", 0, FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\work\\to-d", FILE_FLAG_OPEN_REPARSE_POINT,
         FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\work\\to-f", FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        info = Info(c.path, c.flags);
        EXPECT_EQ(info.dwFileAttributes, c.attributes);
        // Zero is expected for directories and links as well as for the empty files. "to-f" opened
        // as itself must show neither the 3 bytes of its target nor the length of the path stored
        // in the link.
        EXPECT_EQ(info.nFileSizeLow, 0u);
    }
    // The link itself, not its target.
    struct stat st {};
    // lstat does not follow the link, so this is the inode of "to-d" and not that of "d".
    ASSERT_EQ(::lstat((work / "to-d").c_str(), &st), 0);
    info = Info(u"C:\\work\\to-d", FILE_FLAG_OPEN_REPARSE_POINT);
    // Only the low half of the file index is compared, hence the cast that cuts the inode number
    // to 32 bits.
    EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(st.st_ino));
}

// Covers values that never were handles, a handle already closed, and live handles of other kinds;
// each must be refused with the same error.
TEST_F(FileInformation, OnlyFileHandlesAnswer) {
    fs::create_directories(Host(u"C:\\work"));
    HANDLE closed = CreateFileW(u"C:\\work", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);
    // CreateSemaphoreW reports failure with null, while CreateFileW and FindFirstFileW use
    // INVALID_HANDLE_VALUE, so the checks differ.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    ASSERT_NE(semaphore, nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\work\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    for (HANDLE handle : {HANDLE(nullptr), INVALID_HANDLE_VALUE, closed, semaphore, find}) {
        BY_HANDLE_FILE_INFORMATION info{};
        // Cleared on each pass, or the error left by the previous handle would satisfy the check
        // below.
        SetLastError(0);
        EXPECT_FALSE(GetFileInformationByHandle(handle, &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(semaphore);
    // A search handle is released with FindClose, not CloseHandle.
    FindClose(find);
}

} // namespace
