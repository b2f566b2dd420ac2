// The uninstaller installed on a test machine the way the product's installer
// leaves it, and the call log its processes write.
#pragma once

#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace remvex::test {

// HKLM uninstall registration key of the product.
extern const char16_t kUninstallKeyPath[];
// Every key below HKLM that the product's registry cleanup removes.
extern const char16_t* const kProductMachineKeys[7];

// Sets HKLM\<key> value (REG_SZ unless told) to raw bytes; creates the key.
void SetMachineValue(const std::u16string& key, const std::u16string& name,
                     const std::string& bytes, unsigned type = 1);
// A wide string as registry bytes, with its terminator unless told otherwise.
std::string WideBytes(const std::u16string& text, bool terminator = true);

struct LoggedCall {
    pid_t pid;
    std::string call;
    std::string argument;
};
std::vector<LoggedCall> ReadCallLog(const std::filesystem::path& log);

class InstalledUninstaller : public FreshMachine {
protected:
    void SetUp() override;

    // Copies build/bin/Cleanout.exe to installDir_ + "Cleanout.exe".
    void Install(const std::u16string& installDir = u"C:\\Program Files (x86)\\Mervo\\");
    void Register(const std::u16string& uninstallString);
    // Runs a program of this machine (Windows path) to its end, logging calls.
    RunResult RunProgram(const std::u16string& windowsPath, std::vector<std::string> extraEnv = {});
    // The exit code a process of ours logged, or -1000 if it did not end in time.
    int WaitForProcess(pid_t pid);
    std::vector<LoggedCall> Calls() const { return ReadCallLog(log_); }
    // The pids other than `pid` that logged `call`.
    std::vector<pid_t> OthersThat(const std::string& call, pid_t pid) const;

    std::u16string TempCopy() const;
    std::u16string installDir_;
    std::u16string uninstaller_;
    std::filesystem::path log_;
};

} // namespace remvex::test
