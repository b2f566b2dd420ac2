// The real windows of a test display, seen and driven from outside as a user
// does: found by their class, looked at through their pixels, clicked and typed
// at with xdotool. There is no window manager, so a top-level window is exactly
// its client area.
#pragma once

#include "tests/support/run.h"

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace remvex::test {

// The full path of a program on PATH ("/usr/bin/<name>" when none is found).
std::string Which(const std::string& program);

struct WindowImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row

    bool Empty() const { return pixels.empty(); }
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Whether row y holds any pixel other than `colour`.
    bool RowHasOther(int y, std::uint32_t colour) const;
};

class XWindows {
public:
    // Throws when the display cannot be opened.
    explicit XWindows(const std::string& display);
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    // The viewable top-level windows whose class instance name is `instance`.
    std::vector<unsigned long> Find(const std::string& instance);
    // The window's content; empty when it is gone or not viewable.
    WindowImage Capture(unsigned long window);
    // What a window manager sends when its close box is clicked.
    void RequestClose(unsigned long window);

    // xdotool on this display.
    RunResult Xdotool(std::vector<std::string> args) const;
    // A left click at x, y of the window.
    void Click(unsigned long window, int x, int y) const;
    // Focuses the window and types the keys ("alt+F4").
    void PressKeys(unsigned long window, const std::string& keys) const;

private:
    std::string name_;
    _XDisplay* x_ = nullptr;
};

} // namespace remvex::test
