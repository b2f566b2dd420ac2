#include "removal/removal.h"
#include "ui/RemvexDlg.h"

#include <cstring>

namespace {

// How deep in a removal's walk this thread is: 0 outside any, where a call begins one.
thread_local int t_nWalkDepth = 0;

class CWalkLevel {
public:
    CWalkLevel() { ++t_nWalkDepth; }
    ~CWalkLevel() { --t_nWalkDepth; }
};

} // namespace

void CRemvexDlg::DeleteTree(CString strPath) {
    if (IsRefusedTreePath(strPath, t_nWalkDepth == 0)) {
        return;
    }
    CWalkLevel level;
    // A link handed in: the link goes, its target's contents never do.
    DWORD dwAttributes = GetFileAttributesW(strPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(strPath);
        } else {
            DeleteFileW(strPath);
        }
        return;
    }

    // The shell takes whatever the walk left; its list needs a double terminator. A folder
    // the walk removed is not handed on: its name could now find a sibling that differs
    // only in letter case, which a host folder can hold beside it.
    if (!DeleteTreeContents(strPath) && strPath.GetLength() <= 258) {
        WCHAR szFrom[260];
        std::memset(szFrom, 0, sizeof(szFrom));
        lstrcpyW(szFrom, strPath);
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_DELETE;
        op.pFrom = szFrom;
        op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI;
        SHFileOperationW(&op);
    }
}

BOOL CRemvexDlg::DeleteTreeContents(CString strPath) {
    CString strPattern = strPath;
    int nLength = strPattern.GetLength();
    if (nLength == 0 || (strPattern[nLength - 1] != u'\\' && strPattern[nLength - 1] != u'/')) {
        strPattern += u'\\';
    }
    strPattern += u"*.*";

    CFileFind finder;
    BOOL bWorking = finder.FindFile(strPattern);
    while (bWorking) {
        // Reports whether another entry follows; the current one is handled regardless.
        bWorking = finder.FindNextFile();
        if (finder.IsDots()) {
            continue;
        }
        if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) {
            if (finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveDirectoryW(finder.GetFilePath()); // the link, never its target
            } else {
                DeleteTree(finder.GetFilePath() + u"\\");
            }
            continue;
        }
        DeleteFileW(finder.GetFilePath());
    }
    return RemoveDirectoryW(strPath);
}
