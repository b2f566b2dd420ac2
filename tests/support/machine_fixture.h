// A fresh emulated machine for each test, and helpers to look at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace remvex::test {

class FreshMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of a Windows path in this machine ("C:\..." only).
    std::filesystem::path Host(const std::u16string& windowsPath) const;
    const std::filesystem::path& Root() const { return root_; }

    std::filesystem::path root_;
};

// Removes a tree even where write bits were cleared.
void ForceRemoveAll(const std::filesystem::path& path);
// The build's program folder (Cleanout.exe, reg, winpath, test helpers).
std::filesystem::path BinDir();
std::filesystem::path SourceDir();

} // namespace remvex::test
