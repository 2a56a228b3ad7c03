#pragma once
// The store file as a whole: loading it (a missing file is an empty store), saving it
// crash-safely, and remembering what the last load found wrong. A file is parsed once and kept
// in memory while it stays the same file, unchanged (device, inode, size, modification time).
#include "platform/registry/RegStore.h"

#include <memory>
#include <string>

namespace granolux::regfile {

// The store in the file; nullptr when the file exists but cannot be read or parsed (or is
// not a regular file): RegistryLoadProblem() then names the file and what is wrong. A
// successful load clears the problem.
std::shared_ptr<const RegistryStore> load(const std::string& path);

struct SaveResult {
    bool saved = false;
    std::string failure;     // why it was not saved (the system's reason)
    std::string syncProblem; // saved, but the folder could not be synced: why
};

// Replaces the file with the store.
SaveResult save(const std::string& path, const RegistryStore& store);

} // namespace granolux::regfile
