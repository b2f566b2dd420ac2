// The registry calls over the registry database: key handles live in the
// process's handle table and keep the access they were opened with.
#include "platform/win32/registry.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/seam.h"

#include <cstring>

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

class KeyObject final : public KernelObject {
public:
    KeyObject(KeyId id, REGSAM access, unsigned generation, std::u16string path)
        : id(id), access(access), generation(generation), path(std::move(path)) {}
    const KeyId id;
    const REGSAM access;
    const unsigned generation; // of the machine whose registry the id belongs to
    const std::u16string path; // from its root, as it was opened: what the seam records
};

struct KeyRef {
    KeyId id = 0;
    REGSAM access = 0;
    bool predefined = false;
    unsigned generation = 0;
};

// Generic rights map to the key rights they stand for, as on Windows.
REGSAM MapAccess(REGSAM desired) {
    REGSAM access =
        desired & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    if (desired & (kGenericRead | kGenericExecute)) {
        access |= KEY_READ;
    }
    if (desired & kGenericWrite) {
        access |= KEY_WRITE;
    }
    if (desired & (kGenericAll | kMaximumAllowed)) {
        access |= KEY_ALL_ACCESS;
    }
    return access;
}

LSTATUS Resolve(HKEY hKey, KeyRef& ref) {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        ref = {hKey == HKEY_LOCAL_MACHINE ? kLocalMachine : kCurrentUser, KEY_ALL_ACCESS, true, 0};
        return ERROR_SUCCESS;
    }
    auto key = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    ref = {key->id, key->access, false, key->generation};
    return ERROR_SUCCESS;
}

// Runs `body(db, key)` on the live key behind `hKey`, in one transaction, once
// the handle is known to have the `needed` access. A handle from before the
// machine changed names nothing in this registry.
template <class Body> LSTATUS WithKey(HKEY hKey, REGSAM needed, bool write, Body&& body) {
    KeyRef ref;
    if (LSTATUS rc = Resolve(hKey, ref)) {
        return rc;
    }
    if ((ref.access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    Session session;
    if (session.Status()) {
        return session.Status();
    }
    if (!ref.predefined && ref.generation != session.Generation()) {
        return ERROR_INVALID_HANDLE;
    }
    ref.generation = session.Generation();
    Database& db = session.Db();
    auto run = [&]() -> LSTATUS {
        if (LSTATUS exists = db.KeyExists(ref.id)) {
            return exists;
        }
        return body(db, static_cast<const KeyRef&>(ref));
    };
    return write ? db.Write(run) : db.Read(run);
}

std::u16string_view View(LPCWSTR text) {
    return text ? std::u16string_view(text) : u"";
}

// The full path of `sub` below `hKey`, from its root; what the handle does not name stays out.
std::u16string KeyPath(HKEY hKey, LPCWSTR sub) {
    std::u16string path;
    if (hKey == HKEY_LOCAL_MACHINE) {
        path = u"HKEY_LOCAL_MACHINE";
    } else if (hKey == HKEY_CURRENT_USER) {
        path = u"HKEY_CURRENT_USER";
    } else if (auto key = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey))) {
        path = key->path;
    }
    if (sub && *sub) {
        path += u'\\';
        path += sub;
    }
    return path;
}

HKEY NewHandle(KeyId id, REGSAM access, unsigned generation, std::u16string path) {
    return reinterpret_cast<HKEY>(InsertHandle(
        std::make_shared<KeyObject>(id, MapAccess(access), generation, std::move(path))));
}

} // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::u16string path = KeyPath(hKey, lpSubKey);
    if (DWORD error = seam::Enter(seam::Call::RegOpenKeyExW, {path})) {
        return static_cast<LSTATUS>(error);
    }
    KeyId key = 0;
    unsigned generation = 0;
    LSTATUS rc = WithKey(hKey, 0, false, [&](Database& db, const KeyRef& base) {
        generation = base.generation;
        return OpenPath(db, base.id, View(lpSubKey), key);
    });
    if (rc == ERROR_SUCCESS) {
        *phkResult = NewHandle(key, samDesired, generation, std::move(path));
    }
    return rc;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::u16string path = KeyPath(hKey, lpSubKey);
    if (DWORD error = seam::Enter(seam::Call::RegCreateKeyExW, {path})) {
        return static_cast<LSTATUS>(error);
    }
    KeyId key = 0;
    unsigned generation = 0;
    bool created = false;
    LSTATUS rc = WithKey(hKey, 0, true, [&](Database& db, const KeyRef& base) -> LSTATUS {
        generation = base.generation;
        LSTATUS found = OpenPath(db, base.id, View(lpSubKey), key);
        if (found != ERROR_FILE_NOT_FOUND) {
            return found;
        }
        // Adding a key below an opened one needs the right to do so.
        if (!(base.access & KEY_CREATE_SUB_KEY)) {
            return ERROR_ACCESS_DENIED;
        }
        return CreatePath(db, base.id, View(lpSubKey), key, created);
    });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    *phkResult = NewHandle(key, samDesired, generation, std::move(path));
    if (lpdwDisposition) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error = seam::Enter(seam::Call::RegQueryValueExW,
                                  {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(error);
    }
    Value value;
    LSTATUS rc = WithKey(hKey, KEY_QUERY_VALUE, false, [&](Database& db, const KeyRef& key) {
        return db.GetValue(key.id, View(lpValueName), value);
    });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    auto size = static_cast<DWORD>(value.data.size());
    if (lpType) {
        *lpType = value.type;
    }
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size) {
            std::memcpy(lpData, value.data.data(), size);
        }
    }
    if (lpcbData) {
        *lpcbData = size;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    if (!lpData && cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error = seam::Enter(seam::Call::RegSetValueExW,
                                  {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(error);
    }
    return WithKey(hKey, KEY_SET_VALUE, true, [&](Database& db, const KeyRef& key) {
        return db.SetValue(key.id, View(lpValueName), dwType,
                           std::span<const BYTE>(lpData, lpData ? cbData : 0));
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    if (DWORD traced = seam::Enter(seam::Call::RegDeleteValueW,
                                   {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(traced);
    }
    return WithKey(hKey, KEY_SET_VALUE, true, [&](Database& db, const KeyRef& key) {
        return db.DeleteValue(key.id, View(lpValueName));
    });
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        return ERROR_SUCCESS;
    }
    auto handle = reinterpret_cast<HANDLE>(hKey);
    if (!LookupHandleAs<KeyObject>(handle) || !RemoveHandle(handle)) {
        return ERROR_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey) {
    if (DWORD traced = seam::Enter(seam::Call::SHDeleteKeyW, {KeyPath(hkey, pszSubKey)})) {
        return static_cast<LSTATUS>(traced);
    }
    return WithKey(hkey, 0, true, [&](Database& db, const KeyRef& base) -> LSTATUS {
        KeyId key = 0;
        if (LSTATUS found = OpenPath(db, base.id, View(pszSubKey), key)) {
            return found;
        }
        if (key == kLocalMachine || key == kCurrentUser) {
            return ERROR_ACCESS_DENIED; // the roots stay
        }
        return db.DeleteTree(key);
    });
}
