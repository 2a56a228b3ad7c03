#include "log/WeightLog.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/Table.h"

#include <cstdio>

namespace granolux {
WeightLog::WeightLog(ProgramContext& program, TTable* table) : program_(program), table_(table) {}

void WeightLog::setTable(TTable* table) {
    table_ = table;
}

TTable* WeightLog::table() const {
    return table_.data();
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
    const std::string& weight = program_.LastWeightText.at(static_cast<std::size_t>(n - 1));
    if (weight.empty()) {
        return;
    }
    if (table_.isNull()) {
        throw EDatabaseError("tbLog: Cannot perform this operation on a closed dataset");
    }
    TTable& table = *table_;
    table.Append();
    try {
        table.FieldByName("Date").SetAsString(DateText(program_.Clock()));
        table.FieldByName("Time").SetAsString(TimeText(program_.Clock(), LocaleTimeSeparator()));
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
        if (program_.AppSettings.Silo(n).Enabled) {
            Log(n);
        }
    }
}

} // namespace granolux
