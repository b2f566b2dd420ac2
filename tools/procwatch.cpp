// procwatch: runs a command and reports every process of its tree when it ends,
// also those that outlive their parent (the tool adopts them as a subreaper).
//   procwatch [-o FILE] -- COMMAND [ARGS...]
// One line per process, in the order they ended:
//   pid=N name=NAME exit=CODE started_ms=T0 ended_ms=T1
// started_ms is when the tool first saw the process (the command itself: 0).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double NowMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string Comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// Children of pid, read from /proc/PID/task/*/children.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (in >> child) {
        out.push_back(child);
    }
    return out;
}

struct Seen {
    std::string name;
    double started = 0;
};

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* outPath = nullptr;
    if (first + 1 < argc && std::strcmp(argv[first], "-o") == 0) {
        outPath = argv[first + 1];
        first += 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: procwatch [-o FILE] -- COMMAND [ARGS...]\n");
        return 2;
    }
    FILE* out = stdout;
    if (outPath && !(out = std::fopen(outPath, "w"))) {
        std::fprintf(stderr, "procwatch: cannot write %s: %s\n", outPath, std::strerror(errno));
        return 1;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "procwatch: cannot become a subreaper: %s\n", std::strerror(errno));
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t command = -1;
    int rc = posix_spawnp(&command, argv[first], nullptr, nullptr, argv + first, environ);
    if (rc != 0) {
        std::fprintf(stderr, "procwatch: cannot start %s: %s\n", argv[first], std::strerror(rc));
        return 1;
    }
    std::map<pid_t, Seen> seen;
    seen[command] = {Comm(command), 0};
    int commandCode = 0;
    for (;;) {
        // Note new descendants before any of them ends, so their names are known.
        std::vector<pid_t> pending{getpid()}; // orphans are adopted by us
        for (auto& [pid, info] : seen) {
            pending.push_back(pid);
        }
        while (!pending.empty()) {
            pid_t pid = pending.back();
            pending.pop_back();
            for (pid_t child : Children(pid)) {
                if (!seen.count(child)) {
                    seen[child] = {Comm(child), NowMs(start)};
                    pending.push_back(child);
                }
            }
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG | __WALL);
        if (pid < 0 && errno == ECHILD) {
            break;
        }
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (pid == command) {
            commandCode = code;
        }
        Seen info = seen.count(pid) ? seen[pid] : Seen{"?", NowMs(start)};
        std::fprintf(out, "pid=%d name=%s exit=%d started_ms=%.1f ended_ms=%.1f\n", pid,
                     info.name.c_str(), code, info.started, NowMs(start));
        std::fflush(out);
        seen.erase(pid);
    }
    return commandCode;
}
