#pragma once
// What the site does with its monitor's events beyond the snapshot: the event list kept
// across restarts (the last EventLog::Limit, beside the report summaries), the trouble sent
// through the alarms' notification and command as the options choose, and the daily
// heartbeat. One per monitor, made by whoever runs it (the windows' program, a headless one).
#include "monitor/EventDispatch.h"
#include "monitor/EventLog.h"

#include <QObject>

#include <memory>
#include <string>

namespace granolux {

struct ProgramContext;
class SiteMonitor;

class SiteEventServices {
public:
    // eventFile: where the list is kept; empty: beside the summary of the monitor's log.
    SiteEventServices(ProgramContext& program, SiteMonitor& monitor, std::string eventFile = {});
    SiteEventServices(const SiteEventServices&) = delete;
    SiteEventServices& operator=(const SiteEventServices&) = delete;

    EventLog& events() { return *events_; }
    EventDispatch& dispatch() { return *dispatch_; }
    Heartbeat& heartbeat() { return *heartbeat_; }
    // The heartbeat's text for now: events by kind, records written, the silos' last weights.
    std::string heartbeatSummary() const;

private:
    void take(const SiteEvent& event);

    ProgramContext& program_;
    SiteMonitor& monitor_;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<EventDispatch> dispatch_;
    std::unique_ptr<Heartbeat> heartbeat_;
    RecordCounter records_;
    QObject context_;
};

} // namespace granolux
