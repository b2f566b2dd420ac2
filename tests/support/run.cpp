/*
 * Starts programs with posix_spawn and collects how they ended. Run gives the program two pipes,
 * drains both until they close or the deadline passes, and then reaps it. Child leaves the program
 * running and asks waitpid now and then, keeping the status because a process can be reaped only
 * once. Both report the end through DecodeStatus, as an exit code or a negative signal number.
 */
#include "tests/support/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace remvex::test {

namespace {

std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& x : extra) {
            if (x.substr(0, x.find('=')) == key) {
                overridden = true;
            }
        }
        // An inherited entry gives way to an extra one with the same key, since a lookup could
        // otherwise find the old one first: DISPLAY=:0 with the extra "DISPLAY=" leaves just the
        // empty one.
        if (!overridden) {
            out.push_back(entry);
        }
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used; the
// null marks the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
            int errFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = MergedEnv(env);
    auto argp = Pointers(args);
    auto envp = Pointers(envs);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A negative descriptor leaves the child with the test's own output.
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    }
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path, and it returns its error
    // instead of setting errno.
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    return pid;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

} // namespace

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              std::chrono::milliseconds timeout) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these ends out of programs started meanwhile on other threads, where a stray
    // write end would hold back end of file. The copies made by dup2 stay open in the child.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = Spawn(argv, env, outPipe[1], errPipe[1]);
    // With the write ends still open here, the reads below would never meet end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult result;
    result.pid = pid;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // Ends when both pipes are closed, not when the program exits: a descendant that keeps the
    // output open holds the loop until the deadline.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Reaches the program alone, not its descendants, so the loop is left without waiting
            // for their ends of the pipes.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other pipe can go on alone.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = DecodeStatus(status);
    return result;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : pid_(Spawn(argv, env, -1, -1)) {}

Child::~Child() {
    if (!reaped_) {
        // The signal comes first, as Wait would otherwise sit out its timeout on a program that
        // keeps running.
        kill(pid_, SIGKILL);
        Wait();
    }
}

int Child::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return DecodeStatus(status_);
}

bool Child::Running() {
    if (reaped_) {
        return false;
    }
    // Even a zero timeout asks waitpid once. A program found ended is reaped here, and Wait still
    // returns its code.
    return Wait(std::chrono::milliseconds(0)) == -1000;
}

void Child::Kill(int signal) {
    // Once reaped, the pid may belong to another process.
    if (!reaped_) {
        kill(pid_, signal);
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace remvex::test
