// test-semaphore, one named semaphore operation in a process of its own:
//   hold NAME READY          create (0, 1) or open it, write READY, sleep until killed
//   release NAME DELAY_MS    wait DELAY_MS, open it with SEMAPHORE_MODIFY_STATE, release 1
//   wait NAME MS READY       open it with SYNCHRONIZE, write READY, wait at most MS
//   outlive NAME READY       create it, then leave behind a copy of this process's memory
//                            without any of its descriptors (pid in READY), and end
// Exit code 0 on success, 1 when the wait timed out, 2 on failure (error on stderr).
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/utf.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/close_range.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

int Failed(const char* what) {
    std::fprintf(stderr, "%s failed: %u\n", what, static_cast<unsigned>(GetLastError()));
    return 2;
}

void Ready(const char* path) {
    std::ofstream(path) << "ready\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test-semaphore hold|release|wait NAME ...\n");
        return 2;
    }
    std::string mode = argv[1];
    std::u16string name = remvex::platform::ToUtf16(argv[2]);
    if (mode == "hold" && argc == 4) {
        HANDLE h = CreateSemaphoreW(nullptr, 0, 1, name.c_str());
        if (!h) {
            return Failed("CreateSemaphoreW");
        }
        Ready(argv[3]);
        for (;;) {
            ::pause();
        }
    }
    if (mode == "release" && argc == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        HANDLE h = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
        if (!h) {
            return Failed("OpenSemaphoreW");
        }
        return ReleaseSemaphore(h, 1, nullptr) ? 0 : Failed("ReleaseSemaphore");
    }
    if (mode == "wait" && argc == 5) {
        HANDLE h = OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str());
        if (!h) {
            return Failed("OpenSemaphoreW");
        }
        Ready(argv[4]);
        DWORD result =
            WaitForSingleObject(h, static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
        return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 1 : Failed("Wait");
    }
    if (mode == "outlive" && argc == 4) {
        if (!CreateSemaphoreW(nullptr, 0, 1, name.c_str())) {
            return Failed("CreateSemaphoreW");
        }
        pid_t copy = ::fork();
        if (copy == 0) {
            // Memory that outlives every handle, as a dying process's may for a while.
            ::syscall(SYS_close_range, 0U, ~0U, 0U);
            std::ofstream(argv[3]) << ::getpid() << "\n";
            for (;;) {
                ::pause();
            }
        }
        if (copy < 0) {
            return Failed("fork");
        }
        while (::access(argv[3], F_OK) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    std::fprintf(stderr, "test-semaphore: bad arguments\n");
    return 2;
}
