#pragma once
// The alarms an operator sees on the main window: every low-level alarm that fired, until it
// is acknowledged, and the re-arming of a silo's alarm once it has been refilled, so a refill
// does not need a trip to Setup. Plain logic over the settings in memory.
#include "core/Settings.h"

#include <QDateTime>

#include <array>
#include <deque>
#include <functional>
#include <string>

namespace granolux {

struct AlarmEntry {
    QDateTime time;
    int silo = 0;
    std::string name;
    std::string weight; // as the weight box showed it
    std::string lowLevel;
    bool acknowledged = false;
};

class AlarmList {
public:
    // Older entries go once there are more.
    static constexpr std::size_t Limit = 200;

    explicit AlarmList(TAppSettings& settings) : settings_(settings) {}

    // Re-arming: off until the option turns it on; the margin is a percentage of the low
    // level's size above it.
    bool rearm = false;
    double rearmMarginPercent = 5.0;

    // The alarm of silo 1 to 8 fired with the weight shown (its AlarmEnabled is now false).
    void fired(int silo, const std::string& weight, const QDateTime& when);
    void acknowledge(std::size_t index);
    void acknowledgeAll();
    // A weight read for the silo: re-arms its alarm when an alarm disarmed it and the weight
    // is above the low level plus the margin. True when it re-armed.
    bool reading(int silo, double weight);
    // Setup was saved: the user's own choice of each "Alarm Enabled" box stands.
    void setupSaved() { waitingForRefill_.fill(false); }

    // Newest first.
    const std::deque<AlarmEntry>& entries() const { return entries_; }
    std::size_t unacknowledged() const;
    // Disarmed by an alarm, waiting for the weight to rise above the re-arm level.
    bool waitingForRefill(int silo) const { return waitingForRefill_.at(index(silo)); }
    // "ALARM", "acknowledged", "armed", "off": the alarm column of the silo overview.
    std::string state(int silo) const;

    // After any change of the list or a re-arm.
    std::function<void()> changed;

private:
    static std::size_t index(int silo) { return static_cast<std::size_t>(silo - 1); }
    void notify() const {
        if (changed) {
            changed();
        }
    }

    TAppSettings& settings_;
    std::deque<AlarmEntry> entries_;
    std::array<bool, 8> waitingForRefill_{};
};

} // namespace granolux
