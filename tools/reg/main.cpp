// reg: the registry of the emulated machine from the command line, after reg.exe:
// query, add, delete, copy, compare, import and export with reg.exe's options,
// over the five roots. Where reg.exe asks Yes/No it reads the answer from
// standard input, a terminal or not, as reg.exe does; no answer (end of input)
// is No. /f (and /y for export) answers Yes beforehand.
#include "tools/output.h"
#include "tools/reg/reg.h"

#include "platform/win32/utf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace remvex::platform;
using namespace remvex::reg;

namespace {

struct Operation {
    const char16_t* name;
    const char* upper;
    const char* help;
    int (*run)(const std::vector<std::u16string>&);
};

const Operation kOperations[] = {
    {u"query", "QUERY", kQueryHelp, Query},         {u"add", "ADD", kAddHelp, Add},
    {u"delete", "DELETE", kDeleteHelp, Delete},     {u"copy", "COPY", kCopyHelp, Copy},
    {u"compare", "COMPARE", kCompareHelp, Compare}, {u"export", "EXPORT", kExportHelp, Export},
    {u"import", "IMPORT", kImportHelp, Import},
};

bool IsHelp(const std::u16string& word) {
    return word == u"/?" || word == u"-?" || word == u"-h" || word == u"--help";
}

// The code, unless the output did not all get out.
int Finished(int code) {
    std::string lost = remvex::tools::LostOutput();
    return lost.empty() ? code : Error(lost);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(ToUtf16(argv[i]));
        // Bytes that are not UTF-8 would come out as U+FFFD: another name, which two
        // different arguments could share.
        if (ToUtf8(words.back()) != argv[i]) {
            return Error("argument " + std::to_string(i) +
                         " is not UTF-8 text; key names, value names, data and file names "
                         "are taken as UTF-8");
        }
    }
    if (words.empty()) {
        std::fprintf(stderr, "ERROR: Invalid syntax. An operation is missing.\n"
                             "Type \"REG /?\" for usage.\n");
        return kFailed;
    }
    std::u16string operation = FoldCase(words[0]);
    if (IsHelp(words[0]) || operation == u"help") {
        std::fputs(kGeneralHelp, stdout);
        return Finished(kOk);
    }
    words.erase(words.begin());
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
        if (words.size() == 1 && IsHelp(words[0])) {
            PrintHelp(op.help);
            return Finished(kOk);
        }
        int code = kFailed;
        try {
            code = op.run(words);
        } catch (const SyntaxError& error) {
            return Syntax(op.upper, error.message);
        }
        return Finished(code);
    }
    std::fprintf(stderr,
                 "ERROR: Invalid syntax. Unknown operation \"%s\".\nType \"REG /?\" for "
                 "usage.\n",
                 argv[1]);
    return kFailed;
}
