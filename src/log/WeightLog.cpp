#include "log/WeightLog.h"

#include "core/Settings.h"
#include "core/UDF.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/Table.h"

#include <QPointer>

#include <cstdio>

namespace granolux {
namespace {

QPointer<TTable> logTable;
WeightLog::Clock logClock;

QDateTime now() {
    return logClock ? logClock() : QDateTime::currentDateTime();
}

} // namespace

void WeightLog::setTable(TTable* table) {
    logTable = table;
}

TTable* WeightLog::table() {
    return logTable.data();
}

void WeightLog::setClock(Clock clock) {
    logClock = std::move(clock);
}

std::string WeightLog::DateText(const QDateTime& moment) {
    const QDate d = moment.date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year() % 10000, d.month(), d.day());
    return text;
}

std::string WeightLog::TimeText(const QDateTime& moment, char separator) {
    const QTime t = moment.time();
    char text[16];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", t.hour(), separator, t.minute(), separator,
                  t.second());
    return text;
}

void WeightLog::Log(int n) {
    const std::string& weight = LastWeightText.at(static_cast<std::size_t>(n - 1));
    if (weight.empty()) {
        return;
    }
    if (logTable.isNull()) {
        throw EDatabaseError("tbLog: Cannot perform this operation on a closed dataset");
    }
    TTable& table = *logTable;
    table.Append();
    try {
        table.FieldByName("Date").SetAsString(DateText(now()));
        table.FieldByName("Time").SetAsString(TimeText(now(), LocaleTimeSeparator()));
        table.FieldByName("Silo").SetAsString(std::to_string(n));
        table.FieldByName("weight").SetAsString(weight);
        table.Post();
    } catch (...) {
        // A record that could not be written whole is not kept for the next one.
        table.Cancel();
        throw;
    }
}

void WeightLog::tmLoggingTimer() {
    for (int n = 1; n <= 8; ++n) {
        if (AppSettings.Silo(n).Enabled) {
            Log(n);
        }
    }
}

} // namespace granolux
