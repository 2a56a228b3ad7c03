#pragma once
// What happens on each low-level alarm beyond its box, and on the other kinds of trouble the
// options choose: the alarm list, the desktop notification and the site's command; and the
// re-arming on readings. Notifications and commands are limited to one a minute per source
// (a silo's alarm, a kind of event); the rest are counted, shown, and told with the next.
#include "core/Options.h"
#include "alarms/AlarmCommand.h"
#include "alarms/AlarmList.h"
#include "alarms/DesktopNotifier.h"
#include "alarms/SendGate.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <string>

namespace granolux {

class SiteAlarms {
public:
    SiteAlarms(TAppSettings& settings, const TOptions& options);

    // The alarm of silo n fired with the weight its box showed.
    void fired(int silo, const std::string& weight);
    // Something else went wrong or came right (kind as GRANOLUX_EVENT names it: "line-lost",
    // "scale-silent", "log-write-failed", ...): sent when the options choose that kind.
    void event(const std::string& kind, int silo, const std::string& text);
    // The heartbeat: sent whatever kinds are chosen, as kind "heartbeat".
    void heartbeat(const std::string& summary);
    // True when the options send events of kind.
    bool sends(const std::string& kind) const;
    // Every weight read: may re-arm the silo.
    void reading(int silo, double weight);
    // The options changed (re-arming and its margin).
    void optionsChanged();

    AlarmList& list() { return list_; }
    AlarmCommandRunner& runner() { return runner_; }
    SendGate& gate() { return gate_; }
    // The last command's end ("silo 3: exit code 0: sent") and the last notification failure.
    const std::string& commandStatus() const { return commandStatus_; }
    // The last command's output as kept (at most OutputLimit bytes), for a tool tip.
    const std::string& commandOutput() const { return commandOutput_; }
    const std::string& notifyStatus() const { return notifyStatus_; }
    // What is held back: "silo 2: 4 held back since 01:02:03"; empty when nothing is.
    std::string heldStatus() const;

    // After anything the status shows changed.
    std::function<void()> changed;
    // Each command's end (for the event list).
    std::function<void(const AlarmCommandOutcome&)> commandFinished;

private:
    struct Message {
        AlarmFacts facts;
        std::string summary; // the notification's title
        std::string body;
    };
    void notifyChanged() const {
        if (changed) {
            changed();
        }
    }
    void send(const std::string& source, Message message);
    void deliver(Message message);
    void flush();

    const TOptions& options_;
    AlarmList list_;
    AlarmCommandRunner runner_;
    DesktopNotifier notifier_;
    SendGate gate_;
    std::map<std::string, Message> held_; // the newest held back, per source
    QObject context_;
    QTimer flushTimer_;
    std::string commandStatus_;
    std::string commandOutput_;
    std::string notifyStatus_;
};

// "Silo 3 (Wheat) is low: 120 below its low level 500", the notification's text.
std::string AlarmNotificationBody(const AlarmEntry& entry);

} // namespace granolux
