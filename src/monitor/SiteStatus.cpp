/*
 * Turns the state handed in by the caller into status texts and keeps nothing between calls. The
 * current time is a parameter too, so one refresh can use the same moment for all its rows.
 * SiloStatusRow formats its reading time through StatusTime, while LogStatusText takes its times
 * as finished text.
 */
#include "monitor/SiteStatus.h"

#include "core/UDF.h"

#include <algorithm>

namespace granolux {

std::string LogStatusText(const LogState& s) {
    if (!s.open) {
        return "not open" + (s.problem.empty() ? std::string() : ": " + s.problem);
    }
    std::string text = std::to_string(s.records) + (s.records == 1 ? " record" : " records");
    if (!s.file.empty()) {
        text += " in " + s.file;
    }
    // Returns early, so a failing log shows neither the read-only reason nor the note.
    if (!s.failingSince.empty()) {
        // What matters first while nothing can be written; the count says what there is.
        text = "cannot write since " + s.failingSince + ": " + s.failure + " (" + text;
        if (!s.lastRecord.empty()) {
            text += ", the last at " + s.lastRecord;
        }
        return text + ")";
    }
    if (!s.lastRecord.empty()) {
        text += ", the last at " + s.lastRecord;
    }
    if (s.readOnly) {
        text += "; read-only" + (s.problem.empty() ? std::string() : ": " + s.problem);
    }
    if (!s.note.empty()) {
        text += "; " + s.note;
    }
    return text;
}

std::string StatusTime(const QDateTime& time, const QDateTime& now) {
    if (!time.isValid()) {
        return {};
    }
    // Compares calendar dates, not elapsed hours: a reading from 23:59 seen at 00:01 already
    // carries its date.
    if (time.date() == now.date()) {
        return time.toString(QStringLiteral("HH:mm:ss")).toStdString();
    }
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

SiloRow SiloStatusRow(int silo, const TAppSettings& settings, const SiloReadings& readings,
                      const AlarmList& alarms, bool current, const QDateTime& now) {
    const TSiloSettings& s = settings.Silo(silo);
    SiloRow row;
    row.silo = std::to_string(silo);
    row.name = s.Name;
    // The other columns stay empty here, even when an earlier reading exists.
    if (!s.Enabled) {
        row.weight = "not in use";
        return row;
    }
    const SiloReadings::Reading& reading = readings.at(silo);
    if (reading.time.isValid()) {
        row.weight = FormatFloat0(reading.weight);
        double capacity = 0;
        // Capacity is text; if it is unreadable, zero or negative, the percentage stays empty and
        // nothing is divided by zero.
        if (TryStrToFloat(s.Capacity, capacity, LocaleDecimalSeparator()) && capacity > 0) {
            // Only the percentage is clamped: 5200 of 5000 gives 104, cut to 100, while the weight
            // column keeps 5200.
            const double percent = std::min(100.0, std::max(0.0, reading.weight / capacity * 100));
            row.percent = FormatFloat0(percent) + " %";
        }
        row.lastReading = StatusTime(reading.time, now);
        row.stale = current ? "fresh" : "stale";
    } else {
        row.weight = "no reading";
    }
    row.alarm = alarms.state(silo);
    return row;
}

} // namespace granolux
