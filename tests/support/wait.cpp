/*
 * Polls a condition every 5 milliseconds until it holds or the patience runs out.
 */
#include "tests/support/wait.h"

#include <thread>

namespace remvex::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, in case it came true since the check above.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace remvex::test
