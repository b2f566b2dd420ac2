// GetFullPathNameW over drive-qualified paths: the machine has no current
// directory of its own, so a relative path names nothing.
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/paths.h"
#include "platform/win32/utf.h"

#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// "X:\" and names with one backslash between them, none "." or "..": the path is its
// own full form. The separators are found eight units at a time; only the names' ends are
// looked at one by one.
bool IsAlreadyFull(std::u16string_view path) {
    auto isDots = [&](size_t start, size_t length) {
        return (length == 1 || length == 2) && path[start] == u'.' &&
               path[start + length - 1] == u'.';
    };
    size_t start = 3;
    // A name ends at `end`: false when it is empty or a dot name.
    auto nameEnds = [&](size_t end) {
        if (end == start || isDots(start, end - start)) {
            return false;
        }
        start = end + 1;
        return true;
    };
    size_t i = 3;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i slash = _mm_set1_epi16(u'/');
    for (; i + 8 <= path.size(); i += 8) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, slash)) != 0) {
            return false;
        }
        // Two bits a unit: the lower one of each pair names it.
        auto ends =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, backslash))) & 0x5555u;
        for (; ends != 0; ends &= ends - 1) {
            if (!nameEnds(i + static_cast<size_t>(__builtin_ctz(ends)) / 2)) {
                return false;
            }
        }
    }
#endif
    for (; i < path.size(); ++i) {
        if (path[i] == u'/') {
            return false;
        }
        if (path[i] == u'\\' && !nameEnds(i)) {
            return false;
        }
    }
    // The last name may be empty: a final backslash.
    return !isDots(start, path.size() - start);
}

DWORD CopyOut(std::u16string_view full, bool trailing, DWORD nBufferLength, LPWSTR lpBuffer,
              LPWSTR* lpFilePart) {
    if (lpBuffer == nullptr || full.size() + 1 > nBufferLength) {
        return static_cast<DWORD>(full.size() + 1);
    }
    full.copy(lpBuffer, full.size());
    lpBuffer[full.size()] = 0;
    if (lpFilePart != nullptr) {
        std::size_t slash = full.find_last_of(u'\\');
        *lpFilePart = trailing || slash + 1 == full.size() ? nullptr : lpBuffer + slash + 1;
    }
    return static_cast<DWORD>(full.size());
}

} // namespace

using remvex::platform::UnitLength;

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart) {
    std::u16string_view path = lpFileName ? std::u16string_view(lpFileName, UnitLength(lpFileName))
                                          : std::u16string_view();
    if (path.size() < 3 || path[1] != u':' || (path[2] != u'\\' && path[2] != u'/')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (path[2] == u'\\' && IsAlreadyFull(path)) {
        return CopyOut(path, path.back() == u'\\', nBufferLength, lpBuffer, lpFilePart);
    }
    std::u16string full(path.substr(0, 2));
    full += u'\\';
    auto parts = remvex::platform::machine::LexicalComponents(path.substr(2));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        full += parts[i];
        if (i + 1 < parts.size()) {
            full += u'\\';
        }
    }
    // A final separator stays, as the path names a directory then.
    bool trailing = path.back() == u'\\' || path.back() == u'/';
    if (trailing && !parts.empty()) {
        full += u'\\';
    }
    return CopyOut(full, trailing, nBufferLength, lpBuffer, lpFilePart);
}
