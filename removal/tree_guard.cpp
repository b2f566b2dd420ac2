#include "removal/removal.h"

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
            CString strPart = strPath.Mid(nStart, i - nStart);
            if (strPart == u"." || strPart == u"..") {
                return TRUE;
            }
            nStart = i + 1;
        }
    }
    return PathIsWellKnownFolderW(strPath);
}
