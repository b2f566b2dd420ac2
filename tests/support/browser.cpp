/*
 * Writes a shell script named xdg-open that appends its first argument to opened.txt, which Opened
 * reads back once SearchPath has put the script's folder first on PATH.
 */
#include "tests/support/browser.h"

#include "tests/support/run.h"

#include <sys/stat.h>

namespace remvex::test {

FakeBrowser::FakeBrowser(const std::filesystem::path& folder)
    : folder_(folder), record_(folder / "opened.txt") {
    // The record's path stands in single quotes in the script, so the folder's path must contain
    // none.
    WriteFile(folder_ / "xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + record_.string() + "'\n");
    ::chmod((folder_ / "xdg-open").c_str(), 0755);
}

std::string FakeBrowser::SearchPath(const std::string& path) const {
    return folder_.string() + ":" + (path.empty() ? "/usr/bin:/bin" : path);
}

std::string FakeBrowser::Opened() const {
    return ReadFile(record_);
}

} // namespace remvex::test
