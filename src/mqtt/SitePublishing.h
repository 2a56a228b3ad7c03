#pragma once
// The publisher as both programs' composition roots use it: made from the options when MQTT
// is on, fed from the site monitor's signals, made again when the options change, and its
// status as one line for the main window or the journal.
#include "core/Options.h"
#include "core/Settings.h"
#include "mqtt/MqttPublisher.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace granolux {
class SiteMonitor;
}

namespace granolux::mqtt {

class SitePublishing : public QObject {
    Q_OBJECT
public:
    // notice: the journal's line for each refusal (once per outage) and each connection.
    SitePublishing(SiteMonitor& monitor, std::function<void(const std::string&)> notice,
                   QObject* parent = nullptr);
    ~SitePublishing() override;

    // Starts, restarts or stops the publisher as the options say. The state file goes into
    // stateDirectory (empty: the summary cache's folder). A configuration that cannot be
    // used is told once through notice and shown in statusText().
    void apply(const TOptions& options, const TAppSettings& settings,
               const std::string& logPath, const std::string& stateDirectory = {});
    // "MQTT: connected to ...", "MQTT: cannot connect ...", empty while MQTT is off.
    std::string statusText() const;
    MqttPublisher* publisher() { return publisher_.get(); }

Q_SIGNALS:
    void statusChanged();

private:
    SiteMonitor& monitor_;
    std::function<void(const std::string&)> notice_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::string problem_;
    std::string version_;
};

// Whether the options that make the publisher differ, so that a save that changed something
// else leaves the connection alone.
bool PublishingChanged(const TOptions& before, const TOptions& after);

// The name the site and the client take when the options give none.
std::string HostName();

} // namespace granolux::mqtt
