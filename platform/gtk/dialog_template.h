// Internal: dialog templates (DLGTEMPLATE and DLGTEMPLATEEX) as the resource
// compiler writes them. Pure parsing, no display needed.
#pragma once

#include "platform/win32/types.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace remvex::platform::gtk {

struct DialogItem {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string className; // predefined classes by their usual names ("Button")
    std::u16string text;
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string menu;
    std::u16string className;
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    bool italic = false;
    BYTE charset = 0;
    std::u16string face;
    std::vector<DialogItem> items;
};

// Nothing when the bytes are not a whole template.
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes);

} // namespace remvex::platform::gtk
