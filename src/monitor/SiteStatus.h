#pragma once
// The status the main window shows at a glance: the scale line, the last reading, the log,
// one row per silo and the alarms. Plain logic: texts built from the program's state, so the
// window only shows them.
#include "core/Settings.h"
#include "alarms/AlarmList.h"

#include <QDateTime>

#include <array>
#include <string>

namespace granolux {

// The newest weight taken from the line for each silo, and when.
class SiloReadings {
public:
    struct Reading {
        double weight = 0;
        QDateTime time; // invalid: none yet
    };
    void record(int silo, double weight, const QDateTime& when) {
        readings_.at(static_cast<std::size_t>(silo - 1)) = Reading{weight, when};
        if (!last_.isValid() || when > last_) {
            last_ = when;
        }
    }
    const Reading& at(int silo) const { return readings_.at(static_cast<std::size_t>(silo - 1)); }
    // The newest reading of any silo.
    const QDateTime& last() const { return last_; }

private:
    std::array<Reading, 8> readings_{};
    QDateTime last_;
};

struct LogState {
    bool open = false;
    std::string problem; // why the log is not open, or read-only
    int records = 0;
    std::string lastRecord; // "18/12/2026 21:05:00"; empty without records
    bool readOnly = false;
    std::string file; // the file's name when it is not LOG.DBF exactly ("LOG.dbf")
    std::string note; // what was mended when it was opened
    // Records cannot be written: since when ("hh:mm:ss", or with the date before today) and
    // why; empty while writes succeed.
    std::string failingSince;
    std::string failure;
};
std::string LogStatusText(const LogState& state);

struct SiloRow {
    std::string silo;
    std::string name;
    std::string weight;
    std::string percent;
    std::string lastReading;
    std::string stale;
    std::string alarm;
};

// current: the link still counts the silo's newest reading as current.
SiloRow SiloStatusRow(int silo, const TAppSettings& settings, const SiloReadings& readings,
                      const AlarmList& alarms, bool current, const QDateTime& now);

// Times as the status shows them: the time of day today, the date and time before.
std::string StatusTime(const QDateTime& time, const QDateTime& now);

} // namespace granolux
