#include "tests/support/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace remvex::test {

namespace {

// A display number from a wide range, so that a number another test program's
// server has just given up is not taken again while that server still winds
// down (its sockets would catch our clients).
int RandomDisplay() {
    static std::mt19937 generator(std::random_device{}());
    return std::uniform_int_distribution<int>(1000, 60000)(generator);
}

class Xvfb {
public:
    Xvfb() {
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            TryStart(RandomDisplay());
        }
        if (display_.empty()) {
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        }
    }

    ~Xvfb() { Stop(); }

    const std::string& Display() const { return display_; }

private:
    // Starts a server for :number; it says when it is ready through -displayfd,
    // or ends at once when the number is taken.
    void TryStart(int number) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("Xvfb: pipe failed");
        }
        std::string display = ":" + std::to_string(number);
        std::string fd = std::to_string(pipeFds[1]);
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("Xvfb: fork failed");
        }
        if (pid_ == 0) {
            // The server goes with the test program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            fcntl(pipeFds[1], F_SETFD, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   "1280x1024x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string ready;
        pollfd wait{pipeFds[0], POLLIN, 0};
        while (poll(&wait, 1, 30000) > 0) {
            char c;
            ssize_t n = read(pipeFds[0], &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || c == '\n') {
                break;
            }
            ready += c;
        }
        close(pipeFds[0]);
        if (ready == std::to_string(number)) {
            display_ = display;
        } else {
            Stop();
        }
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string display_;
};

// REMVEX_TEST_DISPLAY=:0 puts the windows of the tests on that display, to watch
// them, instead of on a private server.
const std::string* ChosenDisplay() {
    static const std::string chosen = [] {
        const char* display = std::getenv("REMVEX_TEST_DISPLAY");
        return std::string(display ? display : "");
    }();
    return chosen.empty() ? nullptr : &chosen;
}

} // namespace

const std::string& TestDisplay() {
    if (const std::string* chosen = ChosenDisplay()) {
        ::setenv("DISPLAY", chosen->c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        return *chosen;
    }
    static Xvfb server;
    static const bool pointed = [] {
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        return true;
    }();
    (void)pointed;
    return server.Display();
}

} // namespace remvex::test
