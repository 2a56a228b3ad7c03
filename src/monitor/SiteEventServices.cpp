/*
 * Joins a SiteMonitor to the kept event list, the sending of events and the daily summary. Each
 * event goes through take(), first into the list and then to the dispatch, while written records
 * only raise the hourly count the summary uses. The monitor and the program are held by reference
 * and must outlive this object.
 */
#include "monitor/SiteEventServices.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "monitor/SiteMonitor.h"
#include "platform/dbase/Table.h"

namespace granolux {

SiteEventServices::SiteEventServices(ProgramContext& program, SiteMonitor& monitor,
                                     std::string eventFile)
    : program_(program), monitor_(monitor) {
    // The log must already be open or at least named here for its path to be found; with no path
    // at all the list stays in memory.
    if (eventFile.empty() && !monitor_.logTable().FilePath().empty()) {
        eventFile = EventLog::DefaultPath(monitor_.logTable().FilePath());
    }
    events_ = std::make_unique<EventLog>(std::move(eventFile));
    dispatch_ = std::make_unique<EventDispatch>(monitor_.alarms(), program_.Options);
    heartbeat_ = std::make_unique<Heartbeat>(
        program_.Options, [this] { return program_.Clock(); },
        [this] { monitor_.alarms().heartbeat(heartbeatSummary()); });
    heartbeat_->start();
    // What the monitor told before this existed (the log's opening): oldest first, and only
    // what the kept list does not hold yet.
    const SiteSnapshotPtr snapshot = monitor_.snapshot();
    const QDateTime kept = events_->events().empty() ? QDateTime() : events_->events().front().time;
    // Replayed events go through take() as well, so a log problem told at opening is still sent.
    // The signals are connected after this loop, so no event is taken twice.
    for (auto it = snapshot->events.rbegin(); it != snapshot->events.rend(); ++it) {
        if (!kept.isValid() || it->time > kept) {
            take(*it);
        }
    }
    QObject::connect(&monitor_, &SiteMonitor::siteEvent, &context_,
                     [this](const SiteEvent& e) { take(e); });
    QObject::connect(&monitor_, &SiteMonitor::recordWritten, &context_,
                     [this](const LogRecordWritten&) { records_.written(program_.Clock()); });
}

void SiteEventServices::take(const SiteEvent& event) {
    events_->add(event);
    dispatch_->event(event);
}

std::string SiteEventServices::heartbeatSummary() const {
    const QDateTime now = program_.Clock();
    std::vector<HeartbeatSilo> silos;
    for (int silo = 1; silo <= 8; ++silo) {
        const TSiloSettings& s = program_.AppSettings.Silo(silo);
        if (!s.Enabled) {
            continue;
        }
        const SiloReadings::Reading& r = monitor_.readings().at(silo);
        // A reading without a valid time was never taken; its empty weight makes the summary say
        // "no reading".
        silos.push_back(HeartbeatSilo{silo, s.Name, r.time.isValid() ? FormatFloat0(r.weight) : "",
                                      r.time});
    }
    return HeartbeatSummary(events_->events(), records_.lastDay(now), silos, now);
}

} // namespace granolux
