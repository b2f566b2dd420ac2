// test-threadspawn PROGRAM [ARGS...]: runs the program from a thread other than the main
// one and waits for it; exits with its code.
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    int code = 2;
    std::thread([&] {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            code = WEXITSTATUS(status);
        }
    }).join();
    return code;
}
