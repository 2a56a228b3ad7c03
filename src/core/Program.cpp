/*
 * Holds the data folder and the settings root as globals, which keep their initial values until
 * InitProgram sets them from the system facts.
 */
#include "core/Program.h"

#include "platform/base/SystemFacts.h"

namespace granolux {

std::string DataDirectory;
RootKey RegistryRoot = RootKey::HKEY_LOCAL_MACHINE;

void InitProgram() {
    DataDirectory = systemFacts().CurrentDirectory() + "/";
    RegistryRoot = systemFacts().PlatformId() == VER_PLATFORM_WIN32_NT
                       ? RootKey::HKEY_CLASSES_ROOT
                       : RootKey::HKEY_LOCAL_MACHINE;
}

} // namespace granolux
