#pragma once
// The site on an MQTT broker: granolux/<site>/status (online, and offline as the last will),
// each silo's retained state, one message per alarm and acknowledgement, and every record of
// LOG.DBF in record order, none lost across broker outages and restarts (the number of the
// last record the broker acknowledged is kept in a state file; what follows is read from the
// log itself). Home Assistant's discovery configs beside them.
//
// It runs on a thread of its own (libmosquitto's network loop, the reads of LOG.DBF and the
// state file's writes), so a slow or absent broker never holds up a poll or a log write: the
// monitor's thread only hands values over. Qt Core and libmosquitto only.
#include "alarms/AlarmList.h"
#include "monitor/SiteSnapshot.h"
#include "mqtt/MqttConfig.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace granolux::mqtt {

struct PublisherStatus {
    bool connected = false;
    std::string text;      // "connected to host:port", "cannot connect to ...: reason; again in 4 s"
    long long acked = 0;   // the last log record the broker acknowledged
    long long logRecords = 0; // records of LOG.DBF seen
};

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    // notice: one line for the journal (stderr) per refusal, once per outage, and per
    // connection made after one. The default writes "granolux: MQTT: ..." to stderr.
    explicit MqttPublisher(MqttConfig config,
                           std::function<void(const std::string&)> notice = {},
                           QObject* parent = nullptr);
    // Stops as stop() does.
    ~MqttPublisher() override;

    void start();
    // Publishes offline, disconnects and keeps the acknowledged record; waits at most a few
    // seconds for the broker.
    void stop();

    // From the monitor's thread; none of them waits for the network.
    void siteChanged(SiteSnapshotPtr snapshot);
    // A record was appended; its number is a hint, the records are read from LOG.DBF.
    void recordWritten(long long recordNumber);
    void alarmRaised(const AlarmEntry& entry);
    void alarmAcknowledged(const AlarmEntry& entry);

    // Thread-safe.
    PublisherStatus status() const;
    const MqttConfig& config() const;

Q_SIGNALS:
    // After every change of status(), on the publisher's thread: connect queued.
    void statusChanged();

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
    std::thread thread_;
};

} // namespace granolux::mqtt
