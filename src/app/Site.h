#pragma once
// What an unattended site adds around the original windows: the options, the status on the
// main window, the alarm list with its notification and command, the line monitor. Made once
// by the program's entry, after both windows exist.
#include "core/Options.h"
#include "platform/registry/Registry.h"
#include "scale/LineMonitorWindow.h"
#include "silos/SiteAlarms.h"
#include "silos/SiteStatus.h"

#include <memory>

namespace granolux {

class TfmMain;
class TfmViewSilos;

class SiteServices {
public:
    SiteServices(TfmMain& main, TfmViewSilos& silos, TAppSettings& settings, RootKey root);
    ~SiteServices();
    SiteServices(const SiteServices&) = delete;
    SiteServices& operator=(const SiteServices&) = delete;

    TOptions& options() { return options_; }
    SiteAlarms& alarms() { return *alarms_; }
    SiloReadings& readings() { return readings_; }

    // The Options window, modal; the Line Monitor window, modeless.
    void OpenOptions();
    void OpenLineMonitor();
    TfmLineMonitor* lineMonitor() { return lineMonitor_.get(); }

    LogState logState() const;

private:
    TfmMain& main_;
    TfmViewSilos& silos_;
    TAppSettings& settings_;
    RootKey root_;
    TOptions options_;
    SiloReadings readings_;
    std::unique_ptr<SiteAlarms> alarms_;
    std::unique_ptr<TfmLineMonitor> lineMonitor_;
};

} // namespace granolux
