// Internal: whether GTK's accessibility bridge can reach the accessibility bus.
// The bridge asks the session bus for it and connects without any time limit,
// so a bus that never answers would keep the dialog from opening; this asks
// the same questions first, with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace remvex::platform::gtk {

// The accessibility bus's address when a session bus is named (by
// DBUS_SESSION_BUS_ADDRESS or as $XDG_RUNTIME_DIR/bus) and it and the
// accessibility bus (AT_SPI_BUS_ADDRESS, else the one the session bus names)
// both answer within the patience. Nothing when the bridge is turned off
// (NO_AT_BRIDGE=1), when there is no session bus, or on any failure.
// The question goes out on a thread of its own when the query is made, so that
// nothing waits for it; answered, when given, runs on that thread once the
// answer is in. Needs GLib, GObject and Gio loaded.
class AccessibilityBusQuery {
public:
    AccessibilityBusQuery(std::chrono::milliseconds patience, std::function<void()> answered);
    // Without waiting: false while the question is open and the patience lasts;
    // then true, with the address when the bus was reached in time.
    bool Answered(std::optional<std::string>& address);

private:
    struct Probe;
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<Probe> probe_;
};

} // namespace remvex::platform::gtk
