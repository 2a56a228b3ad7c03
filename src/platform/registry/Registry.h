#pragma once
// The settings store: a hierarchical key and value store kept in one text file in the format
// the Windows registry editor exports. TRegistry is the accessor the program uses.
#include "platform/base/Exception.h"

#include <cstdint>
#include <memory>
#include <string>

namespace granolux {

enum class RootKey {
    HKEY_CLASSES_ROOT,
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
    HKEY_USERS,
    HKEY_CURRENT_CONFIG
};

// Failures of the store: "Invalid data type for '%s'", "Failed to get data for '%s'",
// "Failed to set data for '%s'".
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// The store file: $GRANOLUX_REGISTRY when set and not empty, else
// $XDG_CONFIG_HOME/granolux/registry.reg (~/.config when unset).
std::string RegistryFilePath();

class RegistryStore; // the parsed file (implementation)

class TRegistry {
public:
    TRegistry();
    ~TRegistry(); // closes the key: every write that returned success is in the file by then
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void setRootKey(RootKey root);
    RootKey rootKey() const;

    // Opens the key (relative to the root); creates it when canCreate. False when the store
    // cannot be read or written.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();

    std::string ReadString(const std::string& name);
    bool ReadBool(const std::string& name);
    std::int32_t ReadInteger(const std::string& name);
    double ReadFloat(const std::string& name);

    void WriteString(const std::string& name, const std::string& value);
    void WriteBool(const std::string& name, bool value);
    void WriteInteger(const std::string& name, std::int32_t value);
    void WriteFloat(const std::string& name, double value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A store file that could not be parsed: shown once at start-up, naming file and line.
// Empty when the last load found nothing wrong.
std::string RegistryLoadProblem();

// The device path that the port map names for COM1 ... COM8 (key
// HKEY_LOCAL_MACHINE\Software\Granolux\Ports, values "COM1" ... "COM8"); a missing value means
// /dev/ttyS0 ... /dev/ttyS7. Looked up in the store file at each call.
std::string PortDevicePath(int comNumber);

} // namespace granolux
