// A stand-in for the desktop's browser: an xdg-open first on PATH that writes
// each address it is asked to open to a file, one line each.
#pragma once

#include <filesystem>
#include <string>

namespace remvex::test {

class FakeBrowser {
public:
    // Puts the stand-in into `folder`.
    explicit FakeBrowser(const std::filesystem::path& folder);
    // PATH with the stand-in first, before `path`.
    std::string SearchPath(const std::string& path) const;
    // The addresses opened so far.
    std::string Opened() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path record_;
};

} // namespace remvex::test
