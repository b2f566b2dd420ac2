// The uninstall dialog, driven through its modal loop: the template, focus,
// keyboard filter, closing, colours, icon and version text.
#include "app/remvex.h"
#include "tests/support/pe_image.h"
#include "tests/support/run.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/RemvexDlg.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// Drives the uninstall dialog through its modal loop: Run gets a list of steps that act on the
// window or check it, and the code the loop returns is judged afterwards. What one step does to
// the window is still there for the next, and the removing and finished phases are imitated by
// changing the child controls from outside. Each list ends with a step that closes the window, as
// a modal loop goes on until its dialog is ended. The version tests instead put different product
// files into the install folder and read the text left in the dialog object after it has closed.
constexpr std::uint32_t kBackground = 0xF8FEFA;

// Whole-number a * b / c rounded to nearest, halves up, for the non-negative values used here.
// Adding c / 2 before the division does the rounding: MulDiv(1, 6, 4) is (6 + 2) / 4 = 2, where
// plain division would give 1.
int MulDiv(int a, int b, int c) {
    return (a * b + c / 2) / c;
}

// The dialog state of the removing phase and of the finished phase, set up as
// the dialog flow will set it.
void EnterRemovingState(HWND dialog) {
    // The button stays visible and is merely disabled, so an Enter pressed afterwards finds no
    // button to push; IdokDoesNothing builds on that.
    EnableWindow(GetDlgItem(dialog, IDC_BTN_UNINSTALL), FALSE);
    SetDlgItemTextW(dialog, IDC_BTN_UNINSTALL, u"卸载中");
}

// Changes visibility alone; texts and enabled flags stay as earlier steps left them. The two
// buttons share one place in the template, so hiding the first goes together with showing the
// second.
void EnterFinishedState(HWND dialog) {
    ShowWindow(GetDlgItem(dialog, IDC_BTN_UNINSTALL), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, IDC_BTN_FINISH), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_CHK_DELETE_PROFILE), SW_SHOW);
}

// A window that still exists but has been hidden counts as closed here, hence both tests.
bool IsOpen(HWND dialog) {
    return IsWindow(dialog) && IsWindowVisible(dialog);
}

using RemvexDialogTest = DialogTest;

// Looks at the window in the first step, before another step has changed it, so the comparison
// covers the template together with what the dialog's own start-up did to it.
TEST_F(RemvexDialogTest, ControlsComeFromTheTemplate) {
    CRemvexDlg dlg;
    INT_PTR result = Run(
        dlg, {Check([](HWND dialog) {
                  auto d = ui::Inspect(dialog);
                  EXPECT_EQ(d.className, u"#32770");
                  EXPECT_EQ(d.style, 0x90C800C0u);
                  EXPECT_EQ(d.exStyle, 0x00040000u);
                  EXPECT_EQ(Utf8(d.text), "Mervo游戏浏览器 卸载");

                  // 320 x 200 dialog units of "宋体" 9 pt at 96 dpi, whose cell is
                  // 6 x 12 px whether it is installed or not.
                  int width = d.rect.right - d.rect.left;
                  int height = d.rect.bottom - d.rect.top;
                  // A horizontal dialog unit is a quarter of the cell's width and a vertical one
                  // an eighth of its height: 320 * 6 / 4 = 480 and 200 * 12 / 8 = 300.
                  EXPECT_EQ(width, 480);
                  EXPECT_EQ(height, 300);
                  int bx = 6, by = 12;

                  struct Expected {
                      int id;
                      DWORD style;
                      const char* text;
                      int x, y, cx, cy;
                      bool visible;
                  };
                  // Positions and sizes are in dialog units. The loop pairs the rows with the
                  // children by index, so the order of the rows matters.
                  const Expected expected[] = {
                      {1000, 0x50010000, "卸载", 120, 86, 80, 28, true},
                      {1001, 0x40010000, "完成", 120, 86, 80, 28, false},
                      {1002, 0x40010003, "删除在本机上保存的个人配置数据", 92, 60, 136, 10, false},
                  };
                  auto children = ui::Children(dialog);
                  // ASSERT, not EXPECT: the loop below reads children[0] to children[2] and must
                  // not run on a shorter list.
                  ASSERT_EQ(children.size(), 3u);
                  for (int i = 0; i < 3; ++i) {
                      const auto& e = expected[i];
                      auto c = ui::Inspect(children[i]);
                      SCOPED_TRACE(e.id);
                      EXPECT_EQ(c.id, e.id);
                      EXPECT_EQ(c.className, u"Button");
                      EXPECT_EQ(c.style, e.style);
                      EXPECT_EQ(c.exStyle, 0u);
                      EXPECT_EQ(Utf8(c.text), e.text);
                      EXPECT_EQ(c.rect.left, MulDiv(e.x, bx, 4));
                      EXPECT_EQ(c.rect.top, MulDiv(e.y, by, 8));
                      // Position and size are converted separately and then added. For the
                      // uninstall button that is 120 * 6 / 4 = 180 plus 80 * 6 / 4 = 120, a right
                      // edge at 300.
                      EXPECT_EQ(c.rect.right, MulDiv(e.x, bx, 4) + MulDiv(e.cx, bx, 4));
                      EXPECT_EQ(c.rect.bottom, MulDiv(e.y, by, 8) + MulDiv(e.cy, by, 8));
                      EXPECT_EQ(c.visible, e.visible);
                      // Holds for the two hidden controls as well: they start hidden but not
                      // disabled, so showing them is enough to make them usable.
                      EXPECT_TRUE(c.enabled);
                      EXPECT_EQ(c.check, BST_UNCHECKED);
                      EXPECT_EQ(c.focused, e.id == IDC_BTN_UNINSTALL);
                  }
              }),
              Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);
}

// Presses Esc in the ready, removing and finished phases, and once more with the focus on the
// check box. A dialog closed by Esc could return IDCANCEL just as Alt+F4 does, so the stillOpen
// steps, not the final result, are what proves the point.
TEST_F(RemvexDialogTest, EscDoesNothingInAnyState) {
    CRemvexDlg dlg;
    auto stillOpen = Check([](HWND dialog) { EXPECT_TRUE(IsOpen(dialog)); });
    INT_PTR result = Run(dlg, {Press(VK_ESCAPE), stillOpen, Check(EnterRemovingState),
                               Press(VK_ESCAPE), stillOpen, Check(EnterFinishedState),
                               Press(VK_ESCAPE), stillOpen, Check([](HWND dialog) {
                                   // Through the dialog manager too: IDCANCEL still closes.
                                   SetFocus(GetDlgItem(dialog, IDC_CHK_DELETE_PROFILE));
                               }),
                               Press(VK_ESCAPE), stillOpen, Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(RemvexDialogTest, IdokDoesNothing) {
    CRemvexDlg dlg;
    INT_PTR result =
        Run(dlg, {Check([](HWND dialog) { SendMessageW(dialog, WM_COMMAND, IDOK, 0); }),
                  Check([](HWND dialog) {
                      // Checked in a step of its own, after the step that sent IDOK has returned,
                      // and before the phase is changed.
                      EXPECT_TRUE(IsOpen(dialog));
                      EnterRemovingState(dialog);
                  }),
                  // The focused button is disabled: Enter gives IDOK.
                  Press(VK_RETURN), Check([](HWND dialog) {
                      EXPECT_TRUE(IsOpen(dialog));
                      EXPECT_EQ(Utf8(ui::Inspect(GetDlgItem(dialog, IDC_BTN_UNINSTALL)).text),
                                "卸载中");
                  }),
                  Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);
}

// Ways of closing are crossed with phases of the dialog, and every row must give the same
// IDCANCEL.
TEST_F(RemvexDialogTest, CloseBoxSystemCloseAndAltF4EndWithIdcancel) {
    struct Case {
        const char* what;
        void (*prepare)(HWND);
        ui::Step close;
    };
    // A lambda without captures converts to the plain function pointer in Case, so rows that need
    // no preparation still have something to call.
    auto none = [](HWND) {};
    const Case cases[] = {
        {"close box, ready", none,
         [](HWND d) {
             ui::CloseBox(d);
             return true;
         }},
        {"close box, removing", EnterRemovingState,
         [](HWND d) {
             ui::CloseBox(d);
             return true;
         }},
        {"close box, finished",
         [](HWND d) {
             EnterRemovingState(d);
             EnterFinishedState(d);
         },
         [](HWND d) {
             ui::CloseBox(d);
             return true;
         }},
        {"window menu Close", none,
         [](HWND d) { return PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE; }},
        {"Alt+F4, ready", none, Press(VK_F4, ui::kAlt)},
        {"Alt+F4, removing", EnterRemovingState, Press(VK_F4, ui::kAlt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog object for each row, since the modal loop of the row before has ended its
        // window.
        CRemvexDlg dlg;
        EXPECT_EQ(Run(dlg, {Check(c.prepare), c.close}), IDCANCEL);
        // Once the loop has returned, the object must no longer refer to the destroyed window.
        EXPECT_EQ(dlg.m_hWnd, nullptr);
    }
}

TEST_F(RemvexDialogTest, CentredWithBackgroundIconsAndBareCheckBoxLabel) {
    CRemvexDlg dlg;
    INT_PTR result = Run(
        dlg, {Check([&](HWND dialog) {
                  RECT work, rect;
                  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
                  ASSERT_TRUE(GetWindowRect(dialog, &rect));
                  // The middle of the work area less half the dialog's width. A 480 pixel wide
                  // dialog in a work area from 0 to 1024 starts at 512 - 240 = 272.
                  EXPECT_EQ(rect.left, (work.left + work.right) / 2 - (rect.right - rect.left) / 2);
                  EXPECT_EQ(rect.top, (work.top + work.bottom) / 2 - (rect.bottom - rect.top) / 2);

                  EXPECT_NE(dlg.m_hIcon, nullptr);
                  EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0),
                            reinterpret_cast<LRESULT>(dlg.m_hIcon));
                  EXPECT_EQ(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0),
                            reinterpret_cast<LRESULT>(dlg.m_hIcon));
                  EXPECT_EQ(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0),
                            reinterpret_cast<LRESULT>(dlg.m_hIcon));

                  // Everywhere but on the button: the background colour.
                  ui::Image image = ui::Render(dialog);
                  RECT button = ui::Inspect(GetDlgItem(dialog, IDC_BTN_UNINSTALL)).rect;
                  for (int y = 0; y < image.height; y += 3) {
                      for (int x = 0; x < image.width; x += 3) {
                          // The right and bottom edges are exclusive, as in a RECT, so the pixel
                          // at button.right already has to show the background.
                          bool onButton = x >= button.left && x < button.right && y >= button.top &&
                                          y < button.bottom;
                          if (!onButton) {
                              ASSERT_EQ(image.At(x, y), kBackground) << x << "," << y;
                          }
                      }
                  }
              }),
              Check(EnterRemovingState), Check(EnterFinishedState), Check([](HWND dialog) {
                  // The label sits on the background: no pixel of a box behind its text.
                  ui::Image image = ui::Render(dialog);
                  RECT box = ui::Inspect(GetDlgItem(dialog, IDC_CHK_DELETE_PROFILE)).rect;
                  int background = 0, text = 0;
                  for (int y = box.top; y < box.bottom; ++y) {
                      // Starts 16 pixels in, to leave out the box itself and look at the label
                      // alone.
                      for (int x = box.left + 16; x < box.right; ++x) {
                          std::uint32_t p = image.At(x, y);
                          ASSERT_NE(p, 0xF0F0F0u) << x << "," << y;
                          ASSERT_NE(p, 0xFFFFFFu) << x << "," << y;
                          background += p == kBackground;
                          // Dark is judged by the low byte. That of kBackground is 0xFA, so a
                          // background pixel is not counted as text and the two counts do not
                          // overlap.
                          text += (p & 0xFF) < 0x80;
                      }
                  }
                  EXPECT_GT(text, 100);        // real glyphs were drawn
                  EXPECT_GT(background, text); // on the background colour
              }),
              Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(RemvexDialogTest, MinimizedShowsTheIconCentred) {
    CRemvexDlg dlg;
    INT_PTR result = Run(
        dlg, {Check([](HWND dialog) { ShowWindow(dialog, SW_MINIMIZE); }), Check([](HWND dialog) {
                  ASSERT_TRUE(IsIconic(dialog));
                  ui::Image image = ui::Render(dialog);
                  // The + 1 rounds an odd remainder up: a width of 37 leaves 5 pixels, and (5 + 1)
                  // / 2 puts the icon at 3, not 2.
                  int x0 = (image.width - 32 + 1) / 2;
                  int y0 = (image.height - 32 + 1) / 2;
                  int drawn = 0;
                  for (int y = 0; y < image.height; ++y) {
                      for (int x = 0; x < image.width; ++x) {
                          bool inIcon = x >= x0 && x < x0 + 32 && y >= y0 && y < y0 + 32;
                          if (image.At(x, y) != kBackground) {
                              ASSERT_TRUE(inIcon) << x << "," << y;
                              ++drawn;
                          }
                      }
                  }
                  // Out of 32 * 32 = 1024 pixels. Without this floor, an image with no icon at all
                  // would pass the loop above.
                  EXPECT_GT(drawn, 200);
              }),
              Press(VK_F4, ui::kAlt)});
    EXPECT_EQ(result, IDCANCEL);
}

class VersionTextTest : public DialogTest {
protected:
    // Runs one dialog against an install folder that putProduct has filled, or left empty, and
    // returns the version text. The text is read after the loop has ended, which works because dlg
    // itself is still alive.
    std::string VersionFor(const std::function<void(const fs::path&)>& putProduct) {
        g_strInstallDir = u"C:\\Program Files (x86)\\Mervo\\";
        fs::path dir = Host(u"C:\\Program Files (x86)\\Mervo");
        fs::create_directories(dir);
        putProduct(dir / "Ziradiv.exe");
        CRemvexDlg dlg;
        EXPECT_EQ(Run(dlg, {Press(VK_F4, ui::kAlt)}), IDCANCEL);
        // fs::copy_file fails when its target exists, so the folder has to go before the next call
        // puts another file under the same name.
        fs::remove_all(dir);
        return Utf8(std::u16string(dlg.m_strVersion.GetString()));
    }
};

TEST_F(VersionTextTest, FourNumbersOrZeros) {
    auto copy = [](const fs::path& from) {
        // Captures the path by value: the returned function runs later, when the temporary that
        // `from` referred to is gone.
        return [from](const fs::path& to) { fs::copy_file(from, to); };
    };
    auto write = [](const std::string& bytes) {
        return [bytes](const fs::path& to) { WriteFile(to, bytes); };
    };
    std::string malformed = PeWithResource(16, 1, 2052, VersionBlock(0x00020001, 0x23));
    // Spoils one 32-bit field of an otherwise complete image, so the reader gets well into the
    // file before it meets the bad value.
    Put32(malformed, pe::kDataEntry + 4, 0x7FFFFFFF);
    EXPECT_EQ(VersionFor(copy(BinDir() / "product_standin")), "2.1.0.35");
    EXPECT_EQ(VersionFor(copy(REMVEX_PE_FIXTURE)), "65535.65535.65535.65535");
    // Puts no file there at all: a missing product gives zeros, not an error or an empty text.
    EXPECT_EQ(VersionFor([](const fs::path&) {}), "0.0.0.0");
    EXPECT_EQ(VersionFor(copy(BinDir() / "winpath")), "0.0.0.0");
    EXPECT_EQ(VersionFor(write(malformed)), "0.0.0.0");
    EXPECT_EQ(VersionFor(write("MZ garbage")), "0.0.0.0");
}

} // namespace
