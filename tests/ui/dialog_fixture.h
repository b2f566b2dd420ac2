// Dialog tests: a fresh machine and a private display, and a way to run a
// dialog through a script of steps on its UI thread.
#pragma once

#include "platform/afx/afx.h"
#include "platform/gtk/testing.h"
#include "tests/support/machine_fixture.h"

#include <string>
#include <vector>

namespace remvex::test {

namespace ui = remvex::platform::ui_test;

class DialogTest : public FreshMachine {
protected:
    void SetUp() override;

    // Runs the dialog modally with the steps and returns DoModal's result.
    static INT_PTR Run(CDialog& dialog, std::vector<ui::Step> steps);
};

// Step helpers.
ui::Step Press(UINT vk, unsigned modifiers = ui::kNone);
ui::Step ClickItem(int id);
// Waits until the condition holds.
ui::Step Until(std::function<bool(HWND)> condition);
ui::Step Check(std::function<void(HWND)> body);

std::string Utf8(const std::u16string& text);

} // namespace remvex::test
