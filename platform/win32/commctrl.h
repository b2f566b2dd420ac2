// Common controls initialisation.
#pragma once

#include "platform/win32/types.h"

#define ICC_WIN95_CLASSES 0x000000FFu

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

// The window backend registers its controls itself: this only checks the record.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
