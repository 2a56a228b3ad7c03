#pragma once
// The site monitor: the one owner of what monitoring needs, the serial line and its
// reconnect, the scale link, the poll and logging timers, the log writer, the readings per
// silo, the alarms and the events. Qt Core only: the windows, the web server, the MQTT
// publisher and granolux-monitor's journal lines are views that connect to its signals and
// read its snapshot; none reaches into another. One per run, made at the composition root,
// living on the thread that runs the event loop.
#include "monitor/SiteEvent.h"
#include "monitor/SiteSnapshot.h"

#include <QDateTime>
#include <QObject>

#include <string>

namespace granolux {

// A weight the scale sent for a silo, accepted by the link.
struct SiloReading {
    int silo = 0;
    double weight = 0;      // kg
    std::string weightText; // the frame's weight field as sent
    QDateTime time;
};

// A record the log writer appended to LOG.DBF.
struct LogRecordWritten {
    long long recordNumber = 0; // 1-based, as dBase numbers records
    std::string date;           // "yyyymmdd" as stored
    std::string time;           // "hh:mm:ss" as stored
    int silo = 0;
    std::string weightText;
};

class SiteMonitor : public QObject {
    Q_OBJECT
public:
    // Thread-safe: the latest snapshot, never null.
    SiteSnapshotPtr snapshot() const;

Q_SIGNALS:
    void readingTaken(const granolux::SiloReading& reading);
    void siloCurrentChanged(int silo, bool current);
    void lineChanged();
    void recordWritten(const granolux::LogRecordWritten& record);
    void alarmRaised(const granolux::AlarmEntry& entry);
    void alarmAcknowledged(const granolux::AlarmEntry& entry);
    void siteEvent(const granolux::SiteEvent& event);
    // After every change of what snapshot() returns.
    void snapshotChanged();
};

} // namespace granolux

Q_DECLARE_METATYPE(granolux::SiloReading)
Q_DECLARE_METATYPE(granolux::LogRecordWritten)
