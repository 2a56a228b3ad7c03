#pragma once
// What the site puts on the broker, as plain values: the topics under granolux/<site>/, the
// JSON of a silo's state, an alarm and a log record, and Home Assistant's discovery configs.
// Nothing here talks to a broker, so every byte a subscriber sees is checked without one.
#include "alarms/AlarmList.h"
#include "monitor/SiteSnapshot.h"

#include <QDateTime>

#include <optional>
#include <string>

namespace granolux::mqtt {

// A site name as one topic level: '/', '+', '#', NUL and other control characters become '_'
// (they would split the topic or make it a wildcard); empty becomes "site".
std::string TopicLevel(const std::string& site);
// The same as a Home Assistant id part: only a-z, 0-9, '_' and '-' are kept, the rest '_'.
std::string IdPart(const std::string& site);

struct Topics {
    explicit Topics(const std::string& site, const std::string& discoveryPrefix = "homeassistant");
    std::string base; // "granolux/<site>"
    std::string status;
    std::string alarm;
    std::string log;
    std::string siloState(int silo) const;
    std::string sensorConfig(int silo) const;      // <prefix>/sensor/granolux_<site>_silo<n>/config
    std::string alarmSensorConfig(int silo) const; // <prefix>/binary_sensor/.../config
    std::string uniqueId(int silo) const;          // granolux_<site>_silo<n>
    std::string prefix;
    std::string id; // IdPart(site)
    std::string site;
};

// "2027-01-01T01:40:00+01:00": ISO 8601 with the offset the time was taken at.
std::string IsoTime(const QDateTime& time);

// The retained state of a silo: silo, name, weight (kg), weight_text, percent, time, state
// ("current" or "stale") and alarm (the alarm column: "ALARM", "acknowledged", "armed", "off").
std::string SiloStatePayload(const SiloSnapshot& silo);

// One message per alarm and per acknowledgement.
std::string AlarmPayload(const AlarmEntry& entry, bool acknowledged);

// A record of LOG.DBF as stored, texts already UTF-8.
struct LogRecord {
    long long record = 0; // 1-based
    bool deleted = false;
    std::string date; // "yyyymmdd"
    std::string time; // "hh:mm:ss"
    int silo = 0;
    std::string weightText;
};
// record, date (yyyy-mm-dd), time, silo, weight (the text as stored) and weight_kg (the number
// in it, null when there is none).
std::string LogPayload(const LogRecord& record);

struct DeviceInfo {
    std::string site;
    std::string scaleModel;
    std::string version;
};
// The weight sensor of an enabled silo and the binary sensor of its low-level alarm.
std::string SensorConfig(const Topics& topics, const SiloSnapshot& silo, const DeviceInfo& device);
std::string AlarmSensorConfig(const Topics& topics, const SiloSnapshot& silo,
                              const DeviceInfo& device);

} // namespace granolux::mqtt
