/*
 * Turns the log's state, the scale readings and the alarm list into short texts for a status
 * display. The functions keep no state of their own; the current time comes in as an argument, so
 * SiloStatusRow judges a reading's age and words its time against the same moment. Missing data
 * becomes a fixed phrase or an empty field.
 */
#include "silos/SiteStatus.h"

#include "core/UDF.h"

#include <algorithm>
#include <cmath>

namespace granolux {

std::string LogStatusText(const LogState& s) {
    if (!s.open) {
        return "not open" + (s.problem.empty() ? std::string() : ": " + s.problem);
    }
    std::string text = std::to_string(s.records) + (s.records == 1 ? " record" : " records");
    if (!s.lastRecord.empty()) {
        text += ", the last at " + s.lastRecord;
    }
    if (s.readOnly) {
        text += "; read-only" + (s.problem.empty() ? std::string() : ": " + s.problem);
    }
    return text;
}

bool ReadingIsStale(const TAppSettings& settings, const QDateTime& last, const QDateTime& now) {
    if (!last.isValid()) {
        return false;
    }
    int enabled = 0;
    for (int n = 1; n <= 8; ++n) {
        enabled += settings.Silo(n).Enabled ? 1 : 0;
    }
    const double round = settings.ScaleInterval.toDouble() * std::max(enabled, 1);
    // Three rounds over the enabled silos, in seconds, but at least 30: eight silos at an interval
    // of 5 give 3 * 40 = 120, one silo gives 15 and so 30.
    const double limit = std::max(30.0, 3 * round);
    return static_cast<double>(last.msecsTo(now)) > limit * 1000.0;
}

std::string StatusTime(const QDateTime& time, const QDateTime& now) {
    if (!time.isValid()) {
        return {};
    }
    if (time.date() == now.date()) {
        return time.toString(QStringLiteral("HH:mm:ss")).toStdString();
    }
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

SiloRow SiloStatusRow(int silo, const TAppSettings& settings, const SiloReadings& readings,
                      const AlarmList& alarms, const QDateTime& now) {
    const TSiloSettings& s = settings.Silo(silo);
    SiloRow row;
    row.silo = std::to_string(silo);
    row.name = s.Name;
    // A disabled silo leaves the other fields, the alarm included, at their defaults.
    if (!s.Enabled) {
        row.weight = "not in use";
        return row;
    }
    const SiloReadings::Reading& reading = readings.at(silo);
    if (reading.time.isValid()) {
        row.weight = FormatFloat0(reading.weight);
        double capacity = 0;
        // A capacity that does not parse, or is not above zero, leaves the percentage empty and is
        // never divided by.
        if (TryStrToFloat(s.Capacity, capacity, LocaleDecimalSeparator()) && capacity > 0) {
            const double percent = std::min(100.0, std::max(0.0, reading.weight / capacity * 100));
            row.percent = FormatFloat0(percent) + " %";
        }
        row.lastReading = StatusTime(reading.time, now);
        row.stale = ReadingIsStale(settings, reading.time, now) ? "stale" : "fresh";
    } else {
        row.weight = "no reading";
    }
    row.alarm = alarms.state(silo);
    return row;
}

} // namespace granolux
