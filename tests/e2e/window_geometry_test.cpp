// The dialog's real window under a private X server, measured from outside with
// the X server's own geometry and pixels: its size and its controls' places at
// each resolution and window scale, where it sits with and without a window
// manager, and what a caller that reads the registered copy's output sees.
#include "tests/support/running_uninstaller.h"
#include "tests/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

constexpr std::uint32_t kBackground = 0xF8FEFA;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

bool IsDark(std::uint32_t p) {
    return ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
}

// The smallest box around the pixels of `area` that pass `keep`; empty when none do.
template <class Keep> Box Bounds(const WindowImage& image, const Box& area, Keep keep) {
    Box found{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (keep(image.At(x, y))) {
                found.left = std::min(found.left, x);
                found.top = std::min(found.top, y);
                found.right = std::max(found.right, x + 1);
                found.bottom = std::max(found.bottom, y + 1);
            }
        }
    }
    return found.right > found.left ? found : Box{};
}

// Where a client window is: its own area and its frame (the top-level window
// a window manager put it in, or the client itself), in root coordinates.
struct Placement {
    Box client;
    Box frame;
};

class WindowGeometry : public RunningUninstaller {
protected:
    void SetUp() override {
        RunningUninstaller::SetUp();
        xd_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(xd_, nullptr);
        Reinstall();
    }

    void TearDown() override {
        if (client_ != 0) {
            Close();
        }
        if (xd_ != nullptr) {
            XCloseDisplay(xd_);
        }
        RunningUninstaller::TearDown();
    }

    // The uninstaller and the product file, registered (again, after a removal).
    void Reinstall() {
        Install();
        Register(uninstaller_);
        fs::copy_file(BinDir() / "product_standin", Host(installDir_ + u"Ziradiv.exe"),
                      fs::copy_options::overwrite_existing);
    }

    // Xft.dpi for the programs started from now on; 0 removes it.
    void SetXftDpi(int dpi) {
        Window root = DefaultRootWindow(xd_);
        if (dpi == 0) {
            XDeleteProperty(xd_, root, XA_RESOURCE_MANAGER);
        } else {
            std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
            XChangeProperty(xd_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(resources.data()),
                            static_cast<int>(resources.size()));
        }
        XSync(xd_, False);
    }

    // Starts the registered copy and waits for the painted dialog, framed or not.
    void Open(std::vector<std::string> extraEnv = {}) {
        Start(std::move(extraEnv));
        client_ = WaitForClient(true);
        ASSERT_NE(client_, 0u) << "no dialog appeared";
        // The registered copy ends once the dialog is up; a removal started
        // before that would end it as one of the install folder's programs.
        EXPECT_TRUE(WaitUntil([&] { return ended_.load(); }));
    }

    unsigned long WaitForClient(bool painted) {
        unsigned long found = 0;
        WaitUntil([&] {
            bool ended = ended_;
            found = FindClient(DefaultRootWindow(xd_));
            if (found != 0) {
                WindowImage shot = x_->Capture(found);
                if (!painted || (!shot.Empty() && shot.At(1, 1) == kBackground)) {
                    return true;
                }
                found = 0;
            }
            return ended && TemporaryCopy() == 0;
        });
        return found;
    }

    // Closes the dialog as its close box does and waits for both copies to end.
    void Close() {
        x_->RequestClose(client_);
        client_ = 0;
        RunResult run = Finish();
        EXPECT_EQ(run.exitCode, 0);
    }

    // The viewable window of the uninstaller anywhere below `under`, or 0.
    unsigned long FindClient(Window under) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        unsigned long found = 0;
        if (XQueryTree(xd_, under, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(xd_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            XClassHint hint{};
            if (XGetClassHint(xd_, children[i], &hint) != 0) {
                if (hint.res_name != nullptr && std::string(hint.res_name) == "Cleanout.exe") {
                    found = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (found == 0) {
                found = FindClient(children[i]);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    Placement Place(unsigned long client) {
        Placement p;
        XWindowAttributes attributes{};
        XGetWindowAttributes(xd_, client, &attributes);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(xd_, client, DefaultRootWindow(xd_), 0, 0, &x, &y, &child);
        p.client = Box{x, y, x + attributes.width, y + attributes.height};
        // The frame: the client's ancestor just below the root.
        Window at = client;
        for (;;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(xd_, at, &root, &parent, &children, &count) == 0) {
                break;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root || parent == 0) {
                break;
            }
            at = parent;
        }
        XGetWindowAttributes(xd_, at, &attributes);
        int border = attributes.border_width;
        p.frame = Box{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                      attributes.y + attributes.height + 2 * border};
        return p;
    }

    // The work area a window manager announces, else the whole screen.
    Box WorkArea() {
        Box screen{0, 0, DisplayWidth(xd_, DefaultScreen(xd_)),
                   DisplayHeight(xd_, DefaultScreen(xd_))};
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Box area = screen;
        if (XGetWindowProperty(xd_, DefaultRootWindow(xd_),
                               XInternAtom(xd_, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count >= 4) {
            auto* v = reinterpret_cast<long*>(data);
            area = Box{static_cast<int>(v[0]), static_cast<int>(v[1]),
                       static_cast<int>(v[0] + v[2]), static_cast<int>(v[1] + v[3])};
        }
        if (data != nullptr) {
            XFree(data);
        }
        return area;
    }

    // Clicks the uninstall button and waits until the check box is drawn.
    WindowImage Finished(const Box& button) {
        x_->Click(client_, (button.left + button.right) / 2, (button.top + button.bottom) / 2);
        WindowImage shot;
        if (!WaitUntil([&] {
                shot = x_->Capture(client_);
                return !shot.Empty() &&
                       Bounds(shot, Box{0, 0, shot.width, button.top}, IsDark).Width() > 0;
            })) {
            ADD_FAILURE() << "the finished state did not appear";
            return {};
        }
        return shot;
    }

    Display* xd_ = nullptr;
    unsigned long client_ = 0;
};

// What the template gives in "宋体" 9 pt: 320 x 200 dialog units, the buttons at
// 120, 86, 80 x 28 and the check box at 92, 60, 136 x 10, in base units of half
// the em by the em, and the em is 9 pt at the display's resolution. The window
// scale multiplies every device pixel.
TEST_F(WindowGeometry, SizeAndControlsFollowTheTemplateAtEveryResolution) {
    struct Case {
        const char* what;
        int xftDpi;   // 0: not set
        int scale;    // GDK_SCALE
        int em;       // 9 pt in pixels
        Box window;   // client area size, device pixels
        Box button;   // in the client area, device pixels
        Box checkBox; // in the client area, device pixels
    };
    // At 96 dpi: 6 x 12 base units, so 480 x 300, the buttons 120 x 42 at
    // 180, 129 and the check box 204 x 15 at 138, 90.
    const Case cases[] = {
        {"96 dpi, Xft.dpi unset",
         0,
         1,
         12,
         {0, 0, 480, 300},
         {180, 129, 300, 171},
         {138, 90, 342, 105}},
        {"96 dpi", 96, 1, 12, {0, 0, 480, 300}, {180, 129, 300, 171}, {138, 90, 342, 105}},
        {"72 dpi", 72, 1, 9, {0, 0, 400, 225}, {150, 97, 250, 129}, {115, 68, 285, 79}},
        {"120 dpi", 120, 1, 15, {0, 0, 640, 375}, {240, 161, 400, 214}, {184, 113, 456, 132}},
        {"144 dpi", 144, 1, 18, {0, 0, 720, 450}, {270, 194, 450, 257}, {207, 135, 513, 158}},
        {"192 dpi", 192, 1, 24, {0, 0, 960, 600}, {360, 258, 600, 342}, {276, 180, 684, 210}},
        {"window scale 2", 0, 2, 12, {0, 0, 960, 600}, {360, 258, 600, 342}, {276, 180, 684, 210}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reinstall();
        SetXftDpi(c.xftDpi);
        Open({"GDK_SCALE=" + std::to_string(c.scale)});
        ASSERT_NE(client_, 0u);
        Placement p = Place(client_);
        EXPECT_EQ(p.client.Width(), c.window.Width());
        EXPECT_EQ(p.client.Height(), c.window.Height());

        // Ready: everything but the uninstall button is the background, and
        // its text lies inside it.
        WindowImage ready = x_->Capture(client_);
        ASSERT_EQ(ready.width, c.window.Width());
        Box whole{0, 0, ready.width, ready.height};
        EXPECT_EQ(Bounds(ready, whole, [](std::uint32_t px) { return px != kBackground; }),
                  c.button);
        Box text = Bounds(ready, c.button, IsDark);
        EXPECT_GT(text.Width(), 0) << "no text on the button";

        // Finished: the finish button in the same place, the check box's square
        // at its left edge, centred in its height, and the label's glyphs
        // inside the box, none of them cut at an edge.
        WindowImage finished = Finished(c.button);
        ASSERT_FALSE(finished.Empty());
        Box above{0, 0, finished.width, c.button.top};
        Box square = Bounds(finished, above, [](std::uint32_t px) { return px == 0x333333; });
        EXPECT_EQ(square.left, c.checkBox.left) << square;
        EXPECT_LE(std::abs(square.top + square.bottom - c.checkBox.top - c.checkBox.bottom), 1)
            << square;
        EXPECT_EQ(square.Width(), (13 * c.em + 6) / 12 * c.scale) << square;
        Box label = Bounds(
            finished,
            Box{square.right, c.checkBox.top - c.em, finished.width, c.checkBox.bottom + c.em},
            IsDark);
        EXPECT_GT(label.Width(), 10 * c.em * c.scale) << "the label was not drawn";
        EXPECT_GT(label.top, c.checkBox.top) << label;
        EXPECT_LT(label.bottom, c.checkBox.bottom) << label;
        EXPECT_LT(label.right, c.checkBox.right) << label;
        EXPECT_EQ(Bounds(finished, Box{0, c.button.top, finished.width, finished.height},
                         [](std::uint32_t px) { return px != kBackground; }),
                  c.button);
        Close();
    }
    SetXftDpi(0);
}

// Without any font at all the dialog still opens, in the template's own size.
TEST_F(WindowGeometry, OpensInItsSizeWithoutAnyFont) {
    fs::path config = Root() / "fonts.conf";
    WriteFile(config, "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" +
                          (Root() / "font-cache").string() + "</cachedir></fontconfig>\n");
    Open({"FONTCONFIG_FILE=" + config.string()});
    ASSERT_NE(client_, 0u);
    Placement p = Place(client_);
    EXPECT_EQ(p.client.Width(), 480);
    EXPECT_EQ(p.client.Height(), 300);
    WindowImage ready = x_->Capture(client_);
    EXPECT_EQ(Bounds(ready, Box{0, 0, ready.width, ready.height},
                     [](std::uint32_t px) { return px != kBackground; }),
              (Box{180, 129, 300, 171}));
}

// No window manager: the client area is centred on the screen.
TEST_F(WindowGeometry, CentredWithoutAWindowManager) {
    Open();
    ASSERT_NE(client_, 0u);
    Placement p = Place(client_);
    Box work = WorkArea();
    EXPECT_EQ(p.frame, p.client) << "a frame without a window manager";
    EXPECT_EQ(p.client.left, (work.left + work.right) / 2 - 240);
    EXPECT_EQ(p.client.top, (work.top + work.bottom) / 2 - 150);
}

// Under a window manager the whole window, frame included, is centred on the
// work area, as CenterWindow centres the window's rectangle.
TEST_F(WindowGeometry, CentredWithItsFrameUnderAWindowManager) {
    std::string wm = Which("openbox");
    if (!fs::exists(wm)) {
        GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
    }
    fs::path home = Root() / "wm-home";
    fs::create_directories(home);
    Child manager({wm, "--sm-disable"}, {"DISPLAY=" + display_, "HOME=" + home.string(),
                                         "XDG_CONFIG_HOME=" + (home / ".config").string()});
    // The manager is ready once it names its check window on the root.
    Atom check = XInternAtom(xd_, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = WaitUntil([&] {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool named = XGetWindowProperty(xd_, DefaultRootWindow(xd_), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &after, &data) == Success &&
                     count == 1;
        if (data != nullptr) {
            XFree(data);
        }
        return named;
    });
    ASSERT_TRUE(ready) << "the window manager did not start";

    Open();
    ASSERT_NE(client_, 0u);
    // The manager places the frame once it has framed the window.
    Placement p = Place(client_);
    WaitUntil([&] {
        p = Place(client_);
        return !(p.frame == p.client);
    });
    Box work = WorkArea();
    EXPECT_EQ(p.client.Width(), 480);
    EXPECT_EQ(p.client.Height(), 300);
    EXPECT_GT(p.frame.Height(), p.client.Height()) << "no frame: " << p.frame;
    // Centred to the pixel (halves round down on either side).
    EXPECT_LE(std::abs((p.frame.left + p.frame.right) - (work.left + work.right)), 1)
        << p.frame << " in " << work;
    EXPECT_LE(std::abs((p.frame.top + p.frame.bottom) - (work.top + work.bottom)), 1)
        << p.frame << " in " << work;
    Close();
    manager.Kill(SIGTERM);
    manager.Wait();
}

// A caller that reads the registered copy's output gets its end at once: the
// temporary copy holds none of its descriptors, while the dialog stays open.
TEST_F(WindowGeometry, CallerReadingTheOutputIsNotHeldByTheDialog) {
    // The registered copy waits for the hand-over until the dialog is painted
    // (so a busy machine cannot end the run first); the shell's $(...) then
    // ends when the registered copy does, with the dialog still open.
    fs::path shown = Root() / "dialog-shown";
    RunResult run = remvex::test::Run(
        {"/bin/sh", "-c", "out=$(\"$0\"); echo \"ended:$out\"", Host(uninstaller_).string()},
        {"DISPLAY=" + display_, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11", "LANG=C.UTF-8",
         "REMVEX_MACHINE=" + Root().string(), "REMVEX_CALL_LOG=" + log_.string(),
         "REMVEX_SEAM_RULES=mark BeginPaint#1 reached-file=" + shown.string() +
             "; pause WaitForSingleObject#1 until-file=" + shown.string()});
    EXPECT_EQ(run.out, "ended:\n");
    EXPECT_EQ(run.exitCode, 0);
    pid_t copy = TemporaryCopy();
    ASSERT_NE(copy, 0) << "the temporary copy did not take over";
    client_ = WaitForClient(false);
    ASSERT_NE(client_, 0u) << "no dialog appeared";
    // The copy runs on, its standard descriptors on /dev/null.
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        EXPECT_EQ(
            fs::read_symlink("/proc/" + std::to_string(copy) + "/fd/" + std::to_string(fd), ec),
            "/dev/null");
    }
    x_->RequestClose(client_);
    client_ = 0;
    WaitForProcess(copy);
}

// The registered copy never opens a window, and so never loads the window
// libraries; neither does a temporary copy that finds no display.
TEST_F(WindowGeometry, StartsWithoutAWindowLoadNoWindowLibraries) {
    fs::path trace = Root() / "loader";
    RunResult run =
        remvex::test::Run({Host(uninstaller_).string()},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "REMVEX_CALL_LOG=" + log_.string(),
                           "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace.string()});
    EXPECT_EQ(run.exitCode, 0);
    // A copy too slow to confirm in time ends as well, without a display either way.
    pid_t copy = TemporaryCopy();
    if (copy != 0) {
        WaitForProcess(copy);
    }
    int traced = 0;
    for (const auto& entry : fs::directory_iterator(Root())) {
        if (entry.path().filename().string().rfind("loader.", 0) != 0) {
            continue;
        }
        ++traced;
        std::string loaded = ReadFile(entry.path());
        EXPECT_NE(loaded.find("libsqlite3"), std::string::npos) << entry.path();
        for (const char* library :
             {"libgtk-3", "libgdk-3", "libpango", "libcairo", "libfontconfig"}) {
            EXPECT_EQ(loaded.find(library), std::string::npos) << entry.path() << " " << library;
        }
    }
    EXPECT_GE(traced, copy != 0 ? 2 : 1) << "every copy's loader reports";
}

} // namespace
