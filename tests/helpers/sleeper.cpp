// test-sleeper [MILLISECONDS [EXIT_CODE]]: sleeps (default a minute), then exits.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    long ms = argc > 1 ? std::atol(argv[1]) : 60000;
    int code = argc > 2 ? std::atoi(argv[2]) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return code;
}
