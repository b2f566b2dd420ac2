#include "removal/removal.h"

#include <cstring>
#include <mutex>
#include <vector>

// The folder a path leads to with every link resolved ("\\?\C:\..."), or FALSE when
// nothing can be opened there.
static BOOL GetFinalFolderPath(LPCWSTR pszPath, CString& strFinal) {
    HANDLE hFile = CreateFileW(pszPath, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    WCHAR szFinal[MAX_PATH + 8];
    DWORD cch = GetFinalPathNameByHandleW(hFile, szFinal, MAX_PATH + 8, 0);
    CloseHandle(hFile);
    if (cch == 0 || cch >= MAX_PATH + 8) {
        return FALSE;
    }
    strFinal = szFinal;
    return TRUE;
}

// Every folder of the machine that no tree removal may take: the well-known
// folders and the folder this program runs from (its temporary copy's folder).
static std::vector<CString> ProtectedFolders() {
    static const int kFolders[] = {
        CSIDL_WINDOWS,
        CSIDL_PROGRAM_FILES,
        CSIDL_PROGRAM_FILESX86,
        CSIDL_COMMON_APPDATA,
        CSIDL_PROFILE,
        CSIDL_DESKTOPDIRECTORY,
        CSIDL_APPDATA,
        CSIDL_LOCAL_APPDATA,
        CSIDL_PROGRAMS,
        CSIDL_COMMON_PROGRAMS,
        CSIDL_COMMON_DESKTOPDIRECTORY,
    };
    std::vector<CString> folders;
    CString strFinal;
    WCHAR szPath[MAX_PATH];
    for (int nFolder : kFolders) {
        if (SHGetSpecialFolderPathW(nullptr, szPath, nFolder, FALSE) &&
            GetFinalFolderPath(szPath, strFinal)) {
            folders.push_back(strFinal);
        }
    }
    DWORD cch = GetTempPathW(MAX_PATH, szPath);
    if (cch > 0 && cch < MAX_PATH && GetFinalFolderPath(szPath, strFinal)) {
        folders.push_back(strFinal);
    }
    cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    if (cch > 0 && cch < MAX_PATH) {
        CString strModule(szPath);
        int nSlash = strModule.ReverseFind(u'\\');
        if (nSlash > 0 && GetFinalFolderPath(strModule.Left(nSlash), strFinal)) {
            folders.push_back(strFinal);
        }
    }
    return folders;
}

// TRUE when `strFolder` is `strPath` or lies below it.
static BOOL IsSameOrBelow(const CString& strFolder, const CString& strPath) {
    int nLength = strPath.GetLength();
    if (strFolder.GetLength() < nLength) {
        return FALSE;
    }
    // The cheap test first: the path must end where a name of the folder ends.
    if (!(strFolder.GetLength() == nLength || strPath[nLength - 1] == u'\\' ||
          strFolder[nLength] == u'\\')) {
        return FALSE;
    }
    // Final paths fit in MAX_PATH + 8 characters: the folder's start is compared on the stack.
    WCHAR szStart[MAX_PATH + 8];
    if (nLength >= MAX_PATH + 8) {
        return lstrcmpiW(strFolder.Left(nLength), strPath) == 0;
    }
    std::memcpy(szStart, static_cast<LPCWSTR>(strFolder), nLength * sizeof(WCHAR));
    szStart[nLength] = 0;
    return lstrcmpiW(szStart, strPath) == 0;
}

BOOL IsRefusedTreePath(const CString& strPath) {
    // A full path: a drive letter, a colon and a separator.
    int nLength = strPath.GetLength();
    if (nLength < 3 || strPath[1] != u':' || (strPath[2] != u'\\' && strPath[2] != u'/')) {
        return TRUE;
    }
    WCHAR chDrive = strPath[0];
    if (!((chDrive >= u'A' && chDrive <= u'Z') || (chDrive >= u'a' && chDrive <= u'z'))) {
        return TRUE;
    }
    // No "." or ".." component: the path must name its directory directly.
    int nStart = 3;
    for (int i = 3; i <= nLength; ++i) {
        if (i == nLength || strPath[i] == u'\\' || strPath[i] == u'/') {
            int nPart = i - nStart;
            if ((nPart == 1 || nPart == 2) && strPath[nStart] == u'.' &&
                (nPart == 1 || strPath[nStart + 1] == u'.')) {
                return TRUE;
            }
            nStart = i + 1;
        }
    }

    // The folders to keep are worked out once for each temp folder, which names the
    // machine and its user; the path itself is compared by where its links lead.
    static std::mutex s_mutex;
    static CString s_strTempPath;
    static std::vector<CString> s_folders;
    WCHAR szTemp[MAX_PATH];
    DWORD cchTemp = GetTempPathW(MAX_PATH, szTemp);
    if (cchTemp == 0 || cchTemp >= MAX_PATH) {
        return TRUE; // no machine to compare with
    }
    std::unique_lock<std::mutex> lock(s_mutex);
    if (s_folders.empty() || s_strTempPath != szTemp) {
        s_folders = ProtectedFolders();
        s_strTempPath = szTemp;
    }

    CString strFinal;
    if (!GetFinalFolderPath(strPath, strFinal)) {
        lock.unlock();
        // Nothing there to follow: the walk finds nothing either, unless the path
        // exists and cannot be looked at, which is no place to remove blindly.
        return GetFileAttributesW(strPath) != INVALID_FILE_ATTRIBUTES &&
               (GetFileAttributesW(strPath) & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }
    // A drive's root holds every folder of its drive.
    if (strFinal.GetLength() <= 7) {
        return TRUE;
    }
    for (const CString& strFolder : s_folders) {
        if (IsSameOrBelow(strFolder, strFinal)) {
            return TRUE;
        }
    }
    return FALSE;
}
