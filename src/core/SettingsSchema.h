#pragma once
// The one description of what the settings file holds: the key, the roots it is found under,
// every value's name and kind. The loader, Setup, the Options window, the tools and the demo
// take the names from here, so they cannot drift apart.
#include "platform/registry/Registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace granolux::schema {

// How a value is stored: REG_SZ, REG_DWORD 0 or 1, REG_DWORD, REG_BINARY of 8 bytes.
enum class Kind { Text, Flag, Integer, Real };

struct ValueSpec {
    std::string name;
    Kind kind;
};

// The settings key below the program's root (HKEY_CLASSES_ROOT on NT-family systems).
inline constexpr const char* SettingsKey = "Granolux";
// Where a whole-hive export of HKEY_CLASSES_ROOT puts it, below HKEY_LOCAL_MACHINE.
inline constexpr const char* HiveExportKey = "\\Software\\Classes\\Granolux";
// The port map, below HKEY_LOCAL_MACHINE: values "COM1" ... "COM8".
inline constexpr const char* PortMapKey = "\\Software\\Granolux\\Ports";

// The original settings.
inline constexpr const char* ScaleMakeModel = "ScaleMakeModel";
inline constexpr const char* ScalePort = "ScalePort";
// The spelling Setup has always written the port under; names compare without regard to
// case, so ScalePort finds it.
inline constexpr const char* ScalePortAsSaved = "Scaleport";
inline constexpr const char* ScaleBaudRate = "ScaleBaudRate";
inline constexpr const char* ScaleParity = "ScaleParity";
inline constexpr const char* ScaleDataBits = "ScaleDataBits";
inline constexpr const char* RemoteDialIn = "RemoteDialIn";
inline constexpr const char* RemoteDialInPhoneNumber = "RemoteDialInPhoneNumber";
inline constexpr const char* ScaleInterval = "ScaleInterval";
inline constexpr const char* LoggingInterval = "LoggingInterval";
inline constexpr const char* LoggingEnabled = "LoggingEnabled"; // "TRUE" or "FALSE"

enum class SiloField { Enabled, ID, Capacity, AlarmEnabled, LowLevel, Name };
// "Silo3Name", ...
std::string SiloValue(int silo, SiloField field);

// The options beyond the original.
inline constexpr const char* StartMonitoring = "StartMonitoring";
inline constexpr const char* KeepMonitoring = "KeepMonitoring";
inline constexpr const char* Autostart = "Autostart";
inline constexpr const char* AlarmRearm = "AlarmRearm";
inline constexpr const char* AlarmRearmMarginPercent = "AlarmRearmMarginPercent";
inline constexpr const char* AlarmNotify = "AlarmNotify";
inline constexpr const char* AlarmCommandEnabled = "AlarmCommandEnabled";
inline constexpr const char* AlarmCommand = "AlarmCommand";
inline constexpr const char* AlarmArgumentCount = "AlarmArgumentCount";
// "AlarmArgument1", ... up to MaxAlarmArguments.
std::string AlarmArgument(int n);
inline constexpr int MaxAlarmArguments = 64;
// Which kinds of trouble are sent, how long a silent scale waits, the daily heartbeat.
inline constexpr const char* SendLowLevel = "SendLowLevel";
inline constexpr const char* SendLineLost = "SendLineLost";
inline constexpr const char* SendScaleSilent = "SendScaleSilent";
inline constexpr const char* SendLogFailing = "SendLogFailing";
inline constexpr const char* ScaleSilentMinutes = "ScaleSilentMinutes";
inline constexpr const char* Heartbeat = "Heartbeat";
inline constexpr const char* HeartbeatTime = "HeartbeatTime"; // "hh:mm"
// The web view: on or off, "address:port", the PEM certificate and key for HTTPS.
inline constexpr const char* WebEnabled = "WebEnabled";
inline constexpr const char* WebListen = "WebListen";
inline constexpr const char* WebCertificate = "WebCertificate";
inline constexpr const char* WebKey = "WebKey";
// Its users: "WebUser1" the name, "WebUser1Hash" its Argon2id hash, ... up to MaxWebUsers.
inline constexpr const char* WebUserCount = "WebUserCount";
std::string WebUser(int n);
std::string WebUserHash(int n);
inline constexpr int MaxWebUsers = 100;

// Publishing to an MQTT broker.
inline constexpr const char* MqttEnabled = "MqttEnabled";
inline constexpr const char* MqttBroker = "MqttBroker";
inline constexpr const char* MqttClientId = "MqttClientId";
inline constexpr const char* MqttSite = "MqttSite";
inline constexpr const char* MqttUser = "MqttUser";
inline constexpr const char* MqttPasswordFile = "MqttPasswordFile";
inline constexpr const char* MqttProtocol = "MqttProtocol";
inline constexpr const char* MqttTls = "MqttTls";
inline constexpr const char* MqttCaFile = "MqttCaFile";
inline constexpr const char* MqttCertFile = "MqttCertFile";
inline constexpr const char* MqttKeyFile = "MqttKeyFile";
inline constexpr const char* MqttDiscovery = "MqttDiscovery";
inline constexpr const char* MqttDiscoveryPrefix = "MqttDiscoveryPrefix";

// Every value of the settings key with its kind: the original settings in the order they are
// loaded, then the options (alarm arguments up to MaxAlarmArguments).
const std::vector<ValueSpec>& Values();
// The value of that name, without regard to case; nullptr for a name that is not ours.
const ValueSpec* FindValue(std::string_view name);

// Opens the settings key for reading: below root, else where a whole-hive export put it.
// False when neither is there (or the file cannot be read).
bool OpenForReading(TRegistry& registry, RootKey root);
// Opens the settings key below root for writing, creating it.
bool OpenForWriting(TRegistry& registry, RootKey root);

} // namespace granolux::schema
