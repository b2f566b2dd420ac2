// procwatch: runs a command and reports every process of its tree when it ends,
// also those that outlive their parent (the tool adopts them as a subreaper).
#include "tools/output.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char kUsage[] =
    "usage: procwatch [-o FILE] [--] COMMAND [ARGS...]\n"
    "\n"
    "Runs COMMAND and writes one line for every process of its tree as it ends, in the\n"
    "order they end, also for processes that outlive their parent:\n"
    "  pid=N name=NAME exit=CODE started_ms=T0 ended_ms=T1 [signal=S]\n"
    "A process that its own parent waited for has exit=? (its code went to the parent).\n"
    "Processes are found by looking every 0.2 ms: one that its parent starts and waits for\n"
    "in less time than that may go unseen.\n"
    "NAME is the program the process ran last (after any exec), as the kernel names it;\n"
    "a space, a backslash or a control character in it is written as \\xNN.\n"
    "CODE is the exit code, or 128+S for a process killed by signal S. started_ms is when\n"
    "procwatch first saw the process (the command itself: 0), ended_ms when it ended.\n"
    "\n"
    "  -o FILE  write the lines to FILE instead of stdout\n"
    "\n"
    "procwatch ends when the last process of the tree has ended, with the command's exit\n"
    "code (128+S when a signal killed it), 127 when the command is not found, 126 when it\n"
    "is found but cannot be run, and 2 for bad arguments; when the lines could not all be\n"
    "written, it says so and ends with 1 if the command's code was 0. SIGINT, SIGTERM and\n"
    "SIGHUP sent to procwatch are passed on to every process of the tree.\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "procwatch: %s\nusage: procwatch [-o FILE] [--] COMMAND [ARGS...]\n"
                 "(procwatch --help says more)\n",
                 problem.c_str());
    return 2;
}

volatile std::sig_atomic_t g_pendingSignal = 0;

void OnSignal(int signal) {
    g_pendingSignal = signal;
}

double NowMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string ProcFile(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// What a file of /proc holds; empty when it cannot be read, as when its process went
// between the open and the read.
std::string ReadProcFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            text.clear();
            break;
        }
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The kernel's name of the program a process runs: set by every exec, kept by a zombie,
// cut to 15 bytes.
std::string Comm(pid_t pid) {
    std::string name = ReadProcFile(ProcFile(pid, "comm"));
    if (!name.empty() && name.back() == '\n') {
        name.pop_back(); // the line's end the kernel adds; one in the name itself stays
    }
    return name;
}

// The file name of the executable a live process runs, uncut; empty for a zombie.
std::string ExeName(pid_t pid) {
    char target[4096];
    ssize_t n = ::readlink(ProcFile(pid, "exe").c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    std::string_view path(target, static_cast<size_t>(n));
    if (path.ends_with(" (deleted)")) {
        path.remove_suffix(10);
    }
    return std::string(path.substr(path.rfind('/') + 1));
}

// Children of pid, read from /proc/PID/task/*/children: a child is listed under the
// thread that started it.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    DIR* tasks = ::opendir(ProcFile(pid, "task").c_str());
    if (!tasks) {
        return out;
    }
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::string list = ReadProcFile(
            ProcFile(pid, ("task/" + std::string(task->d_name) + "/children").c_str()));
        for (const char* at = list.c_str(); *at != 0;) {
            char* end = nullptr;
            long child = std::strtol(at, &end, 10);
            if (end == at) {
                break;
            }
            out.push_back(static_cast<pid_t>(child));
            at = end;
        }
    }
    ::closedir(tasks);
    return out;
}

// A name as one field of a line: what could end the field or the line written as \xNN.
std::string Field(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c <= ' ' || c == '\\' || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Seen {
    std::string exe;  // the executable's file name when last looked at
    std::string comm; // the kernel's name when last looked at
    double started = 0;
};

void Look(pid_t pid, Seen& info) {
    if (std::string exe = ExeName(pid); !exe.empty()) {
        info.exe = exe;
    }
    if (std::string comm = Comm(pid); !comm.empty()) {
        info.comm = comm;
    }
}

// The name of the program the process ran last. The kernel's name cuts long file
// names; the executable seen last gives the whole name when it is that program.
std::string LastName(const Seen& info) {
    const std::string& comm = info.comm;
    if (comm.empty()) {
        return info.exe.empty() ? "?" : info.exe;
    }
    if (comm.size() == 15 && info.exe.starts_with(comm)) {
        return info.exe;
    }
    return comm;
}

int CodeOf(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv) {
    const char* outPath = nullptr;
    int first = 1;
    for (; first < argc; ++first) {
        std::string_view arg = argv[first];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            if (std::string lost = remvex::tools::LostOutput(); !lost.empty()) {
                std::fprintf(stderr, "procwatch: %s\n", lost.c_str());
                return 1;
            }
            return 0;
        }
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "-o") {
            if (first + 1 >= argc) {
                return Usage("-o needs a file name");
            }
            outPath = argv[++first];
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + std::string(arg) +
                         " (put -- before a command that begins with -)");
        }
        break;
    }
    if (first >= argc) {
        return Usage("no command given");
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
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }

    auto start = std::chrono::steady_clock::now();
    pid_t command = -1;
    int rc = posix_spawnp(&command, argv[first], nullptr, nullptr, argv + first, environ);
    if (rc != 0) {
        std::fprintf(stderr, "procwatch: cannot start %s: %s\n", argv[first], std::strerror(rc));
        return rc == ENOENT ? 127 : 126;
    }
    std::map<pid_t, Seen> seen;
    Look(command, seen[command]);
    int writeError = 0; // the first failure to write a line
    auto flush = [&] {
        if (std::fflush(out) != 0 && writeError == 0) {
            writeError = errno;
        }
    };
    int commandCode = 0;
    for (;;) {
        // Note new descendants before any of them ends, and what each runs now.
        std::vector<pid_t> pending{getpid()}; // orphans are adopted by us
        for (auto& [pid, info] : seen) {
            pending.push_back(pid);
            Look(pid, info);
        }
        while (!pending.empty()) {
            pid_t pid = pending.back();
            pending.pop_back();
            for (pid_t child : Children(pid)) {
                if (!seen.count(child)) {
                    Seen& info = seen[child];
                    info.started = NowMs(start);
                    Look(child, info);
                    pending.push_back(child);
                }
            }
        }
        if (int signal = g_pendingSignal) {
            g_pendingSignal = 0;
            for (auto& [pid, info] : seen) {
                ::kill(pid, signal);
            }
        }
        // Look at an ended child before reaping it: its name stays readable until then.
        // A descendant whose own parent reaped it: its exit code went there.
        auto reportVanished = [&] {
            for (auto it = seen.begin(); it != seen.end();) {
                if (::access(ProcFile(it->first, "").c_str(), F_OK) != 0 && errno == ENOENT) {
                    std::fprintf(out, "pid=%d name=%s exit=? started_ms=%.1f ended_ms=%.1f\n",
                                 it->first, Field(LastName(it->second)).c_str(), it->second.started,
                                 NowMs(start));
                    flush();
                    it = seen.erase(it);
                } else {
                    ++it;
                }
            }
        };
        siginfo_t ended{};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) {
            if (errno == ECHILD) {
                reportVanished(); // the last of them may have gone just before
                break;
            }
            continue; // EINTR: a signal to pass on
        }
        pid_t pid = ended.si_pid;
        if (pid == 0) {
            reportVanished();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        Seen info = seen.count(pid) ? seen[pid] : Seen{"", "", NowMs(start)};
        Look(pid, info); // a zombie still has its last name
        std::string name = Field(LastName(info));
        int status = 0;
        while (waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
        }
        int code = CodeOf(status);
        if (pid == command) {
            commandCode = code;
        }
        std::fprintf(out, "pid=%d name=%s exit=%d started_ms=%.1f ended_ms=%.1f", pid, name.c_str(),
                     code, info.started, NowMs(start));
        if (WIFSIGNALED(status)) {
            std::fprintf(out, " signal=%d", WTERMSIG(status));
        }
        std::fputc('\n', out);
        flush();
        seen.erase(pid);
    }
    // A report that did not all reach its file is no report: said, never passed over.
    flush();
    if (out != stdout && std::fclose(out) != 0 && writeError == 0) {
        writeError = errno;
    }
    if (writeError != 0) {
        std::fprintf(stderr, "procwatch: cannot write %s: %s\n", outPath ? outPath : "the lines",
                     std::strerror(writeError));
        return commandCode ? commandCode : 1;
    }
    return commandCode;
}
