// The views of the registry: how HKEY_CLASSES_ROOT, HKEY_USERS and
// HKEY_CURRENT_CONFIG map onto the stored trees.
#include "platform/win32/registry_views.h"

#include "platform/win32/utf.h"

#include <map>

namespace remvex::platform::registry {

namespace {

constexpr std::u16string_view kClasses = u"Software\\Classes";
constexpr std::u16string_view kCurrentConfig =
    u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";
constexpr std::u16string_view kDefaultUser = u".DEFAULT";
// Fixed for the machine: one user, whose profile never moves.
constexpr std::u16string_view kUserSid = u"S-1-5-21-2071136935-3583465426-1808926117-1001";

bool SameName(std::u16string_view a, std::u16string_view b) {
    return UpcaseUnits(a) == UpcaseUnits(b);
}

// The first name of `path` and the rest after its backslash.
void SplitFirst(std::u16string_view path, std::u16string_view& first, std::u16string_view& rest) {
    size_t slash = path.find(u'\\');
    first = path.substr(0, slash);
    rest = slash == path.npos ? std::u16string_view() : path.substr(slash + 1);
}

// Runs SplitKeyPath only for its verdict and drops the names. OpenView, CreateView and
// DeleteViewTree call it first, so a malformed path fails before a view is resolved or a tree is
// touched.
LSTATUS CheckPath(std::u16string_view path) {
    std::vector<std::u16string_view> names;
    return SplitKeyPath(path, names);
}

// A stored key, or 0 when it is missing.
LSTATUS Find(Database& db, KeyId base, std::u16string_view path, KeyId& key,
             std::u16string* spelling) {
    key = 0;
    LSTATUS rc = OpenPath(db, base, path, key, spelling);
    // A missing key becomes success with key 0, which leaves a nonzero result to mean a real
    // failure. OpenView relies on this to search the user's class tree and then the machine's, yet
    // stop at once on a store error.
    if (rc == ERROR_FILE_NOT_FOUND) {
        key = 0;
        return ERROR_SUCCESS;
    }
    return rc;
}

// Where a path of HKEY_USERS or HKEY_CURRENT_CONFIG lives in the stored trees.
struct Alias {
    KeyId base = 0;          // 0: the tree is not made yet
    std::u16string path;     // below base
    bool users = false;      // HKEY_USERS itself
    bool virtualTop = false; // the path names the view's own top, which always opens
};

// Turns a path of these two views into a stored base and a path below it. HKEY_CURRENT_CONFIG only
// gains a prefix; HKEY_USERS is decided by its first name, so .DEFAULT\Console becomes the
// .DEFAULT tree and Console. Any root but CurrentConfig is treated as Users here, so callers must
// deal with the other three themselves.
LSTATUS ResolveAlias(Database& db, Root root, std::u16string_view path, bool create, Alias& alias) {
    if (root == Root::CurrentConfig) {
        alias.base = kLocalMachine;
        alias.path = JoinPath(kCurrentConfig, path);
        alias.virtualTop = path.empty();
        return ERROR_SUCCESS;
    }
    // HKEY_USERS
    if (path.empty()) {
        alias.users = true;
        return ERROR_SUCCESS;
    }
    std::u16string_view first, rest;
    SplitFirst(path, first, rest);
    alias.path = rest;
    alias.virtualTop = rest.empty();
    if (SameName(first, kUserSid)) {
        alias.base = kCurrentUser;
        return ERROR_SUCCESS;
    }
    if (SameName(first, kDefaultUser)) {
        LSTATUS rc = db.FindOrAddRoot(kDefaultUser, create, alias.base);
        // With create false a missing .DEFAULT tree is no error: base stays 0 and OpenView decides
        // from virtualTop whether the path exists.
        if (rc == ERROR_FILE_NOT_FOUND) {
            alias.base = 0;
            return ERROR_SUCCESS;
        }
        return rc;
    }
    // Neither .DEFAULT nor the SID: no other user can be made, so creating is denied and opening
    // finds nothing, however deep the path goes.
    return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

// Gives the fixed spelling of the first name, whatever case the caller typed. For Users anything
// but the SID counts as .DEFAULT, which holds only after ResolveAlias has turned other names away.
std::u16string_view FirstName(Root root, std::u16string_view path) {
    std::u16string_view first, rest;
    SplitFirst(path, first, rest);
    if (root == Root::Users) {
        return SameName(first, kUserSid) ? kUserSid : kDefaultUser;
    }
    return first;
}

} // namespace

std::u16string_view LongName(Root root) {
    switch (root) {
    case Root::LocalMachine:
        return u"HKEY_LOCAL_MACHINE";
    case Root::CurrentUser:
        return u"HKEY_CURRENT_USER";
    case Root::ClassesRoot:
        return u"HKEY_CLASSES_ROOT";
    case Root::Users:
        return u"HKEY_USERS";
    case Root::CurrentConfig:
        return u"HKEY_CURRENT_CONFIG";
    }
    return {};
}

std::u16string_view ShortName(Root root) {
    switch (root) {
    case Root::LocalMachine:
        return u"HKLM";
    case Root::CurrentUser:
        return u"HKCU";
    case Root::ClassesRoot:
        return u"HKCR";
    case Root::Users:
        return u"HKU";
    case Root::CurrentConfig:
        return u"HKCC";
    }
    return {};
}

// Compares the whole name, so hkcr matches but HKCR\.txt does not: the caller has to cut the path
// off first. root is left as it was when nothing matches.
bool ParseRoot(std::u16string_view name, Root& root) {
    for (Root candidate : kAllRoots) {
        if (SameName(name, LongName(candidate)) || SameName(name, ShortName(candidate))) {
            root = candidate;
            return true;
        }
    }
    return false;
}

std::u16string_view CurrentUserSid() {
    return kUserSid;
}

std::u16string JoinPath(std::u16string_view first, std::u16string_view second) {
    std::u16string path(first);
    if (!first.empty() && !second.empty()) {
        path += u'\\';
    }
    path += second;
    return path;
}

std::u16string FullName(Root root, std::u16string_view path) {
    return JoinPath(LongName(root), path);
}

LSTATUS OpenView(Database& db, Root root, std::u16string_view path, ViewKey& key,
                 std::u16string* spelling) {
    key = {};
    if (LSTATUS rc = CheckPath(path)) {
        return rc;
    }
    if (spelling) {
        spelling->clear();
    }
    switch (root) {
    case Root::LocalMachine:
    case Root::CurrentUser:
        return OpenPath(db, root == Root::LocalMachine ? kLocalMachine : kCurrentUser, path,
                        key.values, spelling);
    case Root::ClassesRoot: {
        KeyId user = 0, machine = 0;
        std::u16string userSpelling, machineSpelling;
        if (LSTATUS rc = Find(db, kCurrentUser, JoinPath(kClasses, path), user, &userSpelling)) {
            return rc;
        }
        if (LSTATUS rc =
                Find(db, kLocalMachine, JoinPath(kClasses, path), machine, &machineSpelling)) {
            return rc;
        }
        // The view's root opens even with no Software\Classes in either tree; anything deeper must
        // exist in at least one.
        if (!user && !machine && !path.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Reads see the user's key when there is one. merged is set only when both trees hold the
        // key; with the machine's alone it goes into values and merged stays 0, so its subkeys are
        // not gathered twice.
        key.values = user ? user : machine;
        key.merged = user && machine ? machine : 0;
        // Drops the prefix and its backslash: Software\Classes has 16 units, so
        // Software\Classes\.txt cut at 17 leaves .txt. The root is skipped because it has nothing
        // after the prefix, and substr past the end would throw.
        if (spelling && !path.empty()) {
            // The stored names below Software\Classes.
            const std::u16string& full = user ? userSpelling : machineSpelling;
            *spelling = full.substr(kClasses.size() + 1);
        }
        return ERROR_SUCCESS;
    }
    case Root::Users:
    case Root::CurrentConfig: {
        Alias alias;
        if (LSTATUS rc = ResolveAlias(db, root, path, false, alias)) {
            return rc;
        }
        if (alias.users) {
            key.users = true;
            return ERROR_SUCCESS;
        }
        std::u16string stored;
        if (alias.base) {
            if (LSTATUS rc = Find(db, alias.base, alias.path, key.values, &stored)) {
                return rc;
            }
        }
        // Only the top of a view may be missing from the store and still open; its ViewKey then
        // has values 0.
        if (!key.values && !alias.virtualTop) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (spelling) {
            if (root == Root::Users) {
                std::u16string_view first, rest;
                SplitFirst(path, first, rest);
                *spelling = JoinPath(FirstName(root, path), key.values ? stored : u"");
            } else if (key.values && !path.empty()) {
                *spelling = stored.substr(kCurrentConfig.size() + 1);
            }
        }
        return ERROR_SUCCESS;
    }
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS CreateView(Database& db, Root root, std::u16string_view path, ViewKey& key, bool& created) {
    created = false;
    key = {};
    if (LSTATUS rc = CheckPath(path)) {
        return rc;
    }
    switch (root) {
    case Root::LocalMachine:
    case Root::CurrentUser:
        return CreatePath(db, root == Root::LocalMachine ? kLocalMachine : kCurrentUser, path,
                          key.values, created);
    case Root::ClassesRoot: {
        ViewKey existing;
        // An existing key is taken where it is, the user's tree first, so the caller gets the same
        // stored key that reads see. Only when both trees lack it is the key made in the machine's
        // tree.
        LSTATUS rc = OpenView(db, root, path, existing);
        if (rc == ERROR_SUCCESS && existing.values) {
            key = existing;
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return rc;
        }
        bool made = false;
        rc = CreatePath(db, kLocalMachine, JoinPath(kClasses, path), key.values, made);
        // The class root opens without being stored, so making Software\Classes for it does not
        // count as created.
        created = !path.empty() && existing.values == 0 && rc == ERROR_SUCCESS;
        return rc;
    }
    case Root::Users:
    case Root::CurrentConfig: {
        Alias alias;
        if (LSTATUS rc = ResolveAlias(db, root, path, true, alias)) {
            return rc;
        }
        if (alias.users) {
            key.users = true;
            return ERROR_SUCCESS;
        }
        bool made = false;
        LSTATUS rc = CreatePath(db, alias.base, alias.path, key.values, made);
        created = made && !alias.virtualTop;
        return rc;
    }
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS ViewSubkeys(Database& db, const ViewKey& key, std::vector<std::u16string>& names) {
    names.clear();
    if (key.users) {
        // Both names are listed whether or not the .DEFAULT tree is made, matching OpenView. The
        // order is already the upper-case one, as a full stop sorts before S.
        names = {std::u16string(kDefaultUser), std::u16string(kUserSid)};
        return ERROR_SUCCESS;
    }
    // By upper-case form; the first tree's spelling wins a name both hold.
    std::map<std::u16string, std::u16string> merged;
    std::vector<Subkey> subkeys;
    // values comes before merged because emplace keeps the first entry for a name. User keys Foo
    // and machine keys FOO and Bar give Bar, Foo.
    for (KeyId stored : {key.values, key.merged}) {
        if (!stored) {
            continue;
        }
        if (LSTATUS rc = db.Subkeys(stored, subkeys)) {
            return rc;
        }
        for (Subkey& subkey : subkeys) {
            merged.emplace(UpcaseUnits(subkey.name), std::move(subkey.name));
        }
    }
    names.reserve(merged.size());
    for (auto& [upper, name] : merged) {
        names.push_back(std::move(name));
    }
    return ERROR_SUCCESS;
}

LSTATUS ViewValues(Database& db, const ViewKey& key, std::vector<Value>& values) {
    values.clear();
    // merged plays no part here: a class key held by both trees shows the user's values alone.
    // ViewGetValue follows the same rule, so a name missing there is not looked up in the
    // machine's key.
    return key.values ? db.Values(key.values, values) : ERROR_SUCCESS;
}

LSTATUS ViewGetValue(Database& db, const ViewKey& key, std::u16string_view name, Value& value) {
    return key.values ? db.GetValue(key.values, name, value) : ERROR_FILE_NOT_FOUND;
}

bool IsStoredRoot(Database& db, KeyId key) {
    // Asks for .DEFAULT with create false, so the test never adds the tree; while it is missing
    // only the two fixed ids count.
    KeyId defaultUser = 0;
    return key == kLocalMachine || key == kCurrentUser ||
           (db.FindOrAddRoot(kDefaultUser, false, defaultUser) == ERROR_SUCCESS &&
            key == defaultUser);
}

LSTATUS DeleteViewTree(Database& db, Root root, std::u16string_view path) {
    if (LSTATUS rc = CheckPath(path)) {
        return rc;
    }
    if (path.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    std::vector<KeyId> doomed;
    if (root == Root::ClassesRoot) {
        // Both trees are searched before anything is deleted. Removing the user's key alone would
        // let the machine's show through under the same name.
        for (KeyId base : {kCurrentUser, kLocalMachine}) {
            KeyId key = 0;
            if (LSTATUS rc = Find(db, base, JoinPath(kClasses, path), key, nullptr)) {
                return rc;
            }
            if (key) {
                doomed.push_back(key);
            }
        }
    } else {
        ViewKey key;
        if (LSTATUS rc = OpenView(db, root, path, key)) {
            return rc;
        }
        if (key.values) {
            doomed.push_back(key.values);
        }
        // Tested after OpenView, so an unknown name below HKEY_USERS reports not found, and only
        // .DEFAULT and the SID are denied.
        if (root == Root::Users && path.find(u'\\') == path.npos) {
            return ERROR_ACCESS_DENIED; // a user's whole tree
        }
    }
    if (doomed.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    for (KeyId key : doomed) {
        if (IsStoredRoot(db, key)) {
            return ERROR_ACCESS_DENIED;
        }
        if (LSTATUS rc = db.DeleteTree(key)) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace remvex::platform::registry
