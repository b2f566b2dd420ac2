// Internal: which host names a Windows path can name, and how long they are there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace remvex::platform {

// True when the Windows path built from this host name names exactly this entry
// again: valid UTF-8, shorter than MAX_PATH units, and no backslash, no control
// character and none of the characters Windows forbids in a name (<>:"/|?*).
// Trailing dots and spaces and device names are kept: the mapping here does not
// rewrite them, so they name their own entry.
bool IsWindowsName(std::string_view name);
// IsWindowsName and the widening in one pass, for names of ASCII bytes only: the
// name's length once written to `out` (room for MAX_PATH units) when it is a Windows
// name, 0 when it is not one, -1 when it holds other bytes and has to be decided by
// IsWindowsName.
int WidenPlainName(std::string_view name, char16_t* out);
// The same for a name as the directory stream gives it: NUL-terminated within its
// record's `room` bytes, which may be read whole. `out` has room for MAX_PATH units, all
// of which may be written; `length` is the name's length in bytes.
int WidenListedName(const char* name, size_t room, char16_t* out, size_t& length);
// The same the other way: a Windows name of ASCII units appended to `out` as host
// text; 1 when it is a host name IsWindowsName accepts, 0 when it is not one (nothing
// appended), -1 when it holds other units and has to be converted and checked.
int AppendPlainName(std::string& out, std::u16string_view name);
// UTF-16 units of a host name as Windows shows it (each invalid byte one unit).
size_t WideLength(std::string_view name);

// The host path with each name that is missing as written replaced by the one
// entry of its directory that matches it ignoring case (each UTF-16 unit by its
// simple upper-case mapping, as NTFS compares names); the exact name always wins,
// and the first `fixed` bytes (the drive's own folder) are taken as they are. A path
// that exists as written costs one lstat. nullopt when two or more entries match and
// none exactly; a name that matches nothing stays as written, with the rest.
std::optional<std::string> ResolveCase(const std::string& hostPath, size_t fixed);

} // namespace remvex::platform
