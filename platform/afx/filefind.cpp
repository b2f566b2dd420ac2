/*
 * Lists directory entries through FindFirstFileW and FindNextFileW, holding two entries in m_data.
 * FindFile puts the first match in the spare slot, so FindNextFile has to run once before a name,
 * path or attribute can be read. Until then m_hasFound is false and the accessors return empty or
 * FALSE. GetFilePath joins the current name to m_strRoot, which FindFile works out once for each
 * search.
 */
#include "platform/afx/filefind.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsSeparator(WCHAR c) {
    return c == u'\\' || c == u'/';
}

// "X:\a\.\b\\..\c\*.*" -> "X:\a\c\": the pattern's directory with "." and ".." resolved,
// one backslash between names. The pattern is a full path: FindFirstFileW accepted it.
CString QualifiedDirectory(std::u16string_view pattern) {
    size_t end = pattern.find_last_of(u"\\/");
    // Shorter than MAX_PATH, as FindFirstFileW accepted the pattern.
    WCHAR directory[MAX_PATH];
    // The copy keeps the last separator: for "X:\a\*.*" end is 4 and size is 5, giving "X:\a\".
    size_t size = std::min(end + 1, size_t{MAX_PATH - 1});
    pattern.copy(directory, size);
    directory[size] = 0;
    WCHAR full[MAX_PATH];
    DWORD length = GetFullPathNameW(directory, MAX_PATH, full, nullptr);
    // Zero means failure, and MAX_PATH or more is the buffer size needed rather than a path
    // written. Either way the directory is returned as given.
    if (length == 0 || length >= MAX_PATH) {
        return CString(directory);
    }
    CString out(full);
    if (!IsSeparator(out[out.GetLength() - 1])) {
        out += u'\\';
    }
    return out;
}

} // namespace

CFileFind::CFileFind() = default;

CFileFind::~CFileFind() {
    Close();
}

BOOL CFileFind::FindFile(LPCWSTR pstrName, DWORD) {
    Close();
    if (pstrName == nullptr) {
        pstrName = u"*.*";
    }
    // MAX_PATH includes the terminating null, so 259 characters is the longest pattern accepted.
    if (lstrlenW(pstrName) >= MAX_PATH) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    HANDLE find = FindFirstFileW(pstrName, &m_data[m_current ^ 1]);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    m_hContext = find;
    m_hasNext = true;
    m_strRoot = QualifiedDirectory(pstrName);
    return TRUE;
}

// With two matches A and B, the first call makes A current and returns TRUE, the second makes B
// current and returns FALSE, and the third clears m_hasFound. A loop must therefore handle the
// entry after the call that returns FALSE.
BOOL CFileFind::FindNextFile() {
    if (m_hContext == nullptr || !m_hasNext) {
        m_hasFound = false;
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The swap comes before the read, so the read overwrites the old entry and not the one just
    // made current.
    m_current ^= 1;
    m_hasFound = true;
    m_hasNext = FindNextFileW(m_hContext, &m_data[m_current ^ 1]) != FALSE;
    return m_hasNext ? TRUE : FALSE;
}

// May be called repeatedly. m_current keeps its value, since either slot can serve as the spare
// one.
void CFileFind::Close() {
    if (m_hContext != nullptr) {
        FindClose(m_hContext);
        m_hContext = nullptr;
    }
    m_hasFound = false;
    m_hasNext = false;
    m_strRoot.Empty();
}

BOOL CFileFind::MatchesMask(DWORD dwMask) const {
    return m_hasFound && (Found().dwFileAttributes & dwMask) != 0 ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const {
    if (!m_hasFound) {
        return FALSE;
    }
    const WCHAR* name = Found().cFileName;
    // Matches "." and ".." exactly; ".a" and "..." are ordinary names.
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0)) ? TRUE : FALSE;
}

BOOL CFileFind::IsDirectory() const {
    return MatchesMask(FILE_ATTRIBUTE_DIRECTORY);
}

CString CFileFind::GetFileName() const {
    return m_hasFound ? CString(Found().cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
    if (!m_hasFound) {
        return CString();
    }
    // Built in one piece, separated by a backslash unless the root ends in a separator.
    return CString::Joined(m_strRoot, m_strRoot.GetLength(), u'\\', Found().cFileName,
                           lstrlenW(Found().cFileName));
}
