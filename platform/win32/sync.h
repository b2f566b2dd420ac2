// Named semaphores, shared between the processes of one machine.
#pragma once

#include "platform/win32/types.h"

// A named semaphore exists while any process holds a handle to it. Names are case-sensitive.
// Sets ERROR_ALREADY_EXISTS (and returns a handle) when the name was taken, else 0; a null
// or empty name makes a semaphore private to this process.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCWSTR lpName);
// Null with ERROR_FILE_NOT_FOUND when nobody holds the name. Waiting on the handle needs
// SYNCHRONIZE, releasing needs SEMAPHORE_MODIFY_STATE (else ERROR_ACCESS_DENIED).
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);
