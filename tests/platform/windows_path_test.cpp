#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "tests/support/machine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using remvex::platform::ToUtf8;
using namespace remvex::platform::machine;

namespace {

class WindowsPath : public remvex::test::FreshMachine {
protected:
    // <R> stands for the machine root, <Z> for it as a Z: path.
    std::string Expand(std::string text) const {
        std::string root = Root().string();
        std::string zroot = "Z:" + root;
        for (char& c : zroot) {
            c = c == '/' ? '\\' : c;
        }
        for (auto [mark, with] : {std::pair{"<R>", root}, std::pair{"<Z>", zroot}}) {
            for (size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, 3, with);
            }
        }
        return text;
    }
};

// Paths as the kernel reports them take a shorter way than the others: every spelling
// of one path maps to the same Windows path, or to none.
TEST_F(WindowsPath, EverySpellingMapsAlike) {
    struct Case {
        std::vector<std::string> spellings;
        std::string windows; // empty: no Windows path holds it
    };
    const Case cases[] = {
        {{"<R>/drive_c", "<R>/drive_c/", "<R>/./drive_c/."}, "C:\\"},
        {{"<R>/drive_c/Users/x", "<R>/drive_c//Users/./x/", "<R>/drive_c/Users/y/../x"},
         "C:\\Users\\x"},
        {{"<R>/drive_c/Mervo游戏浏览器/Ziradiv.exe", "<R>/drive_c/Mervo游戏浏览器//Ziradiv.exe"},
         "C:\\Mervo游戏浏览器\\Ziradiv.exe"},
        {{"<R>/drive_cx/a", "<R>/drive_cx/./a"}, "<Z>\\drive_cx\\a"},
        {{"<R>", "<R>/"}, "<Z>"},
        {{"/", "//", "/."}, "Z:\\"},
        {{"/tmp/a b/ü", "/tmp//a b/ü/"}, "Z:\\tmp\\a b\\ü"},
        {{"/tmp/a:b", "/tmp/./a:b"}, ""},
        {{"<R>/drive_c/a\\b", "<R>/drive_c//a\\b"}, ""},
        {{"/tmp/\xff", "/tmp/\xff/"}, ""},
    };
    for (const Case& c : cases) {
        for (const std::string& spelling : c.spellings) {
            std::string host = Expand(spelling);
            EXPECT_EQ(ToUtf8(ToWindowsText(host)), Expand(c.windows)) << host;
            EXPECT_EQ(ToUtf8(ToWindows(host)), Expand(c.windows)) << host;
        }
    }
}

} // namespace
