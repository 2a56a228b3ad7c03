#pragma once
// The store file as a whole: loading it (a missing file is an empty store), saving it
// crash-safely, and remembering what the last load found wrong.
#include "platform/registry/RegStore.h"

#include <string>

namespace granolux::regfile {

// False when the file exists but cannot be read or parsed; RegistryLoadProblem() then names
// the file and the line. A successful load clears the problem.
bool load(const std::string& path, RegistryStore& store);

// Replaces the file with the store; false when the system refuses.
bool save(const std::string& path, const RegistryStore& store);

} // namespace granolux::regfile
