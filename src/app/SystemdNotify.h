#pragma once
// What systemd hears from granolux-monitor (sd_notify): READY=1 once monitoring has started,
// STATUS= with the line's state, STOPPING=1 when it ends, and WATCHDOG=1 at half the interval
// the unit's WatchdogSec= gives. The pings come from a timer of the event loop, so a loop that
// hangs stops them and systemd restarts the service. Outside systemd (no NOTIFY_SOCKET) every
// call does nothing.
#include <QObject>

#include <chrono>
#include <string>

class QTimer;

namespace granolux {

class SystemdNotify : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotify(QObject* parent = nullptr);

    void ready(const std::string& status);
    void status(const std::string& status);
    void stopping(const std::string& status);

    // Zero when systemd asks for no pings.
    std::chrono::microseconds watchdogInterval() const { return watchdog_; }

private:
    void send(const std::string& state);

    std::chrono::microseconds watchdog_{0};
    QTimer* pings_ = nullptr;
};

} // namespace granolux
