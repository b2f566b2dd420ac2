/*
 * Runs a dialog through scripted steps on a fresh machine with a test display. SetUp prepares the
 * machine before the display. Run hands the wrapped steps to RunWhenShown before DoModal blocks,
 * then checks that the script was completed. The helpers build steps that return true when
 * finished; Until passes its condition through, so false means not yet.
 */
#include "tests/ui/dialog_fixture.h"
#include "platform/win32/utf.h"
#include "tests/support/xvfb.h"

#include <memory>

namespace remvex::test {

void DialogTest::SetUp() {
    FreshMachine::SetUp();
    TestDisplay();
}

INT_PTR DialogTest::Run(CDialog& dialog, std::vector<ui::Step> steps) {
    // Counts the steps that ran: a dialog that ends early skips the rest.
    auto done = std::make_shared<std::size_t>(0);
    std::vector<ui::Step> counted;
    for (auto& step : steps) {
        // A waiting step may be called many times, so only a call that returns true is counted.
        // The shared counter belongs to the wrappers too and stays valid as long as one of them
        // exists.
        counted.push_back([step, done](HWND window) {
            bool finished = step(window);
            *done += finished ? 1 : 0;
            return finished;
        });
    }
    ui::RunWhenShown(std::move(counted));
    INT_PTR result = dialog.DoModal();
    EXPECT_EQ(*done, steps.size()) << "the dialog ended before its script did";
    return result;
}

ui::Step Press(UINT vk, unsigned modifiers) {
    return [=](HWND dialog) {
        ui::PressKey(dialog, vk, modifiers);
        return true;
    };
}

ui::Step ClickItem(int id) {
    return [=](HWND dialog) {
        ui::Click(GetDlgItem(dialog, id));
        return true;
    };
}

ui::Step Until(std::function<bool(HWND)> condition) {
    return condition;
}

ui::Step Check(std::function<void(HWND)> body) {
    return [body](HWND dialog) {
        body(dialog);
        return true;
    };
}

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

} // namespace remvex::test
