#include "removal/removal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// What names a folder whatever path or link leads there.
struct FOLDER_ID {
    DWORD dwVolumeSerialNumber;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
    bool operator==(const FOLDER_ID&) const = default;
};

// The folders no tree removal may take, and every folder that holds one.
struct PROTECTED_FOLDERS {
    std::vector<CString> paths; // as named, and with links resolved
    std::vector<FOLDER_ID> ids; // the folders and each folder above them
};

enum FOLDER_LOOKUP { FOLDER_NOT_OPENED, FOLDER_UNKNOWN, FOLDER_FOUND };

// Opens what a path leads to, every link followed, for its identity and, when asked,
// its final path ("\\?\C:\...").
static FOLDER_LOOKUP GetFolderId(LPCWSTR pszPath, FOLDER_ID& id, CString* pstrFinal = nullptr) {
    HANDLE hFile = CreateFileW(pszPath, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return FOLDER_NOT_OPENED;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL bKnown = GetFileInformationByHandle(hFile, &info);
    if (bKnown && pstrFinal != nullptr) {
        WCHAR szFinal[MAX_PATH + 8];
        DWORD cch = GetFinalPathNameByHandleW(hFile, szFinal, MAX_PATH + 8, 0);
        if (cch > 0 && cch < MAX_PATH + 8) {
            *pstrFinal = szFinal;
        }
    }
    CloseHandle(hFile);
    if (!bKnown) {
        return FOLDER_UNKNOWN;
    }
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return FOLDER_FOUND;
}

// The path without separators at its end, a drive's root excepted.
static void TrimSeparators(CString& strPath) {
    int nLength = strPath.GetLength();
    while (nLength > 3 && (strPath[nLength - 1] == u'\\' || strPath[nLength - 1] == u'/')) {
        --nLength;
    }
    if (nLength < strPath.GetLength()) {
        strPath = strPath.Left(nLength);
    }
}

static void AddId(PROTECTED_FOLDERS& folders, const FOLDER_ID& id) {
    if (std::find(folders.ids.begin(), folders.ids.end(), id) == folders.ids.end()) {
        folders.ids.push_back(id);
    }
}

// A folder to keep: its name, its final path, its identity and that of each folder
// on its way up to the drive's root.
static void AddFolder(PROTECTED_FOLDERS& folders, std::vector<CString>& opened, CString strPath) {
    TrimSeparators(strPath);
    folders.paths.push_back(strPath);
    FOLDER_ID id;
    CString strFinal;
    if (GetFolderId(strPath, id, &strFinal) != FOLDER_FOUND) {
        return;
    }
    AddId(folders, id);
    // The folders above it on its final path ("\\?\X:\..."), or, where there is none
    // on a drive, on its path as named.
    CString strWay = strPath;
    if (strFinal.GetLength() >= 7 && strFinal[5] == u':') {
        strWay = strFinal.Mid(4);
        folders.paths.push_back(strWay);
    }
    for (int i = 2; i < strWay.GetLength(); ++i) {
        if (strWay[i] != u'\\') {
            continue;
        }
        CString strAbove = strWay.Left(i == 2 ? 3 : i);
        if (std::find(opened.begin(), opened.end(), strAbove) != opened.end()) {
            continue;
        }
        opened.push_back(strAbove);
        if (GetFolderId(strAbove, id) == FOLDER_FOUND) {
            AddId(folders, id);
        }
    }
}

// Every folder of the machine that no tree removal may take: the well-known folders,
// the temp folder, the folder this program runs from (its temporary copy's folder),
// and the root of every drive.
static PROTECTED_FOLDERS FindProtectedFolders() {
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
    PROTECTED_FOLDERS folders;
    std::vector<CString> opened;
    WCHAR szPath[MAX_PATH];
    for (int nFolder : kFolders) {
        if (SHGetSpecialFolderPathW(nullptr, szPath, nFolder, FALSE)) {
            AddFolder(folders, opened, szPath);
        }
    }
    DWORD cch = GetTempPathW(MAX_PATH, szPath);
    if (cch > 0 && cch < MAX_PATH) {
        AddFolder(folders, opened, szPath);
    }
    cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    if (cch > 0 && cch < MAX_PATH) {
        CString strModule(szPath);
        int nSlash = strModule.ReverseFind(u'\\');
        if (nSlash > 0) {
            AddFolder(folders, opened, strModule.Left(nSlash));
        }
    }
    // A drive that is not there fails at once.
    WCHAR szRoot[] = u"A:\\";
    for (WCHAR chDrive = u'A'; chDrive <= u'Z'; ++chDrive) {
        szRoot[0] = chDrive;
        FOLDER_ID id;
        if (GetFolderId(szRoot, id) == FOLDER_FOUND) {
            AddId(folders, id);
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
    // Folder paths fit in MAX_PATH + 8 characters: the folder's start is compared on the stack.
    WCHAR szStart[MAX_PATH + 8];
    if (nLength >= MAX_PATH + 8) {
        return lstrcmpiW(strFolder.Left(nLength), strPath) == 0;
    }
    std::memcpy(szStart, static_cast<LPCWSTR>(strFolder), nLength * sizeof(WCHAR));
    szStart[nLength] = 0;
    return lstrcmpiW(szStart, strPath) == 0;
}

// TRUE when the first `nLength` characters of `strPath` are the first `nFolder` characters
// of `pszFolder` or a folder below them, spelled the same way.
static BOOL IsSpelledBelow(const CString& strPath, int nLength, LPCWSTR pszFolder, int nFolder) {
    return nFolder > 0 && nLength >= nFolder && (nLength == nFolder || strPath[nFolder] == u'\\') &&
           std::memcmp(static_cast<LPCWSTR>(strPath), pszFolder, nFolder * sizeof(WCHAR)) == 0;
}

// TRUE when `strPath` is a folder that the walk of `strTop` reaches next: one name below
// `strLast`, the folder it let through last, or below a folder between the two.
static BOOL IsWalkedFolder(const CString& strPath, const CString& strTop, const CString& strLast) {
    int nParent = strPath.ReverseFind(u'\\');
    return nParent > 0 && IsSpelledBelow(strPath, nParent, strTop, strTop.GetLength()) &&
           IsSpelledBelow(strLast, strLast.GetLength(), strPath, nParent);
}

BOOL IsRefusedTreePath(const CString& strPath, BOOL bBeginsRemoval) {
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
    LPCWSTR pszPath = strPath;
    int nStart = 3;
    for (int i = 3; i <= nLength; ++i) {
        if (i == nLength || pszPath[i] == u'\\' || pszPath[i] == u'/') {
            int nPart = i - nStart;
            if ((nPart == 1 || nPart == 2) && pszPath[nStart] == u'.' &&
                (nPart == 1 || pszPath[nStart + 1] == u'.')) {
                return TRUE;
            }
            nStart = i + 1;
        }
    }

    // The path as written, in full: naming a folder to keep in any letter case is refused,
    // even where another folder of that name in other letters is what it opens.
    CString strFull;
    DWORD cchFull = GetFullPathNameW(strPath, nLength + 1, strFull.GetBuffer(nLength + 1), nullptr);
    strFull.ReleaseBuffer(cchFull > 0 && cchFull <= static_cast<DWORD>(nLength) ? cchFull : 0);
    if (strFull.IsEmpty()) {
        return TRUE;
    }
    TrimSeparators(strFull);
    // A drive's root holds every folder of its drive.
    if (strFull.GetLength() <= 3) {
        return TRUE;
    }

    // The folders to keep are worked out again as each removal begins, for the machine and
    // user it runs on, so that a folder replaced since is known by what it is now; the
    // folders its walk reaches are checked against the same.
    static std::mutex s_mutex;
    static CString s_strTop;
    static CString s_strLast;
    static PROTECTED_FOLDERS s_folders;
    std::unique_lock<std::mutex> lock(s_mutex);
    BOOL bWalked =
        !bBeginsRemoval && !s_folders.ids.empty() && IsWalkedFolder(strFull, s_strTop, s_strLast);
    if (!bWalked) {
        WCHAR szTemp[MAX_PATH];
        DWORD cchTemp = GetTempPathW(MAX_PATH, szTemp);
        if (cchTemp == 0 || cchTemp >= MAX_PATH) {
            s_folders = PROTECTED_FOLDERS();
            return TRUE; // no machine to compare with
        }
        s_folders = FindProtectedFolders();
        s_strTop.Empty();
    }
    // A folder of the walk lies below its top, so whatever named folder lay at or below it
    // lay below the top, which was refused for it: only its identity is left to check.
    for (size_t i = 0; !bWalked && i < s_folders.paths.size(); ++i) {
        if (IsSameOrBelow(s_folders.paths[i], strFull)) {
            return TRUE;
        }
    }

    FOLDER_ID id;
    switch (GetFolderId(strPath, id)) {
    case FOLDER_NOT_OPENED: {
        lock.unlock();
        // Nothing there to follow: the walk finds nothing either, unless the path
        // exists and cannot be looked at, which is no place to remove blindly.
        DWORD dwAttributes = GetFileAttributesW(strPath);
        return dwAttributes != INVALID_FILE_ATTRIBUTES &&
               (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }
    case FOLDER_UNKNOWN:
        return TRUE;
    case FOLDER_FOUND:
        break;
    }
    if (std::find(s_folders.ids.begin(), s_folders.ids.end(), id) != s_folders.ids.end()) {
        return TRUE;
    }
    if (s_strTop.IsEmpty()) {
        s_strTop = strFull;
    }
    s_strLast = strFull;
    return FALSE;
}
