// An environment variable set for a scope: the old value (or its absence) comes back.
#pragma once

#include <optional>
#include <string>

namespace remvex::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace remvex::test
