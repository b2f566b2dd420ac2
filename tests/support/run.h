// Runs real programs from the tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace remvex::test {

struct RunResult {
    int exitCode = -1; // -signal when killed by a signal
    pid_t pid = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end, with the given extra environment entries ("K=V"),
// standard input from /dev/null.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A child left running; killed and reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for its end; the exit code, -signal, or -1000 on timeout.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool Running();
    void Kill(int signal = 9);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

} // namespace remvex::test
