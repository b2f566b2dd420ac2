// What every operation shares: the command line, key names, messages and
// questions, and the text and bytes of each value type.
#include "tools/reg/reg.h"

#include "platform/win32/machine.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace fs = std::filesystem;
using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

// Output and errors.

void Print(std::u16string_view text) {
    // The length is passed on its own, so a NUL inside registry data is written out instead of
    // ending the text early.
    std::string utf8 = ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// Returns the failure code so that a caller can report and leave in one statement. The message
// goes to stderr and stays out of any listing on stdout.
int Error(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kFailed;
}

int Syntax(const std::string& operation, const std::string& message) {
    std::fprintf(stderr, "ERROR: Invalid syntax. %s\nType \"REG %s /?\" for usage.\n",
                 message.c_str(), operation.c_str());
    return kFailed;
}

int Done(std::FILE* to) {
    std::fputs("The operation completed successfully.\n", to);
    return kOk;
}

// Most of the texts are fragments without a capital or full stop, so they can follow a lead-in, as
// in OpenRegistry. A code without a case here still shows its number.
std::string Describe(LSTATUS rc) {
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
        return kNotFound;
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_BADDB:
        return "the registry is corrupt or not a registry file";
    case ERROR_REVISION_MISMATCH:
        return "the registry was written in a format of another remvex build that cannot be "
               "converted here (it is left as it is)";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_WRITE_PROTECT:
        return "the file system is read-only";
    case ERROR_SHARING_VIOLATION:
        return "the registry file has another name as well (a hard link, as a copy made with "
               "cp -al has); changes are refused, since writers through two names would undo "
               "each other's changes; give the copy a file of its own (cp, not cp -al)";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case 170:
        return "the registry is busy (locked by another process)";
    case 161:
        return "invalid key path";
    case ERROR_INVALID_PARAMETER:
        return "invalid name or data";
    default:
        return "registry error " + std::to_string(rc);
    }
}

std::string Narrow(std::u16string_view text) {
    return ToUtf8(text);
}

// Only "y" or "yes", in any case, confirms. An empty line, other text or the end of input counts
// as a refusal, so a script without input never agrees by accident.
bool Confirm(const std::string& question) {
    std::printf("%s (Yes/No)? ", question.c_str());
    // The prompt has no newline, so without the flush it could stay in the buffer while the
    // program waits for an answer.
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::printf("\n");
        return false;
    }
    // A line ending in CR LF leaves the CR behind after getline, and "yes\r" would not match.
    // Leading spaces are kept, so " yes" is a refusal.
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    std::u16string folded = FoldCase(ToUtf16(answer));
    return folded == u"y" || folded == u"yes";
}

int Cancelled(const char* option) {
    std::fprintf(stderr,
                 "ERROR: The operation was cancelled: not confirmed (answer Yes, or give %s).\n",
                 option);
    return kFailed;
}

// The command line.

namespace {

// Every option of any operation, so that one given to the wrong operation is
// named as such rather than taken for a file name.
constexpr const char16_t* kAnyOption[] = {
    u"v", u"ve", u"va", u"s",  u"se", u"f",  u"k", u"d",      u"c",      u"e",
    u"t", u"z",  u"oa", u"od", u"os", u"on", u"y", u"reg:32", u"reg:64", u"?",
};

// A lone "/" or "-" is too short to be an option and stays a positional word.
bool LooksLikeOption(const std::u16string& word) {
    return word.size() >= 2 && (word[0] == u'/' || word[0] == u'-');
}

} // namespace

// Sorts the words into positional arguments and options, which are keyed by folded name without
// the prefix, so /V and -v both land under "v". Each problem is thrown as a SyntaxError, so a
// returned Args has passed all these checks.
Args ParseArgs(const std::string& operation, const std::vector<std::u16string>& words,
               std::initializer_list<OptionSpec> specs, bool paths) {
    Args args;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::u16string& word = words[i];
        if (!LooksLikeOption(word)) {
            args.positional.push_back(word);
            continue;
        }
        std::u16string name = FoldCase(std::u16string_view(word).substr(1));
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs) {
            if (name == candidate.name) {
                spec = &candidate;
            }
        }
        if (!spec) {
            bool known = std::find_if(std::begin(kAnyOption), std::end(kAnyOption),
                                      [&](const char16_t* option) { return name == option; }) !=
                         std::end(kAnyOption);
            // With paths set, "/tmp/a.reg" gives the name "tmp/a.reg", which no operation knows,
            // so it becomes a file name. "/s" stays an error where it is not in specs, and so does
            // an unknown word that begins with "-". A file directly under the root whose name
            // equals an option cannot be given this way.
            if (paths && !known && word[0] == u'/') {
                args.positional.push_back(word); // a host path such as /tmp/a.reg
                continue;
            }
            throw SyntaxError{"REG " + operation + " does not take the option " + Narrow(word) +
                              "."};
        }
        if (args.options.count(name)) {
            throw SyntaxError{"The option " + Narrow(word) + " is given twice."};
        }
        // The next word is taken as it stands, even if it looks like an option: "/d /f" stores
        // "/f" as the data. Advancing i keeps that word from being parsed again.
        if (spec->takesValue) {
            if (i + 1 == words.size()) {
                throw SyntaxError{"The option " + Narrow(word) + " needs a value."};
            }
            args.options[name] = words[++i];
        } else {
            // A flag is recorded by its presence in the map; the empty text carries no meaning.
            args.options[name] = u"";
        }
    }
    // Checked after the loop because the two may come in either order with other words between
    // them.
    if (args.Has(u"reg:32") && args.Has(u"reg:64")) {
        throw SyntaxError{"/reg:32 and /reg:64 cannot be given together."};
    }
    return args;
}

// Takes names without the slash and throws if more than one was given. With v and ve both present
// the message reads "/v and /ve cannot be given together."
void OnlyOne(const Args& args, std::initializer_list<const char16_t*> names) {
    std::vector<std::string> given;
    for (const char16_t* name : names) {
        if (args.Has(name)) {
            given.push_back("/" + Narrow(name));
        }
    }
    if (given.size() > 1) {
        std::string list;
        for (const std::string& name : given) {
            list += (list.empty() ? "" : " and ") + name;
        }
        throw SyntaxError{list + " cannot be given together."};
    }
}

// Demands exactly count positional words. If there are more, the one at index count is the first
// surplus word and is the one quoted.
void Positional(const Args& args, size_t count, const char* what) {
    if (args.positional.size() < count) {
        throw SyntaxError{std::string("Missing ") + what + "."};
    }
    if (args.positional.size() > count) {
        throw SyntaxError{"Unexpected argument \"" + Narrow(args.positional[count]) + "\"."};
    }
}

// Splits "HKLM\Software\X" into the root and the path "Software\X", and keeps the text as typed in
// key.text. A root alone leaves the path empty.
KeyArg ParseKey(const std::u16string& text) {
    KeyArg key;
    key.text = text;
    // This has to come before the root is parsed: the text before the first backslash would be
    // empty here, and the user would get the general message about root names.
    if (text.starts_with(u"\\\\")) {
        throw SyntaxError{"Remote registries are not supported: \"" + Narrow(text) + "\"."};
    }
    size_t slash = text.find(u'\\');
    // Without a backslash, slash is npos and substr takes the whole text, so "HKLM" alone works.
    if (!ParseRoot(std::u16string_view(text).substr(0, slash), key.root)) {
        throw SyntaxError{"Invalid key name \"" + Narrow(text) +
                          "\": it must begin with HKLM, HKCU, HKCR, HKU or HKCC (or "
                          "HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, "
                          "HKEY_USERS, HKEY_CURRENT_CONFIG)."};
    }
    if (slash != text.npos) {
        key.path = text.substr(slash + 1);
        // One closing backslash is forgiven, so "HKLM\Software\" means "HKLM\Software". A second
        // one stays in the path and leaves an empty name at its end.
        if (key.path.ends_with(u'\\')) {
            key.path.pop_back();
        }
    }
    // The split is done only to validate the path; the names are dropped and the key keeps the
    // path as one string.
    std::vector<std::u16string_view> names;
    if (SplitKeyPath(key.path, names)) {
        throw SyntaxError{"Invalid key name \"" + Narrow(text) +
                          "\": an empty name, a name over 255 characters, or over 512 levels."};
    }
    return key;
}

std::u16string ValueLabel(const std::u16string& name) {
    return name.empty() ? u"(Default)" : name;
}

// Reports its own failure and returns null, so a caller needs only to stop with the failure code.
// The machine root is checked first, since the registry file is looked up after it.
std::unique_ptr<Database> OpenRegistry() {
    if (machine::Root().empty()) {
        std::string problem = machine::RootProblem();
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
        Error(problem + ".");
        return nullptr;
    }
    fs::path file = machine::RegistryFile();
    std::unique_ptr<Database> db;
    if (LSTATUS rc = Database::Open(file, db)) {
        Error("cannot open the registry " + file.string() + ": " +
              (rc == ERROR_FILE_NOT_FOUND ? "it does not exist" : Describe(rc)));
        return nullptr;
    }
    return db;
}

// Types and data.

namespace {

struct TypeName {
    const char16_t* name;
    DWORD type;
};

// Read in both directions: TypeText goes from number to name, ParseTypeName from name to number.
// Names must be in upper case, since ParseTypeName compares them with upcased input.
constexpr TypeName kTypeNames[] = {
    {u"REG_NONE", REG_NONE},
    {u"REG_SZ", REG_SZ},
    {u"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {u"REG_BINARY", REG_BINARY},
    {u"REG_DWORD", REG_DWORD},
    {u"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {u"REG_LINK", REG_LINK},
    {u"REG_MULTI_SZ", REG_MULTI_SZ},
    {u"REG_RESOURCE_LIST", 8},
    {u"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {u"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    {u"REG_QWORD", REG_QWORD},
};

// Joins byte pairs, low byte first, whatever the host's byte order. An odd last byte is dropped:
// 41 00 42 gives "A". Writing the test as i + 1 < size also keeps empty data from wrapping around.
std::u16string Utf16Of(const std::vector<BYTE>& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return text;
}

std::u16string HexText(const std::vector<BYTE>& data) {
    std::u16string out;
    for (BYTE b : data) {
        out += u"0123456789ABCDEF"[b >> 4];
        out += u"0123456789ABCDEF"[b & 0xf];
    }
    return out;
}

// Accepts decimal, or hex after 0x, and gives nullopt for anything else or a value above max. A
// leading zero does not mean octal: "010" is 10. A bare "0x" is too short for the prefix test and
// fails on its x.
std::optional<unsigned long long> ParseNumber(std::u16string_view text, unsigned long long max) {
    std::string digits = platform::ToUtf8(text);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // The digits are checked by hand because strtoull would skip leading spaces, accept a sign, so
    // that "-1" wraps to a huge number, and stop quietly at trailing junk.
    for (char c : digits) {
        bool ok =
            base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) {
            return std::nullopt;
        }
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for this one.
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    if (errno || value > max) {
        return std::nullopt;
    }
    return value;
}

// Writes each unit low byte first, the reverse of Utf16Of: "A" with its terminator becomes 41 00
// 00 00.
void AppendText(std::vector<BYTE>& out, std::u16string_view text, bool terminator = true) {
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminator) {
        out.push_back(0);
        out.push_back(0);
    }
}

} // namespace

std::u16string TypeText(DWORD type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", type);
    return ToUtf16(buffer);
}

// A known name that is not allowed for the purpose gives nullopt just like an unknown one.
// REG_LINK, for example, can be added but not searched for, and the LITTLE_ENDIAN aliases work
// only when adding.
std::optional<DWORD> ParseTypeName(std::u16string_view name, bool forAdd) {
    std::u16string folded = UpcaseUnits(name);
    if (forAdd) {
        if (folded == u"REG_DWORD_LITTLE_ENDIAN") {
            return REG_DWORD;
        }
        if (folded == u"REG_QWORD_LITTLE_ENDIAN") {
            return REG_QWORD;
        }
    }
    static const DWORD kAddable[] = {
        REG_NONE,     REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_LINK,
        REG_MULTI_SZ, 9,      REG_QWORD};
    static const DWORD kSearchable[] = {REG_NONE,  REG_SZ,       REG_EXPAND_SZ, REG_BINARY,
                                        REG_DWORD, REG_MULTI_SZ, REG_QWORD};
    for (const TypeName& entry : kTypeNames) {
        if (folded != entry.name) {
            continue;
        }
        const DWORD* begin = forAdd ? std::begin(kAddable) : std::begin(kSearchable);
        const DWORD* end = forAdd ? std::end(kAddable) : std::end(kSearchable);
        if (std::find(begin, end, entry.type) != end) {
            return entry.type;
        }
    }
    return std::nullopt;
}

std::u16string DataText(const Value& value, std::u16string_view separator) {
    const std::vector<BYTE>& data = value.data;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK:
        return std::u16string(UntilNul(Utf16Of(data)));
    case REG_MULTI_SZ: {
        std::u16string all = Utf16Of(data);
        // Drops the terminators at the end, so that "a", "b" and their closing NULs show as a,
        // separator, b. Empty strings in the middle are kept and show as two separators in a row,
        // which EncodeData would refuse.
        while (!all.empty() && all.back() == u'\0') {
            all.pop_back();
        }
        std::u16string out;
        for (char16_t c : all) {
            if (c == u'\0') {
                out += separator;
            } else {
                out += c;
            }
        }
        return out;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD:
        // Stored data need not have the size its type implies. A REG_DWORD of three bytes is shown
        // as plain hex by the fallback below.
        if (data.size() == (value.type == REG_QWORD ? 8u : 4u)) {
            unsigned long long number = 0;
            if (value.type == REG_DWORD_BIG_ENDIAN) {
                for (BYTE b : data) {
                    number = (number << 8) | b;
                }
            } else {
                // Runs from the last byte to the first, since the lowest byte is stored first: 10
                // 00 00 00 gives 0x10. The decrement sits in the test because an unsigned i can
                // never fall below zero.
                for (size_t i = data.size(); i-- > 0;) {
                    number = (number << 8) | data[i];
                }
            }
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "0x%llx", number);
            return ToUtf16(buffer);
        }
        return HexText(data);
    default:
        return HexText(data);
    }
}

// "    NAME    TYPE    DATA", as reg.exe lists a value.
std::u16string ValueText(const Value& value, std::u16string_view separator, bool numbers) {
    std::u16string type = TypeText(value.type);
    if (numbers) {
        type += u" (" + ToUtf16(std::to_string(value.type)) + u")";
    }
    return u"    " + ValueLabel(value.name) + u"    " + type + u"    " +
           DataText(value, separator) + u"\n";
}

// Turns typed text into stored bytes and throws SyntaxError if it does not fit the type. Empty
// text is accepted for every type: strings get just a terminator, numbers become 0, and links and
// binary data become empty.
std::vector<BYTE> EncodeData(DWORD type, std::u16string_view text, std::u16string_view separator) {
    std::vector<BYTE> out;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        AppendText(out, text);
        return out;
    case REG_LINK:
        AppendText(out, text, false);
        return out;
    case REG_MULTI_SZ:
        // With ";" as separator, "a;b" is stored as a, NUL, b, NUL and one closing NUL. In "a;"
        // the start lands on the end of the text and the loop stops, so one trailing separator is
        // allowed, while ";a" and "a;;b" are refused. An empty separator also ends in that error
        // rather than in an endless loop.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(separator, start);
            std::u16string_view item =
                text.substr(start, end == text.npos ? text.npos : end - start);
            if (item.empty()) {
                throw SyntaxError{"REG_MULTI_SZ data \"" + Narrow(text) +
                                  "\" holds an empty string between two separators."};
            }
            AppendText(out, item);
            start = end == text.npos ? text.size() : end + separator.size();
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD: {
        int size = type == REG_QWORD ? 8 : 4;
        auto number = text.empty() ? std::optional<unsigned long long>(0)
                                   : ParseNumber(text, size == 4 ? 0xFFFFFFFFull : ~0ull);
        if (!number) {
            throw SyntaxError{"Invalid " + Narrow(TypeText(type)) + " data \"" + Narrow(text) +
                              "\": give a decimal number or 0x and hex digits that fit in " +
                              std::to_string(size * 8) + " bits."};
        }
        for (int i = 0; i < size; ++i) {
            // For 0x12345678 the big-endian shifts are 24, 16, 8, 0 and give 12 34 56 78; the
            // other types shift 0, 8, 16, 24 and give 78 56 34 12.
            int shift = type == REG_DWORD_BIG_ENDIAN ? 8 * (size - 1 - i) : 8 * i;
            out.push_back(static_cast<BYTE>(*number >> shift));
        }
        return out;
    }
    default: // REG_BINARY, REG_NONE, REG_FULL_RESOURCE_DESCRIPTOR
        // Must come before the loop, which reads text[i + 1] without a bounds check of its own.
        if (text.size() % 2) {
            throw SyntaxError{"Invalid hex data \"" + Narrow(text) +
                              "\": an odd number of digits."};
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            auto digit = [](char16_t c) {
                return c >= u'0' && c <= u'9'   ? c - u'0'
                       : c >= u'a' && c <= u'f' ? c - u'a' + 10
                       : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                : -1;
            };
            // Digits of either case are taken, but no 0x prefix: "0x10" has an even length and
            // fails on the x.
            int high = digit(text[i]), low = digit(text[i + 1]);
            if (high < 0 || low < 0) {
                throw SyntaxError{"Invalid hex data \"" + Narrow(text) + "\"."};
            }
            out.push_back(static_cast<BYTE>(high * 16 + low));
        }
        return out;
    }
}

} // namespace remvex::reg
