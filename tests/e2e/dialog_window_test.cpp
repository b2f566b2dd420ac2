// The real uninstaller under a private X server: the registered copy hands over
// to its temporary copy, which shows the dialog. Seen from outside, as a user
// sees it: the one window, its title, place, colours, text and icon.
#include "tests/support/running_uninstaller.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

constexpr std::uint32_t kBackground = kDialogBackground;
constexpr char kTitle[] = "Mervo游戏浏览器 卸载";

// An image of the whole screen, three bytes per pixel, row after row without padding. A failed
// capture has width 0 and no bytes.
struct Screenshot {
    int width = 0, height = 0;
    std::string rgb;
    std::uint32_t At(int x, int y) const {
        // With a width of 100, pixel (2, 1) starts at byte (100 + 2) * 3 = 306.
        std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        // The bytes go through an unsigned type because char may be signed, and a value such as F8
        // would otherwise spread its sign over the higher bits. The result has the layout of
        // kBackground: F8 FE FA becomes 0xF8FEFA.
        return (static_cast<std::uint8_t>(rgb[at]) << 16) |
               (static_cast<std::uint8_t>(rgb[at + 1]) << 8) |
               static_cast<std::uint8_t>(rgb[at + 2]);
    }
};

// Rounds to the nearest integer for the non-negative values used here: 86 * 15 / 8 is 161.25,
// computed as (1290 + 4) / 8 = 161.
int MulDiv(int a, int b, int c) {
    return (a * b + c / 2) / c;
}

// Each test puts its own product file in place, since SetUp only installs and registers the
// uninstaller. The window is then examined and operated with command-line tools, which is why its
// id is passed around as text.
class DialogWindow : public RunningUninstaller {
protected:
    void SetUp() override {
        RunningUninstaller::SetUp();
        Install();
        Register(uninstaller_);
    }

    fs::path Product() const { return Host(installDir_ + u"Ziradiv.exe"); }

    std::vector<std::string> Env() const {
        return {"DISPLAY=" + display_, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11",
                "REMVEX_CALL_LOG=" + log_.string(), "LANG=C.UTF-8"};
    }

    RunResult Tool(std::vector<std::string> argv) const {
        argv[0] = Which(argv[0]);
        return remvex::test::Run(argv, Env());
    }

    // The visible top-level windows of the display.
    std::vector<std::string> Windows() const {
        std::vector<std::string> ids;
        // The pattern "." needs at least one character, so windows without a title are not
        // counted.
        std::istringstream out(Tool({"xdotool", "search", "--onlyvisible", "--name", "."}).out);
        std::string id;
        while (out >> id) {
            ids.push_back(id);
        }
        return ids;
    }

    // Starts the registered copy and waits for the painted dialog; its window id.
    std::string ShowDialog() {
        unsigned long id = StartAndWaitForDialog();
        // The 0 for "no dialog" becomes an empty string, which the tests check before they hand
        // the id to a tool.
        return id ? std::to_string(id) : "";
    }

    std::map<std::string, int> Geometry(const std::string& id) const {
        std::istringstream out(Tool({"xdotool", "getwindowgeometry", "--shell", id}).out);
        std::map<std::string, int> g;
        for (std::string line; std::getline(out, line);) {
            // The tool prints one KEY=VALUE pair per line; "WIDTH=640" becomes g["WIDTH"] = 640.
            auto eq = line.find('=');
            if (eq != std::string::npos && line.substr(0, eq) != "SCREEN") {
                g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
            }
        }
        return g;
    }

    RunResult CloseWithAltF4(const std::string& id) {
        // The key press goes to whichever window has the focus, and with no window manager nothing
        // else would give it to the dialog. --sync waits until the focus has really moved.
        Tool({"xdotool", "windowfocus", "--sync", id});
        Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
        return Finish();
    }

    Screenshot Shoot() const {
        RunResult shot = Tool({"import", "-window", "root", "-depth", "8", "ppm:-"});
        Screenshot s;
        std::istringstream in(shot.out);
        std::string magic;
        int max = 0;
        in >> magic >> s.width >> s.height >> max;
        // Exactly one whitespace character separates the header from the pixels. Skipping more
        // could swallow pixel bytes that happen to look like whitespace.
        in.get();
        // The stream was made from the same string, so its position is also the offset of the
        // first pixel byte.
        s.rgb = shot.out.substr(static_cast<std::size_t>(in.tellg()));
        // A truncated capture or another format is refused here, since At does not check its
        // index.
        if (magic != "P6" || s.rgb.size() != static_cast<std::size_t>(s.width) * s.height * 3) {
            return Screenshot{};
        }
        return s;
    }
};

// The sizes of the images in the window's _NET_WM_ICON property.
std::vector<std::pair<long, long>> IconSizes(const std::string& display, const std::string& id) {
    std::vector<std::pair<long, long>> sizes;
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return sizes;
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, std::stoul(id), XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // For format 32, Xlib returns an array of long, even where long has 64 bits, so the
        // elements must not be read as 32-bit integers.
        auto* values = reinterpret_cast<long*>(data);
        for (unsigned long at = 0; at + 2 <= count;) {
            long w = values[at], h = values[at + 1];
            sizes.emplace_back(w, h);
            // Each image is its width, its height and then one element per pixel. A 16 x 16 image
            // takes 2 + 256 = 258 elements, so the next one starts at 258.
            at += 2 + static_cast<unsigned long>(w * h);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    XCloseDisplay(x);
    return sizes;
}

TEST_F(DialogWindow, RegisteredCopyShowsOneCentredDialog) {
    fs::copy_file(BinDir() / "product_standin", Product());
    std::string id = ShowDialog();
    ASSERT_FALSE(id.empty()) << "no window appeared";
    EXPECT_EQ(Windows().size(), 1u);
    EXPECT_EQ(Tool({"xdotool", "getwindowname", id}).out, std::string(kTitle) + "\n");

    auto g = Geometry(id);
    Screenshot shot = Shoot();
    // No window manager: the work area is the whole screen.
    EXPECT_EQ(g["X"], shot.width / 2 - g["WIDTH"] / 2);
    // Both halves are rounded down separately: a screen 768 high and a dialog 325 high give 384 -
    // 162 = 222.
    EXPECT_EQ(g["Y"], shot.height / 2 - g["HEIGHT"] / 2);

    // The dialog's client area is 320 x 200 dialog units; the button sits at
    // 120, 86, 80 x 28. Everything else is the background colour.
    ASSERT_EQ(g["WIDTH"] % 80, 0);
    ASSERT_EQ(g["HEIGHT"] % 25, 0);
    // Recovers the font's base units: a dialog unit is bx / 4 pixels wide and by / 8 high, so 320
    // x 200 units are 80 * bx by 25 * by pixels. A client area of 640 x 400 gives bx = 8 and by =
    // 16.
    int bx = g["WIDTH"] / 80, by = g["HEIGHT"] / 25;
    // With base units 8 and 16 the button starts 240 pixels right of and 172 below the dialog's
    // corner and measures 160 x 56. The right and bottom edges are exclusive.
    int left = g["X"] + MulDiv(120, bx, 4), top = g["Y"] + MulDiv(86, by, 8);
    int right = left + MulDiv(80, bx, 4), bottom = top + MulDiv(28, by, 8);
    int other = 0, dark = 0;
    for (int y = g["Y"]; y < g["Y"] + g["HEIGHT"]; ++y) {
        for (int x = g["X"]; x < g["X"] + g["WIDTH"]; ++x) {
            bool onButton = x >= left && x < right && y >= top && y < bottom;
            std::uint32_t p = shot.At(x, y);
            if (!onButton) {
                other += p != kBackground;
            } else {
                // A pixel is dark when all three channels are below 0x60. The check further down
                // asks only for a minimum number of them, since the exact shapes depend on the
                // font and its smoothing.
                dark += ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
            }
        }
    }
    EXPECT_EQ(other, 0) << "pixels off the button that are not F8FEFA";
    EXPECT_GT(dark, 30) << "the button's text was not drawn";
    EXPECT_EQ(shot.At(left - 4, top - 4), kBackground);
    EXPECT_EQ(shot.At(right + 4, bottom + 4), kBackground);

    auto icons = IconSizes(display_, id);
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(32L, 32L)), icons.end());
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(16L, 16L)), icons.end());
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(48L, 48L)), icons.end());

    RunResult run = CloseWithAltF4(id);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Windows().empty());
}

// A missing, broken or hostile product file changes nothing the user sees:
// the dialog opens (with the version 0.0.0.0) and closes.
TEST_F(DialogWindow, OpensWhateverTheProductFileIs) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so that case also shows that the start does not hang on the product file.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}},
        {"garbage", [](const fs::path& p) { WriteFile(p, "MZ\x90\x00 not really a program"); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears what the previous case left, folders included. In the first case there may be
        // nothing to remove, which is no error.
        fs::remove_all(Product(), ec);
        c.put(Product());
        std::string id = ShowDialog();
        ASSERT_FALSE(id.empty()) << "no window appeared";
        RunResult run = CloseWithAltF4(id);
        EXPECT_EQ(run.err, "");
    }
}

// Another client destroys the window (xdotool windowclose: XDestroyWindow): the dialog
// closes as by its close box, and the next start shows it again.
TEST_F(DialogWindow, AWindowDestroyedFromOutsideClosesTheDialog) {
    fs::copy_file(BinDir() / "product_standin", Product());
    std::string id = ShowDialog();
    ASSERT_FALSE(id.empty()) << "no window appeared";
    // Taken while the dialog is open; once the window is gone the process may be too, and its exit
    // code could no longer be awaited.
    pid_t copy = TemporaryCopy();
    ASSERT_NE(copy, 0);
    Tool({"xdotool", "windowclose", id});
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(WaitForProcess(copy), 0) << "the temporary copy did not end";

    // A second start reaches the dialog only if the first left no semaphore behind, because a
    // registered copy that finds one copies nothing.
    id = ShowDialog();
    ASSERT_FALSE(id.empty()) << "no dialog on the next start";
    EXPECT_EQ(CloseWithAltF4(id).exitCode, 0);
}

TEST_F(DialogWindow, WithoutADisplayTheCopyEndsQuietly) {
    fs::copy_file(BinDir() / "product_standin", Product());
    RunResult run =
        remvex::test::Run({Host(uninstaller_).string()},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "REMVEX_CALL_LOG=" + log_.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The temporary copy got as far as the dialog: it released the semaphore.
    bool released = false;
    // An exit code of 0 and empty output would also result from a hand-over that never took place,
    // so the call log has to show how far the copy came.
    for (const auto& call : Calls()) {
        released |= call.call == "ReleaseSemaphore";
    }
    EXPECT_TRUE(released);
}

} // namespace
