/*
 * Decides which host names can stand in a Windows path, converts them between bytes and UTF-16
 * units, and finds entries that differ only in case. One constant table of byte classes drives the
 * checks: ASCII names are settled from it directly, and names with other bytes go through a
 * conversion there and back in IsWindowsName. The fast converters report through their return
 * value when that slower check is needed. ResolveCase walks a path one directory at a time and
 * uses IsWindowsName to filter the entries it compares.
 */
#include "platform/win32/names.h"
#include "platform/win32/types.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace remvex::platform {

namespace {

// What each byte is to a Windows name: a control character or one of <>:"/\|?*
// is forbidden; a byte of 0x80 or above is part of a sequence to check as UTF-8.
enum : unsigned char { kPlain, kForbidden, kNonAscii };
// Filled in at compile time. Bytes not named in the constructor stay zero, which is kPlain, so
// 0x7F counts as plain.
struct ByteClasses {
    unsigned char of[0x100] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 0x20; ++c) {
            of[c] = kForbidden;
        }
        for (char c : {'<', '>', ':', '"', '/', '\\', '|', '?', '*'}) {
            of[static_cast<unsigned char>(c)] = kForbidden;
        }
        for (int c = 0x80; c < 0x100; ++c) {
            of[c] = kNonAscii;
        }
    }
};
constexpr ByteClasses kClasses;

} // namespace

bool IsWindowsName(std::string_view name) {
    unsigned char seen = kPlain;
    for (char ch : name) {
        unsigned char c = kClasses.of[static_cast<unsigned char>(ch)];
        if (c == kForbidden) {
            return false;
        }
        // Forbidden bytes have already returned, so `seen` leaves kPlain only when a byte of 0x80
        // or above was met.
        seen |= c;
    }
    // In ASCII one byte is one unit, so the byte count can be compared with MAX_PATH directly.
    if (seen == kPlain) {
        return !name.empty() && name.size() < MAX_PATH;
    }
    // Invalid UTF-8 does not come back as the same bytes, so the comparison rejects it. The limit
    // applies to units: 200 two-byte letters are 400 bytes but only 200 units, and pass.
    std::u16string wide = ToUtf16(name);
    return wide.size() < MAX_PATH && ToUtf8(wide) == name;
}

int WidenPlainName(std::string_view name, char16_t* out) {
    if (name.empty()) {
        return 0;
    }
    if (name.size() >= MAX_PATH) {
        return -1; // too long as ASCII, but UTF-8 may still fit
    }
    for (size_t i = 0; i < name.size(); ++i) {
        auto ch = static_cast<unsigned char>(name[i]);
        unsigned char c = kClasses.of[ch];
        if (c != kPlain) {
            // Units written before this byte stay in `out`, so its content counts only when the
            // result is positive.
            return c == kForbidden ? 0 : -1;
        }
        out[i] = ch;
    }
    return static_cast<int>(name.size());
}

int WidenListedName(const char* name, size_t room, char16_t* out, size_t& length) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while the record holds them: the NUL, a control byte or
    // one of 0x80 and above (negative as signed bytes), or a forbidden character.
    const __m128i zero = _mm_setzero_si128();
    // Both bounds are needed: the load reads 16 bytes of the record and the stores write 16 units
    // of `out`. With MAX_PATH at 260 the last block starts at 240, and the loop below handles what
    // follows.
    for (; i + 16 <= room && i + 16 <= MAX_PATH; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + i));
        auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        __m128i odd = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), is('<')),
                         _mm_or_si128(is('>'), is(':'))),
            _mm_or_si128(
                _mm_or_si128(_mm_or_si128(is('"'), is('/')), _mm_or_si128(is('\\'), is('|'))),
                _mm_or_si128(is('?'), is('*'))));
        auto end = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        // Keeps the bits below the first NUL. For "a.txt" the NUL is at 5, so the mask is (1 << 5)
        // - 1 = 0x1F, the five bytes of the name.
        auto before = end != 0 ? (1u << __builtin_ctz(end)) - 1 : 0xFFFFu;
        // The NUL itself counts as a control byte: only what comes before it is asked.
        if ((static_cast<unsigned>(_mm_movemask_epi8(odd)) & before) != 0) {
            break; // decided byte by byte below
        }
        // Interleaving with zero bytes turns each ASCII byte into a little-endian 16-bit unit. All
        // 16 are stored, even those past the NUL.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
        if (end != 0) {
            length = i + static_cast<size_t>(__builtin_ctz(end));
            return length == 0 ? 0 : static_cast<int>(length);
        }
    }
#endif
    // Takes over at the block that was given up, at the tail, or from the start without SSE2.
    for (; i < room && name[i] != 0; ++i) {
        auto ch = static_cast<unsigned char>(name[i]);
        unsigned char c = kClasses.of[ch];
        if (c != kPlain || i + 1 >= MAX_PATH) {
            // The full length is reported even for a refused name, so the rest is counted up to
            // the NUL or the end of the record.
            length = i + ::strnlen(name + i, room - i);
            return c == kForbidden ? 0 : -1;
        }
        out[i] = ch;
    }
    length = i;
    return i == 0 ? 0 : static_cast<int>(i);
}

int AppendPlainName(std::string& out, std::u16string_view name) {
    if (name.empty()) {
        return 0;
    }
    if (name.size() >= MAX_PATH) {
        return -1;
    }
    // The whole name is checked before `out` grows, so 0 and -1 leave it untouched. Testing for
    // 0x80 first also keeps the index inside the table.
    for (char16_t unit : name) {
        if (unit >= 0x80) {
            return -1;
        }
        if (kClasses.of[unit] != kPlain) {
            return 0;
        }
    }
    size_t at = out.size();
    out.resize(at + name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        out[at + i] = static_cast<char>(name[i]);
    }
    return 1;
}

size_t WideLength(std::string_view name) {
    for (char ch : name) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            // One such byte sends the whole name through conversion: "é.txt" is 6 bytes but 5
            // units.
            return ToUtf16(name).size();
        }
    }
    return name.size();
}

std::optional<std::string> ResolveCase(const std::string& hostPath, size_t fixed) {
    struct stat st {};
    // lstat does not follow a final link, so a dangling link still counts as existing.
    if (::lstat(hostPath.c_str(), &st) == 0 || fixed >= hostPath.size()) {
        return hostPath;
    }
    std::string out = hostPath.substr(0, fixed);
    size_t i = fixed;
    // On each round `out` is the resolved form of everything before `i`.
    while (i < hostPath.size()) {
        while (i < hostPath.size() && hostPath[i] == '/') {
            ++i;
        }
        size_t end = hostPath.find('/', i);
        if (end == std::string::npos) {
            end = hostPath.size();
        }
        // Only separators were left, so trailing ones are dropped from the result.
        if (end == i) {
            break;
        }
        std::string_view name(hostPath.data() + i, end - i);
        std::string exact = out;
        if (exact.empty() || exact.back() != '/') {
            exact += '/';
        }
        size_t dirLength = exact.size();
        exact += name;
        if (::lstat(exact.c_str(), &st) == 0) {
            out = std::move(exact);
            i = end;
            continue;
        }
        // Other errors, such as a directory that may not be searched, say nothing about case, so
        // the search ends and the rest is kept as written.
        if (errno != ENOENT) {
            break;
        }
        const std::u16string wanted = UpcaseUnits(ToUtf16(name));
        std::string found;
        int matches = 0;
        if (DIR* dir = ::opendir(out.empty() ? "/" : out.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string_view candidate(entry->d_name);
                // Entries that no Windows path can name must not count as matches or make a name
                // ambiguous.
                if (!IsWindowsName(candidate) || candidate == "." || candidate == "..") {
                    continue;
                }
                if (UpcaseUnits(ToUtf16(candidate)) == wanted) {
                    ++matches;
                    found = candidate;
                }
            }
            ::closedir(dir);
        }
        // With "Abc" and "abc" present, a request for "ABC" has no single answer.
        if (matches > 1) {
            return std::nullopt;
        }
        if (matches == 0) {
            break; // missing: the rest stays as written
        }
        exact.resize(dirLength);
        out = exact + found;
        i = end;
    }
    // Adds the unresolved rest. For "/d/Sub/New/x" with `fixed` 2 and only an empty "sub" in /d,
    // the walk stops at "New" with `out` at "/d/sub", giving "/d/sub/New/x".
    if (i < hostPath.size()) {
        if (out.empty() || out.back() != '/') {
            out += '/';
        }
        size_t from = i;
        while (from < hostPath.size() && hostPath[from] == '/') {
            ++from;
        }
        out.append(hostPath, from, std::string::npos);
    }
    return out;
}

} // namespace remvex::platform
