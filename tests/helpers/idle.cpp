// Runs until killed; copied under product names for process tests.
//   test-idle                    one thread, which waits
//   test-idle --first-thread-ends  the first thread ends and a second one waits
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

void* Wait(void*) {
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first-thread-ends") == 0) {
        pthread_t other;
        if (pthread_create(&other, nullptr, Wait, nullptr) != 0) {
            return 1;
        }
        pthread_exit(nullptr);
    }
    Wait(nullptr);
}
