// Internal to reg: what its operations share.
#pragma once

#include "platform/win32/registry_views.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remvex::reg {

using platform::registry::Database;
using platform::registry::Root;
using platform::registry::Value;

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kDifferent = 2; // compare: the keys differ

inline constexpr const char* kNotFound =
    "The system was unable to find the specified registry key or value.";

// Each operation: its words after the operation's name; an exit code.
int Query(const std::vector<std::u16string>& words);
int Add(const std::vector<std::u16string>& words);
int Delete(const std::vector<std::u16string>& words);
int Copy(const std::vector<std::u16string>& words);
int Compare(const std::vector<std::u16string>& words);
int Import(const std::vector<std::u16string>& words);
int Export(const std::vector<std::u16string>& words);

// Help.
extern const char* const kGeneralHelp;
extern const char* const kQueryHelp;
extern const char* const kAddHelp;
extern const char* const kDeleteHelp;
extern const char* const kCopyHelp;
extern const char* const kCompareHelp;
extern const char* const kExportHelp;
extern const char* const kImportHelp;
void PrintHelp(const char* text);

// Output, messages and questions.
void Print(std::u16string_view text);
int Error(const std::string& message); // "ERROR: ..." on standard error; kFailed
int Done(std::FILE* to = stdout);      // "The operation completed successfully."
std::string Describe(LSTATUS rc);
std::string Narrow(std::u16string_view text);
// Asks Yes/No on standard output and reads the answer from standard input.
bool Confirm(const std::string& question);
int Cancelled(const char* option = "/f");

// A command line that does not fit the operation; thrown by the parsers below.
struct SyntaxError {
    std::string message;
};
int Syntax(const std::string& operation, const std::string& message);

struct OptionSpec {
    const char16_t* name; // folded, without the slash
    bool takesValue;
};

struct Args {
    std::vector<std::u16string> positional;
    std::map<std::u16string, std::u16string> options;

    bool Has(const char16_t* name) const { return options.count(name) != 0; }
    std::u16string Get(const char16_t* name) const {
        auto it = options.find(name);
        return it == options.end() ? std::u16string() : it->second;
    }
};

// `paths` lets words that start with / stand for host files (import, export).
Args ParseArgs(const std::string& operation, const std::vector<std::u16string>& words,
               std::initializer_list<OptionSpec> specs, bool paths);
// At most one of `names` given.
void OnlyOne(const Args& args, std::initializer_list<const char16_t*> names);
// Exactly `count` words that are not options.
void Positional(const Args& args, size_t count, const char* what);

struct KeyArg {
    Root root = Root::LocalMachine;
    std::u16string path; // below the root
    std::u16string text; // as given
};
KeyArg ParseKey(const std::u16string& text);

// The machine's registry, or nullptr after a message saying why not.
std::unique_ptr<Database> OpenRegistry();

// Values as reg shows and takes them.
std::u16string ValueLabel(const std::u16string& name); // "(Default)" for ""
std::u16string TypeText(DWORD type);
std::optional<DWORD> ParseTypeName(std::u16string_view name, bool forAdd);
std::u16string DataText(const Value& value, std::u16string_view separator);
// "    NAME    TYPE    DATA\n", as reg.exe lists a value.
std::u16string ValueText(const Value& value, std::u16string_view separator, bool numbers);
// /d data as stored for its type.
std::vector<BYTE> EncodeData(DWORD type, std::u16string_view text, std::u16string_view separator);

} // namespace remvex::reg
