/*
 * Checks the layer through which the emulated Windows calls pass, and the ways a test can step in
 * there. The plain tests cover the table of calls and the parser that turns rule text into
 * ParsedRule records. The Seam tests then install a rule, a pause or a watch, make real calls on a
 * fresh machine, and look at both the result and the files on disk. Whatever is to step in must be
 * in place before the call it is meant for.
 */
#include "platform/win32/files.h"
#include "platform/win32/seam.h"
#include "platform/win32/seam_rules.h"
#include "platform/win32/win32.h"
#include "tests/support/machine_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace remvex::platform;

namespace {

// Adds nothing to its base but a suite name. GoogleTest wants one fixture class per suite, so the
// tests that need no machine go under other suite names.
class Seam : public remvex::test::FreshMachine {};

TEST(SeamList, EveryCallHasItsOwnNameAndTheLogKeepsItsCalls) {
    std::vector<std::u16string_view> names;
// The list macro applies REMVEX_NAME to each call it holds, so a call added to the list is tested
// here without a change. The second argument is not used.
#define REMVEX_NAME(name, logged) names.push_back(seam::NameOf(seam::Call::name));
    REMVEX_SEAM_CALLS(REMVEX_NAME)
#undef REMVEX_NAME
    for (std::u16string_view name : names) {
        seam::Call call;
        // Goes from name to call and back to the name.
        ASSERT_TRUE(seam::CallNamed(name, call));
        EXPECT_EQ(seam::NameOf(call), name);
    }
    seam::Call call;
    // Names must match in full: without the final W this is no known call.
    EXPECT_FALSE(seam::CallNamed(u"DeleteFile", call));
    // The log holds what creates, removes, starts or stops something, never reads.
    EXPECT_TRUE(seam::IsLogged(seam::Call::DeleteFileW));
    EXPECT_TRUE(seam::IsLogged(seam::Call::ExitProcess));
    EXPECT_FALSE(seam::IsLogged(seam::Call::RegOpenKeyExW));
    EXPECT_FALSE(seam::IsLogged(seam::Call::FindFirstFileW));
    // The arguments are target first, then detail. For a registry value the two are joined with a
    // backslash, while a copy is logged by its destination alone.
    EXPECT_EQ(seam::LogText(seam::Call::RegDeleteValueW, {u"HKEY_CURRENT_USER\\K", u"V"}),
              u"HKEY_CURRENT_USER\\K\\V");
    EXPECT_EQ(seam::LogText(seam::Call::CopyFileW, {u"C:\\to", u"C:\\from"}), u"C:\\to");
}

TEST(SeamRules, TextFormReadsWhatItSays) {
    std::vector<seam::ParsedRule> rules;
    // An empty string means success. Blanks around a rule are dropped, and so is the empty rule
    // between the two semicolons, which leaves three.
    ASSERT_EQ(seam::ParseRules(" pause DeleteFileW#50 until-file=/tmp/go reached-file=/tmp/held ;"
                               "fail SHDeleteKeyW ERROR_ACCESS_DENIED;; fail CopyFileW#2 32 ",
                               rules),
              "");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].action, seam::ParsedRule::kPause);
    EXPECT_EQ(rules[0].call, seam::Call::DeleteFileW);
    EXPECT_EQ(rules[0].nth, 50u);
    EXPECT_EQ(rules[0].untilFile, "/tmp/go");
    EXPECT_EQ(rules[0].reachedFile, "/tmp/held");
    EXPECT_EQ(rules[1].action, seam::ParsedRule::kFail);
    EXPECT_EQ(rules[1].call, seam::Call::SHDeleteKeyW);
    // 0 stands for a rule without a count. It cannot be mistaken for a written count, since "#0"
    // is refused as the next test shows.
    EXPECT_EQ(rules[1].nth, 0u);
    // An error may be given by name or by number: ERROR_ACCESS_DENIED becomes 5, and the 32 of the
    // third rule is taken as it is.
    EXPECT_EQ(rules[1].error, 5u);
    EXPECT_EQ(rules[2].nth, 2u);
    EXPECT_EQ(rules[2].error, 32u);
}

TEST(SeamRules, MistakesAreNamedWithTheirRule) {
    // The message is looked for inside the whole error text, so most cases give just the part that
    // matters.
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"fail DeleteFile 5", "rule 1 (\"fail DeleteFile 5\"): unknown call \"DeleteFile\""},
        {"fail DeleteFileW 5; stop DeleteFileW",
         "rule 2 (\"stop DeleteFileW\"): a rule starts with \"fail\", \"pause\" or \"mark\", not "
         "\"stop\""},
        {"fail DeleteFileW#0 5", "the count after '#' must be a number from 1"},
        {"fail DeleteFileW#x 5", "the count after '#' must be a number from 1"},
        {"fail DeleteFileW ERROR_NOPE", "unknown error \"ERROR_NOPE\""},
        {"fail DeleteFileW", "takes one error"},
        {"fail DeleteFileW 0", "failing with 0 is no failure"},
        {"fail", "no call after \"fail\""},
        {"pause DeleteFileW", "\"pause\" needs until-file=PATH"},
        {"pause DeleteFileW until-file=relative", "\"until-file\" needs an absolute path"},
        {"pause DeleteFileW until=/tmp/x", "unknown option \"until\""},
        {"mark BeginPaint", "takes reached-file=PATH only"},
        {"mark BeginPaint reached-file=/a until-file=/b", "takes reached-file=PATH only"},
    };
    for (const Case& c : cases) {
        std::vector<seam::ParsedRule> rules;
        std::string error = seam::ParseRules(c.text, rules);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
        // Parsing is all or nothing: in the second case the first rule is good, yet it is not
        // handed out either.
        EXPECT_TRUE(rules.empty()) << c.text;
        // SetRules must report the same mistake in the same words as the parser.
        EXPECT_EQ(seam::SetRules(c.text), error) << c.text;
    }
}

TEST_F(Seam, RulesFailTheCallTheyNameAndOnlyThatOne) {
    fs::path dir = Host(u"C:\\work");
    fs::create_directories(dir);
    for (const char* name : {"a", "b", "c"}) {
        std::ofstream(dir / name) << "x";
    }
    // The rule counts calls to DeleteFileW: a is the first and goes, b is the second and fails, c
    // is the third and goes.
    ASSERT_EQ(seam::SetRules("fail DeleteFileW#2 ERROR_SHARING_VIOLATION"), "");
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\a"));
    EXPECT_FALSE(DeleteFileW(u"C:\\work\\b"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The failure comes in place of the work, so the file is still there.
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\c"));

    // Reads go through the same rules.
    ASSERT_EQ(seam::SetRules("fail GetFileAttributesW ERROR_ACCESS_DENIED"), "");
    EXPECT_EQ(GetFileAttributesW(u"C:\\work\\b"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\work\\*", &data);
    EXPECT_NE(find, INVALID_HANDLE_VALUE); // not named: runs
    FindClose(find);
    HKEY key = nullptr;
    ASSERT_EQ(seam::SetRules("fail RegOpenKeyExW 1009"), "");
    // 1009 is ERROR_BADDB. Registry calls return their error directly, so GetLastError is not
    // asked here.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(key, nullptr);
}

TEST_F(Seam, PauseHoldsTheCallUntilReleased) {
    fs::path dir = Host(u"C:\\work");
    fs::create_directories(dir);
    std::ofstream(dir / "held") << "x";
    // Must exist before the thread starts, or the delete could slip past it.
    seam::Pause pause(seam::Call::DeleteFileW);
    std::atomic<bool> done = false;
    std::thread remover([&] {
        DeleteFileW(u"C:\\work\\held");
        done = true;
    });
    // Returns once the other thread has arrived in the call, so the checks that follow do not race
    // with it.
    ASSERT_TRUE(pause.WaitReached());
    EXPECT_TRUE(fs::exists(dir / "held")); // held before it did anything
    EXPECT_FALSE(done);
    pause.Release();
    // Joining first makes sure the delete has finished before the file is looked for.
    remover.join();
    EXPECT_FALSE(fs::exists(dir / "held"));
}

TEST_F(Seam, ObserversSeeStructuredArgumentsAndResetForgetsTheMachine) {
    std::vector<std::u16string> seen;
    {
        seam::Watch watch([&](seam::Call call, const seam::Args& args) -> DWORD {
            if (call == seam::Call::CopyFileW || call == seam::Call::SHGetSpecialFolderPathW) {
                // Writes each pair as target<detail, so a copy shows its destination first.
                seen.push_back(std::u16string(args.target) + u"<" + std::u16string(args.detail));
            }
            return 0;
        });
        CopyFileW(u"C:\\from", u"C:\\to", TRUE);
        WCHAR path[MAX_PATH];
        SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE);
    }
    // The block above ended the watch's life, so this copy must add no third entry to the list.
    CopyFileW(u"C:\\from", u"C:\\to", TRUE); // the watch has ended
    // 26 is CSIDL_APPDATA in decimal; that call has no detail, so nothing follows the '<'.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"C:\\to<C:\\from", u"26<"}));
}

} // namespace
