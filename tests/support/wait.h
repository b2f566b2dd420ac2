// Waiting for an event seen from outside (a file written, a window drawn, a
// process gone): the condition is looked at again and again until it holds.
#pragma once

#include <chrono>
#include <functional>

namespace remvex::test {

// True once `condition` holds; false if it still does not after `patience`.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds patience = std::chrono::seconds(60));

} // namespace remvex::test
