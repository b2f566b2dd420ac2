// The dialog as assistive technology sees it, with the real programs under a
// private X server: a real AT-SPI client (atspi_client.py, over pyatspi) on a
// private session bus with its own accessibility bus drives the whole uninstall
// through the controls' actions alone; and without a working accessibility
// bus, however it is broken, the dialog still opens, quietly.
#include "platform/win32/machine.h"
#include "platform/win32/utf.h"
#include "tests/support/browser.h"
#include "tests/support/running_uninstaller.h"
#include "tests/support/wait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace remvex::test;

namespace {

// The system's own interpreter: python3-pyatspi is installed for it.
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kUserKey[] = "HKCU\\Software\\Ziradiv";

std::string Utf8(const std::u16string& text) {
    return remvex::platform::ToUtf8(text);
}

std::string PathNow() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// A socket that takes connections and never says a word: a hung bus, or one
// that would answer only later. It notes when a caller gives up and hangs up.
class MuteSocket {
public:
    explicit MuteSocket(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string text = path.string();
        if (fd_ < 0 || text.size() >= sizeof address.sun_path || ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a socket at " + text);
        }
        text.copy(address.sun_path, text.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0) {
            throw std::runtime_error("cannot listen at " + text);
        }
        listener_ = std::thread([this] { Listen(); });
    }
    ~MuteSocket() {
        char stop = 0;
        (void)!::write(stop_[1], &stop, 1);
        listener_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::close(fd_);
    }
    MuteSocket(const MuteSocket&) = delete;
    MuteSocket& operator=(const MuteSocket&) = delete;

    int HangUps() const { return hangUps_; }

private:
    // Takes each connection and reads what comes until the caller hangs up.
    void Listen() {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        while (::poll(fds.data(), fds.size(), -1) >= 0 || errno == EINTR) {
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents & POLLIN) {
                int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    fds.push_back({peer, POLLIN, 0});
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                char buffer[4096];
                if (fds[i].revents != 0 && ::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
                    ++hangUps_;
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            ::close(fds[i].fd);
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> hangUps_{0};
    std::thread listener_;
};

class Accessibility : public RunningUninstaller {
protected:
    void SetUp() override {
        RunningUninstaller::SetUp();
        browser_ = std::make_unique<FakeBrowser>(Root() / "browser");
        // A runtime folder of its own: no bus of the host's is found in it, and
        // the accessibility bus puts its socket there.
        runtime_ = Root() / "run";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        configDir_ = remvex::platform::machine::AppDataFolder() + u"\\Ziradiv";
    }

    void TearDown() override {
        products_.clear();
        RunningUninstaller::TearDown();
    }

    // The product as its installer leaves it, its main executable running.
    void InstallProduct() {
        Install();
        fs::copy_file(BinDir() / "product_standin", Host(installDir_ + u"Ziradiv.exe"));
        WriteFile(Host(installDir_ + u"games\\classic\\chess.dat"), "game data");
        WriteFile(Host(configDir_ + u"\\profiles\\default.json"), "favourites");
        ASSERT_EQ(Reg({"import", (SourceDir() / "demo/product.reg").string()}).exitCode, 0);
        ASSERT_EQ(Reg({"add", kUserKey, "/v", "ConfigPath", "/d", Utf8(configDir_), "/f"}).exitCode,
                  0);
        products_.push_back(std::make_unique<Child>(
            std::vector<std::string>{Host(installDir_ + u"Ziradiv.exe").string()}));
    }

    RunResult Reg(std::vector<std::string> args) const {
        args.insert(args.begin(), (BinDir() / "reg").string());
        return remvex::test::Run(args);
    }
    bool KeyPresent(const std::string& key) const { return Reg({"query", key}).exitCode == 0; }
    bool Exists(const std::u16string& windowsPath) const {
        std::error_code ec;
        return fs::symlink_status(Host(windowsPath), ec).type() != fs::file_type::not_found;
    }

    // The buses the uninstaller finds: none of the host's, only those given.
    std::vector<std::string> Buses(const std::vector<std::string>& given = {}) const {
        std::vector<std::string> env{
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS=", "NO_AT_BRIDGE="};
        for (const auto& entry : given) {
            auto key = entry.substr(0, entry.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            env.push_back(entry);
        }
        return env;
    }

    // A message bus of the test's own, from a configuration with no services:
    // a working session bus on which no accessibility bus can be found.
    std::unique_ptr<Child> StartBus(const fs::path& socket) {
        fs::path config = Root() / (socket.filename().string() + ".conf");
        WriteFile(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
            "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:path=" +
                socket.string() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        auto bus = std::make_unique<Child>(std::vector<std::string>{
            Which("dbus-daemon"), "--nofork", "--nopidfile", "--config-file=" + config.string()});
        std::error_code ec;
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(socket, ec); }))
            << "the test's bus did not start";
        return bus;
    }

    std::unique_ptr<FakeBrowser> browser_;
    fs::path runtime_;
    std::u16string configDir_;
    std::vector<std::unique_ptr<Child>> products_;
};

// When the accessibility bus answers the dialog.
struct WorkingBus {
    const char* name;
    // The bus ("session" or "accessibility") whose replies to the uninstaller
    // are held until its dialog's window has been seen on the screen (well
    // within the uninstaller's patience); none when null.
    const char* late;
};
void PrintTo(const WorkingBus& bus, std::ostream* out) {
    *out << bus.name;
}
const WorkingBus kWorkingBuses[] = {
    {"AnswersAtOnce", nullptr},
    {"SessionBusAnswersOnlyAfterTheWindowIsShown", "session"},
    {"AccessibilityBusAnswersOnlyAfterTheWindowIsShown", "accessibility"},
};

class WithAccessibilityBus : public Accessibility,
                             public ::testing::WithParamInterface<WorkingBus> {
protected:
    // The dialog's window, once it is shown and painted, each new one once:
    // given the focus, as a window manager gives it to a new window, then
    // written to `release`, the file the client's relay waits for. The client
    // asks for a dialog it gives up on to be closed (`release`.again).
    void FocusAndReleaseEachShownDialog(const std::atomic<bool>& over, const fs::path& release) {
        fs::path again = release.string() + ".again";
        unsigned long released = 0;
        for (;;) {
            unsigned long shown = 0;
            bool closing = false;
            bool seen = WaitUntil(
                [&] {
                    std::error_code ec;
                    closing = fs::remove(again, ec);
                    for (unsigned long id : x_->Find("Cleanout.exe")) {
                        WindowImage shot = x_->Capture(id);
                        if (id != released && !shot.Empty() && shot.At(1, 1) == kDialogBackground) {
                            shown = id;
                            return true;
                        }
                    }
                    return closing || over.load();
                },
                std::chrono::seconds(240));
            if (closing) {
                // The next dialog may have the same window id: the old one goes first.
                x_->RequestClose(released);
                WaitUntil([&] { return x_->Find("Cleanout.exe").empty() || over.load(); });
                released = 0;
                continue;
            }
            if (!seen || shown == 0) {
                return;
            }
            released = shown;
            x_->Xdotool({"windowfocus", "--sync", std::to_string(shown)});
            fs::path next = release.string() + ".new";
            WriteFile(next, std::to_string(shown));
            fs::rename(next, release);
        }
    }
};

TEST_P(WithAccessibilityBus, AClientDrivesTheWholeUninstallThroughTheControlsActions) {
    ASSERT_TRUE(fs::exists(kPython)) << "the AT-SPI client needs " << kPython
                                     << " with python3-pyatspi (scripts/setup installs it)";
    InstallProduct();
    fs::path release = Root() / "window-seen";
    std::vector<std::string> late;
    if (const char* bus = GetParam().late) {
        fs::path socket = runtime_ / "held-bus.socket";
        late = {"--hold=" + std::string(bus), "--hold-bus=" + socket.string(),
                "--release=" + release.string()};
    }
    // The client starts the registered copy inside a session bus of its own;
    // the session bus starts the accessibility bus when it is first asked for.
    std::vector<std::string> argv{Which("dbus-run-session"),
                                  "--",
                                  kPython,
                                  (SourceDir() / "tests/e2e/atspi_client.py").string(),
                                  "--program",
                                  Host(uninstaller_).string(),
                                  "--call-log",
                                  log_.string(),
                                  "--application",
                                  "Cleanout.exe",
                                  "--caption",
                                  "Mervo游戏浏览器 卸载",
                                  "--uninstall",
                                  "卸载",
                                  "--removing",
                                  "卸载中",
                                  "--finish",
                                  "完成",
                                  "--box",
                                  "删除在本机上保存的个人配置数据"};
    argv.insert(argv.end(), late.begin(), late.end());
    auto env = Buses();
    env.insert(env.end(),
               {"DISPLAY=" + display_, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11", "LANG=C.UTF-8",
                "PATH=" + browser_->SearchPath(PathNow()), "REMVEX_MACHINE=" + Root().string(),
                "REMVEX_CALL_LOG=" + log_.string()});
    RunResult client;
    std::atomic<bool> over{false};
    std::thread running([&] {
        client = remvex::test::Run(argv, env, std::chrono::seconds(240));
        over = true;
    });
    FocusAndReleaseEachShownDialog(over, release);
    running.join();
    ASSERT_EQ(client.exitCode, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("all checks held"), std::string::npos) << client.out;
    if (GetParam().late) {
        EXPECT_NE(client.out.find("replies were held"), std::string::npos) << client.out;
    }

    // The actions did the whole job, the ticked box's part included, once.
    // (A start the client gave up on, had there been one, did nothing.)
    pid_t copy = 0;
    for (const auto& call : Calls()) {
        if (call.call == "ReleaseSemaphore") {
            copy = call.pid;
        }
    }
    ASSERT_NE(copy, 0);
    EXPECT_EQ(WaitForProcess(copy), 0);
    EXPECT_FALSE(Exists(installDir_));
    EXPECT_FALSE(Exists(configDir_));
    EXPECT_FALSE(KeyPresent(kUserKey));
    EXPECT_FALSE(
        KeyPresent("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ziradiv"));
    int removals = 0;
    for (const auto& call : Calls()) {
        if (call.pid == copy && call.call == "SHDeleteKeyW" &&
            call.argument.ends_with("\\Uninstall\\Ziradiv")) {
            ++removals;
        }
    }
    EXPECT_EQ(removals, 1) << "the disabled and hidden buttons' actions started a removal";
    std::string opened = browser_->Opened();
    EXPECT_TRUE(opened.ends_with("/uninstall/index.php?ver=2.1.0.35\n")) << opened;
    EXPECT_EQ(opened.find('\n'), opened.size() - 1) << "opened more than once";
}

INSTANTIATE_TEST_SUITE_P(Buses, WithAccessibilityBus, ::testing::ValuesIn(kWorkingBuses),
                         [](const auto& info) { return std::string(info.param.name); });

// How the accessibility bus is missing or broken.
struct BrokenBus {
    const char* name;
    bool bus;            // a working session bus of the test's own, offering no accessibility bus
    const char* session; // otherwise DBUS_SESSION_BUS_ADDRESS: "" none, "nothing", "mute", "late"
    const char* a11y;    // AT_SPI_BUS_ADDRESS: "" unset, "nothing", "mute", "late"
    // "late": mute until the uninstaller has given up on it, so that any answer
    // would come after the patience; the dialog is closed only then.
};
void PrintTo(const BrokenBus& broken, std::ostream* out) {
    *out << broken.name;
}
const BrokenBus kBrokenBuses[] = {
    {"NoSessionBus", false, "", ""},
    {"SessionBusAddressNamesNothing", false, "nothing", ""},
    {"SessionBusNeverAnswers", false, "mute", ""},
    {"SessionBusOffersNoAccessibilityBus", true, "", ""},
    {"AccessibilityBusAddressNamesNothing", true, "", "nothing"},
    {"AccessibilityBusNeverAnswers", true, "", "mute"},
    {"SessionBusWouldAnswerOnlyAfterThePatience", false, "late", ""},
};

class WithoutAccessibilityBus : public Accessibility,
                                public ::testing::WithParamInterface<BrokenBus> {};

TEST_P(WithoutAccessibilityBus, TheDialogStillOpensQuietly) {
    const BrokenBus& c = GetParam();

    Install();
    Register(uninstaller_);
    fs::path nothing = Root() / "nothing.socket", mute = Root() / "mute.socket";
    auto address = [&](const char* kind) -> std::string {
        return std::string(kind) == "nothing" ? "unix:path=" + nothing.string()
                                              : "unix:path=" + mute.string();
    };
    auto is = [&](const char* kind) {
        return std::string(c.session) == kind || std::string(c.a11y) == kind;
    };
    std::unique_ptr<MuteSocket> hung;
    if (is("mute") || is("late")) {
        hung = std::make_unique<MuteSocket>(mute);
    }
    std::unique_ptr<Child> bus;
    std::vector<std::string> extra;
    if (c.bus) {
        fs::path socket = Root() / "session.socket";
        bus = StartBus(socket);
        extra.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
    } else if (*c.session != '\0') {
        extra.push_back("DBUS_SESSION_BUS_ADDRESS=" + address(c.session));
    }
    if (*c.a11y != '\0') {
        extra.push_back("AT_SPI_BUS_ADDRESS=" + address(c.a11y));
    }

    unsigned long id = StartAndWaitForDialog(Buses(extra));
    ASSERT_NE(id, 0u) << "no dialog appeared";
    if (is("late")) {
        EXPECT_TRUE(WaitUntil([&] { return hung->HangUps() > 0; }))
            << "the uninstaller never gave up waiting for the bus";
        EXPECT_EQ(x_->Find("Cleanout.exe"), std::vector<unsigned long>{id})
            << "the dialog did not stay as it was";
    }
    x_->RequestClose(id);
    RunResult run = Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "") << "the bridge or GTK complained";
    EXPECT_EQ(WaitForProcess(TemporaryCopy()), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, WithoutAccessibilityBus, ::testing::ValuesIn(kBrokenBuses),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
