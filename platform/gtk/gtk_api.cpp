// Opens the GTK stack's libraries and fills the table of gtk_api.h.
#define REMVEX_GTK_API_TABLE_ONLY
#include "platform/gtk/gtk_api.h"
#include "platform/gtk/x11_api.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace remvex::platform::gtk::api {

Table table;
X11Table x11;

namespace {

constexpr const char* kSonames[] = {
#define REMVEX_GTK_SONAME(name, soname) soname,
    REMVEX_GTK_LIBRARIES(REMVEX_GTK_SONAME)
#undef REMVEX_GTK_SONAME
};
constexpr std::size_t kLibraries = std::size(kSonames);

struct Loaded {
    std::array<std::once_flag, kLibraries> once;
    std::array<bool, kLibraries> ok{};
};

Loaded& State() {
    static auto* state = new Loaded; // the libraries stay for the whole process
    return *state;
}

template <class Slot> bool Resolve(void* handle, const char* name, Slot& slot) {
    slot = reinterpret_cast<Slot>(::dlsym(handle, name));
    return slot != nullptr;
}

bool Open(Library library) {
    auto index = static_cast<std::size_t>(library);
    // A bare soname: the dynamic linker's own search (its cache and the system's
    // folders; the program has no run path), as for a library the program links.
    // Bound lazily, as a linked library is: the table's names are resolved here
    // anyway, and binding the whole stack's calls up front costs the first window.
    void* handle = ::dlopen(kSonames[index], RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
        return false;
    }
    bool ok = true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#define REMVEX_GTK_RESOLVE(lib, name)                                                              \
    if (library == Library::lib) {                                                                 \
        ok = Resolve(handle, #name, table.name) && ok;                                             \
    }
    REMVEX_GTK_API(REMVEX_GTK_RESOLVE)
#undef REMVEX_GTK_RESOLVE
#define REMVEX_X11_RESOLVE(lib, name)                                                              \
    if (library == Library::lib) {                                                                 \
        ok = Resolve(handle, #name, x11.name) && ok;                                               \
    }
    REMVEX_X11_API(REMVEX_X11_RESOLVE)
#undef REMVEX_X11_RESOLVE
    G_GNUC_END_IGNORE_DEPRECATIONS
    return ok;
}

} // namespace

bool Load(Library library) {
    auto& state = State();
    auto index = static_cast<std::size_t>(library);
    std::call_once(state.once[index], [&] { state.ok[index] = Open(library); });
    return state.ok[index];
}

bool LoadAll() {
    bool ok = true;
    // GTK first: it brings most of the others in with it.
    ok = Load(Library::Gtk) && ok;
    for (std::size_t i = 0; i < kLibraries; ++i) {
        ok = Load(static_cast<Library>(i)) && ok;
    }
    return ok;
}

} // namespace remvex::platform::gtk::api
