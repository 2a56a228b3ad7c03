// The devices of the machine: Linux ttys, named for COM1 ... COM8 by the settings store's
// port map, which is read again at each Open.
#include "platform/registry/Registry.h"
#include "platform/serialdevice/LinuxSerialDevice.h"

namespace granolux {

std::shared_ptr<SerialDeviceProvider> makeSystemDeviceProvider() {
    return std::make_shared<LinuxSerialDeviceProvider>(
        [](int comNumber) { return PortDevicePath(comNumber); });
}

} // namespace granolux
