// Internal: creation of the registry database of a new machine.
#pragma once

#include <filesystem>

namespace remvex::platform {

// Writes an empty registry (both roots, no keys) at `file`; false on failure.
bool CreateEmptyRegistry(const std::filesystem::path& file);

} // namespace remvex::platform
