// reg copy and reg compare, both over a snapshot of the keys read first.
#include "tools/reg/reg.h"

#include "platform/win32/utf.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

// A key's contents read into memory: what copy writes and compare compares.
struct Snapshot {
    std::u16string path; // below the snapshot's top ("" for the top)
    std::vector<Value> values;
    // Names of the direct children only, not paths. They are filled even without recursion, which
    // lets compare report a subkey missing on one side when /s is not given.
    std::vector<std::u16string> subkeys;
};

// The key and, when `recursive`, everything below it, in walk order.
LSTATUS TakeSnapshot(Database& db, const KeyArg& key, bool recursive, std::vector<Snapshot>& out,
                     std::u16string* spelling = nullptr) {
    // Copy hands in the same vector on both of its attempts, so what an earlier pass left must go
    // first.
    out.clear();
    ViewKey top;
    std::u16string topSpelling;
    if (LSTATUS rc = OpenView(db, key.root, key.path, top, &topSpelling)) {
        return rc;
    }
    if (spelling) {
        *spelling = topSpelling;
    }
    // Depth-first walk with a stack of its own instead of recursion. Paths are relative to the
    // top, and the empty path that starts it is the top key itself.
    std::vector<std::u16string> pending{u""};
    while (!pending.empty()) {
        Snapshot item;
        item.path = std::move(pending.back());
        pending.pop_back();
        ViewKey view;
        // A failure here or below leaves `out` holding only the keys walked so far, so callers
        // must drop it when the status is not ERROR_SUCCESS.
        if (LSTATUS rc = OpenView(db, key.root, JoinPath(topSpelling, item.path), view)) {
            return rc;
        }
        if (LSTATUS rc = ViewValues(db, view, item.values)) {
            return rc;
        }
        if (LSTATUS rc = ViewSubkeys(db, view, item.subkeys)) {
            return rc;
        }
        if (recursive) {
            // Pushed in reverse because the stack is popped from the back: for subkeys A and B, B
            // goes in first, so A and all below it come out before B. A parent always precedes its
            // children.
            for (auto it = item.subkeys.rbegin(); it != item.subkeys.rend(); ++it) {
                pending.push_back(JoinPath(item.path, *it));
            }
        }
        // Moved only now, since the loop above still reads the item's path and subkeys.
        out.push_back(std::move(item));
    }
    return ERROR_SUCCESS;
}

// Copy.

int Copy(const std::vector<std::u16string>& words) {
    Args args =
        ParseArgs("COPY", words,
                  {{u"s", false}, {u"f", false}, {u"reg:32", false}, {u"reg:64", false}}, false);
    Positional(args, 2, "source and destination key names");
    KeyArg from = ParseKey(args.positional[0]);
    KeyArg to = ParseKey(args.positional[1]);
    bool recursive = args.Has(u"s");
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    std::vector<Snapshot> tree;
    bool overwrite = args.Has(u"f");
    // At most two passes: the first stops at a value that already exists, and the second runs only
    // after the user agrees to overwrite. The question is asked between the two transactions, not
    // inside one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        constexpr LSTATUS kExists = ERROR_ALREADY_EXISTS;
        std::u16string clash;
        // Read and written in one transaction: the source is taken whole
        // first, so a destination inside the source copies what was there.
        LSTATUS rc = db->Write([&]() -> LSTATUS {
            // Taken again on each pass, so a change made to the source while the question was open
            // is copied too.
            if (LSTATUS taken = TakeSnapshot(*db, from, recursive, tree)) {
                return taken;
            }
            for (const Snapshot& item : tree) {
                ViewKey target;
                bool created = false;
                // The relative path is hung below the destination: the top, with its empty path,
                // becomes the destination key, and "X\Y" becomes X\Y under it. Keys without values
                // are created as well.
                if (LSTATUS made =
                        CreateView(*db, to.root, JoinPath(to.path, item.path), target, created)) {
                    return made;
                }
                // Having no key to hold values matters only when there are values to write; an
                // empty source key passes.
                if (!item.values.empty() && !target.values) {
                    return ERROR_ACCESS_DENIED;
                }
                for (const Value& value : item.values) {
                    Value existing;
                    LSTATUS found = db->GetValue(target.values, value.name, existing);
                    // The existing data is not looked at, so even a value identical to the source
                    // counts as a clash without /f.
                    if (found == ERROR_SUCCESS && !overwrite) {
                        clash = FullName(to.root, JoinPath(to.path, item.path)) + u"\\" +
                                ValueLabel(value.name);
                        return kExists;
                    }
                    // ERROR_FILE_NOT_FOUND is the usual case of a new value; another failure must
                    // not be taken for a free name.
                    if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) {
                        return found;
                    }
                    if (LSTATUS set =
                            db->SetValue(target.values, value.name, value.type, value.data)) {
                        return set;
                    }
                }
            }
            return ERROR_SUCCESS;
        });
        if (rc == kExists && attempt == 0) {
            if (!Confirm("Value " + Narrow(clash) +
                         " exists; overwrite all existing values of the destination")) {
                return Cancelled();
            }
            // One yes covers the whole tree: the second pass starts again at the top and asks
            // about no further value.
            overwrite = true;
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                    : "cannot copy: " + Describe(rc));
        }
        break;
    }
    return Done();
}

// Compare.

bool SameValue(const Value& a, const Value& b) {
    // Equal bytes are not enough: the same text as REG_SZ and as REG_EXPAND_SZ differs. Names are
    // left out, because callers pair the values by name first.
    return a.type == b.type && a.data == b.data;
}

// Takes a snapshot of both trees, then walks the left one and pairs each key with the right one by
// relative path, ignoring case. Lines gather in `out` and are printed at the end; the exit code
// tells identical from different whatever the output switches hide.
int Compare(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("COMPARE", words,
                          {{u"v", true},
                           {u"ve", false},
                           {u"oa", false},
                           {u"od", false},
                           {u"os", false},
                           {u"on", false},
                           {u"s", false},
                           {u"reg:32", false},
                           {u"reg:64", false}},
                          false);
    Positional(args, 2, "two key names");
    KeyArg first = ParseKey(args.positional[0]);
    KeyArg second = ParseKey(args.positional[1]);
    OnlyOne(args, {u"v", u"ve"});
    OnlyOne(args, {u"oa", u"od", u"os", u"on"});
    bool oneValue = args.Has(u"v") || args.Has(u"ve");
    if (oneValue && args.Has(u"s")) {
        throw SyntaxError{"/s cannot be given with /v or /ve."};
    }
    // With no switch or with /od only differences are shown, with /oa both kinds, with /os only
    // matches, and with /on neither.
    bool showDiff = !args.Has(u"os") && !args.Has(u"on");
    bool showSame = args.Has(u"oa") || args.Has(u"os");
    std::u16string name = args.Get(u"v");
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    std::vector<Snapshot> left, right;
    std::u16string leftName, rightName;
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        if (LSTATUS taken = TakeSnapshot(*db, first, args.Has(u"s"), left, &leftName)) {
            return taken;
        }
        return TakeSnapshot(*db, second, args.Has(u"s"), right, &rightName);
    });
    if (rc != ERROR_SUCCESS) {
        return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                : "cannot read the registry: " + Describe(rc));
    }
    // From here the names are for printing only: the root is put in front of the spelling the
    // snapshot reported.
    leftName = FullName(first.root, leftName);
    rightName = FullName(second.root, rightName);
    // Looked up by their names as the registry compares them: large keys compare in
    // linear time.
    std::unordered_map<std::u16string, const Snapshot*> rightKeys;
    // The map points into `right`, so that vector must not change from here on.
    for (const Snapshot& item : right) {
        rightKeys.emplace(UpcaseUnits(item.path), &item); // the first of a spelling, as listed
    }
    using Values = std::unordered_map<std::u16string, const Value*>;
    // The map points into the item's own values, so the snapshot must outlive it. Of names that
    // differ only in case, the first listed is kept.
    auto valuesOf = [](const Snapshot& item) {
        Values values;
        for (const Value& value : item.values) {
            values.emplace(UpcaseUnits(value.name), &value);
        }
        return values;
    };
    auto findValue = [](const Values& values, const std::u16string& value) {
        auto it = values.find(UpcaseUnits(value));
        return it == values.end() ? static_cast<const Value*>(nullptr) : it->second;
    };
    auto subkeysOf = [](const Snapshot& item) {
        std::unordered_set<std::u16string> subkeys;
        for (const std::u16string& subkey : item.subkeys) {
            subkeys.insert(UpcaseUnits(subkey));
        }
        return subkeys;
    };
    std::u16string out;
    bool different = false;
    // Notes a difference before deciding whether to show it; otherwise /os and /on would always
    // report identical keys. A null `value` makes a line that names just a key.
    auto line = [&](char16_t mark, const std::u16string& keyName, const Value* value) {
        bool same = mark == u'=';
        if (!same) {
            different = true;
        }
        if ((same && showSame) || (!same && showDiff)) {
            out += std::u16string(1, mark) + u" " + keyName;
            if (value) {
                out += ValueText(*value, u"\\0", false).substr(0);
                // The last character of the value's text is dropped, as the line end is added
                // below for both kinds of line.
                out.pop_back();
            }
            out += u"\n";
        }
    };
    for (const Snapshot& a : left) {
        // Both tops have the empty path, so they pair up even when the two keys given have
        // different names.
        auto found = rightKeys.find(UpcaseUnits(a.path));
        if (found == rightKeys.end()) {
            continue; // listed as a subkey of its parent
        }
        const Snapshot* b = found->second;
        std::u16string aName = JoinPath(leftName, a.path), bName = JoinPath(rightName, b->path);
        const Values aValues = valuesOf(a), bValues = valuesOf(*b);
        // /s was refused with /v and /ve, so each side holds just its top key and this branch ends
        // the loop on its first turn.
        if (oneValue) {
            const Value* va = findValue(aValues, name);
            const Value* vb = findValue(bValues, name);
            if (!va && !vb) {
                if (!args.Has(u"ve")) {
                    return Error(kNotFound);
                }
                break; // two default values without data are the same
            }
            if (va && vb && SameValue(*va, *vb)) {
                line(u'=', aName, va);
            } else {
                if (va) {
                    line(u'<', aName, va);
                }
                if (vb) {
                    line(u'>', bName, vb);
                }
                if (!va || !vb) {
                    different = true;
                }
            }
            break;
        }
        // A value with equal content gives one "=" line. One that holds 1 on the left and 2 on the
        // right gives a "<" line followed by a ">" line.
        for (const Value& va : a.values) {
            const Value* vb = findValue(bValues, va.name);
            if (vb && SameValue(va, *vb)) {
                line(u'=', aName, &va);
            } else {
                line(u'<', aName, &va);
                if (vb) {
                    line(u'>', bName, vb);
                }
            }
        }
        // Only names the left lacks; the loop above has already reported the shared ones.
        for (const Value& vb : b->values) {
            if (!findValue(aValues, vb.name)) {
                line(u'>', bName, &vb);
            }
        }
        const auto aSubkeys = subkeysOf(a), bSubkeys = subkeysOf(*b);
        for (const std::u16string& subkey : a.subkeys) {
            // "=" here means only that the name is on both sides. What the subkeys hold is
            // compared just with /s, when the walk reaches them; without it, subkeys with
            // different contents still count as the same.
            line(bSubkeys.count(UpcaseUnits(subkey)) ? u'=' : u'<', JoinPath(aName, subkey),
                 nullptr);
        }
        for (const std::u16string& subkey : b->subkeys) {
            if (!aSubkeys.count(UpcaseUnits(subkey))) {
                line(u'>', JoinPath(bName, subkey), nullptr);
            }
        }
    }
    Print(out);
    std::printf("\nResult Compared: %s\n", different ? "Different" : "Identical");
    Done();
    // What Done returns is dropped, since the exit code has to carry the outcome of the
    // comparison.
    return different ? kDifferent : kOk;
}

} // namespace remvex::reg
