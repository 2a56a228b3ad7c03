#pragma once
// What happens on each low-level alarm beyond its box: the alarm list, the desktop
// notification and the site's command, as the options ask; and the re-arming on readings.
#include "core/Options.h"
#include "alarms/AlarmCommand.h"
#include "alarms/AlarmList.h"
#include "alarms/DesktopNotifier.h"

#include <functional>
#include <string>

namespace granolux {

class SiteAlarms {
public:
    SiteAlarms(TAppSettings& settings, const TOptions& options);

    // The alarm of silo n fired with the weight its box showed.
    void fired(int silo, const std::string& weight);
    // Every weight read: may re-arm the silo.
    void reading(int silo, double weight);
    // The options changed (re-arming and its margin).
    void optionsChanged();

    AlarmList& list() { return list_; }
    AlarmCommandRunner& runner() { return runner_; }
    // The last command's end ("silo 3: exit code 0 ...") and the last notification failure.
    const std::string& commandStatus() const { return commandStatus_; }
    const std::string& notifyStatus() const { return notifyStatus_; }

    // After anything the status shows changed.
    std::function<void()> changed;

private:
    void notifyChanged() const {
        if (changed) {
            changed();
        }
    }

    const TOptions& options_;
    AlarmList list_;
    AlarmCommandRunner runner_;
    DesktopNotifier notifier_;
    std::string commandStatus_;
    std::string notifyStatus_;
};

// "Silo 3 (Wheat) is low: 120 below its low level 500", the notification's text.
std::string AlarmNotificationBody(const AlarmEntry& entry);

} // namespace granolux
