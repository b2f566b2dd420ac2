#include "platform/gtk/display.h"
#include "platform/gtk/accessibility_bus.h"
#include "platform/gtk/accessible.h"
#include "platform/win32/utf.h"

#include "platform/gtk/gtk_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace remvex::platform::gtk {

namespace {

constexpr char kLanguage[] = "zh-cn";
// How long the accessibility bus may take to answer before the dialog opens without it.
constexpr auto kBusPatience = std::chrono::milliseconds(2000);
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct DisplayState {
    std::once_flag once;
    bool ok = false;
    std::thread::id thread;
    // fontconfig reads its configuration and caches while GTK connects.
    std::thread fontSetup;
    std::once_flag fontsReady;
    // Whether the accessibility bridge may come up; the GTK thread's, once GTK has started.
    std::optional<AccessibilityBusQuery> busQuery;
};

DisplayState& State() {
    static auto* state = new DisplayState;
    return *state;
}

// Sets (or, with null, removes) an environment variable until the object goes.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The face's em at the given size, as Windows sizes a font of the given points.
int PixelsFromPoints(int points, int dpi) {
    if (points <= 0) {
        points = 8;
    }
    if (points > 72) {
        points = 72;
    }
    return (points * dpi + 36) / 72; // MulDiv(points, dpi, 72)
}

// Faces that dialog templates name, by each name they go by. Their cell is one
// em high and their Latin letters are half an em wide, so the dialog units of a
// template made for them follow from the size alone, installed or not.
constexpr const char* kHalfWidthFaces[][2] = {
    {"宋体", "SimSun"},
    {"新宋体", "NSimSun"},
};

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The names a known face goes by, or nothing.
const char* const* KnownFace(std::string_view face) {
    for (const auto& names : kHalfWidthFaces) {
        for (const char* name : names) {
            if (SameName(name, face)) {
                return names;
            }
        }
    }
    return nullptr;
}

void WaitForFonts() {
    auto& state = State();
    std::call_once(state.fontsReady, [&] {
        if (state.fontSetup.joinable()) {
            state.fontSetup.join();
        }
    });
}

gboolean BridgeWhenIdle(gpointer) {
    StartAccessibilityBridge();
    return G_SOURCE_REMOVE;
}

} // namespace

bool EnsureDisplay() {
    auto& state = State();
    std::call_once(state.once, [&] {
        // Without a display named there is nothing to connect to: the GTK stack
        // is not even loaded. With one, it is loaded now, by name.
        bool named = Named("DISPLAY") || Named("WAYLAND_DISPLAY");
        if (!named) {
            state.thread = std::this_thread::get_id();
            return;
        }
        // fontconfig first, small as it is: it reads its configuration and caches
        // on a thread of its own while the rest of the stack loads and GTK connects.
        if (api::Load(api::Library::Fontconfig)) {
            try {
                state.fontSetup = std::thread([] { FcInit(); });
            } catch (const std::system_error&) {
                // No thread to spare: GTK initialises it when it first needs a font.
            }
        }
        // The accessibility bus is asked about while GTK loads and starts; nothing waits for it.
        if (api::Load(api::Library::GLib) && api::Load(api::Library::GObject) &&
            api::Load(api::Library::Gio)) {
            state.busQuery.emplace(kBusPatience, [] {
                // On the asking thread: the GTK thread takes the answer when it is next idle.
                g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, BridgeWhenIdle, nullptr, nullptr);
            });
        }
        if (!api::LoadAll()) {
            WaitForFonts();
            state.thread = std::this_thread::get_id();
            return;
        }
        // GTK would take the whole locale from the environment; the program keeps
        // its own, with UTF-8 characters so that X11 gets the title in WM_NAME too.
        gtk_disable_setlocale();
        std::setlocale(LC_CTYPE, "C.UTF-8");
        // The window class is the program's file name, not the Windows path it was started by.
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            g_set_prgname(exe.filename().c_str());
        }
        {
            // Nothing may print: no optional GTK modules (a missing one is reported).
            // GTK starts without its accessibility bridge: the bridge is brought up
            // once an accessibility bus has been seen to answer (StartAccessibilityBridge),
            // so that neither a missing nor a hung bus keeps the dialog from opening
            // or makes the bridge complain, and the question never holds the first
            // window back. GTK reads these at its start only; child processes get
            // them back unchanged.
            EnvironmentOverride modules("GTK_MODULES", nullptr);
            EnvironmentOverride bridge("NO_AT_BRIDGE", "1");
            // A busy X server can turn a connection away for a moment: where a
            // display is named, try again for a little while rather than show nothing.
            for (int attempt = 0; attempt < 20; ++attempt) {
                if (attempt > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                state.ok = gtk_init_check(nullptr, nullptr) != FALSE;
                if (state.ok) {
                    break;
                }
            }
        }
        state.thread = std::this_thread::get_id();
        if (!state.ok) {
            WaitForFonts();
            return;
        }
        // A bus that never answers: the question is given up when the patience runs out.
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(kBusPatience.count()) + 1,
                           BridgeWhenIdle, nullptr, nullptr);
        StartAccessibilityBridge();
    });
    return state.ok && state.thread == std::this_thread::get_id();
}

bool HasDisplay() {
    return State().ok;
}

void StartAccessibilityBridge() {
    auto& state = State();
    if (!state.ok || state.thread != std::this_thread::get_id() || !state.busQuery) {
        return;
    }
    std::optional<std::string> bus;
    if (!state.busQuery->Answered(bus)) {
        return;
    }
    state.busQuery.reset();
    if (bus) {
        // Pointed straight at the bus that answered; the bridge reads it only as it starts.
        EnvironmentOverride address("AT_SPI_BUS_ADDRESS", bus->c_str());
        // A dialog that gets the focus before the bridge listens is announced to no one.
        AnnounceActiveWindowsOnceHeard();
        atk_bridge_adaptor_init(nullptr, nullptr);
    }
}

RECT WorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return RECT{0, 0, 1024, 768};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

SIZE ScreenSize() {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) {
        return SIZE{1024, 768};
    }
    GdkWindow* root = gdk_screen_get_root_window(screen);
    return SIZE{gdk_window_get_width(root), gdk_window_get_height(root)};
}

Font::~Font() {
    if (description != nullptr) {
        pango_font_description_free(description);
    }
}

PangoContext* TextContext() {
    WaitForFonts();
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_context_set_language(c, pango_language_from_string(kLanguage));
        return c;
    }();
    return context;
}

int DisplayDpi() {
    // Xft.dpi or the desktop's setting, both as GTK's gtk-xft-dpi (1024ths of a
    // dot per inch, already divided by the window scale); 96 when neither is set.
    static const int dpi = [] {
        gint value = -1;
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_object_get(settings, "gtk-xft-dpi", &value, nullptr);
        }
        int rounded = value > 0 ? (value + 512) / 1024 : 96;
        return rounded >= 24 && rounded <= 960 ? rounded : 96;
    }();
    return dpi;
}

std::shared_ptr<Font> LoadFont(const std::u16string& face, int pointSize, int weight, bool italic) {
    WaitForFonts();
    auto font = std::make_shared<Font>();
    std::string requested = ToUtf8(face);
    int em = PixelsFromPoints(pointSize, DisplayDpi());
    font->dpi = DisplayDpi();
    font->description = pango_font_description_new();
    pango_font_description_set_family(font->description, requested.c_str());
    pango_font_description_set_absolute_size(font->description, em * PANGO_SCALE);
    pango_font_description_set_weight(font->description,
                                      weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font->description,
                                     italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);

    // fontconfig picks the font, preferring one for the context's language when
    // the face itself is missing.
    PangoContext* context = TextContext();
    bool installed = false;
    if (PangoFont* loaded = pango_context_load_font(context, font->description)) {
        PangoFontDescription* actual = pango_font_describe(loaded);
        if (const char* family = pango_font_description_get_family(actual)) {
            font->family = family;
            const char* const* names = KnownFace(requested);
            installed =
                SameName(family, requested) ||
                (names != nullptr && (SameName(family, names[0]) || SameName(family, names[1])));
            pango_font_description_set_family(font->description, family);
        }
        pango_font_description_free(actual);
        PangoFontMetrics* metrics =
            pango_font_get_metrics(loaded, pango_language_from_string(kLanguage));
        font->height = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) +
                                    pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
        g_object_unref(loaded);
    }
    if (!installed && KnownFace(requested) != nullptr) {
        // The substitute only draws: the dialog is laid out in the requested
        // face's own cell, as on the platform the template was made for.
        font->height = em;
        font->averageWidth = (em + 1) / 2;
        return font;
    }
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font->description);
    pango_layout_set_text(layout, kAlphabet, -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    // As Windows: the average of the 52 letters, rounded.
    font->averageWidth = (width / 26 + 1) / 2;
    if (font->averageWidth <= 0) {
        font->averageWidth = 1;
    }
    if (font->height <= 0) {
        font->height = height > 0 ? height : 1;
    }
    return font;
}

std::shared_ptr<Font> SystemFont() {
    static std::shared_ptr<Font> font = LoadFont(u"Sans", 9, 400, false);
    return font;
}

} // namespace remvex::platform::gtk

// fontconfig keeps its caches where the leak checker cannot see them; under the
// address sanitizer they would be reported at every exit of a program with a window.
#if defined(__SANITIZE_ADDRESS__)
#define REMVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REMVEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef REMVEX_ADDRESS_SANITIZER
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
