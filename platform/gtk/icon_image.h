// Internal: icon groups and icon images as they are stored in resources.
// Pure decoding, no display needed.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace remvex::platform::gtk {

struct IconGroupEntry {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    WORD id = 0; // of the RT_ICON resource
};

// Premultiplied ARGB, one 32-bit value per pixel, top row first.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The entries of a GRPICONDIR; empty when malformed.
std::vector<IconGroupEntry> ParseIconGroup(std::span<const BYTE> bytes);
// The entry LoadIcon would take for the size: an exact size with the most
// colours, else the nearest size. -1 when there are none.
int BestIconEntry(const std::vector<IconGroupEntry>& entries, int width, int height);
// A DIB icon image (BITMAPINFOHEADER, colour bits, AND mask): 32 bits with
// alpha, or 24 bits with the mask. PNG images and other depths are refused.
std::optional<IconImage> DecodeIconImage(std::span<const BYTE> bytes);

} // namespace remvex::platform::gtk
