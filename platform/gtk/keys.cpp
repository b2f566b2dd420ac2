/*
 * Translates between GDK key values and virtual keys and holds the up or down state of each
 * virtual key. Both directions search one table first and then compute function keys, letters and
 * digits from their ranges. The state array is separate from the translation: it is written
 * through SetKeyDown and read through IsKeyDown, on which GetKeyState is built.
 */
#include "platform/gtk/keys.h"

#include <gdk/gdkkeysyms.h>

#include <array>
#include <atomic>

namespace remvex::platform::gtk {

namespace {

struct KeyPair {
    unsigned keyval;
    UINT vk;
};

// First entry of each virtual key is the one synthetic input uses.
constexpr KeyPair kKeys[] = {
    {GDK_KEY_BackSpace, 0x08},
    {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_Shift_L, VK_SHIFT},
    {GDK_KEY_Shift_R, VK_SHIFT},
    {GDK_KEY_Control_L, VK_CONTROL},
    {GDK_KEY_Control_R, VK_CONTROL},
    {GDK_KEY_Alt_L, VK_MENU},
    {GDK_KEY_Alt_R, VK_MENU},
    {GDK_KEY_Meta_L, VK_MENU},
    {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_KP_Space, VK_SPACE},
    {GDK_KEY_Prior, 0x21},
    {GDK_KEY_Next, 0x22},
    {GDK_KEY_End, 0x23},
    {GDK_KEY_Home, 0x24},
    {GDK_KEY_Left, VK_LEFT},
    {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP},
    {GDK_KEY_KP_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_KP_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},
    {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_Insert, 0x2D},
    {GDK_KEY_Delete, 0x2E},
};

// Atomic, so that a key can be read on one thread while another updates it. Everything starts as
// up.
std::array<std::atomic<bool>, 256> g_down{};

} // namespace

UINT VirtualKeyFromGdk(unsigned keyval) {
    for (const auto& key : kKeys) {
        if (key.keyval == keyval) {
            return key.vk;
        }
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
        // F4 is three past F1, so it gives 0x73.
        return 0x70 + (keyval - GDK_KEY_F1);
    }
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
        // Both cases of a letter give the same virtual key: GDK's a and A are both 'A'.
        return 'A' + (keyval - GDK_KEY_a);
    }
    if ((keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) ||
        (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)) {
        return keyval; // the same codes as the virtual keys
    }
    return 0;
}

unsigned GdkFromVirtualKey(UINT vk, bool shift) {
    // Has to come before the table search, which would find the plain Tab entry first.
    if (vk == VK_TAB && shift) {
        return GDK_KEY_ISO_Left_Tab;
    }
    for (const auto& key : kKeys) {
        if (key.vk == vk) {
            return key.keyval;
        }
    }
    if (vk >= 0x70 && vk <= 0x7B) {
        return GDK_KEY_F1 + (vk - 0x70);
    }
    if (vk >= 'A' && vk <= 'Z') {
        // Capital letters have the same value in GDK as the virtual key, so only the unshifted
        // form needs computing.
        return shift ? vk : GDK_KEY_a + (vk - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        return vk;
    }
    return 0;
}

void SetKeyDown(UINT vk, bool down) {
    if (vk < g_down.size()) {
        g_down[vk] = down;
    }
}

bool IsKeyDown(UINT vk) {
    return vk < g_down.size() && g_down[vk];
}

} // namespace remvex::platform::gtk

SHORT GetKeyState(int nVirtKey) {
    // The high bit means down and makes the SHORT negative; the low toggle bit is never set. A
    // negative nVirtKey becomes a huge unsigned value, fails the range check and reads as up.
    return remvex::platform::gtk::IsKeyDown(static_cast<UINT>(nVirtKey))
               ? static_cast<SHORT>(0x8000)
               : static_cast<SHORT>(0);
}
