#pragma once
// What an unattended site adds around the original windows: the status on the main window,
// the alarm list with its notification and command, the Options and Line Monitor windows.
// Made once by the program's entry, after both windows exist.
#include "core/ProgramContext.h"
#include "gui/scale/LineMonitorWindow.h"
#include "alarms/SiteAlarms.h"
#include "monitor/EventDispatch.h"
#include "monitor/EventLog.h"
#include "monitor/SiteStatus.h"
#include "scale/ScaleLink.h"

#include <QTimer>

#include <array>

#include <memory>

namespace granolux {

class TfmMain;
class TfmViewSilos;

class SiteServices {
public:
    SiteServices(ProgramContext& program, TfmMain& main, TfmViewSilos& silos);
    ~SiteServices();
    SiteServices(const SiteServices&) = delete;
    SiteServices& operator=(const SiteServices&) = delete;

    SiteAlarms& alarms() { return *alarms_; }
    SiloReadings& readings() { return readings_; }

    // The Options window, modal; the Line Monitor window, modeless.
    void OpenOptions();
    void OpenLineMonitor();
    TfmLineMonitor* lineMonitor() { return lineMonitor_.get(); }

    LogState logState() const;
    EventLog& events() { return *events_; }
    EventDispatch& dispatch() { return *dispatch_; }
    Heartbeat& heartbeat() { return *heartbeat_; }
    // Something happened: into the event list, and to whoever the options say.
    void siteEvent(SiteEvent event);
    // The heartbeat's text for now.
    std::string heartbeatSummary() const;

private:
    // What the line, the silos and the log tell, as events.
    void lineChanged(const ScaleLinkState& state);
    void lookAtSilos();

    ProgramContext& program_;
    TfmMain& main_;
    TfmViewSilos& silos_;
    SiloReadings readings_;
    std::unique_ptr<SiteAlarms> alarms_;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<EventDispatch> dispatch_;
    std::unique_ptr<Heartbeat> heartbeat_;
    RecordCounter records_;
    std::unique_ptr<TfmLineMonitor> lineMonitor_;
    ScaleLinkState lastLine_;
    std::array<int, 8> siloCurrent_{}; // 0 unknown, 1 current, -1 stale
    QTimer siloLook_;
};

} // namespace granolux
