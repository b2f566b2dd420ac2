#include "platform/win32/text.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace remvex::platform;

int lstrlenW(LPCWSTR lpString) {
    if (lpString == nullptr) {
        return 0;
    }
    return static_cast<int>(UnitLength(lpString));
}

LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr) {
        return nullptr;
    }
    LPWSTR out = lpString1;
    while ((*out++ = *lpString2++) != 0) {
    }
    return lpString1;
}

LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr) {
        return nullptr;
    }
    lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
    return lpString1;
}

namespace {

// The UTF-16 units of a string as FoldCase(text) would give them, one at a time, so
// that a comparison needs no copy of either string.
class FoldedUnits {
public:
    explicit FoldedUnits(LPCWSTR text) : text_(text ? text : u"") {}

    // The next unit; 0 once the text has ended.
    char16_t Next() {
        if (pending_ != 0) {
            return std::exchange(pending_, u'\0');
        }
        char16_t unit = *text_;
        if (unit == 0) {
            return 0;
        }
        ++text_;
        if (unit < 0x80) {
            return (unit >= u'A' && unit <= u'Z') ? unit + 32 : unit;
        }
        char32_t c = unit;
        if (unit >= 0xD800 && unit < 0xDC00 && *text_ >= 0xDC00 && *text_ < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*text_++ - 0xDC00);
        }
        c = FoldCase(c);
        if (c < 0x10000) {
            return static_cast<char16_t>(c);
        }
        c -= 0x10000;
        pending_ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return static_cast<char16_t>(0xD800 + (c >> 10));
    }

private:
    LPCWSTR text_;
    char16_t pending_ = 0;
};

// The first index below `n` where the two texts differ, or n; eight units at a time.
size_t Mismatch(const char16_t* a, const char16_t* b, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y)));
        if (same != 0xFFFFu) {
            return i + static_cast<size_t>(__builtin_ctz(~same)) / 2;
        }
    }
#endif
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

} // namespace

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    // Paths compared this way are mostly the same to the letter: what is the same unit for
    // unit folds the same, so folding starts where they first differ (or at the pair that
    // difference is part of).
    LPCWSTR first = lpString1 ? lpString1 : u"";
    LPCWSTR second = lpString2 ? lpString2 : u"";
    size_t length1 = UnitLength(first);
    size_t length2 = UnitLength(second);
    size_t same = Mismatch(first, second, std::min(length1, length2));
    if (same == length1 && length1 == length2) {
        return 0;
    }
    if (same > 0 && first[same - 1] >= 0xD800 && first[same - 1] < 0xDC00) {
        --same;
    }
    FoldedUnits a(first + same);
    FoldedUnits b(second + same);
    for (;;) {
        char16_t x = a.Next();
        char16_t y = b.Next();
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    std::u16string_view a = lpString1 ? lpString1 : u"";
    std::u16string_view b = lpString2 ? lpString2 : u"";
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
