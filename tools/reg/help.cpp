// The help texts, after reg.exe's, and what this machine does differently.
#include "tools/reg/reg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

using namespace remvex::platform;
using namespace remvex::platform::registry;

namespace remvex::reg {

// Help texts.

const char* const kKeyHelp =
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

// Takes the place of {VIEW} in each operation's text. It is made of whole lines and brings its own
// last newline, so the texts put the mark at the start of a line and go on right after it. Query
// has both options in its list and does not look at them again, which fits what the text promises.
const char* const kViewHelp =
    "  /reg:32 | /reg:64\n"
    "         Accepted; this machine keeps a single registry view, so both name it.\n";

// main writes this text straight to standard output and not through PrintHelp, so a {KEY} or
// {VIEW} put here would appear as it stands. Two lists must stay in step with main.cpp: the
// operations with kOperations, and the five refused names with the loop that turns them away
// before kOperations is searched. Code 1 is also what main returns when the operation is left out
// or unknown.
const char* const kGeneralHelp =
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

// Query carries out the rules described here, so a change to one needs the other. The default of
// /se is a text of two characters, a backslash and a zero, although a separator given by the user
// must be exactly one. The "End of search" line also closes a /v or /ve listing with /s, where no
// search option was given.
const char* const kQueryHelp =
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

// Backslashes are doubled in the source so that they reach the screen. With a single one, the \0
// in the fax and mail example would be a null character, and PrintHelp, which takes the text up to
// the first null, would cut the help there. The percent signs of %SystemRoot% need no doubling,
// because the text is never used as a printf format.
const char* const kAddHelp =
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

// As for the other operations, main shows this text only when a help word is the single word after
// the operation. With a key name beside it, /? is passed on to Delete among the other words.
const char* const kDeleteHelp =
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

// PrintHelp fills in only the first of each mark, so {KEY} stands here once for both key names; a
// second one would be printed as it is.
const char* const kCopyHelp =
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

// The return codes are kOk, kFailed and kDifferent of reg.h, the reason kGeneralHelp makes an
// exception for COMPARE. main passes the code through Finished, so even a 2 becomes 1 when some of
// the output was lost.
const char* const kCompareHelp =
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

const char* const kExportHelp =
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

// Has no {KEY}, since the command line names a file and no key; PrintHelp passes over a mark that
// it does not find.
const char* const kImportHelp =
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
    // Works on a copy, because the texts are constant and filling in the marks changes the length.
    std::string help = text;
    // std::pair turns the marks into plain pointers, so both pairs have the same type, as the
    // braced list needs, although the marks differ in length. The order counts if the parts ever
    // hold marks themselves: a {VIEW} inside kKeyHelp would still be filled in, a {KEY} inside
    // kViewHelp would not.
    for (auto [mark, part] : {std::pair{"{KEY}", kKeyHelp}, std::pair{"{VIEW}", kViewHelp}}) {
        size_t at = help.find(mark);
        // Without this test a text lacking a mark would pass npos to replace, which throws
        // std::out_of_range.
        if (at != std::string::npos) {
            // Takes out just the mark, 5 characters for {KEY} and 6 for {VIEW}. The part ends with
            // a newline, so the "\n" that follows a mark in the texts becomes a blank line.
            help.replace(at, std::strlen(mark), part);
        }
    }
    // fputs adds no newline, so each text ends with its own. The result is not looked at here:
    // main calls Finished next, which asks LostOutput and changes the exit code if needed.
    std::fputs(help.c_str(), stdout);
}

} // namespace remvex::reg
