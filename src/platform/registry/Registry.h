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

    // Opens the key with full access, relative to the open key or, with a leading "\", to the
    // root; creates it when canCreate. False when the store cannot be read or written, or the
    // key is missing and may not be created; the key open before then stays open.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key for reading only: the store need not be writable; writes fail.
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    // The open key below the root ("Granolux"); empty when none is open.
    std::string CurrentPath() const;

    bool ValueExists(const std::string& name);

    // Value names compare without regard to case. Reads see the file as it is now; on an
    // accessor without an open key every value is missing.
    // REG_SZ or REG_EXPAND_SZ, cut at the first NUL; empty when missing or without data.
    std::string ReadString(const std::string& name);
    bool ReadBool(const std::string& name); // ReadInteger(name) != 0
    // REG_DWORD of at most 4 bytes.
    std::int32_t ReadInteger(const std::string& name);
    // REG_BINARY of exactly 8 bytes: an IEEE 754 double, little-endian.
    double ReadFloat(const std::string& name);

    // Each write is in the file, crash-safely, when it returns (inside an update: when the
    // update ends); "Failed to set data for '%s': <reason>" when the key is not open for
    // writing, the system refuses, or a text holds characters the file cannot hold.
    void WriteString(const std::string& name, const std::string& value); // REG_SZ, no NUL
    void WriteBool(const std::string& name, bool value);                 // REG_DWORD 0 or 1
    void WriteInteger(const std::string& name, std::int32_t value);      // REG_DWORD
    void WriteFloat(const std::string& name, double value);              // REG_BINARY, 8 bytes

    // The writes between BeginUpdate and EndUpdate are saved together, in one replacement of
    // the file, when EndUpdate returns (raising the failure of that save), or when the
    // accessor is freed (a failure then is not raised: end the update to hear it). Keys (and
    // roots) opened one after another inside an update are saved in the same replacement.
    void BeginUpdate();
    void EndUpdate();
    // Drops the writes of the update in progress: the file stays as it was.
    void CancelUpdate();

    // The last save went through but its folder could not be synced: what to tell the user.
    const std::string& SyncProblem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What is wrong with the store file, naming the file and the line it could not read; empty
// when it reads well or does not exist. Reads the file at each call, so it holds whether or
// not the settings were loaded. The application shell shows it once at start-up.
std::string RegistryLoadProblem();

// The device path that the port map names for COM1 ... COM8 (key
// HKEY_LOCAL_MACHINE\Software\Granolux\Ports, values "COM1" ... "COM8"); a missing value means
// /dev/ttyS0 ... /dev/ttyS7. Looked up in the store file at each call.
std::string PortDevicePath(int comNumber);
// Maps COMn to a device path in the port map; an empty path restores the standard device.
// Raises the store's write failure. The second form writes through registry, inside an update
// of the caller's (it leaves registry on the port map's key).
void SetPortDevicePath(int comNumber, const std::string& device);
void SetPortDevicePath(TRegistry& registry, int comNumber, const std::string& device);

} // namespace granolux
