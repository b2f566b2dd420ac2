#include "platform/win32/registry_store.h"

namespace remvex::platform {

bool CreateEmptyRegistry(const std::filesystem::path&) { return true; }

} // namespace remvex::platform
