// A private X server for tests that need a display: Xvfb on a display number it
// picks itself (-displayfd), so test programs run in parallel, ended with the
// test program (also when it dies).
#pragma once

#include <string>

namespace remvex::test {

// Starts the server on the first call and points DISPLAY at it; later calls
// return the same display (":N"). Throws when Xvfb cannot be started.
const std::string& TestDisplay();

} // namespace remvex::test
