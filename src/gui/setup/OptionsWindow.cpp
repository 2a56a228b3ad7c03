/*
 * Lets the user edit the program's options: monitoring, alarms, MQTT, the web view and the device
 * behind each COM port. The constructor fills the controls from the options and the port map, and
 * Rescan rebuilds the device lists around the current choices. OK gathers everything into a copy,
 * checks it, saves it, and then replaces the options in memory and calls the hooks; a raise before
 * that leaves them as they were and the dialog open. Alarm arguments are edited as one line, which
 * JoinArguments writes and SplitArguments reads back.
 */
#include "gui/setup/OptionsWindow.h"

#include "core/OptionsStore.h"
#include "mqtt/MqttConfig.h"
#include "platform/base/Exception.h"
#include "platform/base/ErrorReport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace granolux {

// Makes one editable line of the argument list, in the form SplitArguments takes apart into the
// same list. The arguments 5, North silo and an empty one become 5 "North silo" "".
std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument needs its quotes or it would vanish from the line; blanks and quotes
        // inside would otherwise split or alter it.
        const bool quote = argument.empty() ||
                           argument.find_first_of(" \t\"") != std::string::npos;
        if (!quote) {
            line += argument;
            continue;
        }
        line += '"';
        for (const char c : argument) {
            // A quote inside is written three times: 5" pipe becomes "5""" pipe". While quoted,
            // SplitArguments reads the three as one quote and the last single one as the end.
            line += c == '"' ? std::string("\"\"\"") : std::string(1, c);
        }
        line += '"';
    }
    return line;
}

// Splits at spaces and tabs outside quotes. No other character is special: a backslash, $ or * is
// kept as typed. inWord is kept apart from word so that "" yields an empty argument, while a run
// of blanks yields none.
std::vector<std::string> SplitArguments(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Three in a row mean a quote only inside quotes. In """"a" the first one opens, the
            // next three give a quote and the last one closes: the argument is a quote followed by
            // a.
            if (quoted && line.compare(i, 3, "\"\"\"") == 0) {
                word += '"';
                i += 2;
                continue;
            }
            // Quotes may start or end in mid-word: a"b c"d is the one argument ab cd.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                out.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it. A quote left open also ends here, with the rest of the
    // line, blanks included, as one argument.
    if (inWord) {
        out.push_back(word);
    }
    return out;
}

namespace {

// These overloads go in opposite directions: the options keep bytes in the local 8-bit encoding,
// the controls keep QString. Loading through one and reading through the other lets an unchanged
// device path compare equal in btOKClick.
QString local(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// COM ports count from 1 and ttyS devices from 0: COM1 is /dev/ttyS0, COM4 is /dev/ttyS3.
std::string standardDevice(int com) {
    return "/dev/ttyS" + std::to_string(com - 1);
}

} // namespace

// The controls are built first and loaded last; makeMqttGroup loads its own. mapped_ must be
// filled before btRescanClick, which takes the first choice of each port box from it.
TfmOptions::TfmOptions(const ExceptionBox& errors, TOptions& options, RootKey root,
                       OptionsWindowHooks hooks, QWidget* parent)
    : QDialog(parent), errors_(errors), options_(options), root_(root),
      hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("fmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    setSizeGripEnabled(true);

    auto* monitoring = new QGroupBox(QStringLiteral("Monitoring"), this);
    ckStartMonitoring =
        new QCheckBox(QStringLiteral("S&tart monitoring when Granolux starts"), monitoring);
    ckKeepMonitoring = new QCheckBox(
        QStringLiteral("&Keep monitoring while the silo window is closed"), monitoring);
    ckAutostart = new QCheckBox(
        QStringLiteral("Start Granolux when the desktop session starts (a&utostart)"), monitoring);
    auto* monitoringLayout = new QVBoxLayout(monitoring);
    monitoringLayout->addWidget(ckStartMonitoring);
    monitoringLayout->addWidget(ckKeepMonitoring);
    monitoringLayout->addWidget(ckAutostart);

    auto* alarms = new QGroupBox(QStringLiteral("Alarms"), this);
    ckAlarmRearm = new QCheckBox(
        QStringLiteral("&Re-arm a silo's alarm when it rises above its low level plus"), alarms);
    sbAlarmRearmMargin = new QDoubleSpinBox(alarms);
    sbAlarmRearmMargin->setRange(0, 1000);
    sbAlarmRearmMargin->setDecimals(1);
    sbAlarmRearmMargin->setSuffix(QStringLiteral(" %"));
    sbAlarmRearmMargin->setAccessibleName(QStringLiteral("Re-arm margin"));
    ckAlarmNotify = new QCheckBox(QStringLiteral("Show a desktop &notification"), alarms);
    ckAlarmCommand = new QCheckBox(QStringLiteral("Run a &command on each alarm"), alarms);
    ebAlarmCommand = new QLineEdit(alarms);
    ebAlarmCommand->setAccessibleName(QStringLiteral("Alarm command program"));
    ebAlarmCommand->setPlaceholderText(QStringLiteral("/usr/local/bin/send-alarm"));
    ebAlarmArguments = new QLineEdit(alarms);
    ebAlarmArguments->setAccessibleName(QStringLiteral("Alarm command arguments"));
    ebAlarmArguments->setPlaceholderText(QStringLiteral("%SILO% \"%NAME%\" %WEIGHT% %LOWLEVEL%"));
    auto* rearmRow = new QHBoxLayout;
    rearmRow->addWidget(ckAlarmRearm);
    rearmRow->addWidget(sbAlarmRearmMargin);
    rearmRow->addStretch();
    auto* commandForm = new QFormLayout;
    commandForm->addRow(QStringLiteral("&Program:"), ebAlarmCommand);
    commandForm->addRow(QStringLiteral("&Arguments:"), ebAlarmArguments);
    auto* note = new QLabel(
        QStringLiteral("Started without a shell. %SILO%, %NAME%, %WEIGHT%, %LOWLEVEL%, %EVENT% "
                       "(alarm, line-lost, scale-silent, log-write-failed, heartbeat, ...), "
                       "%TEXT% and %HELDBACK% in the arguments become the event's values; the "
                       "environment also holds GRANOLUX_SILO, GRANOLUX_SILO_NAME, "
                       "GRANOLUX_WEIGHT, GRANOLUX_LOW_LEVEL, GRANOLUX_EVENT, GRANOLUX_EVENT_TEXT "
                       "and GRANOLUX_HELD_BACK. One message a minute per silo or kind; the rest "
                       "are counted and told with the next. A command still running after 30 s "
                       "is stopped with everything it started."),
        alarms);
    note->setWordWrap(true);
    ckSendLowLevel = new QCheckBox(QStringLiteral("Low le&vel"), alarms);
    ckSendLineLost = new QCheckBox(QStringLiteral("Scale line lost and back"), alarms);
    ckSendScaleSilent = new QCheckBox(QStringLiteral("Scale silent for more than"), alarms);
    sbScaleSilentMinutes = new QSpinBox(alarms);
    sbScaleSilentMinutes->setRange(1, 24 * 60);
    sbScaleSilentMinutes->setSuffix(QStringLiteral(" min"));
    sbScaleSilentMinutes->setAccessibleName(QStringLiteral("Minutes of silence"));
    ckSendLogFailing = new QCheckBox(QStringLiteral("Lo&g cannot be written"), alarms);
    ckHeartbeat = new QCheckBox(QStringLiteral("Daily summary (heartbeat) at"), alarms);
    teHeartbeat = new QTimeEdit(alarms);
    teHeartbeat->setDisplayFormat(QStringLiteral("HH:mm"));
    teHeartbeat->setAccessibleName(QStringLiteral("Time of the daily summary"));
    auto* sendFor = new QHBoxLayout;
    sendFor->addWidget(new QLabel(QStringLiteral("Send for:"), alarms));
    sendFor->addWidget(ckSendLowLevel);
    sendFor->addWidget(ckSendLineLost);
    sendFor->addWidget(ckSendScaleSilent);
    sendFor->addWidget(sbScaleSilentMinutes);
    sendFor->addWidget(ckSendLogFailing);
    sendFor->addStretch();
    auto* heartbeatRow = new QHBoxLayout;
    heartbeatRow->addWidget(ckHeartbeat);
    heartbeatRow->addWidget(teHeartbeat);
    heartbeatRow->addStretch();
    auto* alarmsLayout = new QVBoxLayout(alarms);
    alarmsLayout->addLayout(rearmRow);
    alarmsLayout->addWidget(ckAlarmNotify);
    alarmsLayout->addWidget(ckAlarmCommand);
    alarmsLayout->addLayout(commandForm);
    alarmsLayout->addLayout(sendFor);
    alarmsLayout->addLayout(heartbeatRow);
    alarmsLayout->addWidget(note);

    auto* web = new QGroupBox(QStringLiteral("Web view"), this);
    ckWebEnabled = new QCheckBox(
        QStringLiteral("Serve the &web view: a read-only page and JSON API behind a login"), web);
    ebWebListen = new QLineEdit(web);
    ebWebListen->setAccessibleName(QStringLiteral("Web view address and port"));
    ebWebListen->setPlaceholderText(QStringLiteral("127.0.0.1:8470, or 0.0.0.0:8470 for the site network"));
    ebWebCertificate = new QLineEdit(web);
    ebWebCertificate->setAccessibleName(QStringLiteral("Web view certificate file"));
    ebWebCertificate->setPlaceholderText(QStringLiteral("PEM file; with the key: HTTPS only"));
    ebWebKey = new QLineEdit(web);
    ebWebKey->setAccessibleName(QStringLiteral("Web view private key file"));
    ebWebKey->setPlaceholderText(QStringLiteral("PEM file"));
    auto* webForm = new QFormLayout;
    webForm->addRow(QStringLiteral("Li&sten on:"), ebWebListen);
    webForm->addRow(QStringLiteral("Certi&ficate:"), ebWebCertificate);
    webForm->addRow(QStringLiteral("Private ke&y:"), ebWebKey);
    auto* webNote = new QLabel(
        QStringLiteral("Users are made with granolux-monitor --set-web-password NAME; without "
                       "one the web view does not start. OK starts it again with what is set "
                       "here and the users there are then."),
        web);
    webNote->setWordWrap(true);
    auto* webLayout = new QVBoxLayout(web);
    webLayout->addWidget(ckWebEnabled);
    webLayout->addLayout(webForm);
    webLayout->addWidget(webNote);

    auto* adapters = new QGroupBox(QStringLiteral("Serial adapters"), this);
    tvDevices = new QTreeWidget(adapters);
    tvDevices->setObjectName(QStringLiteral("tvDevices"));
    tvDevices->setAccessibleName(QStringLiteral("Serial devices present"));
    tvDevices->setRootIsDecorated(false);
    tvDevices->setHeaderLabels({QStringLiteral("Name in /dev/serial/by-id"),
                                QStringLiteral("Maker"), QStringLiteral("Product"),
                                QStringLiteral("Serial number"), QStringLiteral("Device"),
                                QStringLiteral("Access")});
    btRescan = new QPushButton(QStringLiteral("R&escan"), adapters);
    auto* portForm = new QFormLayout;
    for (int com = 1; com <= 4; ++com) {
        auto* box = new QComboBox(adapters);
        box->setObjectName(QStringLiteral("cbCOM%1").arg(com));
        box->setAccessibleName(QStringLiteral("Device for COM%1").arg(com));
        // Editable, so the path of an adapter that is not plugged in can be typed.
        box->setEditable(true);
        cbPorts[static_cast<std::size_t>(com - 1)] = box;
        portForm->addRow(QStringLiteral("COM&%1:").arg(com), box);
        std::string mapped;
        // A port whose device cannot be told starts with an empty path. Left so, it compares equal
        // to mapped_ in btOKClick and is not written.
        try {
            mapped = PortDevicePath(com);
        } catch (const Exception&) {
        }
        mapped_[static_cast<std::size_t>(com - 1)] = mapped;
    }
    auto* adaptersLayout = new QVBoxLayout(adapters);
    adaptersLayout->addWidget(tvDevices, 1);
    adaptersLayout->addWidget(btRescan, 0, Qt::AlignLeft);
    adaptersLayout->addLayout(portForm);

    auto* buttons = new QDialogButtonBox(this);
    btOK = buttons->addButton(QDialogButtonBox::Ok);
    btCancel = buttons->addButton(QDialogButtonBox::Cancel);
    // A raise from btOKClick skips its accept, so the dialog stays open for correction.
    connect(btOK, &QPushButton::clicked, this, [this] { guarded(errors_, [this] { btOKClick(); }); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btRescan, &QPushButton::clicked, this, [this] { guarded(errors_, [this] { btRescanClick(); }); });

    QWidget* mqtt = makeMqttGroup();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(monitoring);
    layout->addWidget(alarms);
    layout->addWidget(mqtt);
    layout->addWidget(web);
    layout->addWidget(adapters, 1);
    layout->addWidget(buttons);

    ckStartMonitoring->setChecked(options_.StartMonitoring);
    ckKeepMonitoring->setChecked(options_.KeepMonitoring);
    ckAutostart->setChecked(options_.Autostart);
    ckAlarmRearm->setChecked(options_.AlarmRearm);
    // The spin boxes clamp to their ranges: a stored margin of 1500 shows as 1000, and OK then
    // saves 1000.
    sbAlarmRearmMargin->setValue(options_.AlarmRearmMarginPercent);
    ckAlarmNotify->setChecked(options_.AlarmNotify);
    ckAlarmCommand->setChecked(options_.AlarmCommandEnabled);
    ebAlarmCommand->setText(local(options_.AlarmCommand));
    ebAlarmArguments->setText(local(JoinArguments(options_.AlarmArguments)));
    ckSendLowLevel->setChecked(options_.SendLowLevel);
    ckSendLineLost->setChecked(options_.SendLineLost);
    ckSendScaleSilent->setChecked(options_.SendScaleSilent);
    sbScaleSilentMinutes->setValue(options_.ScaleSilentMinutes);
    ckSendLogFailing->setChecked(options_.SendLogFailing);
    ckHeartbeat->setChecked(options_.Heartbeat);
    // Text that is not HH:mm gives an invalid QTime, which the editor ignores; it keeps its
    // initial 00:00, and that is what OK saves.
    teHeartbeat->setTime(QTime::fromString(local(options_.HeartbeatTime), QStringLiteral("HH:mm")));
    ckWebEnabled->setChecked(options_.WebEnabled);
    ebWebListen->setText(local(options_.WebListen));
    ebWebCertificate->setText(local(options_.WebCertificate));
    ebWebKey->setText(local(options_.WebKey));
    // Fills the device tree and the port boxes for the first time. Unlike a click it is not
    // guarded, so a raise leaves the constructor.
    btRescanClick();
    resize(760, 820);
}

// Builds the MQTT box and loads it from options_; readMqtt is its counterpart. The group is
// returned unplaced, for the constructor to put between the alarms and the web view.
QWidget* TfmOptions::makeMqttGroup() {
    auto* group = new QGroupBox(QStringLiteral("MQTT broker"), this);
    ckMqttEnabled = new QCheckBox(
        QStringLiteral("Publis&h readings, alarms and every log record to an MQTT broker"), group);
    // For optional fields the placeholder tells what applies when the field is left empty; it is
    // not part of text(), so it is not saved.
    auto line = [group](const char* accessible, const char* placeholder) {
        auto* edit = new QLineEdit(group);
        edit->setAccessibleName(QString::fromLatin1(accessible));
        edit->setPlaceholderText(QString::fromLatin1(placeholder));
        return edit;
    };
    ebMqttBroker = line("MQTT broker address", "broker.example.com:1883");
    ebMqttSite = line("MQTT site name", "the host name");
    ebMqttClientId = line("MQTT client id", "the host name");
    ebMqttUser = line("MQTT user name", "");
    ebMqttPasswordFile = line("MQTT password file", "/etc/granolux/mqtt-password (mode 600)");
    cbMqttProtocol = new QComboBox(group);
    cbMqttProtocol->setAccessibleName(QStringLiteral("MQTT protocol version"));
    cbMqttProtocol->addItems({QStringLiteral("3.1.1"), QStringLiteral("5")});
    ckMqttTls = new QCheckBox(QStringLiteral("T&LS"), group);
    ebMqttCaFile = line("MQTT CA file", "the system's certificate authorities");
    ebMqttCertFile = line("MQTT client certificate", "none");
    ebMqttKeyFile = line("MQTT client key", "none");
    ckMqttDiscovery = new QCheckBox(QStringLiteral("Home Assistant &discovery, prefix:"), group);
    ebMqttDiscoveryPrefix = line("Home Assistant discovery prefix", "homeassistant");

    auto* grid = new QGridLayout;
    // c counts pairs of label and field, so pair 1 takes grid columns 2 and 3. The buddy makes the
    // label's & shortcut move the focus to the field.
    auto row = [grid, group](int r, int c, const char* label, QWidget* field) {
        auto* l = new QLabel(QString::fromLatin1(label), group);
        l->setBuddy(field);
        grid->addWidget(l, r, c * 2);
        grid->addWidget(field, r, c * 2 + 1);
    };
    row(0, 0, "&Broker:", ebMqttBroker);
    row(0, 1, "&Site:", ebMqttSite);
    row(1, 0, "User na&me:", ebMqttUser);
    row(1, 1, "Pass&word file:", ebMqttPasswordFile);
    row(2, 0, "Client &id:", ebMqttClientId);
    row(2, 1, "Pr&otocol:", cbMqttProtocol);
    grid->addWidget(ckMqttTls, 3, 0);
    row(3, 1, "CA &file:", ebMqttCaFile);
    row(4, 0, "Client certificate:", ebMqttCertFile);
    row(4, 1, "Client ke&y:", ebMqttKeyFile);
    // The check box carries its own label, so it spans the first pair's two columns and the prefix
    // spans the second pair's.
    grid->addWidget(ckMqttDiscovery, 5, 0, 1, 2);
    grid->addWidget(ebMqttDiscoveryPrefix, 5, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* note = new QLabel(
        QStringLiteral("Topics granolux/<site>/status, silo/<n>/state, alarm and log. The password "
                       "is read from its file, which only its owner may read; it is never stored "
                       "in the settings."),
        group);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(ckMqttEnabled);
    layout->addLayout(grid);
    layout->addWidget(note);

    ckMqttEnabled->setChecked(options_.MqttEnabled);
    ebMqttBroker->setText(local(options_.MqttBroker));
    ebMqttSite->setText(local(options_.MqttSite));
    ebMqttClientId->setText(local(options_.MqttClientId));
    ebMqttUser->setText(local(options_.MqttUser));
    ebMqttPasswordFile->setText(local(options_.MqttPasswordFile));
    // Just "5" selects the second entry; an unknown or empty value shows as 3.1.1 and is saved as
    // that.
    cbMqttProtocol->setCurrentIndex(options_.MqttProtocol == "5" ? 1 : 0);
    ckMqttTls->setChecked(options_.MqttTls);
    ebMqttCaFile->setText(local(options_.MqttCaFile));
    ebMqttCertFile->setText(local(options_.MqttCertFile));
    ebMqttKeyFile->setText(local(options_.MqttKeyFile));
    ckMqttDiscovery->setChecked(options_.MqttDiscovery);
    ebMqttDiscoveryPrefix->setText(local(options_.MqttDiscoveryPrefix));
    return group;
}

// Copies the MQTT controls into next and raises when an enabled set-up is refused. next is
// btOKClick's local copy, so the fields already written go away with the raise.
void TfmOptions::readMqtt(TOptions& next) const {
    next.MqttEnabled = ckMqttEnabled->isChecked();
    next.MqttBroker = local(ebMqttBroker->text().trimmed());
    next.MqttSite = local(ebMqttSite->text().trimmed());
    next.MqttClientId = local(ebMqttClientId->text().trimmed());
    next.MqttUser = local(ebMqttUser->text().trimmed());
    next.MqttPasswordFile = local(ebMqttPasswordFile->text().trimmed());
    // The entry's text is the stored value, so renaming an entry changes the setting, and the test
    // for "5" in makeMqttGroup has to follow.
    next.MqttProtocol = cbMqttProtocol->currentText().toStdString();
    next.MqttTls = ckMqttTls->isChecked();
    next.MqttCaFile = local(ebMqttCaFile->text().trimmed());
    next.MqttCertFile = local(ebMqttCertFile->text().trimmed());
    next.MqttKeyFile = local(ebMqttKeyFile->text().trimmed());
    next.MqttDiscovery = ckMqttDiscovery->isChecked();
    const std::string prefix = local(ebMqttDiscoveryPrefix->text().trimmed());
    next.MqttDiscoveryPrefix = prefix.empty() ? std::string("homeassistant") : prefix;
    // Switched off, the fields are saved unchecked, so a half-filled form does not block OK.
    if (!next.MqttEnabled) {
        return;
    }
    // What would only fail at the broker later is refused here, while the user is looking.
    mqtt::MqttConfig config;
    std::string problem;
    // A trial run: config is discarded, and only the answer and the reason in problem count.
    if (!mqtt::MakeConfig(next, "host", config, problem)) {
        throw Exception("MQTT: " + problem);
    }
    std::string password;
    // Tries the password file as well, when one is named. The password goes nowhere from here;
    // next carries the file's path.
    if (!next.MqttPasswordFile.empty() &&
        !mqtt::ReadPasswordFile(next.MqttPasswordFile, password, problem)) {
        std::fill(password.begin(), password.end(), '\0');
        throw Exception("MQTT: " + problem);
    }
    std::fill(password.begin(), password.end(), '\0');
}

// Scans the serial devices again and rebuilds the tree and the four port boxes without losing what
// each box shows. The choices are taken out first, since clear empties the boxes.
void TfmOptions::btRescanClick() {
    std::array<QString, 4> chosen;
    // An empty list means the first run, from the constructor: the choice then comes from mapped_.
    // Later it is the text on screen, chosen or typed, saved or not.
    for (int i = 0; i < 4; ++i) {
        chosen[static_cast<std::size_t>(i)] =
            cbPorts[static_cast<std::size_t>(i)]->count() > 0
                ? cbPorts[static_cast<std::size_t>(i)]->currentText()
                : local(mapped_[static_cast<std::size_t>(i)]);
    }
    devices_ = ScanSerialDevices(hooks_.scan);
    tvDevices->clear();
    for (const SerialDeviceInfo& d : devices_) {
        auto* item = new QTreeWidgetItem(tvDevices);
        // Shows the part after the last slash: /dev/serial/by-id/usb-abc becomes usb-abc. Without
        // a slash rfind gives npos, npos + 1 wraps to 0 and the whole text is shown.
        item->setText(0, local(d.byIdPath.substr(d.byIdPath.rfind('/') + 1)));
        item->setText(1, local(d.manufacturer));
        item->setText(2, local(d.product));
        item->setText(3, local(d.serial));
        item->setText(4, local(d.devicePath));
        item->setText(5, d.accessProblem.empty() ? QStringLiteral("can be opened")
                                                 : local(d.accessProblem));
        item->setToolTip(0, local(d.byIdPath));
    }
    tvDevices->header()->resizeSections(QHeaderView::ResizeToContents);
    for (int com = 1; com <= 4; ++com) {
        QComboBox* box = cbPorts[static_cast<std::size_t>(com - 1)];
        box->clear();
        box->addItem(local(standardDevice(com)));
        for (const SerialDeviceInfo& d : devices_) {
            box->addItem(local(d.byIdPath));
        }
        const QString current = chosen[static_cast<std::size_t>(com - 1)];
        // A typed path or an unplugged adapter is not among the scanned ones and is added. Without
        // this findText would give -1, the box would go blank and OK would take the port as
        // changed.
        if (box->findText(current) < 0) {
            box->addItem(current);
        }
        box->setCurrentIndex(box->findText(current));
    }
}

// Works in the order gather, check, save, publish. The checks before SaveOptions raise with
// nothing changed but the focus; mapped_ and options_ follow after the save, then the hooks run
// and the dialog closes.
void TfmOptions::btOKClick() {
    TOptions next = options_;
    next.StartMonitoring = ckStartMonitoring->isChecked();
    next.KeepMonitoring = ckKeepMonitoring->isChecked();
    next.Autostart = ckAutostart->isChecked();
    next.AlarmRearm = ckAlarmRearm->isChecked();
    next.AlarmRearmMarginPercent = sbAlarmRearmMargin->value();
    next.AlarmNotify = ckAlarmNotify->isChecked();
    next.AlarmCommandEnabled = ckAlarmCommand->isChecked();
    next.AlarmCommand = local(ebAlarmCommand->text().trimmed());
    // Not trimmed here: SplitArguments drops blanks outside quotes, and those inside quotes belong
    // to the argument.
    next.AlarmArguments = SplitArguments(local(ebAlarmArguments->text()));
    next.SendLowLevel = ckSendLowLevel->isChecked();
    next.SendLineLost = ckSendLineLost->isChecked();
    next.SendScaleSilent = ckSendScaleSilent->isChecked();
    next.ScaleSilentMinutes = sbScaleSilentMinutes->value();
    next.SendLogFailing = ckSendLogFailing->isChecked();
    next.Heartbeat = ckHeartbeat->isChecked();
    next.HeartbeatTime = local(teHeartbeat->time().toString(QStringLiteral("HH:mm")));
    readMqtt(next);
    next.WebEnabled = ckWebEnabled->isChecked();
    next.WebListen = local(ebWebListen->text().trimmed());
    next.WebCertificate = local(ebWebCertificate->text().trimmed());
    next.WebKey = local(ebWebKey->text().trimmed());
    // The address itself is checked when the server starts; the form is checked here.
    static const QRegularExpression listen(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[^:\\s]+):([0-9]{1,5})$"));
    const QRegularExpressionMatch m = listen.match(local(next.WebListen));
    if (!m.hasMatch() || m.captured(2).toInt() < 1 || m.captured(2).toInt() > 65535) {
        ebWebListen->setFocus();
        throw Exception("The web view's \"Listen on\" must be address:port, such as 127.0.0.1:8470");
    }
    // True when exactly one of the two is filled in; the focus goes to the empty one. Both empty
    // passes.
    if (next.WebCertificate.empty() != next.WebKey.empty()) {
        (next.WebKey.empty() ? ebWebKey : ebWebCertificate)->setFocus();
        throw Exception("HTTPS needs both the certificate and the private key of the web view");
    }
    std::vector<std::pair<int, std::string>> ports;
    // Changed as a copy, so that after a failed save mapped_ still holds the old devices and the
    // next OK finds the same differences again.
    std::array<std::string, 4> mapped = mapped_;
    for (int com = 1; com <= 4; ++com) {
        std::string device = local(cbPorts[static_cast<std::size_t>(com - 1)]->currentText().trimmed());
        // Only changes reach ports. COM2 moved from /dev/ttyS1 to a by-id path gives 2 with that
        // path; moved back later it gives 2 with an empty string.
        if (device == mapped[static_cast<std::size_t>(com - 1)]) {
            continue;
        }
        // The standard device is the empty entry: the map holds only what differs.
        ports.emplace_back(com, device == standardDevice(com) ? std::string() : device);
        mapped[static_cast<std::size_t>(com - 1)] = device;
    }
    SaveOptions(next, root_, ports);
    mapped_ = mapped;
    // Compared before the assignment below, which makes both sides equal.
    const bool autostartChanged = next.Autostart != options_.Autostart;
    // Done before the hooks, so they run with the new values already in options_.
    options_ = next;
    if (autostartChanged && hooks_.autostart) {
        hooks_.autostart(next.Autostart);
    }
    if (hooks_.saved) {
        hooks_.saved();
    }
    accept();
}

} // namespace granolux
