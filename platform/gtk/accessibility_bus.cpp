/*
 * Works out whether the accessibility bus answers before a deadline. The constructor fixes the
 * deadline, finds the session bus address in the environment and starts a detached thread; Ask
 * makes the blocking GDBus calls there, and Answered polls the outcome under a mutex. Thread and
 * query each own the Probe through a shared_ptr, so either may let go of it first. A null probe_
 * means there is nothing left to wait for, and Answered then reports true with no address.
 */
#include "platform/gtk/accessibility_bus.h"

#include "platform/gtk/gtk_api.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace remvex::platform::gtk {

namespace {

// An unset variable and an empty one both come back as "", so callers need only test empty().
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The session bus a client would connect to, without starting one.
std::string SessionBusAddress() {
    std::string named = Variable("DBUS_SESSION_BUS_ADDRESS");
    if (!named.empty()) {
        return named;
    }
    std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return "";
    }
    std::string path = runtime + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return "";
    }
    // A D-Bus address gives some characters a meaning of their own, so the path is escaped: a
    // space, for instance, becomes %20. The escaped copy is ours to free.
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// A connection to a message bus, authenticated and registered (Hello), or null.
GDBusConnection* Connect(const std::string& address, GCancellable* cancel) {
    // This blocks and takes no timeout; only cancel can cut it short. Errors are not collected, so
    // a caller sees just null.
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, nullptr);
}

void Drop(GDBusConnection* connection) {
    if (connection != nullptr) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
}

} // namespace

// What the asking thread found; shared, since a thread that overruns the
// deadline is left to finish (or hang) on its own.
struct AccessibilityBusQuery::Probe {
    // Guards finished, address and at. The cancel pointer is set once and never changed, so the
    // thread reads it without the lock.
    std::mutex mutex;
    bool finished = false;
    std::optional<std::string> address;
    std::chrono::steady_clock::time_point at; // when the answer came
    GCancellable* cancel = g_cancellable_new();
    ~Probe() { g_object_unref(cancel); }
};

namespace {

// The session bus must answer even when accessibility is already given; only the GetAddress call
// is then skipped. timeoutMs bounds that call alone, not the two connections.
std::optional<std::string> Ask(const std::string& session, std::string accessibility, int timeoutMs,
                               GCancellable* cancel) {
    GDBusConnection* bus = Connect(session, cancel);
    if (bus == nullptr) {
        return std::nullopt;
    }
    if (accessibility.empty()) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancel, nullptr);
        if (reply != nullptr) {
            // The & in "(&s)" lends a pointer into reply, so the text is copied before reply is
            // released.
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            accessibility = address ? address : "";
            g_variant_unref(reply);
        }
    }
    Drop(bus);
    if (accessibility.empty()) {
        return std::nullopt;
    }
    GDBusConnection* a11y = Connect(accessibility, cancel);
    if (a11y == nullptr) {
        return std::nullopt;
    }
    Drop(a11y);
    return accessibility;
}

} // namespace

AccessibilityBusQuery::AccessibilityBusQuery(std::chrono::milliseconds patience,
                                             std::function<void()> answered)
    : deadline_(std::chrono::steady_clock::now() + patience) {
    // Only a value that parses as 1 turns the query off; "true" parses as 0 and does not. On this
    // and the other early returns answered is never called.
    const char* off = std::getenv("NO_AT_BRIDGE");
    if (off != nullptr && std::atoi(off) == 1) {
        return;
    }
    std::string session = SessionBusAddress();
    if (session.empty()) {
        return;
    }
    std::string accessibility = Variable("AT_SPI_BUS_ADDRESS");
    auto probe = std::make_shared<Probe>();
    int timeoutMs = static_cast<int>(patience.count());
    // No thread to spare: no probe, which answers as no bus at all.
    try {
        // The lambda holds copies and its share of the probe but not this, so it may outlive the
        // query.
        std::thread([probe, session, accessibility, timeoutMs, answered = std::move(answered)] {
            auto address = Ask(session, accessibility, timeoutMs, probe->cancel);
            {
                std::lock_guard lock(probe->mutex);
                probe->address = std::move(address);
                // The time is kept so that a late poll still judges fairly: with a patience of 500
                // ms, an answer at 300 ms counts even when first polled at 900 ms.
                probe->at = std::chrono::steady_clock::now();
                probe->finished = true;
            }
            if (answered) {
                answered();
            }
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    probe_ = std::move(probe);
}

bool AccessibilityBusQuery::Answered(std::optional<std::string>& address) {
    address.reset();
    if (!probe_) {
        return true;
    }
    std::lock_guard lock(probe_->mutex);
    if (probe_->finished) {
        // An answer after the patience counts as none, as if it had never come.
        if (probe_->address && probe_->at <= deadline_) {
            address = probe_->address;
        }
        return true;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
        return false;
    }
    g_cancellable_cancel(probe_->cancel); // what honours it ends; the rest is left behind
    // The thread still has its own reference here, since it needs this lock to set finished, so
    // the mutex outlives the reset and the guard's unlock. Later calls find probe_ null and return
    // true at once.
    probe_.reset();
    return true;
}

} // namespace remvex::platform::gtk
