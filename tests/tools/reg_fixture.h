// The real build/bin/reg against a real registry file, and ways to look at it.
#pragma once

#include "platform/win32/registry.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace remvex::test {

// Starts the built reg program in a child process and gives tests a second way to see what it
// stored. Reg passes the machine folder in REMVEX_MACHINE, and RegOk and Everything are built on
// it; Get and Exists instead call the platform's registry functions from the test process.
// Expected bytes come from two helpers that write UTF-16 low byte first, this one with a byte
// order mark for files, the other without one for value data.
inline std::string Utf16File(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xff);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Adds no terminator, so callers append u'\\0' where the stored string has one. U+6E38 gives the
// bytes 38 6e.
inline std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

class RegTool : public FreshMachine {
protected:
    RunResult Reg(std::vector<std::string> args, const std::string& machine = {},
                  const std::string& input = {}) {
        args.insert(args.begin(), (BinDir() / "reg").string());
        // An empty machine name selects the test's own folder; another path lets a test carry an
        // export to a second registry.
        std::vector<std::string> env{"REMVEX_MACHINE=" +
                                     (machine.empty() ? Root().string() : machine)};
        if (input.empty()) {
            return remvex::test::Run(args, env);
        }
        // The answer to a question goes in through a file as standard input.
        std::filesystem::path answer = Root() / "answer.txt";
        WriteFile(answer, input);
        // With sh -c the first word after the script is $0, here the answer file, and the rest is
        // "$@", the command with its arguments intact. Because of exec the exit code is that of
        // reg.
        std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" < \"$0\"", answer.string()};
        shell.insert(shell.end(), args.begin(), args.end());
        return remvex::test::Run(shell, env);
    }

    // The ASSERT leaves this helper only; the calling test is marked failed but runs on.
    void RegOk(std::vector<std::string> args) {
        RunResult r = Reg(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Every stored tree as reg exports it: what a failed command must leave unchanged.
    std::string Everything() {
        std::string all;
        for (const char* root : {"HKLM", "HKCU", "HKU\\.DEFAULT"}) {
            std::filesystem::path file = Root() / "everything.reg";
            // The rounds reuse one file, so /y is needed from the second root on.
            RunResult r = Reg({"export", root, file.string(), "/y"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            all += ReadFile(file);
        }
        return all;
    }

    // The value as the platform reads it, type and raw bytes.
    bool Get(HKEY root, const char16_t* path, const char16_t* name, DWORD& type,
             std::vector<BYTE>& data) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return false;
        }
        DWORD size = 0;
        // The first call has no buffer and only asks for the size; the second fills the buffer
        // made to fit. A false result can still have changed type and data.
        LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        data.assign(size, 0);
        if (rc == ERROR_SUCCESS) {
            rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
        }
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }

    bool Exists(HKEY root, const char16_t* path) {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }
};

} // namespace remvex::test
