/*
 * Keeps the fired alarms newest first and, per silo, a flag that an alarm disarmed it and it waits
 * for a refill. fired() sets the flag, reading() clears it and enables the alarm again, and
 * listeners are told through notify() once the state is complete.
 */
#include "alarms/AlarmList.h"

#include "core/Options.h"
#include "core/UDF.h"

namespace granolux {

void AlarmList::fired(int silo, const std::string& weight, const QDateTime& when) {
    const TSiloSettings& s = settings_.Silo(silo);
    entries_.push_front(AlarmEntry{when, silo, s.Name, weight, s.LowLevel, false});
    if (entries_.size() > Limit) {
        entries_.pop_back();
    }
    waitingForRefill_.at(index(silo)) = true;
    notify();
}

void AlarmList::acknowledge(std::size_t i) {
    if (i < entries_.size() && !entries_[i].acknowledged) {
        entries_[i].acknowledged = true;
        notify();
    }
}

void AlarmList::acknowledgeAll() {
    bool any = false;
    for (AlarmEntry& entry : entries_) {
        any = any || !entry.acknowledged;
        entry.acknowledged = true;
    }
    if (any) {
        notify();
    }
}

bool AlarmList::reading(int silo, double weight) {
    if (!rearm || silo < 1 || silo > 8 || !waitingForRefill_.at(index(silo))) {
        return false;
    }
    TSiloSettings& s = settings_.Silo(silo);
    double low = 0;
    if (!TryStrToFloat(s.LowLevel, low, LocaleDecimalSeparator())) {
        return false;
    }
    const double level = RearmLevel(low, rearmMarginPercent);
    // Strictly above: a weight exactly on the level keeps waiting, and so does a NaN, whose
    // comparison is false.
    if (!(weight > level)) {
        return false;
    }
    waitingForRefill_.at(index(silo)) = false;
    s.AlarmEnabled = true; // in memory, as the alarm cleared it
    notify();
    return true;
}

std::size_t AlarmList::unacknowledged() const {
    std::size_t n = 0;
    for (const AlarmEntry& entry : entries_) {
        n += entry.acknowledged ? 0 : 1;
    }
    return n;
}

// An unacknowledged entry wins over the rest, so a silo refilled and armed again still shows ALARM
// until someone acknowledges it.
std::string AlarmList::state(int silo) const {
    for (const AlarmEntry& entry : entries_) {
        if (entry.silo == silo && !entry.acknowledged) {
            return "ALARM";
        }
    }
    if (waitingForRefill_.at(index(silo))) {
        return "acknowledged";
    }
    return settings_.Silo(silo).AlarmEnabled ? "armed" : "off";
}

} // namespace granolux
