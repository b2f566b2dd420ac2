// LoadIconW: icons of the program's own resources, shared for the process.
#include "platform/gtk/gdi.h"
#include "platform/gtk/icon_image.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"
#include "platform/win32/utf.h"

#include <map>
#include <mutex>

using namespace remvex::platform;
using namespace remvex::platform::gtk;

namespace {

constexpr int kIconSize = 32; // SM_CXICON, SM_CYICON

// Two lookups are chained: the group resource lists the sizes, and each entry's id leads to the
// resource holding its pixels. An entry that is absent or can't be decoded is left out of sizes,
// but when it is the best match for 32x32 the whole load gives null, so a returned icon has its
// main image set.
std::shared_ptr<Icon> LoadGroup(const resources::Id& name) {
    auto group = resources::FindOwn(resources::Id::Ordinal(resources::kTypeGroupIcon), name);
    if (!group) {
        return nullptr;
    }
    auto entries = ParseIconGroup(*group);
    int best = BestIconEntry(entries, kIconSize, kIconSize);
    if (best < 0) {
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto bits = resources::FindOwn(resources::Id::Ordinal(resources::kTypeIcon),
                                       resources::Id::Ordinal(entries[i].id));
        auto image = bits ? DecodeIconImage(*bits) : std::nullopt;
        if (!image) {
            if (static_cast<int>(i) == best) {
                return nullptr;
            }
            continue;
        }
        if (static_cast<int>(i) == best) {
            // Copied, not moved, because the push_back below moves the pixels out of image.
            icon->image = *image;
        }
        icon->sizes.push_back(std::move(*image));
    }
    return icon;
}

} // namespace

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    if (hInstance != OwnModule() || lpIconName == nullptr) {
        return nullptr; // no system icons here
    }
    resources::Id name = resources::Id::FromPointer(lpIconName);
    // Ordinal 101 gets the key "#101"; names are case-folded, so spellings that differ only in
    // case share one handle.
    std::u16string key =
        name.isOrdinal ? u"#" + ToUtf16(std::to_string(name.ordinal)) : FoldCase(name.name);
    static std::mutex mutex;
    static std::map<std::u16string, HICON> loaded; // shared icons: one handle per name
    // Held during the load too, so two threads asking for the same name can't both create a
    // handle. A failed load isn't stored and is tried again on the next call.
    std::lock_guard lock(mutex);
    auto it = loaded.find(key);
    if (it != loaded.end()) {
        return it->second;
    }
    auto icon = LoadGroup(name);
    if (icon == nullptr) {
        return nullptr;
    }
    HICON handle = CreateIconHandle(std::move(icon));
    loaded.emplace(key, handle);
    return handle;
}
