// Internal: a lock for the short sections on the hot paths of the file calls.
#pragma once

#include <atomic>
#include <thread>

namespace remvex::platform {

// Taken and released without a call into the C library, which a mutex costs on every
// entry of a walk. A waiter gives its core away while the lock stays taken, so a holder
// that waits for the kernel meanwhile is not starved.
class SpinLock {
public:
    void lock() noexcept {
        while (taken_.exchange(true, std::memory_order_acquire)) {
            while (taken_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

} // namespace remvex::platform
