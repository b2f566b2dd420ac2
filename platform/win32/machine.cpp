#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/seam.h"
#include "platform/win32/utf.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace remvex::platform::machine {

namespace {

struct State {
    std::mutex mutex;
    bool resolved = false;
    fs::path root;
    unsigned generation = 0;
};

void Forget();

State& GetState() {
    static auto* state = [] {
        seam::AtReset(&Forget); // the next call reads REMVEX_MACHINE again
        return new State;
    }();
    return *state;
}

void Forget() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.resolved = false;
    state.root.clear();
    ++state.generation;
}

// An empty REMVEX_MACHINE is a mistake (an unset variable in a script), never
// a request for the default machine: it gives no root.
bool MachineVariableEmpty() {
    const char* env = std::getenv("REMVEX_MACHINE");
    return env && !*env;
}

fs::path DefaultRoot() {
    if (const char* env = std::getenv("REMVEX_MACHINE")) {
        return *env ? fs::path(env) : fs::path();
    }
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "remvex" / "machine";
}

std::vector<std::string> SkeletonFolders(const std::string& user) {
    const std::string profile = "Users/" + user;
    return {
        "Windows",
        "Program Files",
        "Program Files (x86)",
        "ProgramData/Microsoft/Windows/Start Menu/Programs",
        "Users/Public/Desktop",
        profile + "/Desktop",
        profile + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
        profile + "/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch",
        profile + "/AppData/Local/Temp",
    };
}

bool CreateSkeleton(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return false;
    }
    for (const auto& folder : SkeletonFolders(UserName())) {
        fs::create_directories(root / "drive_c" / folder, ec);
        if (ec) {
            return false;
        }
    }
    ::chmod((root / "drive_c" / "Users" / UserName() / "AppData/Local/Temp").c_str(), 0700);
    fs::create_directories(root / "kernel", ec);
    if (ec) {
        return false;
    }
    ::chmod((root / "kernel").c_str(), 0700);
    return CreateEmptyRegistry(root / "registry.db");
}

bool IsMissingOrEmpty(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        return true;
    }
    return fs::is_directory(root, ec) && fs::is_empty(root, ec);
}

std::u16string Join(std::u16string_view base, std::u16string_view rest) {
    std::u16string out(base);
    out += u'\\';
    out += rest;
    return out;
}

} // namespace

const fs::path& Root() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    if (!state.resolved) {
        state.resolved = true;
        fs::path root = DefaultRoot();
        if (!root.empty() && IsMissingOrEmpty(root) && !CreateSkeleton(root)) {
            root.clear();
        }
        std::error_code ec;
        if (!root.empty()) {
            root = fs::canonical(root, ec);
            if (ec) {
                root.clear();
            }
        }
        state.root = root;
    }
    return state.root;
}

std::string RootProblem() {
    if (MachineVariableEmpty()) {
        return "REMVEX_MACHINE is set but empty (unset it for the default machine, or name a "
               "directory)";
    }
    if (Root().empty()) {
        const char* env = std::getenv("REMVEX_MACHINE");
        return std::string("the machine root cannot be created or read") +
               (env ? " (REMVEX_MACHINE=" + std::string(env) + ")" : "");
    }
    return {};
}

unsigned Generation() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.generation;
}

std::string UserName() {
    if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) {
        return pw->pw_name;
    }
    if (const char* user = std::getenv("USER"); user && *user) {
        return user;
    }
    return "user";
}

std::vector<std::u16string_view> LexicalComponents(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && (path[i] == u'\\' || path[i] == u'/')) {
            ++i;
        }
        size_t start = i;
        while (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            ++i;
        }
        std::u16string_view part = path.substr(start, i - start);
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

std::optional<fs::path> ToHost(std::u16string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != u':') {
        return std::nullopt;
    }
    char16_t drive = windowsPath[0];
    fs::path base;
    if (drive == u'c' || drive == u'C') {
        const fs::path& root = Root();
        if (root.empty()) {
            return std::nullopt;
        }
        base = root / "drive_c";
    } else if (drive == u'z' || drive == u'Z') {
        base = "/";
    } else {
        return std::nullopt;
    }
    std::u16string_view rest = windowsPath.substr(2);
    if (!rest.empty() && rest[0] != u'\\' && rest[0] != u'/') {
        return std::nullopt; // drive-relative ("C:foo")
    }
    std::vector<std::u16string_view> parts = LexicalComponents(rest);
    for (auto part : parts) {
        if (part.find(u'\0') != std::u16string_view::npos ||
            part.find(u':') != std::u16string_view::npos) {
            return std::nullopt;
        }
    }
    fs::path out = base;
    for (auto part : parts) {
        out /= ToUtf8(part);
    }
    return out;
}

std::u16string ToWindows(const fs::path& hostPath) {
    fs::path path = hostPath.lexically_normal();
    const fs::path& root = Root();
    if (!root.empty()) {
        fs::path drive = root / "drive_c";
        auto rel = path.lexically_relative(drive);
        if (!rel.empty() && *rel.begin() != "..") {
            std::u16string out = u"C:";
            if (rel == ".") {
                return u"C:\\";
            }
            for (const auto& part : rel) {
                if (part.empty()) {
                    continue;
                }
                out += u'\\';
                out += ToUtf16(part.string());
            }
            return out;
        }
    }
    std::u16string out = u"Z:";
    for (const auto& part : path.relative_path()) {
        if (part.empty()) {
            continue;
        }
        out += u'\\';
        out += ToUtf16(part.string());
    }
    if (out.size() == 2) {
        out += u'\\';
    }
    return out;
}

std::u16string ProfileFolder() {
    return u"C:\\Users\\" + ToUtf16(UserName());
}
std::u16string DesktopFolder() {
    return Join(ProfileFolder(), u"Desktop");
}
std::u16string AppDataFolder() {
    return Join(ProfileFolder(), u"AppData\\Roaming");
}
std::u16string TempFolder() {
    return Join(ProfileFolder(), u"AppData\\Local\\Temp");
}
std::u16string CommonProgramsFolder() {
    return u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
}

fs::path RegistryFile() {
    const fs::path& root = Root();
    return root.empty() ? fs::path() : root / "registry.db";
}

fs::path KernelDir() {
    const fs::path& root = Root();
    return root.empty() ? fs::path() : root / "kernel";
}

} // namespace remvex::platform::machine
