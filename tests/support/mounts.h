// Mount namespaces for the tests that mount.
#pragma once

#include <functional>

namespace remvex::test {

// What RunWithPrivateMounts returns where the kernel or the sandbox allows no mount
// namespace, and what its body returns where a mount it needs is refused.
constexpr int kNoMounts = 77;

// Runs `body` in a forked child that has a mount namespace of its own (as root directly,
// otherwise as root of a new user namespace) and returns the child's result: the body's,
// 0 for all well; -1 when the child could not run or ended otherwise.
int RunWithPrivateMounts(const std::function<int()>& body);

} // namespace remvex::test
