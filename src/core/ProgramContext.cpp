#include "core/ProgramContext.h"

#include "core/OptionsStore.h"

namespace granolux {

ProgramContext::ProgramContext(DialogSeam& dialogs, const SystemFacts& facts, std::string title)
    : Dialogs(dialogs), Errors(dialogs, std::move(title)), Facts(facts),
      PortMap([](int comNumber) { return PortDevicePath(comNumber); }),
      // Through PortMap, so a test that puts in another map changes the devices too.
      Devices(std::make_shared<LinuxSerialDeviceProvider>(
          [this](int comNumber) { return PortMap(comNumber); })) {}

void ProgramContext::InitProgram() {
    DataDirectory = Facts.CurrentDirectory() + "/";
    RegistryRoot = Facts.PlatformId() == VER_PLATFORM_WIN32_NT ? RootKey::HKEY_CLASSES_ROOT
                                                               : RootKey::HKEY_LOCAL_MACHINE;
}

void ProgramContext::LoadSettings() {
    // The options first: they never fail, while a bad original value stops the load.
    Options = LoadOptions(RegistryRoot);
    granolux::LoadSettings(AppSettings, RegistryRoot);
}

} // namespace granolux
