// reg: the registry of the emulated machine from the command line, after reg.exe.
// There is no prompt: overwriting a value needs /f, deleting needs /f, and
// replacing an export file needs /y.
#include "platform/win32/files.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_file.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/utf.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace {

constexpr int kFailed = 1;
constexpr int kBadSyntax = 2;

constexpr const char* kUsage =
    "usage: reg query KEY [/v NAME | /ve] [/s]\n"
    "       reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       reg delete KEY [/v NAME | /ve] /f\n"
    "       reg import FILE\n"
    "       reg export KEY FILE [/y]\n"
    "\n"
    "KEY is ROOT[\\SUBKEY], ROOT one of HKLM, HKCU, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER.\n"
    "  /v NAME   the value NAME          /ve  the default (unnamed) value\n"
    "  /s        query all subkeys too\n"
    "  /t TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "            REG_BINARY, REG_NONE\n"
    "  /d DATA   text; REG_MULTI_SZ items separated by \\0; REG_DWORD and REG_QWORD\n"
    "            decimal or 0x hex; REG_BINARY and REG_NONE hex digits\n"
    "  /f        overwrite an existing value (add), confirm deletion (delete)\n"
    "  /y        replace an existing export file\n"
    "Import and export use the \"Windows Registry Editor Version 5.00\" format; export\n"
    "writes UTF-16LE, import also reads UTF-8. An import applies all or nothing.\n"
    "The machine root is $REMVEX_MACHINE, else "
    "${XDG_DATA_HOME:-$HOME/.local/share}/remvex/machine.\n";

const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

void Print(FILE* out, std::u16string_view text) {
    std::string utf8 = ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
}

int Error(const std::string& message, int code = kFailed) {
    std::fprintf(stderr, "reg: %s\n", message.c_str());
    return code;
}

int Done() {
    std::printf("The operation completed successfully.\n");
    return 0;
}

std::string Describe(LSTATUS rc) {
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
        return "it does not exist";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_BADDB:
        return "it is corrupt or not a registry file";
    case ERROR_REVISION_MISMATCH:
        return "it was written in a format of another remvex build that cannot be converted here "
               "(it is left as it is)";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_WRITE_PROTECT:
        return "the file system is read-only";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case ERROR_PATH_NOT_FOUND:
        return "no machine root is set (neither REMVEX_MACHINE nor HOME)";
    case ERROR_DIRECTORY:
        return "it is not a directory";
    case kErrorBusy:
        return "it is busy (locked by another process)";
    case kErrorBadPathname:
        return "invalid key path";
    case ERROR_INVALID_PARAMETER:
        return "invalid name or data";
    default:
        return "error " + std::to_string(rc);
    }
}

// The command line after the operation: positional words and /options.
struct Args {
    std::vector<std::u16string> positional;
    std::map<std::u16string, std::u16string> options; // folded name without the slash

    bool Has(const char16_t* name) const { return options.count(name) != 0; }
    std::u16string Get(const char16_t* name) const {
        auto it = options.find(name);
        return it == options.end() ? std::u16string() : it->second;
    }
};

// `withValue` lists the options that take the next word; `flags` those that do not.
std::optional<std::string> ParseArgs(const std::vector<std::u16string>& words,
                                     std::initializer_list<const char16_t*> withValue,
                                     std::initializer_list<const char16_t*> flags, Args& args) {
    auto listed = [](std::initializer_list<const char16_t*> list, const std::u16string& name) {
        for (const char16_t* entry : list) {
            if (name == entry) {
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::u16string& word = words[i];
        if (word.size() < 2 || (word[0] != u'/' && word[0] != u'-')) {
            args.positional.push_back(word);
            continue;
        }
        std::u16string name = FoldCase(std::u16string_view(word).substr(1));
        bool takesValue = listed(withValue, name);
        if (!takesValue && !listed(flags, name)) {
            // Not an option of this operation: a host path such as /tmp/a.reg.
            args.positional.push_back(word);
            continue;
        }
        if (args.options.count(name)) {
            return "option " + ToUtf8(word) + " given twice";
        }
        if (takesValue) {
            if (i + 1 == words.size()) {
                return "option " + ToUtf8(word) + " needs a value";
            }
            args.options[name] = words[++i];
        } else {
            args.options[name] = u"";
        }
    }
    return std::nullopt;
}

struct KeyArg {
    KeyId root = 0;
    std::u16string path; // below the root
};

std::optional<std::string> ParseKey(std::u16string_view text, KeyArg& key) {
    if (text.starts_with(u"\\\\")) {
        return "remote registries are not supported: " + ToUtf8(text);
    }
    size_t slash = text.find(u'\\');
    if (!ParseRootName(text.substr(0, slash), key.root)) {
        return "invalid key " + ToUtf8(text) +
               ": the root must be HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER";
    }
    if (slash != text.npos) {
        key.path = text.substr(slash + 1);
        if (key.path.ends_with(u'\\')) {
            key.path.pop_back();
        }
    }
    std::vector<std::u16string_view> names;
    if (SplitKeyPath(key.path, names)) {
        return "invalid key path " + ToUtf8(text) +
               " (an empty name, a name over 255 characters, or too deep)";
    }
    return std::nullopt;
}

// Reads "KEY [options]" of query, add and delete: an exit code when it is bad.
std::optional<int> ParseKeyCommand(const std::vector<std::u16string>& words,
                                   std::initializer_list<const char16_t*> withValue,
                                   std::initializer_list<const char16_t*> flags, const char* usage,
                                   Args& args, KeyArg& key) {
    if (auto problem = ParseArgs(words, withValue, flags, args)) {
        return Error(*problem, kBadSyntax);
    }
    if (args.positional.size() != 1 || (args.Has(u"v") && args.Has(u"ve"))) {
        return Error(std::string("usage: ") + usage, kBadSyntax);
    }
    if (auto problem = ParseKey(args.positional[0], key)) {
        return Error(*problem, kBadSyntax);
    }
    return std::nullopt;
}

std::u16string FullName(KeyId root, std::u16string_view spelling) {
    std::u16string name(RootName(root));
    if (!spelling.empty()) {
        name += u'\\';
        name += spelling;
    }
    return name;
}

// Opens the machine's registry, or says why not.
std::unique_ptr<Database> OpenRegistry() {
    if (machine::Root().empty()) {
        const char* env = std::getenv("REMVEX_MACHINE");
        Error(std::string("the machine root cannot be created or read") +
              (env ? std::string(" (REMVEX_MACHINE=") + env + ")" : "") + ": " +
              Describe(static_cast<LSTATUS>(machine::RootError())));
        return nullptr;
    }
    fs::path file = machine::RegistryFile();
    std::unique_ptr<Database> db;
    if (LSTATUS rc = Database::Open(file, db)) {
        Error("cannot open the registry " + file.string() + ": " + Describe(rc));
        return nullptr;
    }
    return db;
}

// Query output.

std::u16string TypeName(DWORD type) {
    static const char16_t* const kNames[] = {
        u"REG_NONE",
        u"REG_SZ",
        u"REG_EXPAND_SZ",
        u"REG_BINARY",
        u"REG_DWORD",
        u"REG_DWORD_BIG_ENDIAN",
        u"REG_LINK",
        u"REG_MULTI_SZ",
        u"REG_RESOURCE_LIST",
        u"REG_FULL_RESOURCE_DESCRIPTOR",
        u"REG_RESOURCE_REQUIREMENTS_LIST",
        u"REG_QWORD",
    };
    if (type < std::size(kNames)) {
        return kNames[type];
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", type);
    return ToUtf16(buffer);
}

std::u16string Utf16Of(const std::vector<BYTE>& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return text;
}

std::u16string DataText(const Value& value) {
    const std::vector<BYTE>& data = value.data;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return std::u16string(UntilNul(Utf16Of(data)));
    case REG_MULTI_SZ: {
        std::u16string all = Utf16Of(data);
        while (!all.empty() && all.back() == u'\0') {
            all.pop_back();
        }
        std::u16string out;
        for (char16_t c : all) {
            out += c == u'\0' ? std::u16string(u"\\0") : std::u16string(1, c);
        }
        return out;
    }
    case REG_DWORD:
    case REG_QWORD:
        if (data.size() == (value.type == REG_DWORD ? 4u : 8u)) {
            unsigned long long number = 0;
            for (size_t i = data.size(); i-- > 0;) {
                number = (number << 8) | data[i];
            }
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "0x%llx", number);
            return ToUtf16(buffer);
        }
        [[fallthrough]];
    default: {
        std::u16string out;
        for (BYTE b : data) {
            out += u"0123456789ABCDEF"[b >> 4];
            out += u"0123456789ABCDEF"[b & 0xf];
        }
        return out;
    }
    }
}

// "    NAME    TYPE    DATA", as reg.exe lists a value.
std::u16string ValueText(const Value& value) {
    return u"    " + (value.name.empty() ? std::u16string(u"(Default)") : value.name) + u"    " +
           TypeName(value.type) + u"    " + DataText(value) + u"\n";
}

int Query(const std::vector<std::u16string>& words) {
    Args args;
    KeyArg key;
    if (auto bad = ParseKeyCommand(words, {u"v"}, {u"ve", u"s"},
                                   "reg query KEY [/v NAME | /ve] [/s]", args, key)) {
        return *bad;
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    bool oneValue = args.Has(u"v") || args.Has(u"ve");
    std::u16string valueName = args.Get(u"v");
    bool recursive = args.Has(u"s");
    std::u16string out;
    size_t matches = 0;
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        KeyId id = 0;
        std::u16string spelling;
        if (LSTATUS found = OpenPath(*db, key.root, key.path, id, &spelling)) {
            return found;
        }
        struct Pending {
            KeyId id;
            std::u16string name;
        };
        std::vector<Pending> pending{{id, FullName(key.root, spelling)}};
        std::vector<Value> values;
        std::vector<Subkey> subkeys;
        while (!pending.empty()) {
            Pending item = std::move(pending.back());
            pending.pop_back();
            if (oneValue) {
                Value value;
                LSTATUS got = db->GetValue(item.id, valueName, value);
                if (got == ERROR_SUCCESS) {
                    ++matches;
                    out += u"\n" + item.name + u"\n";
                    values.assign(1, value);
                } else if (got != ERROR_FILE_NOT_FOUND) {
                    return got;
                } else {
                    values.clear();
                }
            } else {
                out += u"\n" + item.name + u"\n";
                if (LSTATUS listed = db->Values(item.id, values)) {
                    return listed;
                }
            }
            for (const Value& value : values) {
                out += ValueText(value);
            }
            if (!recursive && oneValue) {
                break;
            }
            if (LSTATUS listed = db->Subkeys(item.id, subkeys)) {
                return listed;
            }
            if (!recursive) {
                if (!subkeys.empty()) {
                    out += u"\n";
                }
                for (const Subkey& subkey : subkeys) {
                    out += item.name + u"\\" + subkey.name + u"\n";
                }
                break;
            }
            for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
                pending.push_back({it->id, item.name + u"\\" + it->name});
            }
        }
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_FILE_NOT_FOUND || (oneValue && matches == 0 && rc == ERROR_SUCCESS)) {
        std::fprintf(stderr, "%s\n", kNotFound);
        return kFailed;
    }
    if (rc != ERROR_SUCCESS) {
        return Error("cannot read the registry: " + Describe(rc));
    }
    Print(stdout, out);
    if (oneValue && recursive) {
        std::printf("\nEnd of search: %zu match(es) found.\n", matches);
    }
    return 0;
}

// Data given with /d, as stored for its type.

std::optional<unsigned long long> ParseNumber(std::u16string_view text, unsigned long long max) {
    std::string digits = ToUtf8(text);
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') {
        return std::nullopt;
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    if (errno || !end || *end || value > max ||
        !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
        return std::nullopt;
    }
    return value;
}

void AppendText(std::vector<BYTE>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

std::optional<std::string> EncodeData(DWORD type, std::u16string_view text, bool given,
                                      std::vector<BYTE>& out) {
    out.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        AppendText(out, text);
        return std::nullopt;
    case REG_MULTI_SZ:
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(u"\\0", start);
            AppendText(out, text.substr(start, end == text.npos ? end : end - start));
            start = end == text.npos ? text.size() : end + 2;
        }
        out.push_back(0);
        out.push_back(0);
        return std::nullopt;
    case REG_DWORD:
    case REG_QWORD: {
        bool dword = type == REG_DWORD;
        auto number = given ? ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull) : 0ull;
        if (!number) {
            return std::string("invalid ") + (dword ? "REG_DWORD" : "REG_QWORD") + " data \"" +
                   ToUtf8(text) + "\": give a decimal number or 0x and hex digits";
        }
        for (int i = 0; i < (dword ? 4 : 8); ++i) {
            out.push_back(static_cast<BYTE>(*number >> (8 * i)));
        }
        return std::nullopt;
    }
    default: // REG_BINARY, REG_NONE
        if (text.size() % 2) {
            return "invalid hex data \"" + ToUtf8(text) + "\": an odd number of digits";
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            auto digit = [](char16_t c) {
                return c >= u'0' && c <= u'9'   ? c - u'0'
                       : c >= u'a' && c <= u'f' ? c - u'a' + 10
                       : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                : -1;
            };
            int high = digit(text[i]), low = digit(text[i + 1]);
            if (high < 0 || low < 0) {
                return "invalid hex data \"" + ToUtf8(text) + "\"";
            }
            out.push_back(static_cast<BYTE>(high * 16 + low));
        }
        return std::nullopt;
    }
}

std::optional<DWORD> ParseType(std::u16string_view name) {
    static const std::pair<const char16_t*, DWORD> kTypes[] = {
        {u"reg_sz", REG_SZ},
        {u"reg_expand_sz", REG_EXPAND_SZ},
        {u"reg_multi_sz", REG_MULTI_SZ},
        {u"reg_dword", REG_DWORD},
        {u"reg_qword", REG_QWORD},
        {u"reg_binary", REG_BINARY},
        {u"reg_none", REG_NONE},
    };
    std::u16string folded = FoldCase(name);
    for (const auto& [text, type] : kTypes) {
        if (folded == text) {
            return type;
        }
    }
    return std::nullopt;
}

std::u16string ValueLabel(const std::u16string& name) {
    return name.empty() ? u"(Default)" : u"\"" + name + u"\"";
}

int Add(const std::vector<std::u16string>& words) {
    Args args;
    KeyArg key;
    if (auto bad =
            ParseKeyCommand(words, {u"v", u"t", u"d"}, {u"ve", u"f"},
                            "reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]", args, key)) {
        return *bad;
    }
    // Type or data without /v set the default value, as reg.exe does.
    bool setValue = args.Has(u"v") || args.Has(u"ve") || args.Has(u"t") || args.Has(u"d");
    std::u16string name = args.Get(u"v");
    if (name.size() > kMaxValueNameLength) {
        return Error("the value name is longer than 16383 characters", kBadSyntax);
    }
    DWORD type = REG_SZ;
    if (args.Has(u"t")) {
        auto parsed = ParseType(args.Get(u"t"));
        if (!parsed) {
            return Error("unknown type " + ToUtf8(args.Get(u"t")) +
                             " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
                             "REG_BINARY, REG_NONE)",
                         kBadSyntax);
        }
        type = *parsed;
    }
    std::vector<BYTE> data;
    if (auto problem = EncodeData(type, args.Get(u"d"), args.Has(u"d"), data)) {
        return Error(*problem, kBadSyntax);
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    constexpr LSTATUS kExists = ERROR_ALREADY_EXISTS;
    LSTATUS rc = db->Write([&]() -> LSTATUS {
        KeyId id = 0;
        bool created = false;
        if (LSTATUS made = CreatePath(*db, key.root, key.path, id, created)) {
            return made;
        }
        if (!setValue) {
            return ERROR_SUCCESS;
        }
        Value existing;
        LSTATUS found = db->GetValue(id, name, existing);
        if (found == ERROR_SUCCESS && !args.Has(u"f")) {
            return kExists;
        }
        if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) {
            return found;
        }
        return db->SetValue(id, name, type, data);
    });
    if (rc == kExists) {
        return Error("the value " + ToUtf8(ValueLabel(name)) + " exists in " +
                     ToUtf8(args.positional[0]) + "; use /f to overwrite it");
    }
    if (rc != ERROR_SUCCESS) {
        return Error("cannot write the registry: " + Describe(rc));
    }
    return Done();
}

int Delete(const std::vector<std::u16string>& words) {
    Args args;
    KeyArg key;
    if (auto bad = ParseKeyCommand(words, {u"v"}, {u"ve", u"f"},
                                   "reg delete KEY [/v NAME | /ve] /f", args, key)) {
        return *bad;
    }
    bool oneValue = args.Has(u"v") || args.Has(u"ve");
    if (!args.Has(u"f")) {
        return Error("not deleting " +
                     (oneValue ? "the value " + ToUtf8(ValueLabel(args.Get(u"v"))) + " of "
                               : std::string("the key ")) +
                     ToUtf8(args.positional[0]) + ": there is no prompt, so confirm with /f");
    }
    if (!oneValue && key.path.empty()) {
        return Error("a root key cannot be deleted");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    LSTATUS rc = db->Write([&]() -> LSTATUS {
        KeyId id = 0;
        if (LSTATUS found = OpenPath(*db, key.root, key.path, id)) {
            return found;
        }
        return oneValue ? db->DeleteValue(id, args.Get(u"v")) : db->DeleteTree(id);
    });
    if (rc == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "%s\n", kNotFound);
        return kFailed;
    }
    if (rc != ERROR_SUCCESS) {
        return Error("cannot write the registry: " + Describe(rc));
    }
    return Done();
}

bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        problem = "read error";
        return false;
    }
    bytes = std::move(content).str();
    return true;
}

int Import(const std::vector<std::u16string>& words) {
    Args args;
    if (auto problem = ParseArgs(words, {}, {}, args)) {
        return Error(*problem, kBadSyntax);
    }
    if (args.positional.size() != 1) {
        return Error("usage: reg import FILE", kBadSyntax);
    }
    std::string file = ToUtf8(args.positional[0]);
    std::string bytes, problem;
    std::error_code ec;
    if (fs::is_directory(file, ec) || !ReadWholeFile(file, bytes, problem)) {
        return Error("cannot read " + file + ": " + (problem.empty() ? "a directory" : problem));
    }
    std::vector<RegFileStep> steps;
    RegFileError error;
    if (!ParseRegFile(bytes, steps, error)) {
        return Error(file + ":" + std::to_string(error.line) + ": " + error.message +
                     "; nothing was imported");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    int line = 0;
    if (LSTATUS rc = ApplyRegFile(*db, steps, line)) {
        return Error(file + ":" + std::to_string(line) + ": cannot apply: " + Describe(rc) +
                     "; nothing was imported");
    }
    return Done();
}

// Written beside the target and renamed over it, so a failed export never
// leaves a partial file behind.
bool WriteWholeFile(const fs::path& path, const std::string& bytes, std::string& problem) {
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            problem = std::strerror(errno);
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            problem = "write error";
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        problem = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

int Export(const std::vector<std::u16string>& words) {
    Args args;
    if (auto problem = ParseArgs(words, {}, {u"y"}, args)) {
        return Error(*problem, kBadSyntax);
    }
    if (args.positional.size() != 2) {
        return Error("usage: reg export KEY FILE [/y]", kBadSyntax);
    }
    KeyArg key;
    if (auto problem = ParseKey(args.positional[0], key)) {
        return Error(*problem, kBadSyntax);
    }
    fs::path file = ToUtf8(args.positional[1]);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec)) && !args.Has(u"y")) {
        return Error(file.string() + " exists; use /y to replace it");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    KeyId id = 0;
    std::u16string spelling;
    LSTATUS rc = db->Read([&] { return OpenPath(*db, key.root, key.path, id, &spelling); });
    if (rc == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "%s\n", kNotFound);
        return kFailed;
    }
    std::string bytes;
    std::u16string unwritable;
    if (rc == ERROR_SUCCESS) {
        rc = ExportRegFile(*db, id, FullName(key.root, spelling), bytes, unwritable);
    }
    if (rc == ERROR_INVALID_DATA) {
        return Error("cannot export " + ToUtf8(unwritable) +
                     ": the name holds a line break, which a .reg file cannot hold");
    }
    if (rc != ERROR_SUCCESS) {
        return Error("cannot read the registry: " + Describe(rc));
    }
    std::string problem;
    if (!WriteWholeFile(file, bytes, problem)) {
        return Error("cannot write " + file.string() + ": " + problem);
    }
    return Done();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(ToUtf16(argv[i]));
    }
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return kBadSyntax;
    }
    std::u16string operation = FoldCase(words[0]);
    words.erase(words.begin());
    for (const auto& word : words) {
        if (word == u"/?" || word == u"-?" || word == u"--help") {
            operation = u"--help";
        }
    }
    if (operation == u"--help" || operation == u"-h" || operation == u"/?" || operation == u"-?" ||
        operation == u"help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (operation == u"query") {
        return Query(words);
    }
    if (operation == u"add") {
        return Add(words);
    }
    if (operation == u"delete") {
        return Delete(words);
    }
    if (operation == u"import") {
        return Import(words);
    }
    if (operation == u"export") {
        return Export(words);
    }
    std::fputs(kUsage, stderr);
    return Error("unknown operation " + ToUtf8(operation), kBadSyntax);
}
