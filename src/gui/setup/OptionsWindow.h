#pragma once
// The Options window: the choices of an unattended site that have no place on the fixed
// Setup screen (monitoring, alarms beyond the box, the serial adapter behind each COM name).
// OK stores them as further values of the settings key and the port map; Cancel keeps
// everything as it was.
#include "core/Options.h"
#include "platform/base/ErrorReport.h"
#include "platform/registry/Registry.h"
#include "platform/serialdevice/DeviceScan.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QTreeWidget;

namespace granolux {

// The arguments as one line, quoted so that SplitArguments gives them back.
std::string JoinArguments(const std::vector<std::string>& arguments);
// Splits into words at blanks; "..." groups (an empty "" is an empty word) and """ inside
// it is a quote. Nothing is expanded: the command is never run through a shell.
std::vector<std::string> SplitArguments(const std::string& line);

struct OptionsWindowHooks {
    // Writes or removes the desktop session's autostart entry.
    std::function<void(bool on)> autostart;
    // Where the adapters are looked for (tests: a fake tree).
    DeviceScanContext scan;
    // After OK has stored the options.
    std::function<void()> saved;
};

class TfmOptions : public QDialog {
public:
    // A failure of OK or Rescan is shown in errors.
    TfmOptions(const ExceptionBox& errors, TOptions& options, RootKey root,
               OptionsWindowHooks hooks, QWidget* parent = nullptr);

    QCheckBox* ckStartMonitoring;
    QCheckBox* ckKeepMonitoring;
    QCheckBox* ckAutostart;
    QCheckBox* ckAlarmRearm;
    QDoubleSpinBox* sbAlarmRearmMargin;
    QCheckBox* ckAlarmNotify;
    QCheckBox* ckAlarmCommand;
    QLineEdit* ebAlarmCommand;
    QLineEdit* ebAlarmArguments;
    // What the notification and the command are sent for.
    QCheckBox* ckSendLowLevel;
    QCheckBox* ckSendLineLost;
    QCheckBox* ckSendScaleSilent;
    QSpinBox* sbScaleSilentMinutes;
    QCheckBox* ckSendLogFailing;
    QCheckBox* ckHeartbeat;
    QTimeEdit* teHeartbeat;
    QCheckBox* ckWebEnabled;
    QLineEdit* ebWebListen;
    QLineEdit* ebWebCertificate;
    QLineEdit* ebWebKey;
    QTreeWidget* tvDevices;
    std::array<QComboBox*, 4> cbPorts{}; // COM1 ... COM4
    QPushButton* btRescan;
    // Publishing to an MQTT broker.
    QCheckBox* ckMqttEnabled;
    QLineEdit* ebMqttBroker;
    QLineEdit* ebMqttSite;
    QLineEdit* ebMqttClientId;
    QLineEdit* ebMqttUser;
    QLineEdit* ebMqttPasswordFile;
    QComboBox* cbMqttProtocol;
    QCheckBox* ckMqttTls;
    QLineEdit* ebMqttCaFile;
    QLineEdit* ebMqttCertFile;
    QLineEdit* ebMqttKeyFile;
    QCheckBox* ckMqttDiscovery;
    QLineEdit* ebMqttDiscoveryPrefix;
    QPushButton* btOK;
    QPushButton* btCancel;

    // Lists the adapters present and offers them for each COM name.
    void btRescanClick();
    // Stores everything and closes; raises the store's failure and stays open.
    void btOKClick();

private:
    void fillPorts();
    QWidget* makeMqttGroup();
    void readMqtt(TOptions& next) const;

    ExceptionBox errors_;
    TOptions& options_;
    RootKey root_;
    OptionsWindowHooks hooks_;
    std::array<std::string, 4> mapped_; // the port map's entries as they were
    std::vector<SerialDeviceInfo> devices_;
};

} // namespace granolux
