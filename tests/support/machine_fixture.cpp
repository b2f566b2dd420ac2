/*
 * Gives each test an empty folder under /tmp as its machine, named to the platform code through
 * REMVEX_MACHINE. TearDown deletes it unless REMVEX_KEEP_MACHINE is set.
 */
#include "tests/support/machine_fixture.h"

#include "platform/win32/machine.h"
#include "platform/win32/seam.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace remvex::test {

void FreshMachine::SetUp() {
    char pattern[] = "/tmp/remvex-test-XXXXXX";
    char* dir = ::mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    root_ = fs::canonical(dir);
    ::setenv("REMVEX_MACHINE", root_.c_str(), 1);
    // Comes after the variable is set, so that the root checked next is the new folder.
    platform::seam::Reset();
    ASSERT_EQ(platform::machine::Root(), root_);
}

void FreshMachine::TearDown() {
    platform::seam::Reset();
    // The root is empty if SetUp failed before setting it; then there is nothing to delete.
    if (!root_.empty() && !std::getenv("REMVEX_KEEP_MACHINE")) {
        ForceRemoveAll(root_);
    }
}

fs::path FreshMachine::Host(const std::u16string& windowsPath) const {
    // A path with no host counterpart gives an empty path.
    auto host = platform::machine::ToHost(windowsPath);
    return host ? *host : fs::path();
}

void ForceRemoveAll(const fs::path& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a link is skipped to leave its target's mode alone. A folder is
        // opened up here before the iterator steps into it.
        if (!it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    ::chmod(path.c_str(), 0700);
    fs::remove_all(path, ec);
}

fs::path BinDir() {
    return REMVEX_BIN_DIR;
}

fs::path SourceDir() {
    return REMVEX_SOURCE_DIR;
}

} // namespace remvex::test
