// Internal: the emulated Windows machine, its root directory and its drives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::machine {

// The machine root, real path, created with its skeleton when it is missing or empty,
// and completed when a creation was cut off. Empty when it cannot be created or read.
const std::filesystem::path& Root();
// Why Root() is empty, as a Win32 code (ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ...);
// ERROR_SUCCESS when it is not.
unsigned long RootError();
// Why Root() is empty, as a sentence for a tool's message; empty when it is not.
std::string RootProblem();
// Bumped by every seam::Reset(); services with cached state compare it.
unsigned Generation();

// The user's profile folder name (C:\Users\NAME): their login name made one Windows name.
std::string UserName();
std::string ProfileFolderName(std::string_view login);

// The names of a path after a drive, either separator, empty names and "." dropped,
// ".." removing the name before it (never going above the start).
std::vector<std::u16string_view> LexicalComponents(std::u16string_view path);

// Host path of a Windows path ("C:\..." or "Z:\...", either separator, repeated
// separators accepted, "." and ".." resolved without leaving the drive), name by
// name as written. Relative, UNC, device and unknown-drive paths, and names that
// Windows cannot hold, give nullopt. `baseLength` gets the length of the drive's
// own host folder at the start.
std::optional<std::string> ToHostText(std::u16string_view windowsPath,
                                      size_t* baseLength = nullptr);
// The same, with a name that is missing as written found ignoring case, as
// ResolveCase does; nullopt too when that lookup is ambiguous.
std::optional<std::filesystem::path> ToHost(std::u16string_view windowsPath);
// Windows form of an absolute host path: C: inside drive_c, Z: elsewhere. Empty
// when a name on the way is one that Windows cannot hold (IsWindowsName).
std::u16string ToWindows(const std::filesystem::path& hostPath);
// The same for a path as text, without building a std::filesystem::path when the
// text is already lexically normal (as the kernel reports paths).
std::u16string ToWindowsText(std::string_view hostPath);

// Well-known folders, Windows form, no trailing backslash.
std::u16string ProfileFolder(); // C:\Users\<user>
std::u16string DesktopFolder(); // C:\Users\<user>\Desktop
std::u16string AppDataFolder(); // C:\Users\<user>\AppData\Roaming
std::u16string TempFolder();    // C:\Users\<user>\AppData\Local\Temp
// Whether the temp folder is a folder that only this user (or root) may change, in folders
// that no one else may swap, as the program it holds is run from it.
bool TempFolderIsPrivate();
std::u16string CommonProgramsFolder(); // C:\ProgramData\Microsoft\Windows\Start Menu\Programs

std::filesystem::path RegistryFile(); // <root>/registry.db
std::filesystem::path KernelDir();    // <root>/kernel

} // namespace remvex::platform::machine
