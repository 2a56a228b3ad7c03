#pragma once
// What the web view's API answers, as JSON: the site from a snapshot, the report figures,
// and the event stream's messages. Times are ISO 8601 with the PC's offset; weights numbers
// in kg beside the scale's text.
#include "monitor/SiteMonitor.h"
#include "monitor/SiteSnapshot.h"
#include "reports/ReportData.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <string>
#include <vector>

namespace granolux::web {

// null for an invalid time.
QJsonValue IsoTime(const QDateTime& time);
// A report's local wall-clock seconds since 1970-01-01 00:00.
QJsonValue IsoWallTime(std::int64_t wallSeconds);
const char* LinePhaseName(SiteSnapshot::LinePhase phase);

QJsonObject LineJson(const SiteSnapshot& site);
QJsonObject AlarmJson(const AlarmEntry& alarm);
QJsonObject StatusJson(const SiteSnapshot& site);

using SiloNames = std::array<std::string, reports::SiloCount>;
QJsonArray DailyJson(const std::vector<reports::DayFigures>& days, const SiloNames& names);
QJsonArray ForecastJson(const std::vector<reports::Forecast>& rows, const SiloNames& names);

// Each chosen silo's weight over [fromDay, toDay] from its hourly summary: one point per hour,
// or, when the range holds more hours than maxPoints, per run of hours (its last weight with
// the least and most within it), so the answer stays small whatever the range.
QJsonArray HistoryJson(const reports::Summary& summary, const std::vector<int>& silos,
                       int fromDay, int toDay, const SiloNames& names, std::size_t maxPoints);

// One Server-Sent Events message: "event: NAME\ndata: {...}\n\n".
QByteArray SseMessage(const char* event, const QJsonObject& data);
QJsonObject ReadingJson(const SiloReading& reading);

} // namespace granolux::web
