#pragma once
// What an unattended site adds around the original windows: the status on the main window,
// the alarm list, the Options and Line Monitor windows, all observing the site monitor.
// Made once by the program's entry, after both windows exist: the one place where the
// windows are wired to the monitor beyond the silo window's own view of it.
#include "core/ProgramContext.h"
#include "gui/scale/LineMonitorWindow.h"
#include "monitor/SiteEventServices.h"

#include <functional>
#include <memory>
#include <string>

namespace granolux {

class SiteMonitor;
class TfmMain;

class SiteServices {
public:
    SiteServices(ProgramContext& program, TfmMain& main, SiteMonitor& monitor);
    ~SiteServices();
    SiteServices(const SiteServices&) = delete;
    SiteServices& operator=(const SiteServices&) = delete;

    // The Options window, modal; the Line Monitor window, modeless.
    void OpenOptions();
    void OpenLineMonitor();
    TfmLineMonitor* lineMonitor() { return lineMonitor_.get(); }
    SiteMonitor& monitor() { return monitor_; }
    // The event list, what is sent of it, the heartbeat.
    SiteEventServices& events() { return events_; }

    // Set by the composition root for the services beyond the windows (the MQTT publisher):
    // their line in the status, and what follows a save of the Options window.
    std::function<std::string()> brokerStatus;
    std::function<void()> optionsSaved;

private:
    ProgramContext& program_;
    TfmMain& main_;
    SiteMonitor& monitor_;
    SiteEventServices events_;
    std::unique_ptr<TfmLineMonitor> lineMonitor_;
};

} // namespace granolux
