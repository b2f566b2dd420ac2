// The resources built into Cleanout.exe, read back from the file as another
// program would, and from the running module.
#include "platform/win32/resources.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace remvex::platform::resources;
using remvex::test::BinDir;

namespace {
// Shared by the fstat below, which reads and clears it, and by the FileSource test, which sets it.
std::atomic<bool> g_failNextFstat{false};
} // namespace

// This program's fstat: on request the next call fails with EIO, leaving bits
// in the buffer that read as a directory, as a failed call may leave anything.
extern "C" int fstat(int fd, struct stat* st) noexcept {
    // The exchange reads and clears the flag in one step, so one request fails exactly one call
    // and the next goes through.
    if (g_failNextFstat.exchange(false)) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFDIR | 0755;
        errno = EIO;
        return -1;
    }
    // Goes straight to the kernel, since calling fstat by name here would come back into this
    // function.
    return static_cast<int>(::syscall(SYS_fstat, fd, st));
}

namespace {

// Holds a file's bytes and a source that looks into them. The span points into this object's own
// string, so bytes must be declared, and so built, before source.
struct Image {
    std::string bytes;
    MemorySource source{std::span<const BYTE>()};
    explicit Image(const std::string& content)
        : bytes(content),
          source(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())) {
    }

    // The member hides the free function of the same name, hence the full qualification.
    std::optional<Location> Find(WORD type, WORD name) const {
        return remvex::platform::resources::Find(source, Id::Ordinal(type), Id::Ordinal(name));
    }
    std::string Data(const Location& at) const {
        return bytes.substr(static_cast<std::size_t>(at.offset), at.size);
    }
};

// Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. Each char goes through BYTE first,
// because a signed char such as 0xFF would otherwise widen to a negative number and spoil the high
// byte. The caller makes sure that at + 1 is inside the string.
WORD Word(const std::string& bytes, std::size_t at) {
    return static_cast<WORD>(static_cast<BYTE>(bytes[at]) |
                             (static_cast<BYTE>(bytes[at + 1]) << 8));
}

// The low word comes first, so the bytes 28 00 00 00 give 40.
DWORD Dword(const std::string& bytes, std::size_t at) {
    return Word(bytes, at) | (static_cast<DWORD>(Word(bytes, at + 2)) << 16);
}

TEST(CleanoutResources, LanguagesAndManifest) {
    Image exe(remvex::test::ReadFile(BinDir() / "Cleanout.exe"));
    ASSERT_EQ(KindOf(exe.source), ImageKind::Elf);

    auto dialog = exe.Find(kTypeDialog, 102);
    auto group = exe.Find(kTypeGroupIcon, 128);
    auto version = exe.Find(kTypeVersion, 1);
    auto manifest = exe.Find(kTypeManifest, 1);
    ASSERT_TRUE(dialog && group && version && manifest);
    EXPECT_EQ(dialog->language, 2052);
    EXPECT_EQ(group->language, 2052);
    EXPECT_EQ(version->language, 2052);
    EXPECT_EQ(manifest->language, 0);

    // Only the one language exists: asking for another finds nothing.
    EXPECT_FALSE(FindInElf(exe.source, Id::Ordinal(kTypeDialog), Id::Ordinal(102), 1033));
    EXPECT_TRUE(FindInElf(exe.source, Id::Ordinal(kTypeDialog), Id::Ordinal(102), 2052));

    std::string xml = exe.Data(*manifest);
    // The needles are matched as plain text, so quotes and spacing must agree exactly with the
    // embedded XML.
    for (const char* needle :
         {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "processorArchitecture=\"x86\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"",
          "level=\"requireAdministrator\"", "uiAccess=\"false\""}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle;
    }
}

TEST(CleanoutResources, IconGroupHoldsThreeUncompressedImagesWithAlpha) {
    Image exe(remvex::test::ReadFile(BinDir() / "Cleanout.exe"));
    auto group = exe.Find(kTypeGroupIcon, 128);
    ASSERT_TRUE(group);
    std::string dir = exe.Data(*group);
    ASSERT_GE(dir.size(), 6u);
    EXPECT_EQ(Word(dir, 2), 1); // icons, not cursors
    ASSERT_EQ(Word(dir, 4), 3);
    // A 6-byte header and 14 bytes for each entry: 6 + 3 * 14 = 48. Entries in a resource end in a
    // 2-byte icon id, at offset 12, which leads to the image itself.
    ASSERT_EQ(dir.size(), 6u + 3 * 14);
    const int sizes[] = {48, 32, 16};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        std::size_t entry = 6 + i * 14;
        EXPECT_EQ(static_cast<BYTE>(dir[entry]), sizes[i]);
        EXPECT_EQ(static_cast<BYTE>(dir[entry + 1]), sizes[i]);
        EXPECT_EQ(Word(dir, entry + 6), 32); // bits per pixel
        auto image = exe.Find(kTypeIcon, Word(dir, entry + 12));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->language, 2052);
        std::string dib = exe.Data(*image);
        ASSERT_GE(dib.size(), 40u);
        EXPECT_EQ(Dword(dib, 0), 40u);                            // BITMAPINFOHEADER
        EXPECT_EQ(static_cast<int>(Dword(dib, 4)), sizes[i]);     // width
        // An icon's header counts the colour rows and the mask rows together, so the 48-pixel icon
        // states a height of 96.
        EXPECT_EQ(static_cast<int>(Dword(dib, 8)), 2 * sizes[i]); // colour and mask
        EXPECT_EQ(Word(dib, 14), 32);
        EXPECT_EQ(Dword(dib, 16), 0u); // BI_RGB: uncompressed
        std::size_t pixels = static_cast<std::size_t>(sizes[i]) * sizes[i];
        // The pixel loop indexes without checks and relies on this bound; for 48 pixels it is 40 +
        // 2304 * 4 = 9256 bytes.
        ASSERT_GE(dib.size(), 40 + pixels * 4);
        bool transparent = false, opaque = false, blue = false, white = false;
        for (std::size_t p = 0; p < pixels; ++p) {
            auto b = static_cast<BYTE>(dib[40 + p * 4]), g = static_cast<BYTE>(dib[41 + p * 4]),
                 r = static_cast<BYTE>(dib[42 + p * 4]), a = static_cast<BYTE>(dib[43 + p * 4]);
            // Each flag stays set once one pixel has met its condition, so the image must contain
            // at least one pixel of each kind.
            transparent |= a == 0;
            opaque |= a == 255;
            blue |= a == 255 && b > 150 && r < 80;
            white |= a == 255 && r == 255 && g == 255 && b == 255;
        }
        EXPECT_TRUE(transparent && opaque && blue && white);
    }
}

TEST(CleanoutResources, RunningModuleFindsItsOwn) {
    ASSERT_FALSE(OwnImage().empty());
    auto dialog = FindOwn(Id::Ordinal(kTypeDialog), Id::Ordinal(102));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Word(std::string(dialog->begin(), dialog->end()), 2), 0xFFFF); // DIALOGEX
    // Both identifiers arrive as pointers here: a small integer in place of an address, and a
    // string of '#' with decimal digits. They must lead to the same ordinals as above.
    EXPECT_TRUE(FindOwn(Id::FromPointer(reinterpret_cast<LPCWSTR>(5)), Id::FromPointer(u"#102")));
    EXPECT_FALSE(FindOwn(Id::Ordinal(kTypeDialog), Id::Name(u"IDD_REMVEX_DIALOG")));
}

TEST(FileSource, AFailedStatReportsItsOwnError) {
    std::string path = (BinDir() / "Cleanout.exe").string();
    // The faked buffer claims a directory, so an Open that read the mode before checking the
    // result would report something other than EIO. Clearing errno first shows that the EIO comes
    // from this call.
    g_failNextFstat = true;
    errno = 0;
    EXPECT_EQ(FileSource::Open(path), nullptr);
    EXPECT_EQ(errno, EIO);
    // A cleared flag proves that Open really went through the fstat above.
    EXPECT_FALSE(g_failNextFstat);
    // The same file opens once fstat answers.
    EXPECT_NE(FileSource::Open(path), nullptr);
}

} // namespace
