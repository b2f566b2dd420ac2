// reg query: listing and searching keys and values.
#include "tools/reg/reg.h"

#include "platform/win32/utf.h"

#include <algorithm>
#include <cstdio>

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

namespace {

// A wildcard match: * any text, ? any one unit.
bool WildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    // star is the place of the latest * passed in the pattern and mark the text position where its
    // match currently ends. For the text abcbd and the pattern *bd, the b at 1 fits but c is not
    // d, so the scan goes back to the star and tries from 2, then from 3, where bd fits to the
    // end.
    size_t t = 0, p = 0, star = std::u16string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (star != std::u16string_view::npos) {
            // Lets the latest * take one more unit and tries the rest of the pattern again from
            // there. Earlier stars need no second try, as the latest one can take up whatever they
            // would have left.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern must be able to match nothing, which
    // only stars can. The pattern abc against the text ab stops with p at 2 of 3 and fails.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// Query.

struct Search {
    bool on = false;
    std::u16string pattern;
    // What is searched. Query narrows this to keys for /k and to data for /d; both together would
    // leave nothing to search, which is why it passes the pair to OnlyOne.
    bool keys = true, names = true, data = true;
    bool caseSensitive = false, exact = false;

    // Ignoring case means upcasing copies of both sides. Without /e the pattern gets a star at
    // each end, so sys is tried as *SYS* and finds it anywhere in the text; with /e the pattern
    // must cover the whole text, but its own wildcards still count.
    bool Matches(std::u16string_view text) const {
        std::u16string a(text), b(pattern);
        if (!caseSensitive) {
            a = UpcaseUnits(a);
            b = UpcaseUnits(b);
        }
        return WildcardMatch(a, exact ? b : u"*" + b + u"*");
    }
};

} // namespace

// Checks the whole command line before it opens the registry, throwing SyntaxError for main to
// report. The listing is collected in one string and printed at the end, so an error halfway
// through leaves no partial listing.
int Query(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("QUERY", words,
                          {{u"v", true},
                           {u"ve", false},
                           {u"s", false},
                           {u"se", true},
                           {u"f", true},
                           {u"k", false},
                           {u"d", false},
                           {u"c", false},
                           {u"e", false},
                           {u"t", true},
                           {u"z", false},
                           {u"reg:32", false},
                           {u"reg:64", false}},
                          false);
    // Must come before positional[0] is used, as it makes sure that there is exactly one such
    // word.
    Positional(args, 1, "key name");
    KeyArg key = ParseKey(args.positional[0]);
    OnlyOne(args, {u"v", u"ve"});
    OnlyOne(args, {u"k", u"d"});
    Search search;
    // /c or /e alone also starts a search, with * as its pattern.
    search.on =
        args.Has(u"f") || args.Has(u"k") || args.Has(u"d") || args.Has(u"c") || args.Has(u"e");
    if (search.on && (args.Has(u"v") || args.Has(u"ve"))) {
        throw SyntaxError{"/v and /ve cannot be given with a search (/f, /k, /d, /c, /e)."};
    }
    search.pattern = args.Has(u"f") ? args.Get(u"f") : u"*";
    if (args.Has(u"k")) {
        search.names = search.data = false;
    }
    if (args.Has(u"d")) {
        search.keys = search.names = false;
    }
    search.caseSensitive = args.Has(u"c");
    search.exact = args.Has(u"e");
    std::u16string separator = args.Has(u"se") ? args.Get(u"se") : u"\\0";
    // Counts UTF-16 units, so a character outside the basic plane, which takes two, is refused as
    // well.
    if (args.Has(u"se") && separator.size() != 1) {
        throw SyntaxError{"/se takes one character, not \"" + Narrow(separator) + "\"."};
    }
    std::vector<DWORD> types;
    if (args.Has(u"t")) {
        std::u16string list = args.Get(u"t");
        // For REG_SZ,REG_DWORD the comma is at 6, so the first item is units 0 to 5 and the next
        // starts at 7. After a trailing comma start equals the size, and an empty item still goes
        // to ParseTypeName instead of being dropped.
        for (size_t start = 0; start <= list.size();) {
            size_t comma = list.find(u',', start);
            std::u16string_view item = std::u16string_view(list).substr(
                start, comma == list.npos ? list.npos : comma - start);
            auto type = ParseTypeName(item, false);
            if (!type) {
                throw SyntaxError{"Unknown value type \"" + Narrow(item) + "\" for /t."};
            }
            types.push_back(*type);
            if (comma == list.npos) {
                break;
            }
            start = comma + 1;
        }
    }
    bool numbers = args.Has(u"z");
    bool recursive = args.Has(u"s");
    bool oneValue = args.Has(u"v") || args.Has(u"ve");
    // Empty when only /ve is given, and the empty name is that of the default value.
    std::u16string valueName = args.Get(u"v");

    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    auto typeOk = [&](DWORD type) {
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    };
    std::u16string out;
    size_t matches = 0;
    bool found = false;
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        std::u16string spelling;
        ViewKey top;
        if (LSTATUS open = OpenView(*db, key.root, key.path, top, &spelling)) {
            return open;
        }
        // A stack of keys still to visit, starting from the spelling that OpenView gave back
        // rather than the path as typed.
        std::vector<std::u16string> pending{spelling};
        std::vector<Value> values;
        std::vector<std::u16string> subkeys;
        bool first = true;
        while (!pending.empty()) {
            std::u16string path = std::move(pending.back());
            pending.pop_back();
            ViewKey view;
            if (LSTATUS open = OpenView(*db, key.root, path, view)) {
                return open;
            }
            std::u16string name = FullName(key.root, path);
            std::u16string lines;
            // A plain listing names a key even if it has no values. In a search or with /v or /ve,
            // the name appears only when something below adds lines or sets header.
            bool header = !search.on && !oneValue;
            if (oneValue) {
                Value value;
                LSTATUS got = ViewGetValue(*db, view, valueName, value);
                if (got == ERROR_SUCCESS && typeOk(value.type)) {
                    lines += ValueText(value, separator, numbers);
                } else if (got == ERROR_FILE_NOT_FOUND && args.Has(u"ve") && !recursive &&
                           typeOk(REG_SZ)) {
                    // A key always has its default value, data or not.
                    lines += u"    (Default)    " + TypeText(REG_SZ) + (numbers ? u" (1)" : u"") +
                             u"    (value not set)\n";
                } else if (got != ERROR_SUCCESS && got != ERROR_FILE_NOT_FOUND) {
                    return got;
                }
                if (!lines.empty()) {
                    ++matches;
                    found = true;
                }
            } else {
                if (LSTATUS listed = ViewValues(*db, view, values)) {
                    return listed;
                }
                for (const Value& value : values) {
                    if (!typeOk(value.type)) {
                        continue;
                    }
                    if (search.on) {
                        // The default value is searched by its label (Default), and data in the
                        // form it is printed, separators included. A value that fits by both name
                        // and data counts once.
                        bool hit = (search.names && search.Matches(ValueLabel(value.name))) ||
                                   (search.data && search.Matches(DataText(value, separator)));
                        if (!hit) {
                            continue;
                        }
                        ++matches;
                    }
                    lines += ValueText(value, separator, numbers);
                }
                // Only reached with /s for keys below the starting one. Without /s the subkey
                // names are tested further down, so no name is counted twice.
                if (search.on && !first && search.keys) {
                    size_t slash = path.rfind(u'\\');
                    std::u16string_view last = slash == path.npos
                                                   ? std::u16string_view(path)
                                                   : std::u16string_view(path).substr(slash + 1);
                    if (search.Matches(last)) {
                        ++matches;
                        header = true;
                    }
                }
            }
            // Each key: a blank line, its name, its values, a blank line after them.
            if (header || !lines.empty()) {
                // Keeps one blank line between keys: a key with values has already ended with one,
                // a key without has not. It also puts the blank line at the very top, while out is
                // still empty.
                if (!out.ends_with(u"\n\n")) {
                    out += u"\n";
                }
                out += name + u"\n" + lines;
                if (!lines.empty()) {
                    out += u"\n";
                }
            }
            if (LSTATUS listed = ViewSubkeys(*db, view, subkeys)) {
                return listed;
            }
            if (!recursive) {
                if (!oneValue) {
                    std::u16string list;
                    for (const std::u16string& subkey : subkeys) {
                        if (search.on) {
                            if (!search.keys || !search.Matches(subkey)) {
                                continue;
                            }
                            ++matches;
                        }
                        list += FullName(key.root, JoinPath(path, subkey)) + u"\n";
                    }
                    if (!list.empty() && !out.ends_with(u"\n\n")) {
                        out += u"\n";
                    }
                    out += list;
                }
                break;
            }
            // Pushed last to first, so that the first subkey is popped next and its whole subtree
            // is listed before its sibling.
            for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
                pending.push_back(JoinPath(path, *it));
            }
            first = false;
        }
        return ERROR_SUCCESS;
    });
    // One value that is missing is an error, but with /s it is a search that found nothing: it
    // reports 0 matches and returns kOk.
    if (rc == ERROR_FILE_NOT_FOUND || (oneValue && !found && rc == ERROR_SUCCESS && !recursive)) {
        return Error(kNotFound);
    }
    if (rc != ERROR_SUCCESS) {
        return Error("cannot read the registry: " + Describe(rc));
    }
    if (search.on || (oneValue && recursive)) {
        if (!out.empty() && !out.ends_with(u"\n\n")) {
            out += u"\n";
        }
        out += u"End of search: " + ToUtf16(std::to_string(matches)) + u" match(es) found.\n";
    }
    Print(out);
    return kOk;
}

} // namespace remvex::reg
