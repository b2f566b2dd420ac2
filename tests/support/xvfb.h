// A private X server for tests that need a display: Xvfb on a display number of
// its own, chosen at random and confirmed by the server (-displayfd), so test
// programs run in parallel; it ends with the test program (also when that dies).
#pragma once

#include <string>

namespace remvex::test {

// Starts the server on the first call and points DISPLAY at it; later calls
// return the same display (":N"). Throws when Xvfb cannot be started.
// With REMVEX_TEST_DISPLAY set (":0"), that display is used and no server started.
const std::string& TestDisplay();

} // namespace remvex::test
