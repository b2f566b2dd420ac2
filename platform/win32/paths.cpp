/*
 * Tells a program where its own executable, its temp folder and the shell's special folders are,
 * as Windows paths written to the caller's buffer. Each function first asks seam::Enter, and a
 * nonzero answer ends the call as a failure. The paths then come from the machine namespace or
 * from fixed text, and are copied with a terminating zero. The functions differ in how they treat
 * a short buffer: one truncates, one returns the size needed, and one relies on room for MAX_PATH
 * units.
 */
#include "platform/win32/paths.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/module.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <filesystem>
#include <string>
#include <system_error>

using namespace remvex::platform;
namespace fs = std::filesystem;

namespace {

bool IsOwnModule(HMODULE module) {
    return module == nullptr || module == OwnModule();
}

} // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (DWORD error = seam::Enter(seam::Call::GetModuleFileNameW)) {
        SetLastError(error);
        return 0;
    }
    if (!IsOwnModule(hModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A zero size has to be turned away here, because nSize - 1 below would wrap round to a huge
    // count.
    if (ec || lpFilename == nullptr || nSize == 0) {
        SetLastError(ec ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::u16string path = machine::ToWindows(exe);
    // A path of 10 units needs nSize 11. With 8, seven units are copied, the zero goes to index 7
    // and 8 is returned.
    if (path.size() + 1 > nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = 0;
    // Success is set explicitly, so a caller that looks for truncation through the last error does
    // not see an older one.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    if (DWORD error = seam::Enter(seam::Call::GetTempPathW)) {
        SetLastError(error);
        return 0;
    }
    // This check and the next run on every call, ahead of the path that is built only once.
    if (machine::Root().empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // One that others may change is no temp folder: what goes there could be swapped.
    if (!machine::TempFolderIsPrivate()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The user's temp folder is the same for the whole process.
    static const std::u16string path = machine::TempFolder() + u"\\";
    if (lpBuffer == nullptr || path.size() + 1 > nBufferLength) {
        return static_cast<DWORD>(path.size() + 1);
    }
    path.copy(lpBuffer, path.size());
    lpBuffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR pszPath, int csidl, BOOL fCreate) {
    if (seam::Enter(seam::Call::SHGetSpecialFolderPathW,
                    {seam::Decimal(static_cast<unsigned long>(csidl))}) != 0) {
        return FALSE;
    }
    if (pszPath == nullptr || machine::Root().empty()) {
        return FALSE;
    }
    std::u16string folder;
    // The value is compared whole, so one with extra flag bits added falls through to the default
    // and fails.
    switch (csidl) {
    case CSIDL_DESKTOPDIRECTORY:
        folder = machine::DesktopFolder();
        break;
    case CSIDL_COMMON_PROGRAMS:
        folder = machine::CommonProgramsFolder();
        break;
    case CSIDL_APPDATA:
        folder = machine::AppDataFolder();
        break;
    case CSIDL_PROGRAMS:
        folder = machine::AppDataFolder() + u"\\Microsoft\\Windows\\Start Menu\\Programs";
        break;
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        folder = u"C:\\Users\\Public\\Desktop";
        break;
    case CSIDL_LOCAL_APPDATA:
        folder = machine::ProfileFolder() + u"\\AppData\\Local";
        break;
    case CSIDL_COMMON_APPDATA:
        folder = u"C:\\ProgramData";
        break;
    case CSIDL_WINDOWS:
        folder = u"C:\\Windows";
        break;
    case CSIDL_PROFILE:
        folder = machine::ProfileFolder();
        break;
    case CSIDL_PROGRAM_FILES:
        folder = u"C:\\Program Files";
        break;
    case CSIDL_PROGRAM_FILESX86:
        folder = u"C:\\Program Files (x86)";
        break;
    default:
        return FALSE;
    }
    // The terminating zero needs the last place, so 259 units is the longest folder that fits.
    if (folder.size() >= MAX_PATH) {
        return FALSE;
    }
    auto host = machine::ToHost(folder);
    std::error_code ec;
    if (!host) {
        return FALSE;
    }
    // An error while looking counts as a missing folder. Without fCreate that fails the call; with
    // it, missing parents are created too.
    if (!fs::is_directory(*host, ec)) {
        if (!fCreate || !fs::create_directories(*host, ec)) {
            return FALSE;
        }
    }
    // The buffer is written only once the folder is known to exist, so the failures above leave it
    // unchanged.
    folder.copy(pszPath, folder.size());
    pszPath[folder.size()] = 0;
    return TRUE;
}
