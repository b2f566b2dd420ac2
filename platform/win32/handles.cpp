#include "platform/win32/handles.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/seam.h"
#include "platform/win32/spin_lock.h"

#include <mutex>
#include <unordered_map>

namespace remvex::platform {

namespace {

struct HandleTable {
    SpinLock mutex;
    std::unordered_map<ULONG_PTR, std::shared_ptr<KernelObject>> objects;
    ULONG_PTR next = 0x100;
};

HandleTable& Table() {
    // Never destroyed: handles may be closed by code running at process exit.
    static auto* table = new HandleTable;
    return *table;
}

thread_local DWORD t_lastError = 0;

} // namespace

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    ULONG_PTR value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> doomed;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == table.objects.end()) {
            return false;
        }
        doomed = std::move(it->second);
        table.objects.erase(it);
    }
    // The object is released outside the lock: its destructor may close descriptors.
    return true;
}

} // namespace remvex::platform

using namespace remvex::platform;

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

BOOL CloseHandle(HANDLE hObject) {
    if (!RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (DWORD error =
            remvex::platform::seam::Enter(remvex::platform::seam::Call::WaitForSingleObject,
                                          {{}, remvex::platform::seam::Decimal(dwMilliseconds)})) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    auto object = LookupHandle(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
}
