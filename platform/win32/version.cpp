#include "platform/win32/version.h"
#include "platform/win32/handles.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/resources.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

using namespace remvex::platform;

namespace {

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, a
// NUL-terminated key, the value and the children, each part 4-byte aligned
// relative to the block that holds the tree.
struct Node {
    std::size_t end = 0; // one past the node's last byte
    std::u16string key;
    WORD type = 0;
    WORD valueLength = 0;
    std::size_t value = 0;      // offset of the value
    std::size_t valueBytes = 0; // clamped to the node
    std::size_t children = 0;
};

WORD Word(const BYTE* base, std::size_t offset) {
    return ReadWord(base + offset);
}

// The node at offset, which must end by limit.
std::optional<Node> ParseNode(const BYTE* base, std::size_t offset, std::size_t limit) {
    if (offset > limit || limit - offset < 6) {
        return std::nullopt;
    }
    WORD length = Word(base, offset);
    if (length < 6 || length > limit - offset) {
        return std::nullopt;
    }
    Node node;
    node.end = offset + length;
    node.valueLength = Word(base, offset + 2);
    node.type = Word(base, offset + 4);
    std::size_t at = offset + 6;
    for (;; at += 2) {
        if (node.end - at < 2) {
            return std::nullopt; // key without a terminator
        }
        WORD ch = Word(base, at);
        if (ch == 0) {
            at += 2;
            break;
        }
        node.key += static_cast<char16_t>(ch);
    }
    node.value = std::min(offset + Align4(at - offset), node.end);
    std::size_t bytes = node.type == 1 ? node.valueLength * std::size_t{2} : node.valueLength;
    node.valueBytes = std::min(bytes, node.end - node.value);
    node.children = std::min(offset + Align4(node.value + node.valueBytes - offset), node.end);
    return node;
}

std::optional<Node> FindChild(const BYTE* base, const Node& parent, std::u16string_view key) {
    std::u16string wanted = FoldCase(key);
    std::size_t at = parent.children;
    while (at < parent.end) {
        auto child = ParseNode(base, at, parent.end);
        if (!child) {
            return std::nullopt;
        }
        if (FoldCase(child->key) == wanted) {
            return child;
        }
        at = Align4(child->end);
    }
    return std::nullopt;
}

// Copies (or, with out null, only measures) the version block of a file.
DWORD VersionBlockOfFile(LPCWSTR path, void* out, DWORD capacity) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto host = machine::ToHost(path);
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    auto file = resources::FileSource::Open(host->string());
    if (!file) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    return version::CopyVersionBlock(*file, out, capacity);
}

} // namespace

namespace remvex::platform::version {

DWORD CopyVersionBlock(const resources::ByteSource& image, void* out, DWORD capacity) {
    if (out != nullptr && capacity < 6) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (resources::KindOf(image) == resources::ImageKind::Unknown) {
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    auto found = resources::Find(image, resources::Id::Ordinal(resources::kTypeVersion),
                                 resources::Id::Ordinal(1));
    if (!found) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // wLength is a WORD: nothing past 64 KiB can belong to the block.
    std::vector<BYTE> data(std::min<std::uint32_t>(found->size, 0xFFFF));
    if (!image.Read(found->offset, data.data(), data.size())) {
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    auto root = ParseNode(data.data(), 0, data.size());
    // A block without a whole VS_FIXEDFILEINFO is refused: callers read it at a fixed place.
    if (!root || root->key != u"VS_VERSION_INFO" || root->type != 0 ||
        root->valueBytes < sizeof(VS_FIXEDFILEINFO)) {
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    DWORD total = static_cast<DWORD>(root->end);
    if (out != nullptr) {
        DWORD copied = std::min(total, capacity);
        std::memcpy(out, data.data(), copied);
        if (copied < total) {
            // The cut copy says how long it is, so lookups stay inside it.
            auto* bytes = static_cast<BYTE*>(out);
            bytes[0] = static_cast<BYTE>(copied & 0xFF);
            bytes[1] = static_cast<BYTE>(copied >> 8);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return total;
}

} // namespace remvex::platform::version

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    if (DWORD error = seam::Enter(seam::Call::GetFileVersionInfoSizeW,
                                  {lptstrFilename ? lptstrFilename : u""})) {
        SetLastError(error);
        return 0;
    }
    return VersionBlockOfFile(lptstrFilename, nullptr, 0);
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DWORD error =
            seam::Enter(seam::Call::GetFileVersionInfoW, {lptstrFilename ? lptstrFilename : u""})) {
        SetLastError(error);
        return FALSE;
    }
    return VersionBlockOfFile(lptstrFilename, lpData, dwLen) != 0 ? TRUE : FALSE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
        return FALSE;
    }
    const auto* base = static_cast<const BYTE*>(pBlock);
    auto node = ParseNode(base, 0, Word(base, 0));
    std::u16string_view path(lpSubBlock);
    // String values are counted in characters, everything else in bytes: by
    // what was asked for, so a block that says otherwise cannot stretch a value.
    std::u16string_view first = path.substr(std::min(path.find_first_not_of(u'\\'), path.size()));
    bool text = FoldCase(first.substr(0, first.find(u'\\'))) == u"stringfileinfo";
    while (node) {
        std::size_t start = path.find_first_not_of(u'\\');
        if (start == std::u16string_view::npos) {
            break;
        }
        path.remove_prefix(start);
        std::size_t stop = path.find(u'\\');
        std::u16string_view key = path.substr(0, stop);
        path.remove_prefix(stop == std::u16string_view::npos ? path.size() : stop);
        node = FindChild(base, *node, key);
    }
    if (!node || node->valueBytes == 0) {
        return FALSE;
    }
    *lplpBuffer = const_cast<BYTE*>(base + node->value);
    if (puLen != nullptr) {
        *puLen = static_cast<UINT>(text ? node->valueBytes / 2 : node->valueBytes);
    }
    return TRUE;
}
