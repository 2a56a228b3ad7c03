#pragma once
// The site as it stands at one moment: an immutable value the monitor publishes after every
// change (a shared pointer swapped), so views on other threads (the web server) read it
// without ever holding up a poll or a log write.
#include "alarms/AlarmList.h"
#include "monitor/SiteEvent.h"

#include <QDateTime>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace granolux {

struct SiloSnapshot {
    int silo = 0; // 1 to 8
    bool enabled = false;
    std::string name;
    std::optional<double> weight; // kg, none before the first reading
    std::string weightText;       // as the scale sent it
    std::optional<double> percent; // full, none when the capacity gives none
    QDateTime time;                // of the reading; invalid before the first
    bool current = false;          // read within the staleness bound on a live line
    std::optional<double> lowLevel; // kg, none when Setup's text is not a number
    std::optional<double> capacity;
    std::string alarm; // "ALARM", "acknowledged", "armed", "off"
};

struct SiteSnapshot {
    enum class LinePhase { Closed, Connected, Dialling, Reconnecting, Failed };
    LinePhase linePhase = LinePhase::Closed;
    std::string lineText; // as the status shows it: "connected on /dev/...", "no answer since ..."
    QDateTime lastReading;
    struct Log {
        long long records = 0;
        std::string last; // "18/12/2026 21:05:00", empty without records
        bool readOnly = false;
        std::string reason; // why it is read-only or cannot be written; empty when fine
        std::string path;   // the LOG.DBF the writer holds
        std::string note;   // what was mended at the open ("count corrected at start: ...")
    } log;
    std::array<SiloSnapshot, 8> silos;
    std::vector<AlarmEntry> alarms; // newest first
    std::vector<SiteEvent> events;  // newest first, the last few hundred
};

using SiteSnapshotPtr = std::shared_ptr<const SiteSnapshot>;

} // namespace granolux
