#include "platform/win32/text.h"
#include "platform/win32/utf.h"

#include <string_view>
#include <utility>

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

} // namespace

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    FoldedUnits a(lpString1);
    FoldedUnits b(lpString2);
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
