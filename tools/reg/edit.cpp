// reg add and reg delete.
#include "tools/reg/reg.h"

#include "platform/win32/utf.h"

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

// Add.

int Add(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("ADD", words,
                          {{u"v", true},
                           {u"ve", false},
                           {u"t", true},
                           {u"s", true},
                           {u"d", true},
                           {u"f", false},
                           {u"reg:32", false},
                           {u"reg:64", false}},
                          false);
    Positional(args, 1, "key name");
    KeyArg key = ParseKey(args.positional[0]);
    OnlyOne(args, {u"v", u"ve"});
    // With none of these switches the command only makes sure the key exists, and /f has no
    // effect.
    bool setValue = args.Has(u"v") || args.Has(u"ve") || args.Has(u"t") || args.Has(u"d");
    std::u16string name = args.Get(u"v");
    // Counted in UTF-16 units, so a character stored as a surrogate pair uses up two. A name
    // exactly at the limit is accepted.
    if (name.size() > kMaxValueNameLength) {
        throw SyntaxError{"The value name is longer than 16383 characters."};
    }
    DWORD type = REG_SZ;
    if (args.Has(u"t")) {
        auto parsed = ParseTypeName(args.Get(u"t"), true);
        if (!parsed) {
            throw SyntaxError{"Unknown value type \"" + Narrow(args.Get(u"t")) + "\" for /t."};
        }
        type = *parsed;
    }
    // Two characters, a backslash and a zero, not a NUL. /s replaces them with a single character.
    std::u16string separator = u"\\0";
    if (args.Has(u"s")) {
        separator = args.Get(u"s");
        // Refuses an empty separator, and also a character that takes a surrogate pair, whose size
        // is 2.
        if (separator.size() != 1) {
            throw SyntaxError{"/s takes one character, not \"" + Narrow(separator) + "\"."};
        }
        // Needs the type settled above: /s without /t fails here, because the type is still
        // REG_SZ.
        if (type != REG_MULTI_SZ) {
            throw SyntaxError{"/s is only for REG_MULTI_SZ data."};
        }
    }
    // Encoded once, before the registry is opened, so both attempts below write the same bytes.
    std::vector<BYTE> data = EncodeData(type, args.Get(u"d"), separator);

    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    bool overwrite = args.Has(u"f");
    // The first pass stops when the value exists and /f was not given; the second runs only after
    // a yes, with `overwrite` set. The value is looked up afresh then, so one deleted in the
    // meantime is simply written as new.
    for (int attempt = 0; attempt < 2; ++attempt) {
        constexpr LSTATUS kExists = ERROR_ALREADY_EXISTS;
        LSTATUS rc = db->Write([&]() -> LSTATUS {
            ViewKey view;
            bool created = false;
            if (LSTATUS made = CreateView(*db, key.root, key.path, view, created)) {
                return made;
            }
            // A key that is already there is a success too, as `created` is not looked at.
            if (!setValue) {
                return ERROR_SUCCESS;
            }
            if (!view.values) {
                return ERROR_ACCESS_DENIED;
            }
            Value existing;
            LSTATUS found = db->GetValue(view.values, name, existing);
            if (found == ERROR_SUCCESS && !overwrite) {
                return kExists;
            }
            // Not found means the name is free; any other failure ends the write before the value
            // is touched.
            if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) {
                return found;
            }
            return db->SetValue(view.values, name, type, data);
        });
        if (rc == kExists && attempt == 0) {
            if (!Confirm("Value " + Narrow(ValueLabel(name)) + " exists, overwrite")) {
                return Cancelled();
            }
            overwrite = true;
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            return Error("cannot write " + Narrow(key.text) + ": " + Describe(rc));
        }
        break;
    }
    return Done();
}

// Delete.

int Delete(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("DELETE", words,
                          {{u"v", true},
                           {u"ve", false},
                           {u"va", false},
                           {u"f", false},
                           {u"reg:32", false},
                           {u"reg:64", false}},
                          false);
    Positional(args, 1, "key name");
    KeyArg key = ParseKey(args.positional[0]);
    OnlyOne(args, {u"v", u"ve", u"va"});
    bool oneValue = args.Has(u"v") || args.Has(u"ve");
    bool allValues = args.Has(u"va");
    std::u16string name = args.Get(u"v");
    // Only deleting the key itself is refused for a root; with /v, /ve or /va its values can still
    // be deleted.
    if (!oneValue && !allValues && key.path.empty()) {
        return Error("A root key cannot be deleted: " + Narrow(key.text) + ".");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    // Nothing is asked about a key or value that is not there.
    std::u16string fullName;
    // A first look that changes nothing: it fails early for a missing key or value, and yields the
    // key's full name for the question.
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        ViewKey view;
        std::u16string spelling;
        if (LSTATUS open = OpenView(*db, key.root, key.path, view, &spelling)) {
            return open;
        }
        fullName = FullName(key.root, spelling);
        if (oneValue) {
            Value value;
            // Only the status counts here; the value read is thrown away.
            return ViewGetValue(*db, view, name, value);
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) {
        return Error(rc == ERROR_FILE_NOT_FOUND ? kNotFound : Describe(rc));
    }
    if (!args.Has(u"f")) {
        std::string question = oneValue ? "Delete the registry value " + Narrow(ValueLabel(name))
                               : allValues
                                   ? "Delete all values under the registry key " + Narrow(fullName)
                                   : "Permanently delete the registry key " + Narrow(fullName);
        if (!Confirm(question)) {
            return Cancelled();
        }
    }
    // The view of the first look ended with that read, so the key is opened again. It may have
    // gone while the question was open, which is why not found is handled a second time below.
    rc = db->Write([&]() -> LSTATUS {
        if (!oneValue && !allValues) {
            return DeleteViewTree(*db, key.root, key.path);
        }
        ViewKey view;
        if (LSTATUS open = OpenView(*db, key.root, key.path, view)) {
            return open;
        }
        if (oneValue) {
            // Without a key that holds values there is nothing to delete, so this is reported as
            // not found, where add reports access denied.
            return view.values ? db->DeleteValue(view.values, name) : ERROR_FILE_NOT_FOUND;
        }
        // The values are all listed before the first is deleted, so the deletions cannot disturb
        // the listing. A key without values succeeds, and the key and its subkeys stay.
        std::vector<Value> values;
        if (LSTATUS listed = ViewValues(*db, view, values)) {
            return listed;
        }
        for (const Value& value : values) {
            if (LSTATUS deleted = db->DeleteValue(view.values, value.name)) {
                return deleted;
            }
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) {
        return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                : "cannot delete: " + Describe(rc));
    }
    return Done();
}

} // namespace remvex::reg
