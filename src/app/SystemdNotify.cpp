/*
 * Tells systemd about the service's state through sd_notify, with every message passing through
 * one private send. The constructor starts the watchdog timer, which then runs until stopping.
 */
#include "app/SystemdNotify.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

namespace granolux {

SystemdNotify::SystemdNotify(QObject* parent) : QObject(parent) {
    std::uint64_t usec = 0;
    // The first argument 0 leaves the environment variables in place for later calls.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(usec);
        pings_ = new QTimer(this);
        pings_->setTimerType(Qt::PreciseTimer);
        // WatchdogSec=30 arrives as 30000000 microseconds and gives a ping every 15000 ms.
        pings_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_ / 2));
        connect(pings_, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        pings_->start();
    }
}

void SystemdNotify::ready(const std::string& status) {
    send("READY=1\nSTATUS=" + status);
}

void SystemdNotify::status(const std::string& status) {
    send("STATUS=" + status);
}

void SystemdNotify::stopping(const std::string& status) {
    // Null when no watchdog was requested.
    if (pings_ != nullptr) {
        pings_->stop();
    }
    send("STOPPING=1\nSTATUS=" + status);
}

void SystemdNotify::send(const std::string& state) {
    sd_notify(0, state.c_str());
}

} // namespace granolux
