// Small PE files and version blocks, built byte by byte, for the version tests.
#pragma once

#include "platform/win32/types.h"

#include <string>
#include <utility>
#include <vector>

namespace remvex::test {

using VersionStrings = std::vector<std::pair<std::u16string, std::u16string>>;

// A VS_VERSIONINFO block with the given file version (product version 1.0.0.1),
// a string table "080403a8" and the translation 0x0804, 936.
std::string VersionBlock(DWORD fileVersionMS, DWORD fileVersionLS,
                         const VersionStrings& strings = {});

// Layout of the file PeWithResource builds, for tests that damage it.
namespace pe {
inline constexpr std::size_t kNtHeaders = 0x40; // e_lfanew points here
inline constexpr std::size_t kOptionalHeader = 0x58;
inline constexpr std::size_t kResourceDirectoryEntry = kOptionalHeader + 96 + 2 * 8;
inline constexpr std::size_t kSectionTable = 0x138;
inline constexpr std::size_t kSection = 0x200; // file offset of .rsrc
inline constexpr std::size_t kTypeDirectory = kSection;
inline constexpr std::size_t kNameDirectory = kSection + 0x18;
inline constexpr std::size_t kLanguageDirectory = kSection + 0x30;
inline constexpr std::size_t kDataEntry = kSection + 0x48;
inline constexpr std::size_t kData = kSection + 0x58;
} // namespace pe

// A PE32 file with one section, .rsrc, holding one resource.
std::string PeWithResource(WORD type, WORD name, WORD language, const std::string& data);

void Put16(std::string& bytes, std::size_t offset, WORD value);
void Put32(std::string& bytes, std::size_t offset, DWORD value);

} // namespace remvex::test
