#pragma once
// The serial adapters present on this machine, found through /dev/serial/by-id and sysfs, so
// the installer can pick one for a COM name without reading the settings file by hand.
#include <functional>
#include <string>
#include <vector>

namespace granolux {

struct SerialDeviceInfo {
    std::string byIdPath;     // /dev/serial/by-id/usb-..., the name to put in the port map
    std::string devicePath;   // what it points at, /dev/ttyUSB0
    std::string manufacturer; // USB descriptor strings; empty when not a USB device
    std::string product;
    std::string serial;
    std::string accessProblem; // why this user may not open it; empty when it may
};

// Why a device may not be opened, for an open that failed with errno err; group is the
// device's owning group (empty when unknown).
std::string DeviceAccessProblem(int err, const std::string& group);

struct DeviceScanContext {
    // Prefix of /dev and /sys: empty on the machine itself, a temporary folder in tests.
    std::string root;
    // The device's access problem given its path (under root); the default tries access()
    // for reading and writing and names the device's group.
    std::function<std::string(const std::string& path)> accessProblem;
};

// Every entry of <root>/dev/serial/by-id, sorted by name. Paths in the result are as the
// program opens them (without the root prefix).
std::vector<SerialDeviceInfo> ScanSerialDevices(const DeviceScanContext& context = {});

// A one-line description for a list: "FTDI FT232R USB UART (A1234567), /dev/ttyUSB0".
std::string DescribeSerialDevice(const SerialDeviceInfo& device);

} // namespace granolux
