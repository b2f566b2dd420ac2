// The registry calls over the registry database: key handles live in the
// process's handle table and keep the access they were opened with.
#include "platform/win32/registry.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/registry_views.h"
#include "platform/win32/seam.h"

#include <cstring>

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace {

// These bits stand for groups of rights, and no check in this file tests them. MapAccess replaces
// them before a handle is made, so the access a KeyObject stores can be compared bit by bit with
// rights such as KEY_SET_VALUE.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// A key handle names a stored key by id, or, when opened through a view root,
// the view's path, looked up again on every call: a class key may move from
// the machine's tree into the user's while the handle is open.
class KeyObject final : public KernelObject {
public:
    // For a stored key: `view` stays false, and `root` and `path` keep defaults that must not be
    // read.
    KeyObject(KeyId id, REGSAM access, unsigned generation, std::u16string fullPath)
        : id(id), access(access), generation(generation), fullPath(std::move(fullPath)) {}
    // For a key below a view root: `id` stays 0, and the key is found again from `root` and
    // `path`.
    KeyObject(Root root, std::u16string path, REGSAM access, unsigned generation,
              std::u16string fullPath)
        : view(true), root(root), path(std::move(path)), access(access), generation(generation),
          fullPath(std::move(fullPath)) {}
    const KeyId id = 0;
    const bool view = false;
    const Root root = Root::LocalMachine;
    const std::u16string path; // below the view's root
    const REGSAM access;
    const unsigned generation;     // of the machine whose registry the id belongs to
    const std::u16string fullPath; // from its root, as it was opened: what the seam records
};

// A copy of what a handle names, so that predefined roots, which have no KeyObject, and opened
// keys go through the same code. `view` tells whether `id` or `root` with `path` is valid. Resolve
// fills it by position, so the order of the fields matters.
struct KeyRef {
    KeyId id = 0;
    bool view = false;
    Root root = Root::LocalMachine;
    std::u16string path; // below the view's root
    REGSAM access = 0;
    // Set for the predefined roots. They carry no generation of their own, so WithKey skips the
    // generation check for them.
    bool predefined = false;
    unsigned generation = 0;
};

// Generic rights map to the key rights they stand for, as on Windows.
REGSAM MapAccess(REGSAM desired) {
    // The generic bits are cleared first and the key rights added afterwards; other bits pass
    // through unchanged. For example 0x80000000 becomes KEY_READ, 0x20019, which contains
    // KEY_QUERY_VALUE (0x0001) but not KEY_SET_VALUE (0x0002).
    REGSAM access =
        desired & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    if (desired & (kGenericRead | kGenericExecute)) {
        access |= KEY_READ;
    }
    if (desired & kGenericWrite) {
        access |= KEY_WRITE;
    }
    // Asking for the maximum allowed simply grants full access, as no per-key permissions are
    // consulted here.
    if (desired & (kGenericAll | kMaximumAllowed)) {
        access |= KEY_ALL_ACCESS;
    }
    return access;
}

// `root` is written only when the result is true. HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER give
// false because they are stored keys with fixed ids, not views.
bool PredefinedView(HKEY hKey, Root& root) {
    if (hKey == HKEY_CLASSES_ROOT) {
        root = Root::ClassesRoot;
    } else if (hKey == HKEY_USERS) {
        root = Root::Users;
    } else if (hKey == HKEY_CURRENT_CONFIG) {
        root = Root::CurrentConfig;
    } else {
        return false;
    }
    return true;
}

bool IsPredefined(HKEY hKey) {
    Root root;
    return hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || PredefinedView(hKey, root);
}

// Starts from the settings of a predefined root, with full access, and overwrites them when hKey
// turns out to be an opened handle. `ref` means something only on ERROR_SUCCESS: after
// ERROR_INVALID_HANDLE it still holds the root settings.
LSTATUS Resolve(HKEY hKey, KeyRef& ref) {
    ref = {};
    ref.access = KEY_ALL_ACCESS;
    ref.predefined = true;
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        ref.id = hKey == HKEY_LOCAL_MACHINE ? kLocalMachine : kCurrentUser;
        return ERROR_SUCCESS;
    }
    if (PredefinedView(hKey, ref.root)) {
        ref.view = true;
        return ERROR_SUCCESS;
    }
    auto key = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    // Copies the fields out of the shared object, in KeyRef's order; the `false` is `predefined`.
    ref = {key->id, key->view, key->root, key->path, key->access, false, key->generation};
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
    // Each needed bit must be present. A handle opened with KEY_READ (0x20019) fails for
    // KEY_SET_VALUE, since 0x20019 & 0x0002 is 0. Callers that pass 0 get through with whatever
    // rights the handle has.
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
    // Stamped on predefined roots too, whose generation was 0 until now, because NewHandle copies
    // it into handles opened below them.
    ref.generation = session.Generation();
    Database& db = session.Db();
    // The check that the key still exists shares a transaction with `body`, so the key that was
    // checked is the key that `body` works on.
    auto run = [&]() -> LSTATUS {
        if (ref.view) {
            ViewKey key;
            LSTATUS open = OpenView(db, ref.root, ref.path, key);
            if (open) {
                // The handle's own key is gone. This is reported as ERROR_KEY_DELETED so that the
                // caller can tell it from the ERROR_FILE_NOT_FOUND that `body` returns for a
                // missing subkey or value.
                return open == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : open;
            }
        } else if (LSTATUS exists = db.KeyExists(ref.id)) {
            return exists;
        }
        return body(db, static_cast<const KeyRef&>(ref));
    };
    return write ? db.Write(run) : db.Read(run);
}

// A null name counts as the empty one, which for a value means the key's default value. Building a
// string view straight from a null pointer would be undefined.
std::u16string_view View(LPCWSTR text) {
    return text ? std::u16string_view(text) : u"";
}

// The full path of `sub` below `hKey`, from its root; what the handle does not name stays out.
std::u16string KeyPath(HKEY hKey, LPCWSTR sub) {
    // Uses the path kept in the handle, so no database access is needed. A handle on
    // HKEY_LOCAL_MACHINE\Software with the subkey App gives HKEY_LOCAL_MACHINE\Software\App. An
    // unknown handle adds nothing here and is rejected later by WithKey.
    std::u16string path;
    Root root;
    if (hKey == HKEY_LOCAL_MACHINE) {
        path = u"HKEY_LOCAL_MACHINE";
    } else if (hKey == HKEY_CURRENT_USER) {
        path = u"HKEY_CURRENT_USER";
    } else if (PredefinedView(hKey, root)) {
        path = LongName(root);
    } else if (auto key = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey))) {
        path = key->fullPath;
    }
    // A null or empty subkey means the key itself, so no trailing backslash is added.
    if (sub && *sub) {
        path += u'\\';
        path += sub;
    }
    return path;
}

// The base decides the kind of the new handle: below a view it keeps `viewPath` and ignores `id`,
// otherwise the reverse. The access is mapped here, so callers pass it as the program asked for
// it. The generation comes from `base`, which must therefore have been through WithKey.
HKEY NewHandle(const KeyRef& base, KeyId id, std::u16string viewPath, REGSAM access,
               std::u16string fullPath) {
    std::shared_ptr<KeyObject> object =
        base.view ? std::make_shared<KeyObject>(base.root, std::move(viewPath), MapAccess(access),
                                                base.generation, std::move(fullPath))
                  : std::make_shared<KeyObject>(id, MapAccess(access), base.generation,
                                                std::move(fullPath));
    return reinterpret_cast<HKEY>(InsertHandle(std::move(object)));
}

} // namespace

// Opens an existing key and fails with ERROR_FILE_NOT_FOUND when it is missing. The options are
// ignored, and samDesired is not weighed against the base handle's rights but recorded in the new
// handle for later calls to check.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::u16string fullPath = KeyPath(hKey, lpSubKey);
    // A non-zero result from the seam becomes the result of the call before the registry is
    // touched; the output handle is already null by then.
    if (DWORD error = seam::Enter(seam::Call::RegOpenKeyExW, {fullPath})) {
        return static_cast<LSTATUS>(error);
    }
    KeyId key = 0;
    std::u16string path;
    KeyRef opened;
    LSTATUS rc = WithKey(hKey, 0, false, [&](Database& db, const KeyRef& base) -> LSTATUS {
        // The reference lives inside WithKey, so it is copied out, with its generation, for
        // NewHandle to use after the transaction has ended.
        opened = base;
        if (base.view) {
            path = JoinPath(base.path, View(lpSubKey));
            ViewKey view;
            // What `view` finds is dropped: the open only proves that the path exists, and the
            // handle keeps the path.
            return OpenView(db, base.root, path, view);
        }
        return OpenPath(db, base.id, View(lpSubKey), key);
    });
    if (rc == ERROR_SUCCESS) {
        *phkResult = NewHandle(opened, key, std::move(path), samDesired, std::move(fullPath));
    }
    return rc;
}

// Opens the key if it exists and creates it otherwise. The reserved, class, options and security
// arguments are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::u16string fullPath = KeyPath(hKey, lpSubKey);
    if (DWORD error = seam::Enter(seam::Call::RegCreateKeyExW, {fullPath})) {
        return static_cast<LSTATUS>(error);
    }
    KeyId key = 0;
    std::u16string path;
    KeyRef opened;
    bool created = false;
    // Looking and creating share one write transaction, so the answer "not there" still holds when
    // the key is made.
    LSTATUS rc = WithKey(hKey, 0, true, [&](Database& db, const KeyRef& base) -> LSTATUS {
        opened = base;
        LSTATUS found = ERROR_SUCCESS;
        if (base.view) {
            path = JoinPath(base.path, View(lpSubKey));
            ViewKey view;
            found = OpenView(db, base.root, path, view);
        } else {
            found = OpenPath(db, base.id, View(lpSubKey), key);
        }
        // An existing key returns here, so opening it through this call does not need
        // KEY_CREATE_SUB_KEY. Errors other than a missing key also end the call.
        if (found != ERROR_FILE_NOT_FOUND) {
            return found;
        }
        // Adding a key below an opened one needs the right to do so.
        if (!(base.access & KEY_CREATE_SUB_KEY)) {
            return ERROR_ACCESS_DENIED;
        }
        if (base.view) {
            ViewKey view;
            return CreateView(db, base.root, path, view, created);
        }
        return CreatePath(db, base.id, View(lpSubKey), key, created);
    });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    *phkResult = NewHandle(opened, key, std::move(path), samDesired, std::move(fullPath));
    // The disposition is optional and is written only on success.
    if (lpdwDisposition) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    // A buffer without its size cannot be checked for room.
    if (lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error = seam::Enter(seam::Call::RegQueryValueExW,
                                  {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(error);
    }
    // The value is copied out of the database first, so the caller's buffers are filled after the
    // transaction has ended.
    Value value;
    LSTATUS rc = WithKey(hKey, KEY_QUERY_VALUE, false, [&](Database& db, const KeyRef& key) {
        if (key.view) {
            ViewKey view;
            LSTATUS open = OpenView(db, key.root, key.path, view);
            return open ? open : ViewGetValue(db, view, View(lpValueName), value);
        }
        return db.GetValue(key.id, View(lpValueName), value);
    });
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    auto size = static_cast<DWORD>(value.data.size());
    // The type is reported even when the data turns out not to fit.
    if (lpType) {
        *lpType = value.type;
    }
    // With a null lpData the call just reports the size. With a 2-byte buffer for a 4-byte value
    // it copies nothing, sets *lpcbData to 4 and returns ERROR_MORE_DATA, so the caller can retry
    // with enough room.
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        // An empty value may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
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
    // Null data with a zero size is accepted and stores an empty value.
    if (!lpData && cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    if (DWORD error =
            seam::Enter(seam::Call::RegSetValueExW, {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(error);
    }
    return WithKey(hKey, KEY_SET_VALUE, true, [&](Database& db, const KeyRef& key) -> LSTATUS {
        KeyId target = key.id;
        if (key.view) {
            // Into the key that reads see; a view's own top is made on first write.
            ViewKey view;
            bool created = false;
            if (LSTATUS rc = CreateView(db, key.root, key.path, view, created)) {
                return rc;
            }
            // A zero id means that the view has no stored key there to hold values.
            if (!view.values) {
                return ERROR_ACCESS_DENIED;
            }
            target = view.values;
        }
        return db.SetValue(target, View(lpValueName), dwType,
                           std::span<const BYTE>(lpData, lpData ? cbData : 0));
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    if (DWORD traced =
            seam::Enter(seam::Call::RegDeleteValueW, {KeyPath(hKey, nullptr), View(lpValueName)})) {
        return static_cast<LSTATUS>(traced);
    }
    // Unlike RegSetValueExW this opens the view without creating it, so deleting a missing value
    // leaves no new key behind. Where the view has no key for values, the value is reported as not
    // found rather than as denied.
    return WithKey(hKey, KEY_SET_VALUE, true, [&](Database& db, const KeyRef& key) -> LSTATUS {
        KeyId target = key.id;
        if (key.view) {
            ViewKey view;
            if (LSTATUS rc = OpenView(db, key.root, key.path, view)) {
                return rc;
            }
            if (!view.values) {
                return ERROR_FILE_NOT_FOUND;
            }
            target = view.values;
        }
        return db.DeleteValue(target, View(lpValueName));
    });
}

// The predefined roots are not in the handle table, so closing them succeeds without doing
// anything.
LSTATUS RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey)) {
        return ERROR_SUCCESS;
    }
    auto handle = reinterpret_cast<HANDLE>(hKey);
    // The type is checked before removal, so a handle to another kind of kernel object passed by
    // mistake is not closed. Removal may still fail when another thread closed the handle in
    // between.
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
        if (base.view) {
            return DeleteViewTree(db, base.root, JoinPath(base.path, View(pszSubKey)));
        }
        KeyId key = 0;
        if (LSTATUS found = OpenPath(db, base.id, View(pszSubKey), key)) {
            return found;
        }
        // Tested on the key the path led to rather than on hKey, so a root reached through an
        // opened handle is refused as well.
        if (IsStoredRoot(db, key)) {
            return ERROR_ACCESS_DENIED; // the roots stay
        }
        return db.DeleteTree(key);
    });
}
