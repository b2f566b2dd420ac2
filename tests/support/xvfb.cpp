#include "tests/support/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace remvex::test {

namespace {

class Xvfb {
public:
    Xvfb() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("Xvfb: pipe failed");
        }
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
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        pollfd wait{pipeFds[0], POLLIN, 0};
        for (;;) {
            if (poll(&wait, 1, 30000) <= 0) {
                break;
            }
            char c;
            ssize_t n = read(pipeFds[0], &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || c == '\n') {
                break;
            }
            number += c;
        }
        close(pipeFds[0]);
        if (number.empty()) {
            Stop();
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        }
        display_ = ":" + number;
    }

    ~Xvfb() { Stop(); }

    const std::string& Display() const { return display_; }

private:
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

} // namespace

const std::string& TestDisplay() {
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
