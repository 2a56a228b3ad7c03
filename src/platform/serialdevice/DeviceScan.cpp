/*
 * Lists serial adapters by walking the by-id folder of links, and turns each entry into a
 * SerialDeviceInfo. ScanSerialDevices resolves a link to its device node, climbs sysfs from that
 * node for the USB strings and asks whether the user may read and write it. Work on disk uses
 * paths under context.root, while the reported paths have that prefix cut off again.
 * DeviceAccessProblem and DescribeSerialDevice then turn an errno and a found device into text for
 * people.
 */
#include "platform/serialdevice/DeviceScan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux {
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, because getline then leaves line empty.
// Callers rely on this for USB attributes a device does not have.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// Gives an empty string when stat fails, and the group number as text when the group has no name.
std::string groupOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    if (const group* g = ::getgrgid(info.st_gid)) {
        return g->gr_name;
    }
    return std::to_string(info.st_gid);
}

std::string systemAccessProblem(const std::string& path) {
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
        return {};
    }
    // errno is saved first because groupOf calls stat and getgrgid, which may overwrite it.
    const int err = errno;
    return DeviceAccessProblem(err, err == EACCES ? groupOf(path) : std::string());
}

// The link target as a path under root: absolute targets are taken below root, relative
// ones against the link's folder.
fs::path underRoot(const std::string& root, const fs::path& linkFolder, const fs::path& target) {
    if (target.is_absolute()) {
        return fs::path(root + target.string()).lexically_normal();
    }
    // With linkFolder /dev/serial/by-id and target ../../ttyUSB0 this gives /dev/ttyUSB0.
    return (linkFolder / target).lexically_normal();
}

std::string withoutRoot(const std::string& root, const fs::path& path) {
    const std::string text = path.string();
    if (!root.empty() && text.rfind(root, 0) == 0) {
        return text.substr(root.size());
    }
    return text;
}

// The USB device above a tty in sysfs: the first folder upwards that has idVendor.
void readUsbStrings(const std::string& root, const std::string& ttyName, SerialDeviceInfo& out) {
    std::error_code ec;
    const fs::path sysRoot = fs::path(root + "/sys").lexically_normal();
    // canonical follows the sysfs links, so that parent_path then climbs the real device tree and
    // not the class folder.
    fs::path folder = fs::canonical(sysRoot / "class" / "tty" / ttyName / "device", ec);
    if (ec) {
        return;
    }
    const fs::path canonicalRoot = fs::canonical(sysRoot, ec);
    // The climb ends at the sys folder, at the file system root or after 12 levels; the strings
    // then stay empty.
    for (int depth = 0; depth < 12 && !folder.empty() && folder != canonicalRoot &&
                        folder != folder.root_path();
         ++depth, folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor", ec)) {
            out.manufacturer = firstLine(folder / "manufacturer");
            out.product = firstLine(folder / "product");
            out.serial = firstLine(folder / "serial");
            return;
        }
    }
}

} // namespace

std::string DeviceAccessProblem(int err, const std::string& group) {
    switch (err) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        if (group.empty()) {
            return "permission denied: this user may not open the device";
        }
        return "permission denied: the device belongs to the group '" + group +
               "'; add this user to it (sudo adduser $USER " + group + ") and log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "the device is gone (no such device)";
    default:
        return std::strerror(err);
    }
}

std::vector<SerialDeviceInfo> ScanSerialDevices(const DeviceScanContext& context) {
    std::vector<SerialDeviceInfo> devices;
    const std::string& root = context.root;
    const fs::path byId = fs::path(root + "/dev/serial/by-id").lexically_normal();
    // A missing by-id folder sets ec, so the loop does not run and the list is empty. An error in
    // the middle ends the loop and keeps the devices found so far.
    std::error_code ec;
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        SerialDeviceInfo device;
        device.byIdPath = "/dev/serial/by-id/" + it->path().filename().string();
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        // An entry that is not a link counts as the device node itself.
        const fs::path node = linkError ? it->path() : underRoot(root, byId, target);
        device.devicePath = withoutRoot(root, node);
        readUsbStrings(root, node.filename().string(), device);
        device.accessProblem = context.accessProblem ? context.accessProblem(node.string())
                                                     : systemAccessProblem(node.string());
        devices.push_back(std::move(device));
    }
    // Directory order is unspecified; sorting keeps the list stable between scans.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) {
                  return a.byIdPath < b.byIdPath;
              });
    return devices;
}

std::string DescribeSerialDevice(const SerialDeviceInfo& device) {
    std::string text = device.manufacturer;
    if (!device.product.empty()) {
        text += (text.empty() ? "" : " ") + device.product;
    }
    if (!device.serial.empty()) {
        text += (text.empty() ? "(" : " (") + device.serial + ")";
    }
    if (text.empty()) {
        // Without USB strings the by-id name stands in. If there is no slash, npos + 1 wraps to 0
        // and the whole text is used.
        text = device.byIdPath.substr(device.byIdPath.rfind('/') + 1);
    }
    text += ", " + device.devicePath;
    if (!device.accessProblem.empty()) {
        text += ": " + device.accessProblem;
    }
    return text;
}

} // namespace granolux
