/*
 * Puts the uninstaller on a test machine, runs it and reads what its processes logged. Install
 * copies the built program into the machine's file tree and sets uninstaller_, and Register writes
 * its uninstall string into the registry. RunProgram points REMVEX_CALL_LOG at log_, which SetUp
 * chooses. WaitForProcess and OthersThat read that whole log afresh through Calls, so they see
 * whatever has been written by then.
 */
#include "tests/support/product.h"

#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/utf.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace remvex::test {

const char16_t kUninstallKeyPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ziradiv";

const char16_t* const kProductMachineKeys[7] = {
    kUninstallKeyPath,
    u"SOFTWARE\\Classes\\Ziradiv",
    u"SOFTWARE\\Classes\\RerivorUDI",
    u"SOFTWARE\\Classes\\geMervo",
    u"SOFTWARE\\Classes\\http\\shell\\Ziradiv",
    u"SOFTWARE\\Classes\\https\\shell\\Ziradiv",
    u"SOFTWARE\\Classes\\htmlfile\\shell\\Ziradiv",
};

void SetMachineValue(const std::u16string& key, const std::u16string& name,
                     const std::string& bytes, unsigned type) {
    HKEY hKey = nullptr;
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    // EXPECT rather than ASSERT, so the key is closed after a failure too.
    EXPECT_EQ(RegSetValueExW(hKey, name.c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
}

std::string WideBytes(const std::u16string& text, bool terminator) {
    std::string out(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    if (terminator) {
        out.append(2, '\0');
    }
    return out;
}

std::vector<LoggedCall> ReadCallLog(const fs::path& log) {
    std::vector<LoggedCall> out;
    // A log that does not exist yet reads as no calls.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LoggedCall call{};
        std::string pid;
        std::getline(fields, pid, '\t');
        std::getline(fields, call.call, '\t');
        // The argument takes the rest of the line, so it may hold tabs itself.
        std::getline(fields, call.argument);
        call.pid = static_cast<pid_t>(std::stol(pid));
        out.push_back(call);
    }
    return out;
}

void InstalledUninstaller::SetUp() {
    FreshMachine::SetUp();
    log_ = Root() / "calls.log";
}

void InstalledUninstaller::Install(const std::u16string& installDir) {
    installDir_ = installDir;
    // Plain joining: installDir has to end with a backslash.
    uninstaller_ = installDir + u"Cleanout.exe";
    fs::path host = Host(uninstaller_);
    fs::create_directories(host.parent_path());
    fs::copy_file(BinDir() / "Cleanout.exe", host, fs::copy_options::overwrite_existing);
}

void InstalledUninstaller::Register(const std::u16string& uninstallString) {
    SetMachineValue(kUninstallKeyPath, u"UninstallString", WideBytes(uninstallString));
}

RunResult InstalledUninstaller::RunProgram(const std::u16string& windowsPath,
                                           std::vector<std::string> extraEnv) {
    extraEnv.push_back("REMVEX_CALL_LOG=" + log_.string());
    // Empty entries replace inherited ones, so the program does not get the display of whoever
    // runs the tests.
    extraEnv.push_back("DISPLAY=");
    extraEnv.push_back("WAYLAND_DISPLAY=");
    return remvex::test::Run({Host(windowsPath).string()}, extraEnv);
}

int InstalledUninstaller::WaitForProcess(pid_t pid) {
    // Every process of ours logs its exit code as its last call; whoever reaps it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Looking in the log instead of calling waitpid also works for processes that are not
        // children of the test.
        for (const auto& c : Calls()) {
            if (c.pid == pid && c.call == "ExitProcess") {
                return std::stoi(c.argument);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1000;
}

// Gives one entry per logged call, so a process that made the call twice is listed twice.
std::vector<pid_t> InstalledUninstaller::OthersThat(const std::string& call, pid_t pid) const {
    std::vector<pid_t> out;
    for (const auto& c : Calls()) {
        if (c.call == call && c.pid != pid) {
            out.push_back(c.pid);
        }
    }
    return out;
}

std::u16string InstalledUninstaller::TempCopy() const {
    // The backslash is added here, whereas Install expects it in the folder it is given.
    return platform::machine::TempFolder() + u"\\Cleanout.exe";
}

} // namespace remvex::test
