// Wide-string calls.
#pragma once

#include "platform/win32/types.h"

int lstrlenW(LPCWSTR lpString);
LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
// Compares ignoring case, for every letter with a case mapping, not just ASCII.
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
