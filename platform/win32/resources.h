// Internal: resources in compiled resource (.res) images, in PE files and in our
// own ELF executables, which carry their .res image in a section named .rsrc.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::resources {

inline constexpr WORD kTypeIcon = 3;
inline constexpr WORD kTypeDialog = 5;
inline constexpr WORD kTypeGroupIcon = 14;
inline constexpr WORD kTypeVersion = 16;
inline constexpr WORD kTypeManifest = 24;

// A resource type or name: an ordinal, or a string compared ignoring case.
struct Id {
    static Id Ordinal(WORD value) { return Id{true, value, {}}; }
    static Id Name(std::u16string_view text) { return Id{false, 0, std::u16string(text)}; }
    // MAKEINTRESOURCEW values, "#123", or a name.
    static Id FromPointer(LPCWSTR pointer);

    bool isOrdinal = true;
    WORD ordinal = 0;
    std::u16string name;
};

// Random access to the bytes of an image. Every read is checked against Size():
// a read that does not fit fails and writes nothing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool Read(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const BYTE> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, void* out, std::size_t count) const override;

private:
    std::span<const BYTE> bytes_;
};

// A regular file, read with pread through a small block cache (parsers read
// many small fields); never a FIFO or device, which could block.
class FileSource final : public ByteSource {
public:
    // Null when the file cannot be opened or is not a regular file (errno kept).
    static std::unique_ptr<FileSource> Open(const std::string& hostPath);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, void* out, std::size_t count) const override;

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    bool ReadDirect(std::uint64_t offset, void* out, std::size_t count) const;

    int fd_;
    std::uint64_t size_;
    mutable std::vector<BYTE> block_;
    mutable std::uint64_t blockOffset_ = 0;
};

// Where a resource's data lies in its source.
struct Location {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    WORD language = 0;
};

// Without a language, the language-neutral entry is preferred, else the first.
using Language = std::optional<WORD>;

// A .res image occupying [base, base + size) of the source.
std::optional<Location> FindInRes(const ByteSource& source, std::uint64_t base, std::uint64_t size,
                                  const Id& type, const Id& name, Language language = {});
// The .rsrc directory tree of a PE file (PE32 or PE32+).
std::optional<Location> FindInPe(const ByteSource& source, const Id& type, const Id& name,
                                 Language language = {});
// The .res image in the .rsrc section of an ELF file.
std::optional<Location> FindInElf(const ByteSource& source, const Id& type, const Id& name,
                                  Language language = {});

enum class ImageKind { Unknown, Pe, Elf, Res };
ImageKind KindOf(const ByteSource& source);
// Any of the three kinds, told apart by their first bytes.
std::optional<Location> Find(const ByteSource& source, const Id& type, const Id& name,
                             Language language = {});

// The running program's own resources (its embedded .res image; empty when it has none).
std::span<const BYTE> OwnImage();
std::optional<std::span<const BYTE>> FindOwn(const Id& type, const Id& name,
                                             Language language = {});

} // namespace remvex::platform::resources
