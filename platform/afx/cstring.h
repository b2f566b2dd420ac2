// The framework's reference-counted wide string.
#pragma once

#include "platform/win32/types.h"

#include <atomic>

// Copies share one buffer; the count changes atomically, so copies may be taken
// and dropped on any thread. A write to a shared buffer copies it first.
class CString {
public:
    CString();
    CString(LPCWSTR psz);
    CString(LPCWSTR pch, int nLength);
    CString(WCHAR ch, int nRepeat = 1);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(LPCWSTR psz);

    CString& operator+=(const CString& other);
    CString& operator+=(LPCWSTR psz);
    CString& operator+=(WCHAR ch);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCWSTR b);
    friend CString operator+(LPCWSTR a, const CString& b);
    friend CString operator+(const CString& a, WCHAR b);

    operator LPCWSTR() const { return Data(); }
    LPCWSTR GetString() const { return Data(); }

    // Inline: the walks ask for lengths and characters of every path they build.
    int GetLength() const { return m_block ? m_block->length : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    void Empty();
    WCHAR GetAt(int nIndex) const {
        return (nIndex >= 0 && nIndex < GetLength()) ? m_block->data[nIndex] : 0;
    }
    WCHAR operator[](int nIndex) const { return GetAt(nIndex); }

    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    int Find(WCHAR ch, int nStart = 0) const;
    int Find(LPCWSTR psz, int nStart = 0) const;
    int ReverseFind(WCHAR ch) const;

    int Compare(LPCWSTR psz) const;
    int CompareNoCase(LPCWSTR psz) const;

    // printf-style: %d %i %u %x %X %s %c %%, with flags, width and precision.
    void Format(LPCWSTR pszFormat, ...);

    // Writable buffer of at least nMinBufLength characters; ReleaseBuffer(-1)
    // takes the length up to the first NUL.
    LPWSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);

    friend bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
    friend bool operator!=(const CString& a, LPCWSTR b) { return a.Compare(b) != 0; }
    friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

private:
    friend class CFileFind;
    // a, then sep unless a ends in a backslash or slash, then b: one block, written once.
    static CString Joined(LPCWSTR a, int nA, WCHAR sep, LPCWSTR b, int nB);

    struct Block {
        std::atomic<int> refs;
        int length;
        int capacity; // characters, terminator not counted
        WCHAR data[1];
    };
    Block* m_block;

    LPCWSTR Data() const { return m_block ? m_block->data : kEmptyText; }
    static const WCHAR kEmptyText[1];
    void Assign(LPCWSTR pch, int nLength);
    void Append(LPCWSTR pch, int nLength);
    void MakeUnique(int nCapacity);
    static Block* Allocate(int nCapacity);
    static void Release(Block* block);
};
