// libFuzzer target: resource lookup in .res, PE and ELF images, the version
// block copy and lookups, dialog templates and icons, on arbitrary bytes.
// Build with -DREMVEX_FUZZ=ON (clang).
#include "platform/gtk/dialog_template.h"
#include "platform/gtk/icon_image.h"
#include "platform/win32/resources.h"
#include "platform/win32/version.h"

#include <cstring>
#include <vector>

using namespace remvex::platform;

namespace {

void QueryVersionBlock(const BYTE* block) {
    struct Query {
        const char16_t* path;
        bool text; // the length counts characters: the string table
    };
    static const Query kQueries[] = {{u"\\", false},
                                     {u"\\StringFileInfo\\080403a8\\ProductName", true},
                                     {u"\\VarFileInfo\\Translation", false},
                                     {u"\\StringFileInfo", true},
                                     {u"StringFileInfo\\080403a8", true},
                                     {u"\\\\x\\\\", false},
                                     {u"", false}};
    for (const Query& query : kQueries) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block, query.path, &value, &length)) {
            // Touch every byte the call claims, so the sanitizer sees any overrun.
            volatile BYTE sink = 0;
            std::size_t bytes = query.text ? length * 2u : length;
            for (std::size_t i = 0; i < bytes; ++i) {
                sink = sink ^ static_cast<const BYTE*>(value)[i];
            }
        }
    }
}

// What the window backend does with a dialog template or an icon group.
void ParseResource(const resources::Id& type, std::span<const BYTE> bytes) {
    if (type.isOrdinal && type.ordinal == resources::kTypeDialog) {
        gtk::ParseDialogTemplate(bytes);
    } else if (type.isOrdinal && type.ordinal == resources::kTypeGroupIcon) {
        auto entries = gtk::ParseIconGroup(bytes);
        gtk::BestIconEntry(entries, 32, 32);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resources::MemorySource image(std::span<const BYTE>(data, size));
    const resources::Id types[] = {resources::Id::Ordinal(resources::kTypeVersion),
                                   resources::Id::Ordinal(resources::kTypeDialog),
                                   resources::Id::Ordinal(resources::kTypeGroupIcon),
                                   resources::Id::Name(u"TYPELIB")};
    for (const auto& type : types) {
        for (WORD name : {1, 102, 128}) {
            for (resources::Language language :
                 {resources::Language(), resources::Language(2052)}) {
                if (auto found =
                        resources::Find(image, type, resources::Id::Ordinal(name), language)) {
                    std::vector<BYTE> bytes(found->size);
                    if (image.Read(found->offset, bytes.data(), bytes.size())) {
                        ParseResource(type, bytes);
                    }
                }
            }
        }
    }

    alignas(8) BYTE block[4096] = {};
    if (version::CopyVersionBlock(image, block, sizeof(block)) != 0) {
        QueryVersionBlock(block);
    }
    // The input as each kind of resource data itself.
    gtk::ParseDialogTemplate(std::span<const BYTE>(data, size));
    gtk::ParseIconGroup(std::span<const BYTE>(data, size));
    gtk::DecodeIconImage(std::span<const BYTE>(data, size));
    // ... and as a version block, its length cut to what is there.
    if (size >= 2) {
        std::vector<BYTE> raw(data, data + size);
        if ((raw[0] | (raw[1] << 8)) > static_cast<int>(size)) {
            raw[0] = static_cast<BYTE>(size & 0xFF);
            raw[1] = static_cast<BYTE>((size >> 8) & 0xFF);
            if (size > 0xFFFF) {
                raw[0] = raw[1] = 0xFF;
            }
        }
        QueryVersionBlock(raw.data());
    }
    return 0;
}
