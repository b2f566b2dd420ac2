/*
 * Turns the raw bytes of icon resources into premultiplied pixels in three separate stages. A
 * group directory is parsed into entries, one entry is picked by size and depth, and the image
 * bytes found through an entry's id are decoded. The functions share no state and report bad input
 * through an empty list, -1 or nullopt. Sizes are checked before the bytes they cover are read.
 */
#include "platform/gtk/icon_image.h"

#include <cstdlib>

namespace remvex::platform::gtk {

namespace {

// Little-endian, with no bounds check: callers make sure that at + 3 is inside b. The cast keeps a
// top byte of 0x80 or more from being shifted into the sign bit of an int.
DWORD Dword(std::span<const BYTE> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<DWORD>(b[at + 3]) << 24);
}

WORD Word(std::span<const BYTE> b, std::size_t at) {
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}

constexpr int kMaxSide = 256;

} // namespace

std::vector<IconGroupEntry> ParseIconGroup(std::span<const BYTE> bytes) {
    if (bytes.size() < 6 || Word(bytes, 0) != 0 || Word(bytes, 2) != 1) {
        return {};
    }
    std::size_t count = Word(bytes, 4);
    // Two entries need 6 + 2 * 14 = 34 bytes; a shorter resource is refused whole.
    if (bytes.size() < 6 + count * 14) {
        return {};
    }
    std::vector<IconGroupEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = 6 + i * 14;
        IconGroupEntry entry;
        // A byte can't hold 256, so the format stores it as 0.
        entry.width = bytes[at] == 0 ? 256 : bytes[at];
        entry.height = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
        entry.bitCount = Word(bytes, at + 6);
        entry.id = Word(bytes, at + 12);
        entries.push_back(entry);
    }
    return entries;
}

int BestIconEntry(const std::vector<IconGroupEntry>& entries, int width, int height) {
    int best = -1;
    long bestScore = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Size first, then depth.
        long distance = std::labs(e.width - width) + std::labs(e.height - height);
        // For 32x32, a 32-bit entry of that size scores -32, an 8-bit one -8, and a 48x48 one at
        // 32 bits 31968. The lowest score wins, and a tie keeps the earlier entry.
        long score = distance * 1000 - e.bitCount;
        if (best < 0 || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

std::optional<IconImage> DecodeIconImage(std::span<const BYTE> bytes) {
    if (bytes.size() < 40 || Dword(bytes, 0) < 40 || Dword(bytes, 0) > bytes.size()) {
        return std::nullopt;
    }
    std::size_t header = Dword(bytes, 0);
    auto width = static_cast<std::int32_t>(Dword(bytes, 4));
    auto doubled = static_cast<std::int32_t>(Dword(bytes, 8)); // colour rows and mask rows
    WORD bits = Word(bytes, 14);
    DWORD compression = Dword(bytes, 16);
    if (width <= 0 || width > kMaxSide || doubled <= 0 || doubled % 2 != 0 ||
        doubled / 2 > kMaxSide || compression != 0 || (bits != 32 && bits != 24)) {
        return std::nullopt;
    }
    int height = doubled / 2;
    // Rows are padded to 4 bytes: 17 pixels at 24 bits are 408 bits, which gives a stride of 52.
    std::size_t colourStride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    std::size_t colour = header;
    std::size_t mask = colour + colourStride * height;
    // This one check covers every pixel and mask read below.
    if (mask + maskStride * height > bytes.size()) {
        return std::nullopt;
    }
    IconImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // A 32-bit image whose alpha bytes are all zero would come out invisible, so it takes its
    // transparency from the mask instead.
    bool anyAlpha = false;
    if (bits == 32) {
        for (std::size_t i = 0; i < image.pixels.size() && !anyAlpha; ++i) {
            anyAlpha = bytes[colour + i * 4 + 3] != 0;
        }
    }
    for (int row = 0; row < height; ++row) {
        std::size_t source = static_cast<std::size_t>(height - 1 - row); // stored bottom-up
        for (int x = 0; x < width; ++x) {
            std::size_t at =
                colour + source * colourStride + static_cast<std::size_t>(x) * (bits / 8);
            std::uint32_t b = bytes[at], g = bytes[at + 1], r = bytes[at + 2];
            std::uint32_t a;
            if (anyAlpha) {
                a = bytes[at + 3];
            } else {
                // The leftmost pixel is the high bit: x = 10 is bit 5 of the row's second byte.
                bool transparent = (bytes[mask + source * maskStride + x / 8] >> (7 - x % 8)) & 1;
                a = transparent ? 0 : 255;
            }
            // Premultiplying: 200 at alpha 128 becomes 100.
            r = r * a / 255;
            g = g * a / 255;
            b = b * a / 255;
            image.pixels[static_cast<std::size_t>(row) * width + x] =
                (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

} // namespace remvex::platform::gtk
