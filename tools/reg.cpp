// reg: the registry of the emulated machine from the command line, after reg.exe:
// query, add, delete, copy, compare, import and export with reg.exe's options,
// over the five roots. Where reg.exe asks Yes/No it reads the answer from
// standard input, a terminal or not, as reg.exe does; no answer (end of input)
// is No. /f (and /y for export) answers Yes beforehand.
#include "platform/win32/machine.h"
#include "platform/win32/registry_file.h"
#include "platform/win32/registry_views.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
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

// Runs one registry command per process: main turns the arguments into UTF-16, finds the operation
// in a table and hands it the remaining words. The operation checks its words first, throwing
// SyntaxError on misuse, and opens the database after that, so a mistyped command does not reach
// the registry. Query, add, delete, copy and compare then work inside a callback given to Read or
// Write, whose status becomes an ERROR line on standard error. Questions are asked outside these
// callbacks; where a write is what discovers the need to ask, it is run a second time after a Yes.
// What the operation returns is the exit code.
constexpr int kOk = 0;
// Shared by misuse, a refused question and a registry or file error; the message on standard error
// is what tells them apart.
constexpr int kFailed = 1;
// Returned by Compare alone, so that a script can tell "the keys differ" from "the comparison
// failed".
constexpr int kDifferent = 2;

// Help texts.

constexpr const char* kKeyHelp =
    "  KEY    [\\\\Machine\\]FullKey\n"
    "         Machine: remote registries are not supported, so only the local one.\n"
    "         FullKey: ROOTKEY\\SubKey\n"
    "         ROOTKEY: [ HKLM | HKCU | HKCR | HKU | HKCC ], or the long names\n"
    "                  HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT,\n"
    "                  HKEY_USERS, HKEY_CURRENT_CONFIG\n"
    "         HKCR is the merged view of HKCU\\Software\\Classes over\n"
    "         HKLM\\Software\\Classes; HKU holds .DEFAULT and the current user's\n"
    "         SID (the same tree as HKCU); HKCC is\n"
    "         HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current.\n";

// The operations accept both options but do not read them afterwards; ParseArgs merely refuses the
// two together.
constexpr const char* kViewHelp =
    "  /reg:32 | /reg:64\n"
    "         Accepted; this machine keeps a single registry view, so both name it.\n";

constexpr const char* kGeneralHelp =
    "REG Operation [Parameter List]\n"
    "\n"
    "  Operation  [ QUERY   | ADD    | DELETE  | COPY    |\n"
    "               COMPARE | EXPORT | IMPORT ]\n"
    "\n"
    "Return Code: (Except for REG COMPARE)\n"
    "\n"
    "  0 - Successful\n"
    "  1 - Failed\n"
    "\n"
    "For help on a specific operation type:\n"
    "\n"
    "  REG Operation /?\n"
    "\n"
    "Examples:\n"
    "\n"
    "  REG QUERY /?\n"
    "  REG ADD /?\n"
    "  REG DELETE /?\n"
    "  REG COPY /?\n"
    "  REG COMPARE /?\n"
    "  REG EXPORT /?\n"
    "  REG IMPORT /?\n"
    "\n"
    "Not available here: SAVE, RESTORE, LOAD and UNLOAD need the binary hive file\n"
    "format of Windows, and FLAGS the registry virtualization of Windows; each is\n"
    "refused by name.\n"
    "\n"
    "The registry is registry.db in the machine root: $REMVEX_MACHINE, else\n"
    "${XDG_DATA_HOME:-$HOME/.local/share}/remvex/machine. Where reg.exe asks Yes/No,\n"
    "the answer is read from standard input (end of input is No).\n";

constexpr const char* kQueryHelp =
    "REG QUERY KeyName [/v [ValueName] | /ve] [/s]\n"
    "          [/f Data [/k] [/d] [/c] [/e]] [/t Type] [/z] [/se Separator]\n"
    "          [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  /v       Queries the value ValueName of the key.\n"
    "  /ve      Queries the default value (shown as \"(value not set)\" when it has\n"
    "           no data).\n"
    "  /s       Queries all subkeys and values recursively (like dir /s).\n"
    "  /se      The separator shown between the strings of a REG_MULTI_SZ value\n"
    "           (one character; \\0 if not given).\n"
    "  /f       The data or pattern to search for: * matches any text and ?\n"
    "           any one character; \"*\" if not given. Searches key names, value\n"
    "           names and data unless /k or /d says otherwise.\n"
    "  /k       Searches key names only.\n"
    "  /d       Searches data only.\n"
    "  /c       The search is case sensitive (it ignores case if not given).\n"
    "  /e       Returns only exact matches (any containing match if not given).\n"
    "  /t       The value types to list, separated by commas: REG_SZ,\n"
    "           REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
    "           REG_NONE; all types if not given.\n"
    "  /z       Shows the number of each value's type beside its name, e.g.\n"
    "           REG_SZ (1).\n"
    "{VIEW}"
    "\n"
    "Output: a blank line, the key's full name, each value as\n"
    "\"    NAME    TYPE    DATA\" in the order the values were created, a blank\n"
    "line after the values, then (without /s) each subkey's full name, in the\n"
    "order Windows lists them. A search ends with \"End of search: N match(es)\n"
    "found.\"\n"
    "\n"
    "Examples:\n"
    "\n"
    "  REG QUERY HKLM\\Software\\Microsoft\\ResKit /v Version\n"
    "  REG QUERY HKLM\\Software\\Microsoft\\ResKit\\Nt\\Setup /s\n"
    "  REG QUERY HKCR\\.txt /ve\n"
    "  REG QUERY HKLM /f SYSTEM /t REG_SZ /c /e\n";

constexpr const char* kAddHelp =
    "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
    "        [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  /v       The value name, under the selected key, to add.\n"
    "  /ve      Adds the default value of the key.\n"
    "  /t       REG_SZ (if not given), REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD,\n"
    "           REG_DWORD_LITTLE_ENDIAN, REG_DWORD_BIG_ENDIAN, REG_QWORD,\n"
    "           REG_QWORD_LITTLE_ENDIAN, REG_BINARY, REG_NONE, REG_LINK,\n"
    "           REG_FULL_RESOURCE_DESCRIPTOR\n"
    "  /s       The character that separates the strings of REG_MULTI_SZ data\n"
    "           (\\0 if not given).\n"
    "  /d       The data: text for the string types; a decimal number or 0x and\n"
    "           hex digits for the number types; hex digits for REG_BINARY,\n"
    "           REG_NONE and REG_FULL_RESOURCE_DESCRIPTOR.\n"
    "  /f       Overwrites an existing value without asking.\n"
    "{VIEW}"
    "\n"
    "Without /v, /ve, /t or /d only the key is added.\n"
    "\n"
    "Examples:\n"
    "\n"
    "  REG ADD HKLM\\Software\\MyCo /v Data /t REG_BINARY /d fe340ead\n"
    "  REG ADD HKLM\\Software\\MyCo /v MRU /t REG_MULTI_SZ /d fax\\0mail\n"
    "  REG ADD HKLM\\Software\\MyCo /v Path /t REG_EXPAND_SZ /d %SystemRoot%\n";

constexpr const char* kDeleteHelp =
    "REG DELETE KeyName [/v ValueName | /ve | /va] [/f] [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  /v       The value name, under the selected key, to delete. Without /v,\n"
    "           /ve or /va the key goes with all its subkeys and values.\n"
    "  /ve      Deletes the default value.\n"
    "  /va      Deletes all values of the key; its subkeys stay.\n"
    "  /f       Deletes without asking.\n"
    "{VIEW}"
    "\n"
    "Deleting a key of HKCR deletes it from both trees of the merged view.\n"
    "\n"
    "Examples:\n"
    "\n"
    "  REG DELETE HKLM\\Software\\MyCo\\MyApp\\Timeout\n"
    "  REG DELETE HKLM\\Software\\MyCo /v MTU /f\n";

constexpr const char* kCopyHelp =
    "REG COPY KeyName1 KeyName2 [/s] [/f] [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  KeyName1 is the source, KeyName2 the destination (made if missing).\n"
    "  /s       Copies all subkeys and values.\n"
    "  /f       Overwrites existing values of the destination without asking.\n"
    "{VIEW}"
    "\n"
    "Examples:\n"
    "\n"
    "  REG COPY HKLM\\Software\\MyCo\\MyApp HKCU\\Software\\MyCo\\SaveMyApp /s\n";

constexpr const char* kCompareHelp =
    "REG COMPARE KeyName1 KeyName2 [/v ValueName | /ve] [/oa | /od | /os | /on] [/s]\n"
    "            [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  /v       Compares the value ValueName only.\n"
    "  /ve      Compares the default value only.\n"
    "  /s       Compares all subkeys and values.\n"
    "  /oa      Lists all differences and matches.\n"
    "  /od      Lists only differences (if no other is given).\n"
    "  /os      Lists only matches.\n"
    "  /on      Lists nothing.\n"
    "{VIEW}"
    "\n"
    "Each line starts with < (only or different in KeyName1), > (only or\n"
    "different in KeyName2) or = (the same in both), then the full key name and,\n"
    "for a value, \"    NAME    TYPE    DATA\". Then \"Result Compared: Identical\"\n"
    "or \"Result Compared: Different\".\n"
    "\n"
    "Return Code:\n"
    "\n"
    "  0 - Successful and the compared result is identical\n"
    "  1 - Failed\n"
    "  2 - Successful and the compared result is different\n"
    "\n"
    "Examples:\n"
    "\n"
    "  REG COMPARE HKLM\\Software\\MyCo\\MyApp HKLM\\Software\\MyCo\\SaveMyApp /s\n";

constexpr const char* kExportHelp =
    "REG EXPORT KeyName FileName [/y] [/reg:32 | /reg:64]\n"
    "\n"
    "{KEY}"
    "\n"
    "  FileName  The host path of the file to write: \"Windows Registry Editor\n"
    "            Version 5.00\" text in UTF-16LE with byte order mark, as regedit\n"
    "            writes it.\n"
    "  /y        Overwrites an existing file without asking.\n"
    "{VIEW}"
    "\n"
    "Examples:\n"
    "\n"
    "  REG EXPORT HKLM\\Software\\MyCo\\MyApp AppBkUp.reg\n";

constexpr const char* kImportHelp =
    "REG IMPORT FileName [/reg:32 | /reg:64]\n"
    "\n"
    "  FileName  The host path of a .reg file: \"Windows Registry Editor Version\n"
    "            5.00\" in UTF-16LE with byte order mark or in UTF-8, or REGEDIT4 in\n"
    "            the machine's ANSI code page (value ACP of\n"
    "            HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage, 936 if not\n"
    "            set). All of it is applied or, on any error, none of it.\n"
    "{VIEW}"
    "\n"
    "Examples:\n"
    "\n"
    "  REG IMPORT AppBkUp.reg\n";

// The texts hold {KEY} and {VIEW} where the shared parts go.
void PrintHelp(const char* text) {
    // Works on a copy, as the texts are constants. Each mark is replaced once, and a text without
    // it is left alone: the import help has no {KEY}.
    std::string help = text;
    for (auto [mark, part] : {std::pair{"{KEY}", kKeyHelp}, std::pair{"{VIEW}", kViewHelp}}) {
        size_t at = help.find(mark);
        if (at != std::string::npos) {
            help.replace(at, std::strlen(mark), part);
        }
    }
    std::fputs(help.c_str(), stdout);
}

// Output and errors.

void Print(std::u16string_view text) {
    // fwrite with an explicit length, because registry names and data may hold a NUL, at which
    // fputs or printf would stop.
    std::string utf8 = ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// Returns the exit code so that a caller can report and leave in one statement. Messages go to
// standard error, which keeps a redirected listing free of them.
int Error(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kFailed;
}

// A command line that does not fit the operation.
struct SyntaxError {
    std::string message;
};

int Syntax(const std::string& operation, const std::string& message) {
    std::fprintf(stderr, "ERROR: Invalid syntax. %s\nType \"REG %s /?\" for usage.\n",
                 message.c_str(), operation.c_str());
    return kFailed;
}

// Prints the closing line of a change and gives the success code. Compare prints it too but
// ignores the code, as it may have to return kDifferent.
int Done() {
    std::printf("The operation completed successfully.\n");
    return kOk;
}

constexpr const char* kNotFound =
    "The system was unable to find the specified registry key or value.";

// Words that can stand after a colon, for callers that put their own context in front. A status
// without a case is shown by number, so an unexpected failure can still be looked up.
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

// Asks Yes/No on standard output and reads the answer from standard input.
bool Confirm(const std::string& question) {
    std::printf("%s (Yes/No)? ", question.c_str());
    // The question does not end in a line break, so without the flush it could stay in the buffer
    // while the program already waits for the answer.
    std::fflush(stdout);
    std::string answer;
    // End of input counts as No. The line break is printed because no typed Enter has ended the
    // line of the question.
    if (!std::getline(std::cin, answer)) {
        std::printf("\n");
        return false;
    }
    // Drops what may trail the word, such as the carriage return of an answer piped from a file
    // with CR LF line ends: "Yes\r" still means Yes. Leading blanks are not removed.
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    std::u16string folded = FoldCase(ToUtf16(answer));
    // Only the whole words count, in either case. An empty line or other text is a No, so a mere
    // Enter changes nothing.
    return folded == u"y" || folded == u"yes";
}

// Names the option that would have answered beforehand: /f by default, /y when Export calls it.
int Cancelled(const char* option = "/f") {
    std::fprintf(stderr,
                 "ERROR: The operation was cancelled: not confirmed (answer Yes, or give %s).\n",
                 option);
    return kFailed;
}

// The command line.

struct OptionSpec {
    const char16_t* name; // folded, without the slash
    // When true, the next word belongs to the option whatever it looks like, so "/d -1" passes -1
    // as data and not as an option.
    bool takesValue;
};

// Every option of any operation, so that one given to the wrong operation is
// named as such rather than taken for a file name.
constexpr const char16_t* kAnyOption[] = {
    u"v", u"ve", u"va", u"s",  u"se", u"f",  u"k", u"d",      u"c",      u"e",
    u"t", u"z",  u"oa", u"od", u"os", u"on", u"y", u"reg:32", u"reg:64", u"?",
};

// The parsed words. Option names are stored folded and without their slash, so /V and -v both end
// up as "v".
struct Args {
    std::vector<std::u16string> positional;
    std::map<std::u16string, std::u16string> options;

    // The way to tell whether an option was given. Get returns an empty string both for a missing
    // option and for one that takes no value.
    bool Has(const char16_t* name) const { return options.count(name) != 0; }
    // Several callers rely on the empty result for a missing option: Get(u"v") is then the empty
    // name, which stands for the default value, and that is what /ve needs.
    std::u16string Get(const char16_t* name) const {
        auto it = options.find(name);
        return it == options.end() ? std::u16string() : it->second;
    }
};

bool LooksLikeOption(const std::u16string& word) {
    // A lone "/" or "-" is too short to be an option and counts as an ordinary argument.
    return word.size() >= 2 && (word[0] == u'/' || word[0] == u'-');
}

// `paths` lets words that start with / stand for host files (import, export).
Args ParseArgs(const std::string& operation, const std::vector<std::u16string>& words,
               std::initializer_list<OptionSpec> specs, bool paths) {
    Args args;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::u16string& word = words[i];
        if (!LooksLikeOption(word)) {
            args.positional.push_back(word);
            continue;
        }
        // Drops the slash or dash before folding, so the rest can be compared with the folded
        // names in the specs.
        std::u16string name = FoldCase(std::u16string_view(word).substr(1));
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs) {
            if (name == candidate.name) {
                spec = &candidate;
            }
        }
        if (!spec) {
            // The word is not among this operation's options. Whether another operation has it
            // decides between a path and a mistake: for import, /tmp/a.reg is a path, while /s is
            // refused as an option import does not take.
            bool known = std::find_if(std::begin(kAnyOption), std::end(kAnyOption),
                                      [&](const char16_t* option) { return name == option; }) !=
                         std::end(kAnyOption);
            if (paths && !known && word[0] == u'/') {
                args.positional.push_back(word); // a host path such as /tmp/a.reg
                continue;
            }
            throw SyntaxError{"REG " + operation + " does not take the option " + Narrow(word) +
                              "."};
        }
        // Refused rather than letting the last one win, since two values for one option leave it
        // open which was meant.
        if (args.options.count(name)) {
            throw SyntaxError{"The option " + Narrow(word) + " is given twice."};
        }
        if (spec->takesValue) {
            // i + 1 is compared before words[++i] is read below; an option such as /v as the last
            // word would otherwise read past the end.
            if (i + 1 == words.size()) {
                throw SyntaxError{"The option " + Narrow(word) + " needs a value."};
            }
            // Stores the following word and moves past it, so that the loop does not look at it
            // again as an argument.
            args.options[name] = words[++i];
        } else {
            args.options[name] = u"";
        }
    }
    // Checked here once for all operations, as each of them accepts both options.
    if (args.Has(u"reg:32") && args.Has(u"reg:64")) {
        throw SyntaxError{"/reg:32 and /reg:64 cannot be given together."};
    }
    return args;
}

// Throws when more than one of the names was given, and lists those that were: /oa with /os gives
// "/oa and /os cannot be given together."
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

// Requires exactly `count` arguments. The first one too many is named, which helps when a path
// with a blank was not quoted and fell apart into two words.
void Positional(const Args& args, size_t count, const char* what) {
    if (args.positional.size() < count) {
        throw SyntaxError{std::string("Missing ") + what + "."};
    }
    if (args.positional.size() > count) {
        throw SyntaxError{"Unexpected argument \"" + Narrow(args.positional[count]) + "\"."};
    }
}

struct KeyArg {
    Root root = Root::LocalMachine;
    std::u16string path; // below the root
    std::u16string text; // as given
};

// Splits "HKLM\Software\MyCo" into the root HKLM and the path "Software\MyCo". It looks at the
// text alone; whether the key exists shows when the registry is opened.
KeyArg ParseKey(const std::u16string& text) {
    KeyArg key;
    key.text = text;
    // Tested before the root is looked for, so that a machine name gets its own message and not
    // the one about an invalid root.
    if (text.starts_with(u"\\\\")) {
        throw SyntaxError{"Remote registries are not supported: \"" + Narrow(text) + "\"."};
    }
    size_t slash = text.find(u'\\');
    // Without a backslash `slash` is npos and substr gives the whole text, so a bare "HKLM" is a
    // valid name with an empty path.
    if (!ParseRoot(std::u16string_view(text).substr(0, slash), key.root)) {
        throw SyntaxError{"Invalid key name \"" + Narrow(text) +
                          "\": it must begin with HKLM, HKCU, HKCR, HKU or HKCC (or "
                          "HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, "
                          "HKEY_USERS, HKEY_CURRENT_CONFIG)."};
    }
    if (slash != text.npos) {
        key.path = text.substr(slash + 1);
        // One trailing backslash is tolerated: "HKLM\Software\" means the same as "HKLM\Software".
        // With two, one stays behind and is left for SplitKeyPath to judge.
        if (key.path.ends_with(u'\\')) {
            key.path.pop_back();
        }
    }
    std::vector<std::u16string_view> names;
    // Called for its verdict; the split names are not used here. A result other than zero means
    // the path breaks the limits named in the message.
    if (SplitKeyPath(key.path, names)) {
        throw SyntaxError{"Invalid key name \"" + Narrow(text) +
                          "\": an empty name, a name over 255 characters, or over 512 levels."};
    }
    return key;
}

// Turns the empty name of a key's default value into something readable. It serves display,
// questions and searching; lookups use the real, empty name.
std::u16string ValueLabel(const std::u16string& name) {
    return name.empty() ? u"(Default)" : name;
}

// The machine's registry, or a message saying why not.
std::unique_ptr<Database> OpenRegistry() {
    if (machine::Root().empty()) {
        std::string problem = machine::RootProblem();
        // RootProblem gives a phrase that starts in lower case; here it has to stand as a
        // sentence. The cast to unsigned char is what toupper requires for bytes above 127.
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

struct TypeName {
    const char16_t* name;
    DWORD type;
};

// Used in both directions, from number to name for display and from name to number for options.
// The names are in upper case because ParseTypeName compares them with an upper-cased input.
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

std::u16string TypeText(DWORD type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    char buffer[16];
    // A type without a name is shown by its number, so type 20 appears as "0x14" and the value can
    // still be listed.
    std::snprintf(buffer, sizeof buffer, "0x%X", type);
    return ToUtf16(buffer);
}

// Accepts a type name in either case. A name from the table still has to be allowed for the
// purpose: adding takes more types than searching, and some types can be displayed but neither
// added nor searched for.
std::optional<DWORD> ParseTypeName(std::u16string_view name, bool forAdd) {
    std::u16string folded = UpcaseUnits(name);
    if (forAdd) {
        // These are second names for REG_DWORD and REG_QWORD, so they have no rows in the table; a
        // row would make TypeText choose between two names for one type.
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
        // A known name that is not allowed here falls through to nullopt, so the caller reports it
        // just like an unknown one.
        if (std::find(begin, end, entry.type) != end) {
            return entry.type;
        }
    }
    return std::nullopt;
}

// Joins pairs of bytes, low byte first, whatever the byte order of the host. An odd last byte is
// dropped: 41 00 42 gives "A".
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
        // High half first, so a byte 0x0F becomes "0F"; two digits per byte keep the text
        // unambiguous.
        out += u"0123456789ABCDEF"[b >> 4];
        out += u"0123456789ABCDEF"[b & 0xf];
    }
    return out;
}

// The form in which data is listed, and also the text that a data search is matched against. The
// separator goes between the strings of a REG_MULTI_SZ value.
std::u16string DataText(const Value& value, std::u16string_view separator) {
    const std::vector<BYTE>& data = value.data;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK:
        // Cut at the first NUL, as the stored text normally includes its terminator; what follows
        // it is not shown.
        return std::u16string(UntilNul(Utf16Of(data)));
    case REG_MULTI_SZ: {
        std::u16string all = Utf16Of(data);
        // Takes off the end of the last string and of the list, so they do not show up as
        // separators: fax NUL mail NUL NUL is listed as fax\0mail with the default separator.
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
        // Data of another length cannot be read as the number its type promises, so it is shown as
        // plain hex digits.
        if (data.size() == (value.type == REG_QWORD ? 8u : 4u)) {
            unsigned long long number = 0;
            if (value.type == REG_DWORD_BIG_ENDIAN) {
                for (BYTE b : data) {
                    number = (number << 8) | b;
                }
            } else {
                // Walks from the last byte to the first, since the lowest byte is stored first: 10
                // 27 00 00 becomes 0x2710. The big-endian branch above reaches the same number
                // from 00 00 27 10.
                for (size_t i = data.size(); i-- > 0;) {
                    number = (number << 8) | data[i];
                }
            }
            // Holds the longest result: "0x", 16 digits for a full 64-bit number, and the
            // terminator, 19 characters in all.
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
    // The /z form, for instance "REG_SZ (1)".
    if (numbers) {
        type += u" (" + ToUtf16(std::to_string(value.type)) + u")";
    }
    return u"    " + ValueLabel(value.name) + u"    " + type + u"    " +
           DataText(value, separator) + u"\n";
}

// Reads decimal digits, or hex digits after 0x, up to `max`. It returns nullopt for an empty text,
// a foreign character or a number that is too large, so that zero stays a real result.
std::optional<unsigned long long> ParseNumber(std::u16string_view text, unsigned long long max) {
    std::string digits = ToUtf8(text);
    int base = 10;
    // More than two characters are asked for, so "0x" alone stays decimal and then fails at the x.
    // A leading zero does not mean octal: "010" is ten.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Checked character by character because strtoull would accept leading blanks and a sign,
    // turning "-1" into a huge number, and would quietly stop at the first bad character.
    for (char c : digits) {
        bool ok =
            base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) {
            return std::nullopt;
        }
    }
    // strtoull reports overflow through errno but does not reset it, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    if (errno || value > max) {
        return std::nullopt;
    }
    return value;
}

// Stores each unit low byte first, the order Utf16Of reads. `terminator` adds the two zero bytes
// that end a string.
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

// Turns the /d text into stored bytes, the reverse of DataText. It throws SyntaxError on text that
// does not fit the type, and Add calls it before opening the registry. An empty text is valid: an
// empty string, an empty list, the number 0, or no bytes.
std::vector<BYTE> EncodeData(DWORD type, std::u16string_view text, std::u16string_view separator) {
    std::vector<BYTE> out;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        AppendText(out, text);
        return out;
    case REG_LINK:
        // Stored without a terminator, unlike the other string types.
        AppendText(out, text, false);
        return out;
    case REG_MULTI_SZ:
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(separator, start);
            // With the default two-character separator "\0", the text fax\0mail gives "fax" from 0
            // to 3, then goes on at 5 for "mail".
            std::u16string_view item =
                text.substr(start, end == text.npos ? text.npos : end - start);
            // An empty string inside the list would look like the end of the list to a reader, so
            // it is refused. A single separator at the very end is accepted, because the loop
            // stops before it meets an empty item.
            if (item.empty()) {
                throw SyntaxError{"REG_MULTI_SZ data \"" + Narrow(text) +
                                  "\" holds an empty string between two separators."};
            }
            AppendText(out, item);
            start = end == text.npos ? text.size() : end + separator.size();
        }
        // The end of the list, after the terminator of its last string. fax and mail take 8 + 10
        // bytes and this makes 20; an empty text leaves just these two bytes.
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
            // The lowest byte goes first, except for the big-endian type. 258 is 0x102: REG_DWORD
            // stores 02 01 00 00, REG_DWORD_BIG_ENDIAN starts with shift 24 and stores 00 00 01
            // 02.
            int shift = type == REG_DWORD_BIG_ENDIAN ? 8 * (size - 1 - i) : 8 * i;
            out.push_back(static_cast<BYTE>(*number >> shift));
        }
        return out;
    }
    default: // REG_BINARY, REG_NONE, REG_FULL_RESOURCE_DESCRIPTOR
        // Two digits make one byte, so an odd number is refused rather than guessing where a zero
        // is missing. This check also lets the loop read text[i + 1] without a test.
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
            // Either case is accepted; -1 marks a character that is no hex digit. For "fe" this
            // gives 15 and 14, and 15 * 16 + 14 = 254.
            int high = digit(text[i]), low = digit(text[i + 1]);
            if (high < 0 || low < 0) {
                throw SyntaxError{"Invalid hex data \"" + Narrow(text) + "\"."};
            }
            out.push_back(static_cast<BYTE>(high * 16 + low));
        }
        return out;
    }
}

// A wildcard match: * any text, ? any one unit.
bool WildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    size_t t = 0, p = 0, star = std::u16string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // Remembers where the star is and where in the text it began, and first lets it stand
            // for nothing.
            star = p++;
            mark = t;
        } else if (star != std::u16string_view::npos) {
            // On a mismatch the latest star takes one unit more and matching resumes behind it.
            // With text "abcb" and pattern "*b", the match at the first b leaves "cb" over, so the
            // star grows to "abc" and the last b fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up; stars still left in the pattern can stand for nothing, while another
    // character left over means no match.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// Query.

struct Search {
    // Off for a plain listing, in which case the other fields are not consulted.
    bool on = false;
    std::u16string pattern;
    // Which parts are searched, everything by default. Query narrows this: /k leaves keys alone,
    // /d leaves data alone.
    bool keys = true, names = true, data = true;
    bool caseSensitive = false, exact = false;

    bool Matches(std::u16string_view text) const {
        std::u16string a(text), b(pattern);
        // Both sides are upper-cased, so the comparison ignores case without touching the wildcard
        // matcher.
        if (!caseSensitive) {
            a = UpcaseUnits(a);
            b = UpcaseUnits(b);
        }
        // Without /e the pattern may occur anywhere, which the added stars express: SYS becomes
        // *SYS* and matches "MySystem" once both are upper-cased.
        return WildcardMatch(a, exact ? b : u"*" + b + u"*");
    }
};

// Builds the whole listing in memory and prints it at the end, so an error half-way through a
// large tree gives a message and not a listing that merely looks complete. A stack of paths
// replaces recursion, because keys may be nested deeply.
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
    Positional(args, 1, "key name");
    KeyArg key = ParseKey(args.positional[0]);
    OnlyOne(args, {u"v", u"ve"});
    OnlyOne(args, {u"k", u"d"});
    Search search;
    // One search option is enough to make the query a search; without /f the pattern is "*", so /k
    // alone goes through the names of all subkeys.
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
    // The default is two visible characters, a backslash and a zero, not a NUL. That is why the
    // one-character rule below is applied only to a separator the user gave.
    std::u16string separator = args.Has(u"se") ? args.Get(u"se") : u"\\0";
    if (args.Has(u"se") && separator.size() != 1) {
        throw SyntaxError{"/se takes one character, not \"" + Narrow(separator) + "\"."};
    }
    std::vector<DWORD> types;
    if (args.Has(u"t")) {
        std::u16string list = args.Get(u"t");
        // `<=` lets the loop run for an empty list and for the empty item after a trailing comma,
        // so "REG_SZ," is refused and not taken as "REG_SZ".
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
    std::u16string valueName = args.Get(u"v");

    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    auto typeOk = [&](DWORD type) {
        // No /t means no restriction.
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    };
    std::u16string out;
    size_t matches = 0;
    bool found = false;
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        std::u16string spelling;
        ViewKey top;
        // Besides opening the key, this fetches the spelling with which its path is then listed,
        // in place of the one typed.
        if (LSTATUS open = OpenView(*db, key.root, key.path, top, &spelling)) {
            return open;
        }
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
            // A plain listing names a key even if it is empty. In a search or a query for one
            // value, a key appears only when something in it or its own name matched.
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
                    // A key that lacks the value is no failure, as the walk goes on to its
                    // subkeys; other errors end the query.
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
                        // Matches against the displayed texts: the default value is found as
                        // "(Default)" and a number by its hex form, such as 0x2710.
                        bool hit = (search.names && search.Matches(ValueLabel(value.name))) ||
                                   (search.data && search.Matches(DataText(value, separator)));
                        if (!hit) {
                            continue;
                        }
                        ++matches;
                    }
                    lines += ValueText(value, separator, numbers);
                }
                // The key the search starts from is not tested by name; it is where to look, not a
                // result. Only its last component is matched for a key below it, as its parents
                // were tested in their own turn.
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
                // Adds the blank line unless the output already ends in one, so that a key that
                // follows a list of values is not separated by two.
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
                // Without /s the subkeys are listed by name but not entered, which is why a key
                // search has to test their names here. A query for one value lists none.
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
            // Pushed in reverse because the stack hands back the last one first: for subkeys A and
            // B, A is taken next, and everything below A comes before B.
            for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
                pending.push_back(JoinPath(path, *it));
            }
            first = false;
        }
        return ERROR_SUCCESS;
    });
    // For one value without /s, finding nothing is an error. With /s it is an ordinary result and
    // ends in "0 match(es)".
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
    // Giving /t or /d without a name still means a value, the default one: `name` is then empty.
    bool setValue = args.Has(u"v") || args.Has(u"ve") || args.Has(u"t") || args.Has(u"d");
    std::u16string name = args.Get(u"v");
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
    std::u16string separator = u"\\0";
    if (args.Has(u"s")) {
        separator = args.Get(u"s");
        if (separator.size() != 1) {
            throw SyntaxError{"/s takes one character, not \"" + Narrow(separator) + "\"."};
        }
        // The separator would have no effect on other types, so it is refused instead of being
        // ignored. The type must be parsed before this test.
        if (type != REG_MULTI_SZ) {
            throw SyntaxError{"/s is only for REG_MULTI_SZ data."};
        }
    }
    // Encoded even when no value will be set, which costs nothing: the type is then REG_SZ and the
    // text empty.
    std::vector<BYTE> data = EncodeData(type, args.Get(u"d"), separator);

    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    bool overwrite = args.Has(u"f");
    // The second round is for the overwrite after a Yes. The question is asked between the two
    // writes, so no write is held open while the user thinks.
    for (int attempt = 0; attempt < 2; ++attempt) {
        constexpr LSTATUS kExists = ERROR_ALREADY_EXISTS;
        LSTATUS rc = db->Write([&]() -> LSTATUS {
            ViewKey view;
            bool created = false;
            if (LSTATUS made = CreateView(*db, key.root, key.path, view, created)) {
                return made;
            }
            // Leaves before the test of view.values, so creating just a key does not depend on
            // whether that view can take values.
            if (!setValue) {
                return ERROR_SUCCESS;
            }
            if (!view.values) {
                return ERROR_ACCESS_DENIED;
            }
            Value existing;
            // "Not found" is the good case for a new value. The remaining errors are passed on,
            // since writing after a failed lookup might overwrite something unseen.
            LSTATUS found = db->GetValue(view.values, name, existing);
            if (found == ERROR_SUCCESS && !overwrite) {
                return kExists;
            }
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
    // Applies to deleting the key itself. Values directly below a root may still be deleted with
    // /v, /ve or /va, which pass this test.
    if (!oneValue && !allValues && key.path.empty()) {
        return Error("A root key cannot be deleted: " + Narrow(key.text) + ".");
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    // Nothing is asked about a key or value that is not there.
    std::u16string fullName;
    LSTATUS rc = db->Read([&]() -> LSTATUS {
        ViewKey view;
        std::u16string spelling;
        if (LSTATUS open = OpenView(*db, key.root, key.path, view, &spelling)) {
            return open;
        }
        // The full name with the spelling from the registry, so the question shows which key was
        // really found.
        fullName = FullName(key.root, spelling);
        if (oneValue) {
            Value value;
            // Fetched just for the status; the value itself is dropped.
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
    rc = db->Write([&]() -> LSTATUS {
        if (!oneValue && !allValues) {
            return DeleteViewTree(*db, key.root, key.path);
        }
        ViewKey view;
        if (LSTATUS open = OpenView(*db, key.root, key.path, view)) {
            return open;
        }
        if (oneValue) {
            return view.values ? db->DeleteValue(view.values, name) : ERROR_FILE_NOT_FOUND;
        }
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
        // The target may have been removed since the first read; that gets the same message as a
        // target that was missing from the start.
        return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                : "cannot delete: " + Describe(rc));
    }
    return Done();
}

// A key's contents read into memory: what copy writes and compare compares.
struct Snapshot {
    std::u16string path; // below the snapshot's top ("" for the top)
    std::vector<Value> values;
    std::vector<std::u16string> subkeys;
};

// The key and, when `recursive`, everything below it, in walk order.
LSTATUS TakeSnapshot(Database& db, const KeyArg& key, bool recursive, std::vector<Snapshot>& out,
                     std::u16string* spelling = nullptr) {
    // Copy calls this again with the same vector after a Yes, and the second snapshot must not be
    // appended to the first.
    out.clear();
    ViewKey top;
    std::u16string topSpelling;
    if (LSTATUS rc = OpenView(db, key.root, key.path, top, &topSpelling)) {
        return rc;
    }
    // Optional: Compare needs the spelling for its listing, Copy passes nothing.
    if (spelling) {
        *spelling = topSpelling;
    }
    // The empty path is the top key itself. Paths are kept relative to the top, so Copy can join
    // them to another destination and Compare can match two trees by them.
    std::vector<std::u16string> pending{u""};
    while (!pending.empty()) {
        Snapshot item;
        item.path = std::move(pending.back());
        pending.pop_back();
        ViewKey view;
        if (LSTATUS rc = OpenView(db, key.root, JoinPath(topSpelling, item.path), view)) {
            return rc;
        }
        if (LSTATUS rc = ViewValues(db, view, item.values)) {
            return rc;
        }
        // Filled even without `recursive`: Compare lists the direct subkeys of both sides although
        // it does not look into them.
        if (LSTATUS rc = ViewSubkeys(db, view, item.subkeys)) {
            return rc;
        }
        if (recursive) {
            for (auto it = item.subkeys.rbegin(); it != item.subkeys.rend(); ++it) {
                pending.push_back(JoinPath(item.path, *it));
            }
        }
        // Moved last, since the loop above still needs the item's path and subkeys. A parent
        // therefore stands before its children in `out`, and Copy creates keys in that order.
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        constexpr LSTATUS kExists = ERROR_ALREADY_EXISTS;
        // Set inside the callback and used after it, to name the value in the question. Only the
        // first clash is named, but a Yes covers the others too, as the question says.
        std::u16string clash;
        // Read and written in one transaction: the source is taken whole
        // first, so a destination inside the source copies what was there.
        LSTATUS rc = db->Write([&]() -> LSTATUS {
            if (LSTATUS taken = TakeSnapshot(*db, from, recursive, tree)) {
                return taken;
            }
            for (const Snapshot& item : tree) {
                ViewKey target;
                bool created = false;
                // item.path is empty for the top key, so the destination itself is created first,
                // even if the source key has no values.
                if (LSTATUS made =
                        CreateView(*db, to.root, JoinPath(to.path, item.path), target, created)) {
                    return made;
                }
                // A destination that cannot hold values is acceptable for a source key that has
                // none.
                if (!item.values.empty() && !target.values) {
                    return ERROR_ACCESS_DENIED;
                }
                for (const Value& value : item.values) {
                    Value existing;
                    LSTATUS found = db->GetValue(target.values, value.name, existing);
                    if (found == ERROR_SUCCESS && !overwrite) {
                        clash = FullName(to.root, JoinPath(to.path, item.path)) + u"\\" +
                                ValueLabel(value.name);
                        return kExists;
                    }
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
            // Stays true for the rest of the command, so the second pass does not stop at the next
            // existing value.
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
    return a.type == b.type && a.data == b.data;
}

// Reads both keys into memory in one Read, then walks the left tree and looks up its counterparts
// on the right. Output is collected and printed at the end, and the exit code depends on what was
// found, not on what was shown.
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
    // Differences are shown for /oa, for /od and when none of the four options is given; /on
    // switches both kinds off.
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
    leftName = FullName(first.root, leftName);
    rightName = FullName(second.root, rightName);
    auto find = [](const std::vector<Snapshot>& tree, const std::u16string& path) {
        // Key names ignore case in the registry, so both sides are upper-cased before comparing:
        // "Software\MyCo" finds "SOFTWARE\myco".
        std::u16string folded = UpcaseUnits(path);
        for (const Snapshot& item : tree) {
            if (UpcaseUnits(item.path) == folded) {
                return &item;
            }
        }
        // The cast gives both return statements of the lambda the same type; a bare nullptr would
        // not compile beside a pointer.
        return static_cast<const Snapshot*>(nullptr);
    };
    auto findValue = [](const std::vector<Value>& values, const std::u16string& value) {
        std::u16string folded = UpcaseUnits(value);
        for (const Value& candidate : values) {
            if (UpcaseUnits(candidate.name) == folded) {
                return &candidate;
            }
        }
        return static_cast<const Value*>(nullptr);
    };
    std::u16string out;
    bool different = false;
    auto line = [&](char16_t mark, const std::u16string& keyName, const Value* value) {
        bool same = mark == u'=';
        // Recorded before the display options are looked at, so /on and /os still end with the
        // right verdict and exit code.
        if (!same) {
            different = true;
        }
        if ((same && showSame) || (!same && showDiff)) {
            out += std::u16string(1, mark) + u" " + keyName;
            if (value) {
                out += ValueText(*value, u"\\0", false).substr(0);
                // Removes the line break that ValueText puts at the end, as the next statement
                // adds one for lines with and without a value.
                out.pop_back();
            }
            out += u"\n";
        }
    };
    for (const Snapshot& a : left) {
        const Snapshot* b = find(right, a.path);
        if (!b) {
            continue; // listed as a subkey of its parent
        }
        // Each side keeps its own spelling and its own top key, so a line marked > names the
        // right-hand key.
        std::u16string aName = JoinPath(leftName, a.path), bName = JoinPath(rightName, b->path);
        if (oneValue) {
            const Value* va = findValue(a.values, name);
            const Value* vb = findValue(b->values, name);
            if (!va && !vb) {
                // A missing named value is an error, but a key's default value may be unset. Unset
                // on both sides therefore counts as identical.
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
            // One value is compared in one key: /s is refused with /v and /ve, so the tree holds
            // just its top.
            break;
        }
        for (const Value& va : a.values) {
            const Value* vb = findValue(b->values, va.name);
            if (vb && SameValue(va, *vb)) {
                line(u'=', aName, &va);
            } else {
                // A value that differs gives two lines, < with the left data and > with the right.
                // One that exists on the left alone gives just the first.
                line(u'<', aName, &va);
                if (vb) {
                    line(u'>', bName, vb);
                }
            }
        }
        // The loop above started from the left, so values that exist only on the right are still
        // to be found here.
        for (const Value& vb : b->values) {
            if (!findValue(a.values, vb.name)) {
                line(u'>', bName, &vb);
            }
        }
        auto hasSubkey = [](const Snapshot& item, const std::u16string& subkey) {
            std::u16string folded = UpcaseUnits(subkey);
            return std::any_of(item.subkeys.begin(), item.subkeys.end(),
                               [&](const auto& s) { return UpcaseUnits(s) == folded; });
        };
        for (const std::u16string& subkey : a.subkeys) {
            // Compares the presence of the subkey, not its contents. With /s the contents get
            // their own lines when the walk reaches that key; without /s they are not looked at.
            line(hasSubkey(*b, subkey) ? u'=' : u'<', JoinPath(aName, subkey), nullptr);
        }
        for (const std::u16string& subkey : b->subkeys) {
            if (!hasSubkey(a, subkey)) {
                line(u'>', JoinPath(bName, subkey), nullptr);
            }
        }
    }
    Print(out);
    std::printf("\nResult Compared: %s\n", different ? "Different" : "Identical");
    Done();
    // Done has printed its line in both cases, because a comparison that finds differences still
    // succeeded.
    return different ? kDifferent : kOk;
}

// Import and export.

bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& problem) {
    std::error_code ec;
    // Tested first because a directory can be opened for reading on Linux, and the failure would
    // show up later and less clearly.
    if (fs::is_directory(path, ec)) {
        problem = "it is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Tests bad() and not fail(): an empty file puts nothing into `content`, which is no read
    // error, and is passed on as empty bytes.
    if (in.bad()) {
        problem = "read error";
        return false;
    }
    bytes = std::move(content).str();
    return true;
}

// Reads the file first, then parses all of it into steps, and applies these last. An error in the
// text is thus found, with its line number, before the registry is changed.
int Import(const std::vector<std::u16string>& words) {
    Args args = ParseArgs("IMPORT", words, {{u"reg:32", false}, {u"reg:64", false}}, true);
    Positional(args, 1, "file name");
    std::string file = Narrow(args.positional[0]);
    std::string bytes, problem;
    if (!ReadWholeFile(file, bytes, problem)) {
        return Error("cannot read " + file + ": " + problem);
    }
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    // The parser needs the machine's code page for files that are not Unicode, so it has to be
    // read from the registry before the file can be parsed.
    unsigned codePage = kDefaultAnsiCodePage;
    if (LSTATUS rc = db->Read([&] { return ReadAnsiCodePage(*db, codePage); })) {
        return Error(rc == ERROR_INVALID_DATA
                         ? std::string("the machine's ANSI code page (value ACP of "
                                       "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage) "
                                       "is not a code page number; nothing was imported")
                         : "cannot read the registry: " + Describe(rc));
    }
    std::vector<RegFileStep> steps;
    RegFileError error;
    if (!ParseRegFile(bytes, codePage, steps, error)) {
        return Error(file + ":" + std::to_string(error.line) + ": " + error.message +
                     "; nothing was imported");
    }
    // Filled in by ApplyRegFile, so that a step that fails can be traced to its line in the file.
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
    // The temporary file lies in the same folder, as a rename cannot cross file systems. The
    // process id keeps two exports to one target apart.
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            problem = std::strerror(errno);
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test: the last bytes may still be in the stream's buffer, and a full
        // disk can show itself only when they are written out.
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
        // The text is taken before the next line, where the same ec is used again for the removal
        // and would lose the reason.
        problem = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Builds the complete text in memory before the target is touched. The question about an existing
// file comes after that, so nobody is asked about a key that cannot be exported.
int Export(const std::vector<std::u16string>& words) {
    Args args =
        ParseArgs("EXPORT", words, {{u"y", false}, {u"reg:32", false}, {u"reg:64", false}}, true);
    Positional(args, 2, "key name and file name");
    KeyArg key = ParseKey(args.positional[0]);
    fs::path file = Narrow(args.positional[1]);
    auto db = OpenRegistry();
    if (!db) {
        return kFailed;
    }
    std::string bytes;
    std::u16string unwritable;
    LSTATUS rc = ExportRegFile(*db, key.root, key.path, bytes, unwritable);
    // `unwritable` names the key or value at fault and is read for this status alone.
    if (rc == ERROR_INVALID_DATA) {
        return Error("cannot export " + Narrow(unwritable) +
                     ": the name holds a line break, which a .reg file cannot hold");
    }
    if (rc != ERROR_SUCCESS) {
        return Error(rc == ERROR_FILE_NOT_FOUND ? std::string(kNotFound)
                                                : "cannot read the registry: " + Describe(rc));
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing also counts as an
    // existing file and is not replaced without asking.
    if (fs::exists(fs::symlink_status(file, ec)) && !args.Has(u"y") &&
        !Confirm("File " + file.string() + " already exists. Overwrite")) {
        return Cancelled("/y");
    }
    std::string problem;
    if (!WriteWholeFile(file, bytes, problem)) {
        return Error("cannot write " + file.string() + ": " + problem);
    }
    return Done();
}

// One row per operation: the folded name to compare with, the name as messages show it, the help
// text and the function to run.
struct Operation {
    const char16_t* name;
    const char* upper;
    const char* help;
    int (*run)(const std::vector<std::u16string>&);
};

constexpr Operation kOperations[] = {
    {u"query", "QUERY", kQueryHelp, Query},         {u"add", "ADD", kAddHelp, Add},
    {u"delete", "DELETE", kDeleteHelp, Delete},     {u"copy", "COPY", kCopyHelp, Copy},
    {u"compare", "COMPARE", kCompareHelp, Compare}, {u"export", "EXPORT", kExportHelp, Export},
    {u"import", "IMPORT", kImportHelp, Import},
};

// Used for the first word and for the single word after an operation. Further along, /? reaches
// ParseArgs and is refused like another option the operation does not take.
bool IsHelp(const std::u16string& word) {
    return word == u"/?" || word == u"-?" || word == u"-h" || word == u"--help";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(ToUtf16(argv[i]));
    }
    if (words.empty()) {
        std::fprintf(stderr, "ERROR: Invalid syntax. An operation is missing.\n"
                             "Type \"REG /?\" for usage.\n");
        return kFailed;
    }
    // Folded for the comparison, so QUERY and query are the same; the unknown-operation message
    // below prints argv[1] as it was typed.
    std::u16string operation = FoldCase(words[0]);
    if (IsHelp(words[0]) || operation == u"help") {
        std::fputs(kGeneralHelp, stdout);
        return kOk;
    }
    // From here on `words` holds what follows the operation's name, which is what the operations
    // expect.
    words.erase(words.begin());
    // These are refused by name before the table is searched, so the user learns why they do not
    // work instead of reading "unknown operation".
    for (const char16_t* refused : {u"save", u"restore", u"load", u"unload", u"flags"}) {
        if (operation == refused) {
            std::string upper = Narrow(UpcaseUnits(operation));
            return Error("REG " + upper + " is not available on this machine: " +
                         (operation == u"flags" ? "it needs the registry virtualization of Windows"
                                                : "it needs the binary hive file format of "
                                                  "Windows") +
                         ". Use REG EXPORT and REG IMPORT for .reg files.");
        }
    }
    for (const Operation& op : kOperations) {
        if (operation != op.name) {
            continue;
        }
        // Help is shown only when it is the sole argument, and it does not need a registry to be
        // there.
        if (words.size() == 1 && IsHelp(words[0])) {
            PrintHelp(op.help);
            return kOk;
        }
        try {
            // The call stands inside the try because the operations report misuse by throwing;
            // Syntax turns that into a message with the operation's name and the failure code.
            return op.run(words);
        } catch (const SyntaxError& error) {
            return Syntax(op.upper, error.message);
        }
    }
    std::fprintf(stderr,
                 "ERROR: Invalid syntax. Unknown operation \"%s\".\nType \"REG /?\" for "
                 "usage.\n",
                 argv[1]);
    return kFailed;
}
