/*
 * Sets an environment variable on construction and, on destruction, restores the old value or
 * unsets the variable if it had none.
 */
#include "tests/support/env.h"

#include <cstdlib>

namespace remvex::test {

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // Copied before setenv runs, which may invalidate the pointer from getenv.
        old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

} // namespace remvex::test
