// The framework's directory enumerator.
#pragma once

#include "platform/afx/app.h"
#include "platform/afx/cstring.h"
#include "platform/win32/find.h"

// Looks one entry ahead: FindNextFile makes the next entry current and reports
// whether yet another follows, so the last entry is current after the call that
// returns FALSE.
class CFileFind : public CObject {
public:
    CFileFind();
    ~CFileFind() override;
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Begins the enumeration; TRUE when at least one entry matches. A pattern of
    // MAX_PATH characters or more fails with ERROR_BAD_ARGUMENTS.
    virtual BOOL FindFile(LPCWSTR pstrName = nullptr, DWORD dwUnused = 0);
    virtual BOOL FindNextFile();
    void Close();

    // Whether the current entry carries any of the attributes in dwMask.
    BOOL MatchesMask(DWORD dwMask) const;
    BOOL IsDots() const;
    BOOL IsDirectory() const;
    CString GetFileName() const;
    // The pattern's directory, fully qualified, then the entry's name.
    CString GetFilePath() const;

private:
    const WIN32_FIND_DATAW& Found() const { return m_data[m_current]; }

    HANDLE m_hContext = nullptr;
    // The current entry and the one read ahead; moving on swaps their roles.
    WIN32_FIND_DATAW m_data[2]{};
    int m_current = 0;
    bool m_hasFound = false;
    bool m_hasNext = false;
    CString m_strRoot;
};
