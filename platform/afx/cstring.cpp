/*
 * Implements CString as a single pointer to a counted Block, where a null pointer is an empty
 * string. Methods that change the text work through Assign, Append or MakeUnique, which take
 * blocks from Allocate and hand the old one to Release. Release parks blocks of up to path size in
 * a per-thread list, and Allocate looks there before it calls malloc. Format collects its output
 * in a separate std::u16string and assigns it at the end. After a write through GetBuffer the
 * stored length is stale until ReleaseBuffer sets it.
 */
#include "platform/afx/cstring.h"
#include "platform/win32/text.h"
#include "platform/win32/utf.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>

// Data() returns this for a string without a block, so callers get a terminated text rather than
// null and empty strings need no allocation.
const WCHAR CString::kEmptyText[1] = {0};

namespace {

// A null pointer counts as length 0, which makes construction, assignment and appending from null
// behave as with empty text.
int Length(LPCWSTR psz) {
    return psz ? static_cast<int>(remvex::platform::UnitLength(psz)) : 0;
}

// The last few buffers of a path's size a thread let go of, kept for its next strings of
// about those sizes: a walk builds and drops a pattern, a folder's path and a path for
// every entry it removes.
constexpr int kSpareAtMost = 2 * MAX_PATH; // characters
// Limits the waste: a request for 260 characters accepts a spare of 260 to 324, while a
// 500-character spare is left for a longer string.
constexpr int kSpareSlack = 64;            // characters a reused buffer may have beyond
constexpr int kSpares = 4;
// Each thread has its own list, so no lock is needed. A block joins the list of the thread that
// dropped its last reference, which may differ from the one that allocated it.
struct Spares {
    void* memory[kSpares] = {};
    int capacity[kSpares] = {};
    int count = 0; // the newest last
    ~Spares();
    // The newest buffer for nCapacity characters, taken out of the list; null for none.
    void* Take(int& nCapacity) {
        for (int i = count - 1; i >= 0; --i) {
            if (capacity[i] >= nCapacity && capacity[i] - nCapacity <= kSpareSlack) {
                void* found = memory[i];
                // Reports the real size back, so Allocate records it in the block. With the
                // smaller requested size, a buffer would seem to shrink at each reuse.
                nCapacity = capacity[i];
                RemoveAt(i);
                return found;
            }
        }
        return nullptr;
    }
    // Keeps a buffer; the oldest goes when the list is full.
    void Keep(void* block, int blockCapacity) {
        if (count == kSpares) {
            std::free(memory[0]);
            RemoveAt(0);
        }
        memory[count] = block;
        capacity[count] = blockCapacity;
        ++count;
    }
    // Closes the gap a taken buffer leaves, keeping the order.
    void RemoveAt(int i) {
        for (int j = i + 1; j < count; ++j) {
            memory[j - 1] = memory[j];
            capacity[j - 1] = capacity[j];
        }
        --count;
    }
};
thread_local Spares t_spares;
thread_local bool t_sparesGone = false; // the thread is ending: nothing is kept any more

Spares::~Spares() {
    // Strings destroyed later in the thread's shutdown still call Release. The flag makes them
    // free their blocks directly instead of using a list that is already gone.
    t_sparesGone = true;
    for (int i = 0; i < count; ++i) {
        std::free(memory[i]);
    }
}

} // namespace

// Returns an empty, terminated block with one reference, owned by the caller. Its capacity may
// exceed the request when a spare is reused; a failed malloc throws std::bad_alloc.
CString::Block* CString::Allocate(int nCapacity) {
    void* memory = t_sparesGone ? nullptr : t_spares.Take(nCapacity);
    if (memory == nullptr) {
        // The data array is declared with one element but extends past the struct. A capacity of
        // 10 reserves 11 units, the last for the terminator.
        size_t bytes = offsetof(Block, data) + (static_cast<size_t>(nCapacity) + 1) * sizeof(WCHAR);
        memory = std::malloc(bytes);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
    }
    auto* block = new (memory) Block;
    block->refs.store(1, std::memory_order_relaxed);
    block->length = 0;
    block->capacity = nCapacity;
    block->data[0] = 0;
    return block;
}

void CString::Release(Block* block) {
    // The previous count of 1 marks the last owner. The acquire-release order makes writes by
    // former owners on other threads visible before the memory is reused.
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Read before the destructor call, which ends the block's lifetime.
        int capacity = block->capacity;
        block->~Block();
        if (t_sparesGone || capacity > kSpareAtMost) {
            std::free(block);
            return;
        }
        t_spares.Keep(block, capacity);
    }
}

// Sizes the result first, so one allocation is enough: "C:\Temp" and "a.txt" give 7 + 1 + 5 = 13
// characters, "C:\" and "a.txt" give 3 + 5 = 8. An empty a still gets the separator.
CString CString::Joined(LPCWSTR a, int nA, WCHAR sep, LPCWSTR b, int nB) {
    bool separate = nA == 0 || (a[nA - 1] != u'\\' && a[nA - 1] != u'/');
    int length = nA + (separate ? 1 : 0) + nB;
    CString out;
    if (length == 0) {
        return out;
    }
    Block* block = Allocate(length);
    std::memcpy(block->data, a, static_cast<size_t>(nA) * sizeof(WCHAR));
    if (separate) {
        block->data[nA] = sep;
    }
    std::memcpy(block->data + (length - nB), b, static_cast<size_t>(nB) * sizeof(WCHAR));
    block->data[length] = 0;
    block->length = length;
    out.m_block = block;
    return out;
}

CString::CString() : m_block(nullptr) {}

CString::CString(LPCWSTR psz) : m_block(nullptr) {
    Assign(psz, Length(psz));
}

CString::CString(LPCWSTR pch, int nLength) : m_block(nullptr) {
    Assign(pch, pch ? (nLength < 0 ? 0 : nLength) : 0);
}

CString::CString(WCHAR ch, int nRepeat) : m_block(nullptr) {
    if (nRepeat > 0) {
        MakeUnique(nRepeat);
        for (int i = 0; i < nRepeat; ++i) {
            m_block->data[i] = ch;
        }
        m_block->data[nRepeat] = 0;
        m_block->length = nRepeat;
    }
}

CString::CString(const CString& other) : m_block(other.m_block) {
    if (m_block) {
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

CString::CString(CString&& other) noexcept : m_block(other.m_block) {
    other.m_block = nullptr;
}

CString::~CString() {
    Release(m_block);
}

CString& CString::operator=(const CString& other) {
    // Taking the new reference before releasing the old one keeps the block alive when both
    // strings share it, including self-assignment.
    if (other.m_block) {
        other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Release(m_block);
    m_block = other.m_block;
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    // Without this test, a self-move would release the block and then go on using it.
    if (this != &other) {
        Release(m_block);
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

CString& CString::operator=(LPCWSTR psz) {
    Assign(psz, Length(psz));
    return *this;
}

void CString::Empty() {
    Release(m_block);
    m_block = nullptr;
}

// Gives this string a buffer of its own with room for nCapacity characters,
// keeping its content.
void CString::MakeUnique(int nCapacity) {
    int length = GetLength();
    // A request below the current length is raised, so the content is not cut off.
    if (nCapacity < length) {
        nCapacity = length;
    }
    // With a count of 1 no other string uses the block, so it can be written in place. In the
    // other cases a new block is made, even for capacity 0, so m_block is not null afterwards.
    if (m_block && m_block->refs.load(std::memory_order_acquire) == 1 &&
        m_block->capacity >= nCapacity) {
        return;
    }
    Block* block = Allocate(nCapacity);
    if (length > 0) {
        std::memcpy(block->data, m_block->data, static_cast<size_t>(length) * sizeof(WCHAR));
    }
    block->length = length;
    block->data[length] = 0;
    Release(m_block);
    m_block = block;
}

void CString::Assign(LPCWSTR pch, int nLength) {
    // Empty text is stored as a null block instead of a zero-length one.
    if (nLength <= 0) {
        Empty();
        return;
    }
    // pch may point into our own buffer: build the new block before releasing.
    Block* block = Allocate(nLength);
    std::memcpy(block->data, pch, static_cast<size_t>(nLength) * sizeof(WCHAR));
    block->data[nLength] = 0;
    block->length = nLength;
    Release(m_block);
    m_block = block;
}

void CString::Append(LPCWSTR pch, int nLength) {
    if (nLength <= 0) {
        return;
    }
    int length = GetLength();
    if (length == 0) {
        Assign(pch, nLength);
        return;
    }
    // Text from our own buffer is kept aside: making room may free that buffer.
    std::less<const WCHAR*> before;
    // The range covers the terminator's slot too, hence the + 1. std::less gives a defined order
    // even for pointers into unrelated buffers, where a plain < does not.
    const WCHAR* own = m_block->data;
    std::u16string keep;
    if (!before(pch, own) && before(pch, own + m_block->capacity + 1)) {
        keep.assign(pch, static_cast<size_t>(nLength));
        pch = keep.data();
    }
    int needed = length + nLength;
    int capacity = needed;
    // Only an unshared block that is too small grows by half extra, which keeps repeated appends
    // cheap: 8 + 4 characters ask for 18. A string that shares its block asks for the exact size.
    if (m_block->refs.load(std::memory_order_acquire) == 1 && m_block->capacity < needed) {
        capacity = needed + needed / 2;
    }
    MakeUnique(capacity);
    std::memcpy(m_block->data + length, pch, static_cast<size_t>(nLength) * sizeof(WCHAR));
    m_block->length = needed;
    m_block->data[needed] = 0;
}

CString& CString::operator+=(const CString& other) {
    // The extra reference keeps the appended text alive while Append may replace this string's
    // block, as in s += s.
    CString keep(other);
    Append(keep.Data(), keep.GetLength());
    return *this;
}

CString& CString::operator+=(LPCWSTR psz) {
    Append(psz, Length(psz));
    return *this;
}

CString& CString::operator+=(WCHAR ch) {
    Append(&ch, 1);
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    // The copy shares a's block until the append gives it one of its own. If b is empty, the
    // result simply goes on sharing.
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, LPCWSTR b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(LPCWSTR a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, WCHAR b) {
    CString out(a);
    out += b;
    return out;
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) {
        return CString();
    }
    // The whole string is returned as a shared copy, without a new allocation.
    if (nCount >= GetLength()) {
        return *this;
    }
    return CString(Data(), nCount);
}

CString CString::Right(int nCount) const {
    int length = GetLength();
    if (nCount <= 0) {
        return CString();
    }
    if (nCount >= length) {
        return *this;
    }
    return CString(Data() + (length - nCount), nCount);
}

CString CString::Mid(int nFirst) const {
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const {
    int length = GetLength();
    if (nFirst < 0) {
        nFirst = 0;
    }
    if (nFirst >= length || nCount <= 0) {
        return CString();
    }
    // Comparing with the remainder avoids the overflow that nFirst + nCount could cause. For
    // "abcdef", Mid(4, 10) is cut to 2 characters and gives "ef".
    if (nCount > length - nFirst) {
        nCount = length - nFirst;
    }
    return CString(Data() + nFirst, nCount);
}

int CString::Find(WCHAR ch, int nStart) const {
    std::u16string_view view(Data(), static_cast<size_t>(GetLength()));
    // A start equal to the length is allowed and finds nothing; beyond it the result is also -1.
    if (nStart < 0 || nStart > GetLength()) {
        return -1;
    }
    auto pos = view.find(ch, static_cast<size_t>(nStart));
    return pos == std::u16string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(LPCWSTR psz, int nStart) const {
    std::u16string_view view(Data(), static_cast<size_t>(GetLength()));
    if (psz == nullptr || nStart < 0 || nStart > GetLength()) {
        return -1;
    }
    // An empty search text matches at nStart itself.
    auto pos = view.find(std::u16string_view(psz), static_cast<size_t>(nStart));
    return pos == std::u16string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(WCHAR ch) const {
    std::u16string_view view(Data(), static_cast<size_t>(GetLength()));
    // The -1 for no match lets callers use the result + 1 as a length: Left(ReverseFind(ch) + 1)
    // is then empty.
    auto pos = view.rfind(ch);
    return pos == std::u16string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::Compare(LPCWSTR psz) const {
    // The header's ==, != and < operators come through here, so equality and order both follow
    // lstrcmpW, not the raw character values.
    return lstrcmpW(Data(), psz);
}

int CString::CompareNoCase(LPCWSTR psz) const {
    return lstrcmpiW(Data(), psz);
}

LPWSTR CString::GetBuffer(int nMinBufLength) {
    // Unsharing first keeps the caller's writes out of other copies. The pointer holds only until
    // the string is next changed or destroyed.
    MakeUnique(nMinBufLength < 0 ? 0 : nMinBufLength);
    return m_block->data;
}

void CString::ReleaseBuffer(int nNewLength) {
    if (m_block == nullptr) {
        return;
    }
    if (nNewLength < 0) {
        nNewLength = 0;
        // The capacity bounds the scan, so a buffer filled without a terminator is cut there
        // instead of being read past its end.
        while (nNewLength < m_block->capacity && m_block->data[nNewLength] != 0) {
            ++nNewLength;
        }
    }
    if (nNewLength > m_block->capacity) {
        nNewLength = m_block->capacity;
    }
    m_block->length = nNewLength;
    m_block->data[nNewLength] = 0;
    if (nNewLength == 0) {
        Empty();
    }
}

namespace {

// Digits are produced from the lowest up and inserted at the front; the do loop runs once for 0,
// giving "0". Precision sets a minimum digit count and switches off zero padding: -42 with width 6
// and the 0 flag gives "-00042", but with precision 4 as well it gives " -0042". Left alignment
// wins over zero padding.
void AppendNumber(std::u16string& out, unsigned long long value, bool negative, unsigned base,
                  bool upper, bool leftAlign, bool zeroPad, int width, int precision) {
    std::u16string digits;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(set[value % base]));
        value /= base;
    } while (value != 0);
    if (precision >= 0 && static_cast<int>(digits.size()) < precision) {
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), u'0');
    }
    std::u16string sign = negative ? u"-" : u"";
    int total = static_cast<int>(digits.size() + sign.size());
    if (total < width) {
        size_t pad = static_cast<size_t>(width - total);
        if (leftAlign) {
            out += sign + digits + std::u16string(pad, u' ');
        } else if (zeroPad && precision < 0) {
            out += sign + std::u16string(pad, u'0') + digits;
        } else {
            out += std::u16string(pad, u' ') + sign + digits;
        }
        return;
    }
    out += sign + digits;
}

void AppendText(std::u16string& out, std::u16string_view text, bool leftAlign, int width,
                int precision) {
    // Precision cuts before width pads: "abcdef" with width 5 and precision 3 becomes two spaces
    // and "abc".
    if (precision >= 0 && static_cast<int>(text.size()) > precision) {
        text = text.substr(0, static_cast<size_t>(precision));
    }
    size_t pad = width > static_cast<int>(text.size()) ? width - text.size() : 0;
    if (!leftAlign) {
        out.append(pad, u' ');
    }
    out += text;
    if (leftAlign) {
        out.append(pad, u' ');
    }
}

} // namespace

void CString::Format(LPCWSTR pszFormat, ...) {
    std::u16string out;
    va_list args;
    va_start(args, pszFormat);
    // The output is built apart from this string, so an argument may point into its own buffer. A
    // null format gives an empty string.
    for (LPCWSTR p = pszFormat ? pszFormat : kEmptyText; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        bool leftAlign = false, zeroPad = false;
        // The '+', space and '#' flags are accepted but have no effect.
        for (; *p == u'-' || *p == u'0' || *p == u'+' || *p == u' ' || *p == u'#'; ++p) {
            leftAlign |= *p == u'-';
            zeroPad |= *p == u'0';
        }
        int width = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p) {
            width = width * 10 + (*p - u'0');
        }
        // -1 means no precision was given. A dot without digits means 0, so "%.s" prints no text.
        int precision = -1;
        if (*p == u'.') {
            precision = 0;
            for (++p; *p >= u'0' && *p <= u'9'; ++p) {
                precision = precision * 10 + (*p - u'0');
            }
        }
        // 'l' reads a long, "ll" a long long; 'h' reads the int a short is passed as.
        int longs = 0;
        while (*p == u'l' || *p == u'h' || *p == u'I') {
            longs += *p == u'l';
            ++p;
        }
        // The length modifier alone decides which type is taken from the argument list, so it has
        // to match what the caller passed.
        auto readSigned = [&]() -> long long {
            return longs >= 2   ? va_arg(args, long long)
                   : longs == 1 ? va_arg(args, long)
                                : va_arg(args, int);
        };
        auto readUnsigned = [&]() -> unsigned long long {
            return longs >= 2   ? va_arg(args, unsigned long long)
                   : longs == 1 ? va_arg(args, unsigned long)
                                : va_arg(args, unsigned);
        };
        switch (*p) {
        case u'd':
        case u'i': {
            long long v = readSigned();
            // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude
            // does not fit the signed type.
            auto magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                   : static_cast<unsigned long long>(v);
            AppendNumber(out, magnitude, v < 0, 10, false, leftAlign, zeroPad, width, precision);
            break;
        }
        case u'u':
            AppendNumber(out, readUnsigned(), false, 10, false, leftAlign, zeroPad, width,
                         precision);
            break;
        case u'x':
        case u'X':
            AppendNumber(out, readUnsigned(), false, 16, *p == u'X', leftAlign, zeroPad, width,
                         precision);
            break;
        case u'c': {
            // A character passed through the ellipsis arrives promoted to int.
            char16_t ch = static_cast<char16_t>(va_arg(args, int));
            AppendText(out, std::u16string_view(&ch, 1), leftAlign, width, -1);
            break;
        }
        case u's': {
            LPCWSTR s = va_arg(args, LPCWSTR);
            AppendText(out, s ? s : u"(null)", leftAlign, width, precision);
            break;
        }
        case u'%':
            out += u'%';
            break;
        case 0:
            // Stepping back lets the loop's ++p land on the terminator again and stop, instead of
            // running past it.
            --p; // format ends in a lone '%'
            break;
        default:
            // An unknown conversion is copied without its flags and width, and takes no argument:
            // "%5q" gives "%q".
            out += u'%';
            out += *p;
            break;
        }
    }
    va_end(args);
    Assign(out.data(), static_cast<int>(out.size()));
}
