#include "platform/win32/handles.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/seam.h"
#include "platform/win32/spin_lock.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace remvex::platform {

namespace {

// Live handles by value, open addressing over a power-of-two table. Values are handed out
// in steps of 4 and never again, so consecutive handles take consecutive slots.
class HandleSlots {
public:
    // The object of a live handle, or null.
    std::shared_ptr<KernelObject>* Find(ULONG_PTR value) {
        size_t i = IndexOf(value);
        return i == kNone ? nullptr : &slots_[i].object;
    }
    void Insert(ULONG_PTR value, std::shared_ptr<KernelObject> object) {
        if ((count_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        Place(value, std::move(object));
        ++count_;
    }
    // Takes a live handle's object out of the table; false when there is none.
    bool Take(ULONG_PTR value, std::shared_ptr<KernelObject>& object) {
        size_t i = IndexOf(value);
        if (i == kNone) {
            return false;
        }
        object = std::move(slots_[i].object);
        slots_[i].value = 0;
        --count_;
        // Moves back the entries after the gap that would no longer be found past it.
        for (size_t j = (i + 1) & Mask(); slots_[j].value != 0; j = (j + 1) & Mask()) {
            size_t home = Home(slots_[j].value);
            if (((j - home) & Mask()) >= ((j - i) & Mask())) {
                slots_[i] = std::move(slots_[j]);
                slots_[j].value = 0;
                i = j;
            }
        }
        return true;
    }

private:
    struct Slot {
        ULONG_PTR value = 0; // 0: free
        std::shared_ptr<KernelObject> object;
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // The slot of a live handle, or kNone.
    size_t IndexOf(ULONG_PTR value) const {
        if (slots_.empty() || value == 0) {
            return kNone;
        }
        for (size_t i = Home(value);; i = (i + 1) & Mask()) {
            if (slots_[i].value == value) {
                return i;
            }
            if (slots_[i].value == 0) {
                return kNone;
            }
        }
    }
    size_t Mask() const { return slots_.size() - 1; }
    size_t Home(ULONG_PTR value) const { return static_cast<size_t>(value >> 2) & Mask(); }
    void Place(ULONG_PTR value, std::shared_ptr<KernelObject> object) {
        size_t i = Home(value);
        while (slots_[i].value != 0) {
            i = (i + 1) & Mask();
        }
        slots_[i].value = value;
        slots_[i].object = std::move(object);
    }
    void Grow() {
        size_t size = std::max<size_t>(64, slots_.size() * 2);
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        for (Slot& slot : old) {
            if (slot.value != 0) {
                Place(slot.value, std::move(slot.object));
            }
        }
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

struct HandleTable {
    SpinLock mutex;
    HandleSlots objects;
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
    table.objects.Insert(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto* object = table.objects.Find(reinterpret_cast<ULONG_PTR>(handle));
    return object == nullptr ? nullptr : *object;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> doomed;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        if (!table.objects.Take(reinterpret_cast<ULONG_PTR>(handle), doomed)) {
            return false;
        }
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
