#pragma once
// What an unattended site adds around the original windows: the status on the main window,
// the alarm list with its notification and command, the Options and Line Monitor windows.
// Made once by the program's entry, after both windows exist.
#include "core/ProgramContext.h"
#include "gui/scale/LineMonitorWindow.h"
#include "alarms/SiteAlarms.h"
#include "monitor/SiteStatus.h"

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

private:
    ProgramContext& program_;
    TfmMain& main_;
    TfmViewSilos& silos_;
    SiloReadings readings_;
    std::unique_ptr<SiteAlarms> alarms_;
    std::unique_ptr<TfmLineMonitor> lineMonitor_;
};

} // namespace granolux
