// What the tools share: whether all they wrote to standard output got out.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace remvex::tools {

// Empty when all of standard output got out; otherwise why not (a full disk, a closed
// pipe). Output that did not all get out is no success.
inline std::string LostOutput() {
    if (std::fflush(stdout) != 0) {
        return std::string("cannot write the output: ") + std::strerror(errno);
    }
    return std::ferror(stdout) ? "cannot write the output" : ""; // its cause gone
}

} // namespace remvex::tools
