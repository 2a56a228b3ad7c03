#pragma once
// Which events reach someone beyond the event list: line lost and back, the scale silent for
// longer than the option's minutes and answering again, the log failing and written again go
// to the alarms' notification and command when the options choose their kind (the low-level
// alarm sends itself). And the heartbeat: once a day at the set time, a summary of the last
// 24 hours, so a site that has gone quiet is noticed. Qt Core only.
#include "alarms/SiteAlarms.h"
#include "core/Options.h"
#include "monitor/SiteEvent.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace granolux {

class EventDispatch {
public:
    EventDispatch(SiteAlarms& alarms, const TOptions& options);

    void event(const SiteEvent& event);
    // How long the scale must stay silent before it is sent; 0: the option's minutes.
    int silenceMs = 0;

private:
    SiteAlarms& alarms_;
    const TOptions& options_;
    QObject context_;
    QTimer silence_;
    SiteEvent silent_;
    bool silentSent_ = false;
};

// Records written per hour over the last day, for the heartbeat.
class RecordCounter {
public:
    void written(const QDateTime& when);
    // Records written in the 24 hours before now.
    long long lastDay(const QDateTime& now) const;

private:
    struct Hour {
        long long hour = -1; // hours since the epoch
        long long count = 0;
    };
    std::array<Hour, 25> hours_{};
};

struct HeartbeatSilo {
    int silo = 0;
    std::string name;
    std::string weight; // empty: no reading yet
    QDateTime time;
};

// "Daily summary at 2027-01-01 08:00: in the last 24 h 3 events (line-lost 1, line-back 1,
// low-level 1), 17280 records written; silo 1 (Wheat) 5000 at 07:59:58; ..."
std::string HeartbeatSummary(const std::deque<SiteEvent>& newestFirst, long long records,
                             const std::vector<HeartbeatSilo>& silos, const QDateTime& now);

// Runs send once a day, at the first look after the option's time of day.
class Heartbeat {
public:
    Heartbeat(const TOptions& options, std::function<QDateTime()> clock,
              std::function<void()> send);
    // Looked at every lookMs (tests shorten it).
    void start(int lookMs = 20000);
    void look();
    const QDate& lastSent() const { return sentOn_; }

private:
    const TOptions& options_;
    std::function<QDateTime()> clock_;
    std::function<void()> send_;
    QObject context_;
    QTimer timer_;
    QDate sentOn_;
    QDateTime started_;
};

} // namespace granolux
