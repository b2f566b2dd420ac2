// test-sleeper MILLISECONDS [EXIT_CODE]: sleeps, then exits with the code (default 0).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
    return argc > 2 ? std::atoi(argv[2]) : 0;
}
