/*
 * Accepts a record only when it is non-null and exactly sized; dwICC is never looked at.
 */
#include "platform/win32/commctrl.h"
#include "platform/win32/handles.h"

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    if (picce == nullptr || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
