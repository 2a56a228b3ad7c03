/*
 * Names the values of the settings key, lists them with their kinds in one table, and opens the
 * key for a caller. Small functions build the numbered names; Values() calls them to fill the
 * table on first use, and FindValue searches that table. The open functions work on the caller's
 * registry object and leave its root set, so the reads or writes that follow reach the key just
 * opened.
 */
#include "core/SettingsSchema.h"

#include "platform/base/Ascii.h"

namespace granolux::schema {

std::string SiloValue(int silo, SiloField field) {
    // Indexed by the number of the SiloField, so the order here must be that of the enum:
    // SiloField::Name is 5 and gives "Silo3Name" for silo 3.
    static constexpr const char* suffixes[] = {"Enabled",      "ID",       "Capacity",
                                               "AlarmEnabled", "LowLevel", "Name"};
    return "Silo" + std::to_string(silo) + suffixes[static_cast<int>(field)];
}

std::string AlarmArgument(int n) {
    return "AlarmArgument" + std::to_string(n);
}

std::string WebUser(int n) {
    return "WebUser" + std::to_string(n);
}

std::string WebUserHash(int n) {
    return WebUser(n) + "Hash";
}

const std::vector<ValueSpec>& Values() {
    // Filled once, on the first call, and constant from then on, so references and pointers into
    // it stay valid between calls.
    static const std::vector<ValueSpec> values = [] {
        std::vector<ValueSpec> v{{ScaleMakeModel, Kind::Text},
                                 {ScalePort, Kind::Text},
                                 {ScaleBaudRate, Kind::Text},
                                 {ScaleParity, Kind::Text},
                                 {ScaleDataBits, Kind::Text},
                                 {RemoteDialInPhoneNumber, Kind::Text},
                                 {RemoteDialIn, Kind::Flag}};
        // Lists one field for all eight silos, so the table runs Silo1Enabled to Silo8Enabled
        // before Silo1ID, not silo by silo.
        const auto silos = [&v](SiloField field, Kind kind) {
            for (int n = 1; n <= 8; ++n) {
                v.push_back({SiloValue(n, field), kind});
            }
        };
        silos(SiloField::Enabled, Kind::Flag);
        silos(SiloField::ID, Kind::Text);
        silos(SiloField::Capacity, Kind::Text);
        v.push_back({ScaleInterval, Kind::Real});
        v.push_back({LoggingInterval, Kind::Integer});
        silos(SiloField::AlarmEnabled, Kind::Flag);
        silos(SiloField::LowLevel, Kind::Text);
        silos(SiloField::Name, Kind::Text);
        // A text, unlike the other switches: it holds a word, not a 0 or 1.
        v.push_back({LoggingEnabled, Kind::Text});
        for (const char* flag : {StartMonitoring, KeepMonitoring, Autostart, AlarmRearm}) {
            v.push_back({flag, Kind::Flag});
        }
        v.push_back({AlarmRearmMarginPercent, Kind::Text});
        v.push_back({AlarmNotify, Kind::Flag});
        v.push_back({AlarmCommandEnabled, Kind::Flag});
        v.push_back({AlarmCommand, Kind::Text});
        v.push_back({AlarmArgumentCount, Kind::Integer});
        // All 64 names go in whatever AlarmArgumentCount holds, so FindValue knows them even when
        // fewer are in use.
        for (int n = 1; n <= MaxAlarmArguments; ++n) {
            v.push_back({AlarmArgument(n), Kind::Text});
        }
        for (const char* flag : {SendLowLevel, SendLineLost, SendScaleSilent, SendLogFailing}) {
            v.push_back({flag, Kind::Flag});
        }
        v.push_back({ScaleSilentMinutes, Kind::Integer});
        v.push_back({Heartbeat, Kind::Flag});
        v.push_back({HeartbeatTime, Kind::Text});
        v.push_back({MqttEnabled, Kind::Flag});
        v.push_back({MqttBroker, Kind::Text});
        v.push_back({MqttClientId, Kind::Text});
        v.push_back({MqttSite, Kind::Text});
        v.push_back({MqttUser, Kind::Text});
        v.push_back({MqttPasswordFile, Kind::Text});
        v.push_back({MqttProtocol, Kind::Text});
        v.push_back({MqttTls, Kind::Flag});
        v.push_back({MqttCaFile, Kind::Text});
        v.push_back({MqttCertFile, Kind::Text});
        v.push_back({MqttKeyFile, Kind::Text});
        v.push_back({MqttDiscovery, Kind::Flag});
        v.push_back({MqttDiscoveryPrefix, Kind::Text});
        v.push_back({WebEnabled, Kind::Flag});
        for (const char* text : {WebListen, WebCertificate, WebKey}) {
            v.push_back({text, Kind::Text});
        }
        v.push_back({WebUserCount, Kind::Integer});
        for (int n = 1; n <= MaxWebUsers; ++n) {
            v.push_back({WebUser(n), Kind::Text});
            v.push_back({WebUserHash(n), Kind::Text});
        }
        return v;
    }();
    return values;
}

// The result points into the table of Values(), so the caller does not own it.
const ValueSpec* FindValue(std::string_view name) {
    for (const ValueSpec& v : Values()) {
        if (EqualsNoCase(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

bool OpenForReading(TRegistry& registry, RootKey root) {
    registry.setRootKey(root);
    if (registry.OpenKeyReadOnly(SettingsKey)) {
        return true;
    }
    registry.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(HiveExportKey)) {
        return true;
    }
    // Puts back the caller's root. After a successful second try it stays HKEY_LOCAL_MACHINE,
    // which the opened key belongs to.
    registry.setRootKey(root);
    return false;
}

// Has no fallback to the export: settings read from there are saved below root, where
// OpenForReading then finds them first.
bool OpenForWriting(TRegistry& registry, RootKey root) {
    registry.setRootKey(root);
    return registry.OpenKey(SettingsKey, true);
}

} // namespace granolux::schema
