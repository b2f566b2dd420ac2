// GetFileVersionInfoW and VerQueryValueW on PE files, our own executables and
// broken files.
#include "platform/win32/utf.h"
#include "platform/win32/version.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/pe_image.h"
#include "tests/support/run.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

constexpr DWORD kVersion2_1_0_35[2] = {0x00020001, 0x00000023};

class VersionTest : public FreshMachine {
protected:
    // Writes a file into the machine and returns its Windows path.
    std::u16string Put(const std::u16string& name, const std::string& bytes) {
        std::u16string path = u"C:\\fixtures\\" + name;
        fs::create_directories(Host(u"C:\\fixtures"));
        WriteFile(Host(path), bytes);
        return path;
    }
    // Copies a host file into the same folder. copy_file without options throws if the target
    // exists, so a test must use a new name for each copy.
    std::u16string Copy(const fs::path& from, const std::u16string& name) {
        std::u16string path = u"C:\\fixtures\\" + name;
        fs::create_directories(Host(u"C:\\fixtures"));
        fs::copy_file(from, Host(path));
        return path;
    }
};

// The file version as the dialog reads it, or "" when GetFileVersionInfoW fails.
std::string FileVersion(const std::u16string& path) {
    // Starts zeroed so that the failure branch can prove the buffer was left alone; every test
    // that expects "" gets that check too.
    alignas(8) BYTE buffer[4096] = {};
    if (!GetFileVersionInfoW(path.c_str(), 0, sizeof(buffer), buffer)) {
        for (BYTE b : buffer) {
            EXPECT_EQ(b, 0) << "a failed call wrote into the buffer";
        }
        return "";
    }
    // VerQueryValueW replaces this pointer with one into the block, so info is valid only as long
    // as buffer is.
    auto* info = reinterpret_cast<VS_FIXEDFILEINFO*>(buffer);
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(buffer, u"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

std::u16string StringValue(const void* block, const std::u16string& name) {
    LPVOID value = nullptr;
    UINT length = 0;
    // The middle part is the language and code page in hex: 0804 is 2052 and 03a8 is 936.
    std::u16string path = u"\\StringFileInfo\\080403a8\\" + name;
    // Length zero has to be caught here, since the length - 1 below would wrap to a huge count.
    if (!VerQueryValueW(block, path.c_str(), &value, &length) || length == 0) {
        return u"<none>";
    }
    return std::u16string(static_cast<const char16_t*>(value), length - 1);
}

TEST_F(VersionTest, ReadsOurExecutablesAndRealPeFiles) {
    EXPECT_EQ(FileVersion(Copy(BinDir() / "product_standin", u"Ziradiv.exe")), "2.1.0.35");
    EXPECT_EQ(FileVersion(Copy(BinDir() / "Cleanout.exe", u"Cleanout.exe")), "1.0.0.1");
    // Linked by the mingw binutils from tests/platform/data/max_version.rc.
    EXPECT_EQ(FileVersion(Copy(REMVEX_PE_FIXTURE, u"max.exe")), "65535.65535.65535.65535");
    // The arguments are resource type, name and language. Type 16 is the version resource, and
    // name 1 is the one looked up: the failure test stores the same block under name 2 and expects
    // nothing.
    EXPECT_EQ(FileVersion(Put(u"built.exe",
                              PeWithResource(16, 1, 2052, VersionBlock(0x00030004, 0x00050006)))),
              "3.4.5.6");
    // The doubled separator the dialog builds is accepted.
    Copy(BinDir() / "product_standin", u"Freshen.exe");
    EXPECT_EQ(FileVersion(u"C:\\fixtures\\\\Freshen.exe"), "2.1.0.35");
}

TEST_F(VersionTest, StringTableAndTranslation) {
    std::vector<BYTE> block(4096);
    ASSERT_TRUE(GetFileVersionInfoW(Copy(BinDir() / "Cleanout.exe", u"c.exe").c_str(), 0,
                                    static_cast<DWORD>(block.size()), block.data()));
    EXPECT_EQ(StringValue(block.data(), u"FileDescription"), u"Mervo游戏浏览器 卸载程序");
    EXPECT_EQ(StringValue(block.data(), u"productname"), u"Mervo游戏浏览器"); // any case
    EXPECT_EQ(StringValue(block.data(), u"ProductVersion"), u"1.0.0.1");
    EXPECT_EQ(StringValue(block.data(), u"FileVersion"), u"1.0.0.1");
    EXPECT_NE(StringValue(block.data(), u"LegalCopyright"), u"<none>");
    EXPECT_EQ(StringValue(block.data(), u"Comments"), u"<none>");

    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // One translation is two WORDs, language then code page, so four bytes. They are the same pair
    // that StringValue spells in hex in its path.
    ASSERT_EQ(length, 4u);
    WORD translation[2];
    std::memcpy(translation, value, sizeof(translation));
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);

    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(nullptr);
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
}

TEST_F(VersionTest, FilesWithoutAVersionGiveFailureAndLeaveTheBufferAlone) {
    std::string valid = PeWithResource(16, 1, 2052, VersionBlock(0x00020001, 0x23));
    std::string wrongKey = VersionBlock(0x00020001, 0x23);
    // Byte 6 is where the key starts, after three WORDs for length, value length and type, so this
    // spoils its first letter.
    wrongKey[6] = 'X';
    std::string shortFixed = VersionBlock(0x00020001, 0x23);
    // Offset 2 is the value length; 40 is less than the 52 bytes of the structure.
    Put16(shortFixed, 2, 40); // less than a VS_FIXEDFILEINFO
    std::string longerThanData = VersionBlock(0x00020001, 0x23);
    // Offset 0 is the length of the whole block, which now claims 8 bytes more than the resource
    // holds.
    Put16(longerThanData, 0, static_cast<WORD>(longerThanData.size() + 8));

    fs::create_directories(Host(u"C:\\fixtures\\folder.exe"));
    Put(u"fifo.exe", "");
    // Put leaves a regular file under this name, and mkfifo fails with EEXIST if the path is
    // taken, so it is removed first. Opening a FIFO for reading normally waits for a writer, hence
    // the case below that must not hang.
    fs::remove(Host(u"C:\\fixtures\\fifo.exe"));
    ASSERT_EQ(::mkfifo(Host(u"C:\\fixtures\\fifo.exe").c_str(), 0600), 0);

    const std::u16string cases[] = {
        u"C:\\fixtures\\missing.exe",
        u"C:\\no\\such\\folder\\Ziradiv.exe",
        u"C:\\fixtures\\folder.exe",
        u"C:\\fixtures\\fifo.exe", // must not block
        u"relative\\Ziradiv.exe",
        Put(u"empty.exe", ""),
        Put(u"text.exe", "just some text, not an executable at all\n"),
        Put(u"mz.exe", "MZ"),
        Copy(BinDir() / "winpath", u"elf-without-resources.exe"),
        Put(u"icon-only.exe", PeWithResource(3, 1, 2052, std::string(64, 'x'))),
        Put(u"other-name.exe", PeWithResource(16, 2, 2052, VersionBlock(0x00020001, 0x23))),
        Put(u"wrong-key.exe", PeWithResource(16, 1, 2052, wrongKey)),
        Put(u"short-fixed.exe", PeWithResource(16, 1, 2052, shortFixed)),
        Put(u"overlong.exe", PeWithResource(16, 1, 2052, longerThanData)),
        Put(u"cut.exe", valid.substr(0, valid.size() - 1)),
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(remvex::platform::ToUtf8(path));
        // FileVersion also checks that the buffer stayed zero, so this covers both the result and
        // the untouched output.
        EXPECT_EQ(FileVersion(path), "");
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), &handle), 0u);
    }
}

// Every prefix of a valid file, and a table of damaged header fields: each is
// refused (the address sanitizer build checks that no read goes out of bounds).
TEST_F(VersionTest, TruncatedAndDamagedPeFilesAreRefused) {
    std::string valid = PeWithResource(16, 1, 2052, VersionBlock(0x00020001, 0x23));
    ASSERT_EQ(FileVersion(Put(u"valid.exe", valid)), "2.1.0.35");
    // The step is odd, so the cuts fall on every alignment relative to the 2- and 4-byte fields
    // instead of always between them.
    for (std::size_t length = 0; length < valid.size(); length += 7) {
        ASSERT_EQ(FileVersion(Put(u"prefix.exe", valid.substr(0, length))), "") << length;
    }

    struct Damage {
        const char* what;
        std::size_t offset;
        DWORD value;
        // Bytes to overwrite: 4 unless a row says 2, which keeps the neighbour of a WORD field
        // intact.
        int width = 4;
    };
    // Offsets are relative to the structures PeWithResource lays out, so they must move with it.
    // In a resource directory the two entry counts are at 12, and the first entry has its id at 16
    // and its target at 20. The high bit of a target marks a subdirectory, so 0x80000000 means the
    // directory at offset 0, the type directory itself: following it blindly would go round in a
    // circle.
    const Damage damages[] = {
        {"e_lfanew beyond the file", 0x3C, 0x7FFFFFF0},
        {"e_lfanew at the last bytes", 0x3C, static_cast<DWORD>(valid.size() - 2)},
        {"optional header magic", pe::kOptionalHeader, 0x1234, 2},
        {"section count past the file", pe::kNtHeaders + 6, 0xFFFF, 2},
        {"resource directory outside every section", pe::kResourceDirectoryEntry, 0x9000},
        {"resource rva at the top of the address space", pe::kResourceDirectoryEntry, 0xFFFFFFF0},
        {"section raw data beyond the file", pe::kSectionTable + 20, 0x7FFF0000},
        {"section raw size wraps around", pe::kSectionTable + 16, 0xFFFFFFFF},
        {"type directory with 65535 named and id entries", pe::kTypeDirectory + 12, 0xFFFFFFFF},
        {"type entry is a string name out of range", pe::kTypeDirectory + 16, 0xFFFFFFF0},
        {"type entry points to itself", pe::kTypeDirectory + 20, 0x80000000},
        {"name entry points outside", pe::kNameDirectory + 20, 0xFFFFFFFF},
        {"language entry is a directory", pe::kLanguageDirectory + 20, 0x80000000},
        {"language entry points outside", pe::kLanguageDirectory + 20, 0x7FFFFFF0},
        {"data beyond the section", pe::kDataEntry, 0x00100000},
        {"data size past the file", pe::kDataEntry + 4, 0xFFFFFFFF},
        {"version block length zero", pe::kData, 0},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Starts from the valid bytes each time, so a row fails because of its own damage and not
        // an earlier one.
        std::string bytes = valid;
        if (damage.width == 2) {
            Put16(bytes, damage.offset, static_cast<WORD>(damage.value));
        } else {
            Put32(bytes, damage.offset, damage.value);
        }
        EXPECT_EQ(FileVersion(Put(u"damaged.exe", bytes)), "");
    }
}

TEST_F(VersionTest, SmallBuffersGetACutBlockThatStaysInsideThem) {
    std::u16string path = Copy(BinDir() / "product_standin", u"Ziradiv.exe");
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    // Makes sure that the 100-byte request further down really cuts the block short.
    ASSERT_GT(size, 200u);

    std::vector<BYTE> full(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, full.data()));
    // The block begins with its own length as a little-endian WORD, here equal to the size
    // reported above.
    EXPECT_EQ(full[0] | (full[1] << 8), static_cast<int>(size));

    // 100 bytes hold the fixed part (it ends at byte 92) but no string table.
    std::vector<BYTE> cut(120, 0xAA);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, 100, cut.data()));
    // The length word is lowered to the size of the cut block, which is what keeps later queries
    // from walking past the buffer. From byte 2 on, the data equals the full block.
    EXPECT_EQ(cut[0] | (cut[1] << 8), 100);
    EXPECT_EQ(std::memcmp(cut.data() + 2, full.data() + 2, 98), 0);
    for (std::size_t i = 100; i < cut.size(); ++i) {
        ASSERT_EQ(cut[i], 0xAA) << "written past the length at " << i;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(cut.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, kVersion2_1_0_35[0]);
    EXPECT_EQ(fixed->dwFileVersionLS, kVersion2_1_0_35[1]);
    EXPECT_EQ(StringValue(cut.data(), u"ProductName"), u"<none>");

    std::vector<BYTE> tiny(8, 0xAA);
    // Four bytes are too few even for the header, so the call fails and leaves the buffer as it
    // was.
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, 4, tiny.data()));
    EXPECT_EQ(tiny, std::vector<BYTE>(8, 0xAA));
}

TEST(VerQueryValue, FailsWithoutTouchingItsOutputs) {
    alignas(8) BYTE zeros[64] = {};
    // Both outputs start with recognisable values, so any write by a failing call can be seen.
    LPVOID value = zeros;
    UINT length = 77;
    EXPECT_FALSE(VerQueryValueW(zeros, u"\\", &value, &length));
    EXPECT_EQ(value, zeros);
    EXPECT_EQ(length, 77u);

    std::string block = VersionBlock(0x00020001, 0x23, {{u"ProductName", u"x"}});
    EXPECT_FALSE(
        VerQueryValueW(block.data(), u"\\StringFileInfo\\080403a8\\Missing", &value, &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\NoSuchBlock", &value, &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), nullptr, &value, &length));
    // Still the first value after three more failures: a missing string, an unknown block and a
    // null path.
    EXPECT_EQ(value, zeros);
    // The hex key is written with a capital A here and a small one below; both must find the same
    // table.
    ASSERT_TRUE(
        VerQueryValueW(block.data(), u"\\StringFileInfo\\080403A8\\ProductName", &value, &length));
    // One character and its terminator.
    EXPECT_EQ(length, 2u);

    // A string whose node claims to hold bytes is still counted in characters,
    // never past the node's end.
    std::size_t node = block.find(std::string("P\0r\0o\0", 6)) - 6;
    Put16(block, node + 4, 0); // wType: binary, so wValueLength 2 means two bytes
    ASSERT_TRUE(
        VerQueryValueW(block.data(), u"\\StringFileInfo\\080403a8\\ProductName", &value, &length));
    // Two bytes are one UTF-16 character, so the count drops from 2 to 1 and no longer includes
    // the terminator.
    EXPECT_EQ(length, 1u);
}

} // namespace
