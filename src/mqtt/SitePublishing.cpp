/*
 * Keeps at most one MQTT publisher alive and feeds it from the site monitor. The signal
 * connections are made once, in the constructor, and look at publisher_ on each signal, so apply()
 * can replace the publisher without connecting the monitor again. They run directly on the
 * emitting thread and no lock guards publisher_, so apply() has to run on that same thread.
 */
#include "mqtt/SitePublishing.h"

#include "monitor/SiteMonitor.h"
#include "reports/ReportData.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace granolux::mqtt {

// An option the publisher is built from has to be compared here, or a change to it would go
// unnoticed. The log path and the scale model are not part of this comparison.
bool PublishingChanged(const TOptions& a, const TOptions& b) {
    return a.MqttEnabled != b.MqttEnabled || a.MqttBroker != b.MqttBroker ||
           a.MqttClientId != b.MqttClientId || a.MqttSite != b.MqttSite ||
           a.MqttUser != b.MqttUser || a.MqttPasswordFile != b.MqttPasswordFile ||
           a.MqttProtocol != b.MqttProtocol || a.MqttTls != b.MqttTls ||
           a.MqttCaFile != b.MqttCaFile || a.MqttCertFile != b.MqttCertFile ||
           a.MqttKeyFile != b.MqttKeyFile || a.MqttDiscovery != b.MqttDiscovery ||
           a.MqttDiscoveryPrefix != b.MqttDiscoveryPrefix;
}

std::string HostName() {
    return QSysInfo::machineHostName().toStdString();
}

// The application version is read once here, so it has to be set before this object is made.
SitePublishing::SitePublishing(SiteMonitor& monitor, std::function<void(const std::string&)> notice,
                               QObject* parent)
    : QObject(parent), monitor_(monitor), notice_(std::move(notice)),
      version_(QCoreApplication::applicationVersion().toStdString()) {
    // Direct: each only hands a value over under a short lock, on the monitor's thread.
    connect(&monitor_, &SiteMonitor::snapshotChanged, this, [this] {
        // Null while MQTT is off or its configuration was refused; the signal is then dropped.
        if (publisher_) {
            publisher_->siteChanged(monitor_.snapshot());
        }
    }, Qt::DirectConnection);
    connect(&monitor_, &SiteMonitor::recordWritten, this, [this](const LogRecordWritten& record) {
        if (publisher_) {
            publisher_->recordWritten(record.recordNumber);
        }
    }, Qt::DirectConnection);
    connect(&monitor_, &SiteMonitor::alarmRaised, this, [this](const AlarmEntry& entry) {
        if (publisher_) {
            publisher_->alarmRaised(entry);
        }
    }, Qt::DirectConnection);
    connect(&monitor_, &SiteMonitor::alarmAcknowledged, this, [this](const AlarmEntry& entry) {
        if (publisher_) {
            publisher_->alarmAcknowledged(entry);
        }
    }, Qt::DirectConnection);
}

SitePublishing::~SitePublishing() = default;

void SitePublishing::apply(const TOptions& options, const TAppSettings& settings,
                           const std::string& logPath, const std::string& stateDirectory) {
    publisher_.reset(); // says offline and keeps its place in the log
    problem_.clear();
    if (options.MqttEnabled) {
        MqttConfig config;
        std::string problem;
        if (!MakeConfig(options, HostName(), config, problem)) {
            problem_ = "MQTT: " + problem;
            if (notice_) {
                notice_(problem);
            }
        } else {
            // Set after MakeConfig has accepted the options, because these values come from
            // elsewhere.
            config.logPath = logPath;
            config.stateDirectory =
                stateDirectory.empty() ? reports::DefaultCacheDirectory() : stateDirectory;
            config.scaleModel = settings.ScaleMakeModel;
            config.version = version_;
            publisher_ = std::make_unique<MqttPublisher>(std::move(config), notice_);
            // The publisher emits this on its own thread; queuing it brings it over to this
            // object's thread.
            connect(publisher_.get(), &MqttPublisher::statusChanged, this,
                    &SitePublishing::statusChanged, Qt::QueuedConnection);
            // Handed over before the start, so the current site state is there without waiting for
            // the next change.
            publisher_->siteChanged(monitor_.snapshot());
            publisher_->start();
        }
    }
    Q_EMIT statusChanged();
}

// A refused configuration comes first, since no publisher exists then. While connected, 118
// acknowledged of 120 seen adds ", 118 of 120 log records acknowledged".
std::string SitePublishing::statusText() const {
    if (!problem_.empty()) {
        return problem_;
    }
    if (!publisher_) {
        return {};
    }
    const PublisherStatus s = publisher_->status();
    std::string text = "MQTT: " + s.text;
    if (s.connected) {
        text += ", " + std::to_string(s.acked) + " of " + std::to_string(s.logRecords) +
                " log records acknowledged";
    }
    return text;
}

} // namespace granolux::mqtt
