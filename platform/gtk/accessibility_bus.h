// Internal: whether GTK's accessibility bridge can reach the accessibility bus.
// The bridge asks the session bus for it and connects without any time limit,
// so a bus that never answers would keep the dialog from opening; this asks
// the same questions first, with a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace remvex::platform::gtk {

// The accessibility bus's address when a session bus is named (by
// DBUS_SESSION_BUS_ADDRESS or as $XDG_RUNTIME_DIR/bus) and it and the
// accessibility bus (AT_SPI_BUS_ADDRESS, else the one the session bus names)
// both answer within the patience. Nothing when the bridge is turned off
// (NO_AT_BRIDGE=1), when there is no session bus, or on any failure.
std::optional<std::string> ReachableAccessibilityBus(std::chrono::milliseconds patience);

} // namespace remvex::platform::gtk
