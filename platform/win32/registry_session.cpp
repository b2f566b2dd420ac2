// The process's one connection to the machine's registry, made again when the
// machine changes.
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"

namespace fs = std::filesystem;

namespace remvex::platform::registry {

namespace {

struct SharedConnection {
    std::mutex mutex;
    std::unique_ptr<Database> db;
    unsigned generation = 0;
};

SharedConnection& Shared() {
    // Never destroyed: a worker thread may still use it while the process exits.
    static auto* shared = new SharedConnection;
    return *shared;
}

} // namespace

Session::Session() : lock_(Shared().mutex) {
    SharedConnection& shared = Shared();
    unsigned generation = machine::Generation();
    if (shared.db && (shared.generation != generation || shared.db->Broken())) {
        shared.db.reset();
    }
    if (!shared.db) {
        fs::path file = machine::RegistryFile();
        LSTATUS rootError = static_cast<LSTATUS>(machine::RootError());
        status_ = file.empty() ? (rootError ? rootError : ERROR_FILE_NOT_FOUND)
                               : Database::Open(file, shared.db);
        shared.generation = generation;
    }
    db_ = shared.db.get();
    generation_ = shared.generation;
}

} // namespace remvex::platform::registry
