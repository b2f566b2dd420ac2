/*
 * Converts text between UTF-16 and UTF-8 and maps case for name comparisons. Work on whole code
 * points goes through DecodeAt, which joins surrogate pairs, and the two append helpers, which
 * encode the result; malformed input becomes U+FFFD instead of an error. Lower-casing works per
 * code point, upper-casing per UTF-16 unit through a table built on first need. Both take their
 * non-ASCII mappings from one shared C.UTF-8 locale and leave such characters unchanged if it
 * cannot be created.
 */
#include "platform/win32/utf.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace remvex::platform {

namespace {

// Picks the shortest form for the value: U+20AC takes the three-byte branch and gives E2 82 AC.
// Surrogates are not checked here, so the caller must replace them first.
void AppendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The inverse of DecodeAt: U+1F600 less 0x10000 is 0xF600, whose top ten bits give D83D and low
// ten bits DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Created once and kept for the life of the process, independent of what setlocale has set. It is
// null if creation failed, so callers must test it before use.
locale_t FoldLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

// The code point at text[i], a surrogate pair joined; i moves past it.
char32_t DecodeAt(std::u16string_view text, size_t& i) {
    // A surrogate without its partner is returned as it stands, and callers decide what to do with
    // it. For a pair, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    char32_t c = text[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    }
    return c;
}

} // namespace

bool HasLoneSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c = DecodeAt(text, i);
        // Joined pairs are 0x10000 or more, so a value in this range can only be an unpaired half.
        if (c >= 0xD800 && c < 0xE000) {
            return true;
        }
    }
    return false;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    // ASCII, the usual case, goes over unit by unit without decoding.
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) {
        ++ascii;
    }
    size_t at = out.size();
    out.resize(at + ascii);
    for (size_t i = 0; i < ascii; ++i) {
        out[at + i] = static_cast<char>(text[i]);
    }
    for (size_t i = ascii; i < text.size();) {
        char32_t c = DecodeAt(text, i);
        AppendCodePoint(out, (c >= 0xD800 && c < 0xE000) ? U'\uFFFD' : c); // lone surrogate
    }
}

// Whole aligned 16-byte blocks are read, as the C library's own string functions do: a
// block never crosses into another page, so the bytes it reads after the NUL are there,
// though not the string's; the sanitizers are told not to count them as the string's.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread"))) size_t UnitLength(const char16_t* text) {
    auto address = reinterpret_cast<uintptr_t>(text);
    // At an odd address the units would straddle the 16-bit lanes compared below.
    if (address % 2 != 0) {
        return std::char_traits<char16_t>::length(text);
    }
    const auto* block = reinterpret_cast<const __m128i*>(address & ~uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    // The units before the text in the first block do not count.
    unsigned skip = static_cast<unsigned>(address & 15);
    // Each zero unit sets two mask bits, one per byte, hence the halving below. With the text at
    // byte 4 of the block and the NUL at byte 10, the mask 0xC00 shifts to 0xC0; its lowest set
    // bit is 6, so the length is 3.
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero))) >>
        skip;
    if (mask != 0) {
        return static_cast<size_t>(__builtin_ctz(mask)) / 2;
    }
    for (;;) {
        ++block;
        mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
        if (mask != 0) {
            auto at =
                reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(__builtin_ctz(mask));
            return static_cast<size_t>(at - address) / 2;
        }
    }
}
#else
size_t UnitLength(const char16_t* text) {
    return std::char_traits<char16_t>::length(text);
}
#endif

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size: one unit can need three bytes.
    out.reserve(text.size());
    AppendUtf8(out, text);
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no byte yields more than one unit.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            // A continuation byte or 0xF8 and above cannot start a sequence; length 0 marks it as
            // bad.
            len = 0;
        }
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (cb & 0x3F);
            }
        }
        // Smallest value allowed for each length, indexed by len. It rejects overlong forms: C0 AF
        // decodes to 0x2F, below 0x80.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) {
            ok = false;
        }
        if (!ok) {
            AppendUtf16(out, 0xFFFD);
            // Skips just one byte, so good text after a bad lead survives: C3 41 gives U+FFFD and
            // then A.
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += len;
    }
    return out;
}

char32_t FoldCase(char32_t c) {
    if (c < 0x80) {
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    }
    locale_t locale = FoldLocale();
    if (locale == static_cast<locale_t>(0)) {
        return c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

std::u16string FoldCase(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        AppendUtf16(out, FoldCase(DecodeAt(text, i)));
    }
    return out;
}

namespace {

// One table for all 65 536 units, built once: lookups are then a load.
struct UpcaseTable {
    // 128 KiB, so the table belongs in static storage, not on the stack.
    char16_t units[0x10000];
    UpcaseTable() {
        locale_t locale = FoldLocale();
        for (char32_t c = 0; c < 0x10000; ++c) {
            char32_t upper = c;
            if (c < 0x80) {
                upper = (c >= U'a' && c <= U'z') ? c - 32 : c;
            } else if ((c < 0xD800 || c >= 0xE000) && locale != static_cast<locale_t>(0)) {
                upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
            }
            // A mapping that leaves the basic plane has no single-unit form.
            units[c] = upper < 0x10000 ? static_cast<char16_t>(upper) : static_cast<char16_t>(c);
        }
    }
};

const UpcaseTable& Upcase() {
    // Built on the first call; the language makes concurrent first callers wait until it is
    // complete.
    static const UpcaseTable table;
    return table;
}

} // namespace

// ASCII as the table has it, without building the table for it.
static char16_t UpcaseAscii(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

char16_t UpcaseUnit(char16_t unit) {
    // The ASCII branch must give the same results as the table's constructor.
    return unit < 0x80 ? UpcaseAscii(unit) : Upcase().units[unit];
}

std::u16string UpcaseUnits(std::u16string_view text) {
    // Each unit maps to exactly one unit, so the length never changes.
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[i] = UpcaseUnit(text[i]);
    }
    return out;
}

// The result points into the caller's buffer and lives only as long as it does.
std::u16string_view UntilNul(std::u16string_view text) {
    auto pos = text.find(u'\0');
    return pos == std::u16string_view::npos ? text : text.substr(0, pos);
}

} // namespace remvex::platform
