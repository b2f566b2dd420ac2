/*
 * Builds version blocks and small PE32 images as byte strings, writing numbers low byte first
 * whatever the host's byte order. The append helpers grow a string, while Put16 and Put32
 * overwrite bytes that must already exist. A version block is made from the leaves up, because
 * each node stores its own total length, children included. A PE image starts as a zero-filled
 * area of fixed size, is patched at the offsets of the pe namespace, and gets the resource data
 * last.
 */
#include "tests/support/pe_image.h"

namespace remvex::test {

namespace {

void Append16(std::string& out, WORD value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void Append32(std::string& out, DWORD value) {
    Append16(out, static_cast<WORD>(value & 0xFFFF));
    Append16(out, static_cast<WORD>(value >> 16));
}

void Pad4(std::string& out) {
    while (out.size() % 4 != 0) {
        out += '\0';
    }
}

// One node of the version tree; type 1 values are text, counted in characters.
std::string Node(const std::u16string& key, WORD type, const std::string& value, WORD valueLength,
                 const std::vector<std::string>& children) {
    // Holds the place of the three header words, which are filled in at the end once the total
    // size is known.
    std::string out(6, '\0');
    for (char16_t c : key) {
        Append16(out, c);
    }
    Append16(out, 0);
    Pad4(out);
    out += value;
    for (const auto& child : children) {
        // Padding goes before a child, never after the last one, so the stored length ends with
        // the last child's own bytes.
        Pad4(out);
        out += child;
    }
    Put16(out, 0, static_cast<WORD>(out.size()));
    Put16(out, 2, valueLength);
    Put16(out, 4, type);
    return out;
}

// The key "A" with the text "1" takes 6 + 4 bytes, padded to 12, then 4 bytes of text: length 16,
// value length 2 with the terminator.
std::string Text(const std::u16string& key, const std::u16string& text) {
    std::string value;
    for (char16_t c : text) {
        Append16(value, c);
    }
    Append16(value, 0);
    return Node(key, 1, value, static_cast<WORD>(text.size() + 1), {});
}

} // namespace

void Put16(std::string& bytes, std::size_t offset, WORD value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t offset, DWORD value) {
    Put16(bytes, offset, static_cast<WORD>(value & 0xFFFF));
    Put16(bytes, offset + 2, static_cast<WORD>(value >> 16));
}

std::string VersionBlock(DWORD fileVersionMS, DWORD fileVersionLS, const VersionStrings& strings) {
    std::string fixed;
    for (DWORD field : {0xFEEF04BDu, 0x00010000u, fileVersionMS, fileVersionLS, 0x00010000u, 1u,
                        0x3Fu, 0u, 4u, 1u, 0u, 0u, 0u}) {
        Append32(fixed, field);
    }
    std::vector<std::string> texts;
    for (const auto& [key, text] : strings) {
        texts.push_back(Text(key, text));
    }
    std::string translation;
    Append16(translation, 0x0804);
    // The string table's key spells the same pair in hex (936 is 0x3A8), so the two change
    // together.
    Append16(translation, 936);
    return Node(u"VS_VERSION_INFO", 0, fixed, static_cast<WORD>(fixed.size()),
                {Node(u"StringFileInfo", 1, {}, 0, {Node(u"080403a8", 1, {}, 0, texts)}),
                 Node(u"VarFileInfo", 1, {}, 0, {Node(u"Translation", 0, translation, 4, {})})});
}

std::string PeWithResource(WORD type, WORD name, WORD language, const std::string& data) {
    constexpr DWORD kSectionRva = 0x1000;
    std::string out(pe::kData, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, 0x3C, pe::kNtHeaders);
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    out.replace(pe::kNtHeaders, 4, std::string("PE\0\0", 4));
    std::size_t coff = pe::kNtHeaders + 4;
    Put16(out, coff, 0x14C);       // i386
    Put16(out, coff + 2, 1);       // one section
    // 96 fixed bytes and 16 directories of 8; 0x58 + 0xE0 gives kSectionTable, 0x138.
    Put16(out, coff + 16, 0xE0);   // optional header size
    Put16(out, coff + 18, 0x0102); // executable, 32-bit
    std::size_t opt = pe::kOptionalHeader;
    Put16(out, opt, 0x10B);
    Put32(out, opt + 28, 0x400000); // image base
    Put32(out, opt + 32, 0x1000);   // section alignment
    Put32(out, opt + 36, 0x200);    // file alignment
    Put32(out, opt + 92, 16);       // data directories
    std::size_t sectionSize = pe::kData - pe::kSection + data.size();
    Put32(out, pe::kResourceDirectoryEntry, kSectionRva);
    Put32(out, pe::kResourceDirectoryEntry + 4, static_cast<DWORD>(sectionSize));
    out.replace(pe::kSectionTable, 6, std::string(".rsrc\0", 6));
    Put32(out, pe::kSectionTable + 8, static_cast<DWORD>(sectionSize));
    Put32(out, pe::kSectionTable + 12, kSectionRva);
    Put32(out, pe::kSectionTable + 16, static_cast<DWORD>(sectionSize));
    Put32(out, pe::kSectionTable + 20, pe::kSection);
    Put32(out, pe::kSectionTable + 36, 0x40000040); // initialised data, readable
    // type -> name -> language -> data entry, each directory with one id entry
    auto directory = [&](std::size_t at, WORD id, DWORD target) {
        Put16(out, at + 14, 1);
        Put32(out, at + 16, id);
        Put32(out, at + 20, target);
    };
    // The high bit marks a further directory, and targets count from the section's start:
    // 0x80000018, then 0x80000030, then plain 0x48 for the data entry.
    directory(pe::kTypeDirectory, type, 0x80000000u | (pe::kNameDirectory - pe::kSection));
    directory(pe::kNameDirectory, name, 0x80000000u | (pe::kLanguageDirectory - pe::kSection));
    directory(pe::kLanguageDirectory, language, pe::kDataEntry - pe::kSection);
    // Unlike the directory targets this is an RVA, 0x1058.
    Put32(out, pe::kDataEntry, kSectionRva + (pe::kData - pe::kSection));
    Put32(out, pe::kDataEntry + 4, static_cast<DWORD>(data.size()));
    out += data;
    return out;
}

} // namespace remvex::test
