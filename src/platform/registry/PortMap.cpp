#include "platform/registry/Registry.h"

namespace granolux {

std::string PortDevicePath(int comNumber) {
    if (comNumber < 1) {
        return {};
    }
    const std::string standard = "/dev/ttyS" + std::to_string(comNumber - 1);
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly("Software\\Granolux\\Ports")) {
        return standard;
    }
    // A value of another kind is a mistake in the map worth telling: the read raises it.
    const std::string device = registry.ReadString("COM" + std::to_string(comNumber));
    return device.empty() ? standard : device;
}

void SetPortDevicePath(TRegistry& registry, int comNumber, const std::string& device) {
    registry.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    registry.OpenKey("\\Software\\Granolux\\Ports", true);
    registry.WriteString("COM" + std::to_string(comNumber), device);
}

void SetPortDevicePath(int comNumber, const std::string& device) {
    TRegistry registry;
    SetPortDevicePath(registry, comNumber, device);
}

} // namespace granolux
