/*
 * A boundary call passes through Enter(), which logs it when due, counts it, and returns at once
 * while no rule or observer is installed. Otherwise it copies the observers and the matching rules
 * under the mutex of one process-wide State, then runs the observers, the holds and the failures
 * with that mutex free. Rules come from the environment at first use, from SetRules(), and from
 * Fail() and Pause. A rule with a gate belongs to a Pause and leaves with it; the others are
 * dropped by SetRules() and Reset().
 */
#include "platform/win32/seam.h"

#include "platform/win32/seam_rules.h"
#include "platform/win32/utf.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace remvex::platform::seam {

// Shared by the Pause and the rule copies Enter() makes, so it outlives the Pause while a held
// call still uses it. `held` only grows: WaitReached() stays true after the call has gone on.
struct Pause::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    unsigned held = 0;
};

namespace {

struct CallInfo {
    std::u16string_view name;
    bool logged;
};

// Expanded from the same list as the Call enumerators, so a Call's value is its index here and in
// State::counts.
constexpr CallInfo kCalls[] = {
#define REMVEX_SEAM_INFO(name, logged) {u## #name, logged},
    REMVEX_SEAM_CALLS(REMVEX_SEAM_INFO)
#undef REMVEX_SEAM_INFO
};
constexpr std::size_t kCallCount = std::size(kCalls);

struct Rule {
    ParsedRule parsed;
    std::shared_ptr<Pause::Gate> gate; // in-process pauses
};

struct State {
    std::mutex mutex;
    std::vector<Rule> rules;
    std::vector<std::shared_ptr<Observer>> observers;
    std::vector<std::function<void()>> resets;
    std::array<std::atomic<unsigned>, kCallCount> counts{};
    // No rule and no observer: a call only counts itself, without the lock.
    std::atomic<bool> idle{true};
    // REMVEX_CALL_LOG, read once; null when the calls are not logged.
    const char* logPath = nullptr;
};

// After every change of the rules or observers, under the mutex.
void Changed(State& state) {
    state.idle.store(state.rules.empty() && state.observers.empty(), std::memory_order_release);
}

State& GetState() {
    static auto* state = [] {
        auto* s = new State;
        if (const char* value = std::getenv("REMVEX_CALL_LOG"); value && *value) {
            s->logPath = value;
        }
        if (const char* text = std::getenv("REMVEX_SEAM_RULES"); text && *text) {
            std::vector<ParsedRule> parsed;
            std::string error = ParseRules(text, parsed);
            if (!error.empty()) {
                std::fprintf(stderr, "REMVEX_SEAM_RULES: %s\n", error.c_str());
                // An exit handler that entered the seam would meet `state` still being
                // initialized; _Exit ends the process with status 2 without running any.
                std::_Exit(2);
            }
            for (auto& rule : parsed) {
                s->rules.push_back({std::move(rule), nullptr});
            }
            Changed(*s);
        }
        return s;
    }();
    return *state;
}

void AppendToCallLog(const char* path, Call call, const Args& args) {
    std::string line = std::to_string(::getpid()) + "\t" + ToUtf8(NameOf(call)) + "\t" +
                       ToUtf8(LogText(call, args)) + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    // One write per line: appends of whole lines do not interleave between processes.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits, by inotify on its folder, until `path` exists.
void WaitForFile(const std::string& path) {
    std::string folder = path.substr(0, path.find_last_of('/'));
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd >= 0 && ::inotify_add_watch(fd, folder.empty() ? "/" : folder.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        ::close(fd);
        fd = -1;
    }
    alignas(inotify_event) char buffer[4096];
    // The watch was set before this first check, so a file made between a check and the read
    // leaves an event that wakes the read. The events are not examined: a wake-up only leads to
    // the next check.
    while (!Exists(path)) {
        if (fd < 0 || ::read(fd, buffer, sizeof buffer) < 0) {
            if (fd >= 0 && errno == EINTR) {
                continue;
            }
            break; // the folder cannot be watched: go on rather than hang
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

void Touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

void Hold(const Rule& rule) {
    if (rule.gate) {
        std::unique_lock lock(rule.gate->mutex);
        ++rule.gate->held;
        rule.gate->changed.notify_all();
        rule.gate->changed.wait(lock, [&] { return rule.gate->released; });
        return;
    }
    // Made before the wait, so that whoever sees it can create until-file at once: WaitForFile()
    // checks for the file before it sleeps.
    if (!rule.parsed.reachedFile.empty()) {
        Touch(rule.parsed.reachedFile);
    }
    if (rule.parsed.action == ParsedRule::kMark) {
        return;
    }
    WaitForFile(rule.parsed.untilFile);
}

} // namespace

std::u16string_view NameOf(Call call) {
    return kCalls[static_cast<std::size_t>(call)].name;
}

bool IsLogged(Call call) {
    return kCalls[static_cast<std::size_t>(call)].logged;
}

bool CallNamed(std::u16string_view name, Call& call) {
    for (std::size_t i = 0; i < kCallCount; ++i) {
        if (kCalls[i].name == name) {
            call = static_cast<Call>(i);
            return true;
        }
    }
    return false;
}

std::u16string Decimal(unsigned long value) {
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// For RegDeleteValueW with target HKCU\Software\App and detail Run this gives
// HKCU\Software\App\Run; an empty value name leaves a trailing backslash. Other calls' details,
// such as the source of a CopyFileW, stay out of the text.
std::u16string LogText(Call call, const Args& args) {
    std::u16string text(args.target);
    bool value = call == Call::RegQueryValueExW || call == Call::RegSetValueExW ||
                 call == Call::RegDeleteValueW;
    if (value) {
        text += u'\\';
        text += args.detail;
    }
    return text;
}

DWORD Enter(Call call, const Args& args) {
    State& state = GetState();
    if (state.logPath != nullptr && IsLogged(call)) {
        AppendToCallLog(state.logPath, call, args);
    }
    // Counted even while idle: after two calls, a rule added with nth 3 matches the very next one.
    // The atomic increment gives concurrent calls different numbers.
    unsigned count = ++state.counts[static_cast<std::size_t>(call)];
    if (state.idle.load(std::memory_order_acquire)) {
        return 0;
    }
    std::vector<std::shared_ptr<Observer>> observers;
    std::vector<Rule> matched;
    {
        // Copies let observers and holds run without the mutex, so an observer may enter the seam
        // itself and a held call does not stop others. An observer can therefore still run just
        // after its Watch has been destroyed.
        std::lock_guard lock(state.mutex);
        observers = state.observers;
        for (const Rule& rule : state.rules) {
            if (rule.parsed.call == call && (rule.parsed.nth == 0 || rule.parsed.nth == count)) {
                matched.push_back(rule);
            }
        }
    }
    for (const auto& observer : observers) {
        if (DWORD error = (*observer)(call, args)) {
            return error;
        }
    }
    // Holds come before failures whatever the order of the rules: with a fail and a pause on one
    // call, it waits first and then returns the error. Among several matching fail rules the
    // earliest added wins.
    for (const Rule& rule : matched) {
        if (rule.parsed.action != ParsedRule::kFail) {
            Hold(rule);
        }
    }
    for (const Rule& rule : matched) {
        if (rule.parsed.action == ParsedRule::kFail) {
            return rule.parsed.error;
        }
    }
    return 0;
}

Watch::Watch(Observer observer) : observer_(std::make_shared<Observer>(std::move(observer))) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.observers.push_back(observer_);
    Changed(state);
}

Watch::~Watch() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    std::erase(state.observers, observer_);
    Changed(state);
}

namespace {

void AddRule(ParsedRule::Action action, Call call, unsigned nth, DWORD error,
             std::shared_ptr<Pause::Gate> gate) {
    ParsedRule rule;
    rule.action = action;
    rule.call = call;
    rule.nth = nth;
    rule.error = error;
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.rules.push_back({rule, std::move(gate)});
    Changed(state);
}

} // namespace

void Fail(Call call, DWORD error, unsigned nth) {
    AddRule(ParsedRule::kFail, call, nth, error, nullptr);
}

Pause::Pause(Call call, unsigned nth) : gate_(std::make_shared<Gate>()) {
    AddRule(ParsedRule::kPause, call, nth, 0, gate_);
}

Pause::~Pause() {
    // The released flag lasts, so a thread that copied the rule before the erase below but reaches
    // the gate later passes without waiting.
    Release();
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.rules, [&](const Rule& rule) { return rule.gate == gate_; });
    Changed(state);
}

bool Pause::WaitReached(unsigned timeoutMs) {
    std::unique_lock lock(gate_->mutex);
    return gate_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return gate_->held > 0; });
}

void Pause::Release() {
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
}

std::string SetRules(std::string_view text) {
    std::vector<ParsedRule> parsed;
    if (std::string error = ParseRules(text, parsed); !error.empty()) {
        return error;
    }
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    // Gated rules stay, as their Pause objects remove them. The counts stay too, so `#3` includes
    // calls made before this.
    std::erase_if(state.rules, [](const Rule& rule) { return rule.gate == nullptr; });
    for (auto& rule : parsed) {
        state.rules.push_back({std::move(rule), nullptr});
    }
    Changed(state);
    return {};
}

void Reset() {
    State& state = GetState();
    std::vector<std::function<void()>> resets;
    {
        std::lock_guard lock(state.mutex);
        std::erase_if(state.rules, [](const Rule& rule) { return rule.gate == nullptr; });
        Changed(state);
        for (auto& count : state.counts) {
            count = 0;
        }
        resets = state.resets;
    }
    // Run on a copy with the mutex free, since an action that enters the seam or calls AtReset()
    // could otherwise lock it twice and deadlock.
    for (const auto& action : resets) {
        action();
    }
}

void AtReset(std::function<void()> action) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    // Nothing removes an action, so whatever it captures must stay valid for as long as Reset()
    // may be called.
    state.resets.push_back(std::move(action));
}

} // namespace remvex::platform::seam
