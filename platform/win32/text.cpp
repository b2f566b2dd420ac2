#include "platform/win32/text.h"
#include "platform/win32/utf.h"

#include <string_view>

using namespace remvex::platform;

int lstrlenW(LPCWSTR lpString) {
    if (lpString == nullptr) {
        return 0;
    }
    return static_cast<int>(std::u16string_view(lpString).size());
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

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    std::u16string a = lpString1 ? FoldCase(std::u16string_view(lpString1)) : std::u16string();
    std::u16string b = lpString2 ? FoldCase(std::u16string_view(lpString2)) : std::u16string();
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    std::u16string_view a = lpString1 ? lpString1 : u"";
    std::u16string_view b = lpString2 ? lpString2 : u"";
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
