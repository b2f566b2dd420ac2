/*
 * Finds a resource by type, name and language in a PE file, an ELF file or a bare .res image, and
 * reports where its data lies without loading it. Find chooses the parser from the first bytes of
 * a ByteSource. ELF sections and the image embedded in the running program both end in FindInRes,
 * which walks entries in a row, while PE files need a section map and a three-level directory.
 * Both sources refuse a range that runs past their size, so a bad offset ends as an empty result.
 * Candidate settles which language variant wins in either format.
 */
#include "platform/win32/resources.h"
#include "platform/win32/internal.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Set by cmake/resources.cmake in programs that embed a .res image.
extern "C" {
// Weak, so a program without an embedded image still links; both addresses are then null, which
// OwnImage tests for.
extern const unsigned char remvex_rsrc_begin[] __attribute__((weak));
extern const unsigned char remvex_rsrc_end[] __attribute__((weak));
}

namespace remvex::platform::resources {

namespace {

// Larger than any real source size, so a sum that overflowed fails the usual comparison with an
// end or with Size() and needs no check of its own.
constexpr std::uint64_t kNoFit = ~std::uint64_t{0};

// a + b, or kNoFit on overflow.
std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, since the sum itself would wrap: with a at kNoFit - 1 and b at 4, a
    // exceeds kNoFit - 4 and the result is kNoFit, not 2.
    return a > kNoFit - b ? kNoFit : a + b;
}

bool Read16(const ByteSource& s, std::uint64_t offset, WORD& out) {
    BYTE b[2];
    if (!s.Read(offset, b, 2)) {
        return false;
    }
    out = ReadWord(b);
    return true;
}

bool Read32(const ByteSource& s, std::uint64_t offset, DWORD& out) {
    BYTE b[4];
    if (!s.Read(offset, b, 4)) {
        return false;
    }
    out = ReadDword(b);
    return true;
}

bool Read64(const ByteSource& s, std::uint64_t offset, std::uint64_t& out) {
    DWORD low, high;
    if (!Read32(s, offset, low) || !Read32(s, Add(offset, 4), high)) {
        return false;
    }
    // The low half is stored first, at offset, and the high half four bytes later.
    out = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return FoldCase(a) == FoldCase(b);
}

bool Matches(const Id& want, bool isOrdinal, WORD ordinal, std::u16string_view name) {
    // An ordinal and a string never match each other, even for 5 and the text 5. Id::FromPointer
    // has already turned text such as #5 into an ordinal.
    if (want.isOrdinal != isOrdinal) {
        return false;
    }
    return isOrdinal ? want.ordinal == ordinal : SameName(want.name, name);
}

// Keeps the best of several language variants of one resource.
struct Candidate {
    std::optional<Location> best;
    // With a language asked for, only an exact match counts and the first one stays. Without one,
    // the first variant is kept until a neutral one (language 0) turns up: offers of 1033, 1031
    // and 0 leave 1033, 1033 and then 0.
    void Offer(const Location& found, Language language) {
        if (language) {
            if (found.language == *language && !best) {
                best = found;
            }
            return;
        }
        if (!best || (found.language == 0 && best->language != 0)) {
            best = found;
        }
    }
};

// ---- .res images --------------------------------------------------------------------------

// One type or name field of a .res entry header, within [offset, end).
bool ReadResField(const ByteSource& s, std::uint64_t& offset, std::uint64_t end, bool& isOrdinal,
                  WORD& ordinal, std::u16string& name) {
    // 0xFFFF marks an ordinal in the next two bytes; any other value is already the first unit of
    // a zero-terminated string, so offset is not moved and the loop reads it again. On success
    // offset stands just after the field, which lets FindInRes read the type and then the name
    // with two calls.
    WORD first;
    if (Add(offset, 2) > end || !Read16(s, offset, first)) {
        return false;
    }
    if (first == 0xFFFF) {
        isOrdinal = true;
        if (Add(offset, 4) > end || !Read16(s, Add(offset, 2), ordinal)) {
            return false;
        }
        offset += 4;
        return true;
    }
    isOrdinal = false;
    name.clear();
    for (;;) {
        WORD ch;
        if (Add(offset, 2) > end || !Read16(s, offset, ch)) {
            return false;
        }
        offset += 2;
        if (ch == 0) {
            return true;
        }
        name += static_cast<char16_t>(ch);
    }
}

// ---- PE files -----------------------------------------------------------------------------

struct Section {
    DWORD virtualAddress;
    DWORD rawSize;
    DWORD rawOffset;
};

struct PeImage {
    std::vector<Section> sections;
    DWORD resourceRva = 0;

    // File offset of [rva, rva + count), which must lie in one section's raw data.
    std::optional<std::uint64_t> Map(std::uint64_t rva, std::uint64_t count) const {
        // Compares by subtraction so that a huge count cannot wrap. With virtualAddress 0x1000,
        // rawSize 0x200 and rawOffset 0x400, four bytes at 0x1010 map to 0x410, but four bytes at
        // 0x11FE are refused because only two remain.
        for (const auto& section : sections) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress <= section.rawSize &&
                count <= section.rawSize - (rva - section.virtualAddress)) {
                return static_cast<std::uint64_t>(section.rawOffset) +
                       (rva - section.virtualAddress);
            }
        }
        return std::nullopt;
    }
};

std::optional<PeImage> ReadPeHeaders(const ByteSource& s) {
    BYTE mz[2];
    DWORD peOffset, signature;
    if (!s.Read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !Read32(s, 0x3C, peOffset) ||
        !Read32(s, peOffset, signature) || signature != 0x00004550) {
        return std::nullopt;
    }
    // The COFF header follows the four signature bytes and is 20 bytes long; the section count is
    // at 2 and the optional header's size at 16.
    std::uint64_t coff = Add(peOffset, 4);
    WORD sectionCount, optionalSize, magic;
    if (!Read16(s, Add(coff, 2), sectionCount) || !Read16(s, Add(coff, 16), optionalSize)) {
        return std::nullopt;
    }
    std::uint64_t optional = Add(coff, 20);
    if (!Read16(s, optional, magic)) {
        return std::nullopt;
    }
    std::uint64_t countField, directories;
    // The 64-bit optional header (0x20B) has its directories 16 bytes later than the 32-bit one
    // (0x10B). In both, the directory count sits in the four bytes just before them.
    if (magic == 0x10B) {
        countField = 92;
        directories = 96;
    } else if (magic == 0x20B) {
        countField = 108;
        directories = 112;
    } else {
        return std::nullopt;
    }
    PeImage image;
    // A header too short for entry 2, or a count of 2 or less, is not an error: resourceRva stays
    // 0, which FindInPe takes as having no resources.
    DWORD directoryCount;
    // The resource directory is entry 2; both it and the count must lie in the optional header.
    if (directories + 3 * 8 <= optionalSize &&
        Read32(s, Add(optional, countField), directoryCount) && directoryCount > 2 &&
        !Read32(s, Add(optional, directories + 2 * 8), image.resourceRva)) {
        return std::nullopt;
    }
    // The section table starts where the optional header's stated size ends, not at a fixed place.
    // Checking all of its 40-byte rows against the file size here is what lets the loop below add
    // offsets without Add.
    std::uint64_t table = Add(optional, optionalSize);
    if (Add(table, static_cast<std::uint64_t>(sectionCount) * 40) > s.Size()) {
        return std::nullopt;
    }
    image.sections.reserve(sectionCount);
    for (WORD i = 0; i < sectionCount; ++i) {
        std::uint64_t at = table + static_cast<std::uint64_t>(i) * 40;
        Section section;
        // One section whose raw data runs past the end of the file rejects the whole image. Map
        // can therefore hand out file offsets without asking for the size again.
        if (!Read32(s, at + 12, section.virtualAddress) || !Read32(s, at + 16, section.rawSize) ||
            !Read32(s, at + 20, section.rawOffset) ||
            Add(section.rawOffset, section.rawSize) > s.Size()) {
            return std::nullopt;
        }
        image.sections.push_back(section);
    }
    return image;
}

// Reads at an offset relative to the resource directory's start.
struct ResourceTree {
    const ByteSource& s;
    const PeImage& image;

    // Goes through Map for each field rather than once for the directory, so a value that would
    // straddle the end of a section's raw data is refused.
    bool Read32At(std::uint64_t relative, DWORD& out) const {
        auto at = image.Map(Add(image.resourceRva, relative), 4);
        return at && Read32(s, *at, out);
    }
    bool Read16At(std::uint64_t relative, WORD& out) const {
        auto at = image.Map(Add(image.resourceRva, relative), 2);
        return at && Read16(s, *at, out);
    }
    bool NameAt(std::uint64_t relative, std::u16string& out) const {
        WORD length;
        if (!Read16At(relative, length)) {
            return false;
        }
        // The string is a count of UTF-16 units followed by the units, with no terminator. The
        // count is 16 bits wide, so the buffer stays below 128 KB whatever the file says.
        auto at = image.Map(Add(Add(image.resourceRva, relative), 2), length * 2ull);
        std::vector<BYTE> bytes(length * 2ull);
        if (!at || !s.Read(*at, bytes.data(), bytes.size())) {
            return false;
        }
        out.resize(length);
        for (WORD i = 0; i < length; ++i) {
            // Builds each unit from its low byte first, so the result does not depend on the
            // host's byte order: 0x41, 0x00 gives the letter A.
            out[i] = static_cast<char16_t>(bytes[i * 2u] | (bytes[i * 2u + 1] << 8));
        }
        return true;
    }
};

// Visits the entries of one directory: fn(isOrdinal, ordinal, name, offsetToData),
// stopping when it returns false. Names are read only when readNames is set.
// Fails on a malformed directory.
template <class Fn>
bool ForEachEntry(const ResourceTree& tree, std::uint64_t directory, bool readNames, Fn&& fn) {
    // The directory header is 16 bytes with the two counts at 12 and 14; entries of eight bytes
    // follow, the named and the numbered ones in one table.
    WORD named, ids;
    if (!tree.Read16At(Add(directory, 12), named) || !tree.Read16At(Add(directory, 14), ids)) {
        return false;
    }
    DWORD count = static_cast<DWORD>(named) + ids;
    if (!tree.image.Map(Add(tree.image.resourceRva, Add(directory, 16)), count * 8ull)) {
        return false; // the entry table does not fit its section
    }
    for (DWORD i = 0; i < count; ++i) {
        std::uint64_t entry = Add(Add(directory, 16), i * 8ull);
        DWORD nameField, dataField;
        if (!tree.Read32At(entry, nameField) || !tree.Read32At(Add(entry, 4), dataField)) {
            return false;
        }
        std::u16string name;
        // The top bit of the name field marks a string, with its offset in the other 31 bits. When
        // readNames is off, fn gets an empty name for such an entry, so a caller that compares
        // strings has to turn it on.
        bool isOrdinal = (nameField & 0x80000000u) == 0;
        if (!isOrdinal && readNames && !tree.NameAt(nameField & 0x7FFFFFFFu, name)) {
            return false;
        }
        // Stopping early still returns true; false is kept for a directory that cannot be read.
        if (!fn(isOrdinal, static_cast<WORD>(isOrdinal ? nameField : 0), name, dataField)) {
            break;
        }
    }
    return true;
}

// The subdirectory of the entry that matches want, if any.
std::optional<DWORD> FindSubdirectory(const ResourceTree& tree, std::uint64_t directory,
                                      const Id& want) {
    std::optional<DWORD> found;
    bool ok =
        ForEachEntry(tree, directory, !want.isOrdinal,
                     [&](bool isOrdinal, WORD ordinal, const std::u16string& name, DWORD data) {
                         if (!Matches(want, isOrdinal, ordinal, name)) {
                             return true;
                         }
                         // The top bit of the data field marks a subdirectory. A matching entry
                         // without it ends the search with nothing found, as there is no further
                         // level to go down to.
                         if (data & 0x80000000u) {
                             found = data & 0x7FFFFFFFu;
                         }
                         return false;
                     });
    return ok ? found : std::nullopt;
}

// ---- ELF files ----------------------------------------------------------------------------

struct ElfSection {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::optional<ElfSection> FindElfSection(const ByteSource& s, std::string_view wanted) {
    BYTE ident[6];
    if (!s.Read(0, ident, sizeof(ident)) ||
        std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        ident[5] != 1) {
        // Only little-endian files (byte 5 is 1) get past this point, because the field readers
        // have no byte-swapped form.
        return std::nullopt;
    }
    bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1) {
        return std::nullopt;
    }
    std::uint64_t tableOffset;
    WORD entrySize, count, namesIndex;
    if (is64) {
        if (!Read64(s, 0x28, tableOffset) || !Read16(s, 0x3A, entrySize) ||
            !Read16(s, 0x3C, count) || !Read16(s, 0x3E, namesIndex)) {
            return std::nullopt;
        }
    } else {
        DWORD offset32;
        if (!Read32(s, 0x20, offset32) || !Read16(s, 0x2E, entrySize) || !Read16(s, 0x30, count) ||
            !Read16(s, 0x32, namesIndex)) {
            return std::nullopt;
        }
        tableOffset = offset32;
    }
    // An entry may be larger than the fields read here, and entrySize is used as the stride. The
    // index test also turns away a file with no sections, since any index is at least a count of
    // 0.
    if (entrySize < (is64 ? 64 : 40) || namesIndex >= count) {
        return std::nullopt;
    }
    auto readSection = [&](WORD index, DWORD& name, DWORD& type, ElfSection& out) {
        std::uint64_t at = Add(tableOffset, static_cast<std::uint64_t>(index) * entrySize);
        if (!Read32(s, at, name) || !Read32(s, Add(at, 4), type)) {
            return false;
        }
        if (is64) {
            return Read64(s, Add(at, 0x18), out.offset) && Read64(s, Add(at, 0x20), out.size);
        }
        DWORD offset32, size32;
        if (!Read32(s, Add(at, 0x10), offset32) || !Read32(s, Add(at, 0x14), size32)) {
            return false;
        }
        out.offset = offset32;
        out.size = size32;
        return true;
    };
    // A section of this type takes up no room in the file, so its offset and size describe no
    // bytes to read. It can serve neither as the name table nor as a match.
    constexpr DWORD kNoBits = 8;
    DWORD unusedName, namesType;
    ElfSection names;
    if (!readSection(namesIndex, unusedName, namesType, names) || namesType == kNoBits ||
        Add(names.offset, names.size) > s.Size()) {
        return std::nullopt;
    }
    // One byte longer than the name, to take in the terminator: for .rsrc six bytes are read, so
    // .rsrc1 is not mistaken for it.
    std::string buffer(wanted.size() + 1, '\0');
    for (WORD i = 0; i < count; ++i) {
        DWORD name, type;
        ElfSection section;
        if (!readSection(i, name, type, section)) {
            return std::nullopt;
        }
        if (type == kNoBits || name > names.size || names.size - name < buffer.size() ||
            !s.Read(names.offset + name, buffer.data(), buffer.size())) {
            continue;
        }
        if (std::string_view(buffer.data(), wanted.size()) == wanted &&
            buffer[wanted.size()] == '\0') {
            // The range is checked only for the section that matched, so an odd size in some other
            // section does not stop the search.
            if (Add(section.offset, section.size) > s.Size()) {
                return std::nullopt;
            }
            return section;
        }
    }
    return std::nullopt;
}

} // namespace

Id Id::FromPointer(LPCWSTR pointer) {
    // A pointer whose value fits in 16 bits is the ordinal itself and must not be read as text; a
    // null pointer thus becomes ordinal 0.
    if (IS_INTRESOURCE(pointer)) {
        return Ordinal(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(pointer)));
    }
    std::u16string_view text(pointer);
    if (text.size() > 1 && text[0] == u'#') {
        unsigned value = 0;
        for (char16_t c : text.substr(1)) {
            // Text of the form #23 becomes ordinal 23. A non-digit, or a value past 65535 such as
            // #70000, makes the whole text a name with its # kept. Leaving at the first value that
            // is too large also keeps the sum from overflowing.
            if (c < u'0' || c > u'9' || (value = value * 10 + (c - u'0')) > 0xFFFF) {
                return Name(text);
            }
        }
        return Ordinal(static_cast<WORD>(value));
    }
    return Name(text);
}

bool MemorySource::Read(std::uint64_t offset, void* out, std::size_t count) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
        return false;
    }
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) {
        std::memcpy(out, bytes_.data() + offset, count);
    }
    return true;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& hostPath) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular-file test
    // below then turns such a path away.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // errno is worked out before close, which may overwrite it, and is set again so the caller
        // sees the real cause.
        int saved = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() {
    ::close(fd_);
}

bool FileSource::Read(std::uint64_t offset, void* out, std::size_t count) const {
    if (offset > size_ || count > size_ - offset) {
        return false;
    }
    // Large reads skip the cache. The limit of half a block matters below: a smaller request
    // starting anywhere in a half block still ends inside one full block.
    if (count > kBlock / 2) {
        return ReadDirect(offset, out, count);
    }
    if (block_.empty() || offset < blockOffset_ || offset + count > blockOffset_ + block_.size()) {
        // Starts the block on a half-block boundary. If kBlock were 8, four bytes at 7 would load
        // 4 to 11, which covers 7 to 10. Read is const but replaces block_ here, so threads
        // sharing one FileSource need a lock.
        std::uint64_t start = offset - offset % (kBlock / 2);
        std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - start));
        block_.resize(length);
        if (!ReadDirect(start, block_.data(), length)) {
            // A failed fill leaves unknown bytes in the buffer; emptying it makes the next read
            // load again instead of using them.
            block_.clear();
            return false;
        }
        blockOffset_ = start;
    }
    if (count != 0) {
        std::memcpy(out, block_.data() + (offset - blockOffset_), count);
    }
    return true;
}

bool FileSource::ReadDirect(std::uint64_t offset, void* out, std::size_t count) const {
    auto* bytes = static_cast<char*>(out);
    while (count > 0) {
        // pread may return fewer bytes than asked or be interrupted by a signal, so the loop goes
        // on until count is used up.
        ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false; // error, or the file shrank under us
        }
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Location> FindInRes(const ByteSource& s, std::uint64_t base, std::uint64_t size,
                                  const Id& type, const Id& name, Language language) {
    // base and size bound the image inside s, but the offsets in the result count from the start
    // of s.
    std::uint64_t end = Add(base, size);
    if (end > s.Size()) {
        return std::nullopt;
    }
    Candidate candidate;
    std::uint64_t entry = base;
    while (entry < end && end - entry >= 8) {
        DWORD dataSize, headerSize;
        if (!Read32(s, entry, dataSize) || !Read32(s, entry + 4, headerSize)) {
            break;
        }
        std::uint64_t headerEnd = Add(entry, headerSize);
        std::uint64_t dataEnd = Add(headerEnd, dataSize);
        if (headerSize < 8 || dataEnd > end) {
            break; // malformed: what came before still counts
        }
        std::uint64_t field = entry + 8;
        bool typeIsOrdinal, nameIsOrdinal;
        WORD typeOrdinal = 0, nameOrdinal = 0;
        std::u16string typeName, nameName;
        WORD entryLanguage;
        if (!ReadResField(s, field, headerEnd, typeIsOrdinal, typeOrdinal, typeName) ||
            !ReadResField(s, field, headerEnd, nameIsOrdinal, nameOrdinal, nameName)) {
            break;
        }
        // DataVersion, MemoryFlags, LanguageId, Version, Characteristics follow, aligned.
        field = entry + Align4(field - entry);
        // Padding is counted from the entry's start, as an image inside an ELF file need not begin
        // on a multiple of four. With an ordinal type and the name AB the fields end at 18, the
        // fixed part starts at 20 and the language is at 26.
        if (Add(field, 16) > headerEnd || !Read16(s, field + 6, entryLanguage)) {
            break;
        }
        if (Matches(type, typeIsOrdinal, typeOrdinal, typeName) &&
            Matches(name, nameIsOrdinal, nameOrdinal, nameName)) {
            // The walk goes on after a match, because a better language variant may come later.
            candidate.Offer(Location{headerEnd, dataSize, entryLanguage}, language);
        }
        // Entries start on multiples of four from base: a 32-byte header with 5 bytes of data puts
        // the next one 40 bytes on. The test after it makes sure each pass moves forward, or the
        // loop might not end.
        std::uint64_t next = base + Align4(dataEnd - base);
        if (next <= entry) {
            break;
        }
        entry = next;
    }
    return candidate.best;
}

std::optional<Location> FindInPe(const ByteSource& s, const Id& type, const Id& name,
                                 Language language) {
    auto image = ReadPeHeaders(s);
    if (!image || image->resourceRva == 0) {
        return std::nullopt;
    }
    // Three levels are walked from the directory's start: type, then name, then language, where an
    // entry's ordinal is the language id.
    ResourceTree tree{s, *image};
    auto names = FindSubdirectory(tree, 0, type);
    if (!names) {
        return std::nullopt;
    }
    auto languages = FindSubdirectory(tree, *names, name);
    if (!languages) {
        return std::nullopt;
    }
    Candidate candidate;
    bool ok =
        ForEachEntry(tree, *languages, false,
                     [&](bool isOrdinal, WORD ordinal, const std::u16string&, DWORD data) {
                         DWORD rva, dataSize;
                         if (!isOrdinal || (data & 0x80000000u) || !tree.Read32At(data, rva) ||
                             !tree.Read32At(Add(data, 4), dataSize)) {
                             return true; // not a data entry: skip it
                         }
                         // The data's address is relative to the image and not to the resource
                         // directory, so it goes to Map directly. A variant whose data does not
                         // map is passed over and the others still count.
                         if (auto at = image->Map(rva, dataSize)) {
                             candidate.Offer(Location{*at, dataSize, ordinal}, language);
                         }
                         return true;
                     });
    if (!ok) {
        return std::nullopt;
    }
    return candidate.best;
}

std::optional<Location> FindInElf(const ByteSource& s, const Id& type, const Id& name,
                                  Language language) {
    auto section = FindElfSection(s, ".rsrc");
    if (!section) {
        return std::nullopt;
    }
    return FindInRes(s, section->offset, section->size, type, name, language);
}

ImageKind KindOf(const ByteSource& s) {
    BYTE head[16];
    // Reads no more than the source holds, so a file shorter than 16 bytes can still be recognised
    // by its first two or four.
    std::size_t n = s.Size() < sizeof(head) ? static_cast<std::size_t>(s.Size()) : sizeof(head);
    if (!s.Read(0, head, n)) {
        return ImageKind::Unknown;
    }
    // Two letters are enough here; ReadPeHeaders does the full check, so an old DOS program is
    // classed as Pe and then yields no resource.
    if (n >= 2 && head[0] == 'M' && head[1] == 'Z') {
        return ImageKind::Pe;
    }
    if (n >= 4 && std::memcmp(head,
                              "\x7f"
                              "ELF",
                              4) == 0) {
        return ImageKind::Elf;
    }
    // A .res image opens with an empty entry: sizes 0 and 32, type and name ordinal 0.
    static const BYTE kResHead[16] = {0,    0,    0, 0, 0x20, 0,    0, 0,
                                      0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    if (n == sizeof(head) && std::memcmp(head, kResHead, sizeof(kResHead)) == 0) {
        return ImageKind::Res;
    }
    return ImageKind::Unknown;
}

std::optional<Location> Find(const ByteSource& s, const Id& type, const Id& name,
                             Language language) {
    switch (KindOf(s)) {
    case ImageKind::Pe:
        return FindInPe(s, type, name, language);
    case ImageKind::Elf:
        return FindInElf(s, type, name, language);
    case ImageKind::Res:
        return FindInRes(s, 0, s.Size(), type, name, language);
    case ImageKind::Unknown:
        break;
    }
    return std::nullopt;
}

std::span<const BYTE> OwnImage() {
    const unsigned char* begin = remvex_rsrc_begin;
    const unsigned char* end = remvex_rsrc_end;
    if (begin == nullptr || end == nullptr || end < begin) {
        return {};
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::optional<std::span<const BYTE>> FindOwn(const Id& type, const Id& name, Language language) {
    auto image = OwnImage();
    MemorySource source(image);
    auto found = FindInRes(source, 0, image.size(), type, name, language);
    if (!found) {
        return std::nullopt;
    }
    // The span points into the embedded image and copies nothing. FindInRes has checked that the
    // data ends within the image, and its offset fits subspan because the search began at 0.
    return image.subspan(static_cast<std::size_t>(found->offset), found->size);
}

} // namespace remvex::platform::resources
