#pragma once
// Start-up facts fixed once per run by InitProgram.
#include "platform/registry/Registry.h"

#include <string>

namespace granolux {

// The current directory at start-up with "/" appended (so "//" at the root): the folder of
// LOG.DBF.
extern std::string DataDirectory;
// The root of the settings key: HKEY_CLASSES_ROOT on NT-family systems, else
// HKEY_LOCAL_MACHINE.
extern RootKey RegistryRoot;

// Sets DataDirectory and RegistryRoot from the system facts.
void InitProgram();

} // namespace granolux
