// Internal: the process-wide handle table behind HANDLE values.
#pragma once

#include "platform/win32/types.h"

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace remvex::platform {

// Anything a HANDLE can name. Waitable objects override Wait.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual DWORD Wait(DWORD milliseconds);
};

// Stores the object and returns a fresh handle for it (never null or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle, or null.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Drops the handle; false when it was not live.
bool RemoveHandle(HANDLE handle);

template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    if constexpr (std::is_final_v<T>) {
        // Nothing derives from a final class: its exact type tells it, without a search
        // of the class tree.
        if (object == nullptr) {
            return nullptr;
        }
        const KernelObject& found = *object;
        if (typeid(found) != typeid(T)) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(std::move(object));
    } else {
        return std::dynamic_pointer_cast<T>(std::move(object));
    }
}

} // namespace remvex::platform
