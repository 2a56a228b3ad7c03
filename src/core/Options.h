#pragma once
// Options beyond the original settings, for a site PC that runs unattended. They are further
// values of the same settings key; each is off (or at its default) until the user sets it, so
// a settings file without them behaves as the original program.
#include <string>
#include <vector>

namespace granolux {

// The weight above which a silo's alarm re-arms: the low level plus the margin, a percentage
// of the low level's size.
inline double RearmLevel(double lowLevel, double marginPercent) {
    return lowLevel + (lowLevel < 0 ? -lowLevel : lowLevel) * marginPercent / 100.0;
}

struct TOptions {
    // "Start monitoring when Granolux starts": the silo window opens at start-up.
    bool StartMonitoring = false;
    // "Keep monitoring while the silo window is closed": closing only hides it.
    bool KeepMonitoring = false;
    // An autostart entry for the desktop session exists while this is set.
    bool Autostart = false;

    // A silo's alarm re-arms itself once its weight rises above the low level plus this
    // margin (percent of the low level).
    bool AlarmRearm = false;
    double AlarmRearmMarginPercent = 5.0;
    // A freedesktop notification on each alarm.
    bool AlarmNotify = false;
    // A program run on each alarm, without a shell: its path and its arguments.
    bool AlarmCommandEnabled = false;
    std::string AlarmCommand;
    std::vector<std::string> AlarmArguments;

    // Which kinds of trouble the notification and the command are sent for; low levels only
    // until chosen otherwise.
    bool SendLowLevel = true;
    bool SendLineLost = false;
    bool SendScaleSilent = false;
    bool SendLogFailing = false;
    // The scale counts as silent (for what is sent) once no silo has answered this long.
    int ScaleSilentMinutes = 10;

    // Once a day at HeartbeatTime ("hh:mm") the command is run with a summary of the day, so
    // a site that has gone quiet is noticed.
    bool Heartbeat = false;
    std::string HeartbeatTime = "08:00";
    // Publishing the site to an MQTT broker: readings, alarms and every log record.
    bool MqttEnabled = false;
    std::string MqttBroker;   // "host:port" ("[v6]:port"); the port may be left out
    std::string MqttClientId; // empty: the host name
    std::string MqttSite;     // names the topics granolux/<site>/...; empty: the host name
    std::string MqttUser;
    // The password is read from this file, which only its owner may read; it is never
    // stored in the settings.
    std::string MqttPasswordFile;
    std::string MqttProtocol = "3.1.1"; // or "5"
    bool MqttTls = false;
    std::string MqttCaFile;   // empty: the system's certificate authorities
    std::string MqttCertFile; // optional client certificate and its key
    std::string MqttKeyFile;
    // Home Assistant discovery (used only while MqttEnabled is set).
    bool MqttDiscovery = true;
    std::string MqttDiscoveryPrefix = "homeassistant";
    // The web view (a read-only page and JSON API behind a login), where it listens, and
    // the PEM certificate and key that make it HTTPS only when both are set.
    bool WebEnabled = false;
    std::string WebListen = "127.0.0.1:8470";
    std::string WebCertificate;
    std::string WebKey;
};

} // namespace granolux
