/*
 * Builds the JSON answers from snapshots, report figures and single readings, keeping no state
 * between calls. The small helpers settle how a missing or unparsable value is sent, as null, so
 * the builders can list their keys in one go. Dates pass through IsoTime; report times, held as
 * wall-clock seconds, are first rebuilt as local dates by IsoWallTime. StatusJson is put together
 * from LineJson and AlarmJson, which also fill single events, so a client can read a full status
 * and a later update alike.
 */
#include "web/WebJson.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>

namespace granolux::web {
namespace {

QJsonValue text(const std::string& s) {
    return QString::fromStdString(s);
}

QJsonValue number(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The scale's text of a weight as a number, when it is one.
QJsonValue weightNumber(const std::string& weightText) {
    double value = 0;
    if (reports::ParseWeight(weightText.data(), weightText.size(), value)) {
        return value;
    }
    return QJsonValue::Null;
}

QJsonValue siloName(const SiloNames& names, int silo) {
    // Silo numbers start at 1, the array at 0: silo 3 reads index 2. A silo of 0 turns into a huge
    // index in the cast, so at() throws std::out_of_range rather than reading outside the array.
    return text(names.at(static_cast<std::size_t>(silo - 1)));
}

} // namespace

QJsonValue IsoTime(const QDateTime& time) {
    if (!time.isValid()) {
        return QJsonValue::Null;
    }
    const QDateTime local = time.toLocalTime();
    // Always "+hh:mm", also for UTC (where Qt writes "Z"), so a reader need handle one form.
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the absolute offset is split: -12600 seconds gives 210
    // minutes, then 3 and 30, for "-03:30". Splitting the negative value would put a minus sign in
    // both fields.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonValue IsoWallTime(std::int64_t wallSeconds) {
    // Rounds down for negative seconds too, where C++ division rounds towards zero. For -1, (-1 -
    // 86399) / 86400 gives day -1 and leaves 86399 seconds, so 23:59:59 on 1969-12-31.
    const auto days = static_cast<int>(wallSeconds >= 0 ? wallSeconds / 86400
                                                        : (wallSeconds - 86399) / 86400);
    const auto seconds = static_cast<int>(wallSeconds - std::int64_t{days} * 86400);
    int year = 0;
    int month = 0;
    int day = 0;
    reports::CivilDate(days, year, month, day);
    // Taken as local time, so the offset IsoTime adds is the PC's offset on that date, not
    // today's.
    const QDateTime local(QDate(year, month, day), QTime(0, 0).addSecs(seconds));
    return IsoTime(local);
}

const char* LinePhaseName(SiteSnapshot::LinePhase phase) {
    switch (phase) {
    case SiteSnapshot::LinePhase::Closed: return "closed";
    case SiteSnapshot::LinePhase::Connected: return "connected";
    case SiteSnapshot::LinePhase::Dialling: return "dialling";
    case SiteSnapshot::LinePhase::Reconnecting: return "reconnecting";
    case SiteSnapshot::LinePhase::Failed: return "failed";
    }
    return "closed";
}

QJsonObject LineJson(const SiteSnapshot& site) {
    return {{"state", LinePhaseName(site.linePhase)}, {"text", text(site.lineText)}};
}

QJsonObject AlarmJson(const AlarmEntry& alarm) {
    return {{"time", IsoTime(alarm.time)},
            {"silo", alarm.silo},
            {"name", text(alarm.name)},
            {"weight", weightNumber(alarm.weight)},
            {"weightText", text(alarm.weight)},
            {"lowLevel", weightNumber(alarm.lowLevel)},
            {"acknowledged", alarm.acknowledged}};
}

// Line, log, silos and alarms come from one snapshot, so they belong together. No silos or alarms
// gives an empty array, while an empty log text gives null. The words "current" and "stale" are
// the ones publishSilo sends.
QJsonObject StatusJson(const SiteSnapshot& site) {
    QJsonArray silos;
    for (const SiloSnapshot& s : site.silos) {
        silos.append(QJsonObject{{"silo", s.silo},
                                 {"enabled", s.enabled},
                                 {"name", text(s.name)},
                                 {"weight", number(s.weight)},
                                 {"weightText", text(s.weightText)},
                                 {"percent", number(s.percent)},
                                 {"time", IsoTime(s.time)},
                                 {"state", s.current ? "current" : "stale"},
                                 {"lowLevel", number(s.lowLevel)},
                                 {"capacity", number(s.capacity)},
                                 {"alarm", text(s.alarm)}});
    }
    QJsonArray alarms;
    for (const AlarmEntry& a : site.alarms) {
        alarms.append(AlarmJson(a));
    }
    return {{"line", LineJson(site)},
            {"lastReading", IsoTime(site.lastReading)},
            {"log",
             QJsonObject{{"records", static_cast<double>(site.log.records)},
                         {"last", site.log.last.empty() ? QJsonValue(QJsonValue::Null)
                                                        : text(site.log.last)},
                         {"readOnly", site.log.readOnly},
                         {"reason", site.log.reason.empty() ? QJsonValue(QJsonValue::Null)
                                                            : text(site.log.reason)}}},
            {"silos", silos},
            {"alarms", alarms}};
}

QJsonArray DailyJson(const std::vector<reports::DayFigures>& days, const SiloNames& names) {
    QJsonArray out;
    for (const reports::DayFigures& d : days) {
        out.append(QJsonObject{{"silo", d.silo},
                               {"name", siloName(names, d.silo)},
                               {"date", QString::fromStdString(reports::DateText(d.day))},
                               {"first", d.first},
                               {"min", d.min},
                               {"max", d.max},
                               {"last", d.last},
                               {"delivered", d.delivered},
                               {"used", d.used},
                               {"readings", static_cast<double>(d.readings)}});
    }
    return out;
}

QJsonArray ForecastJson(const std::vector<reports::Forecast>& rows, const SiloNames& names) {
    auto day = [](const std::optional<int>& d) {
        return d ? QJsonValue(QString::fromStdString(reports::DateText(*d)))
                 : QJsonValue(QJsonValue::Null);
    };
    QJsonArray out;
    for (const reports::Forecast& f : rows) {
        out.append(QJsonObject{{"silo", f.silo},
                               {"name", siloName(names, f.silo)},
                               {"lastWeight", f.seen ? QJsonValue(f.lastWeight) : QJsonValue()},
                               {"lastTime", f.seen ? IsoWallTime(f.lastTime) : QJsonValue()},
                               {"usePerDay7", number(f.use7)},
                               {"usePerDay30", number(f.use30)},
                               {"daysToLow", number(f.daysToLow)},
                               {"lowDate", day(f.lowDay)},
                               {"daysToEmpty", number(f.daysToEmpty)},
                               {"emptyDate", day(f.emptyDay)}});
    }
    return out;
}

QJsonArray HistoryJson(const reports::Summary& summary, const std::vector<int>& silos,
                       int fromDay, int toDay, const SiloNames& names, std::size_t maxPoints) {
    // Hour numbers follow from day numbers: day 20000 covers hours 480000 to 480023, both
    // included. Widening before the multiplication keeps it from overflowing int.
    const std::int64_t firstHour = std::int64_t{fromDay} * 24;
    const std::int64_t lastHour = std::int64_t{toDay} * 24 + 23;
    QJsonArray out;
    for (const int silo : silos) {
        const auto& hours = summary.silo(silo).hours;
        // Both searches need the hours in ascending order. An empty range still yields the silo's
        // entry, with no points.
        const auto begin = std::lower_bound(
            hours.begin(), hours.end(), firstHour,
            [](const reports::HourSummary& h, std::int64_t hour) { return h.hour < hour; });
        const auto end = std::upper_bound(
            begin, hours.end(), lastHour,
            [](std::int64_t hour, const reports::HourSummary& h) { return hour < h.hour; });
        const auto count = static_cast<std::size_t>(end - begin);
        // Rounds up so the points stay within maxPoints: 720 hours with a limit of 500 give (720 +
        // 499) / 500 = 2 hours per point, so 360 points. What is counted is stored hours, so a run
        // across a gap spans more time.
        const std::size_t per = std::max<std::size_t>(1, (count + maxPoints - 1) / std::max<std::size_t>(1, maxPoints));
        QJsonArray points;
        for (auto it = begin; it < end;) {
            // The last run may be shorter: 5 hours at 2 per point end with a run of 1.
            const auto stop = it + static_cast<std::ptrdiff_t>(std::min<std::size_t>(per, static_cast<std::size_t>(end - it)));
            double low = it->min;
            double high = it->max;
            for (auto h = it; h < stop; ++h) {
                low = std::min(low, h->min);
                high = std::max(high, h->max);
            }
            const auto& last = *(stop - 1);
            points.append(QJsonArray{IsoWallTime(last.lastTime), last.last, low, high});
            it = stop;
        }
        out.append(QJsonObject{{"silo", silo},
                               {"name", siloName(names, silo)},
                               {"points", points}});
    }
    return out;
}

// Compact JSON holds no line breaks, as those inside strings are escaped, so the payload fits one
// data line and the blank line ends the message. The event name goes in unescaped and must not
// contain a line break.
QByteArray SseMessage(const char* event, const QJsonObject& data) {
    return QByteArray("event: ") + event + "\ndata: " +
           QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

QJsonObject ReadingJson(const SiloReading& reading) {
    return {{"silo", reading.silo},
            {"weight", reading.weight},
            {"weightText", text(reading.weightText)},
            {"time", IsoTime(reading.time)}};
}

} // namespace granolux::web
