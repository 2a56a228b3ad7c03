#include "gui/setup/OptionsWindow.h"

#include "core/OptionsStore.h"
#include "platform/base/ErrorReport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace granolux {

std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        const bool quote = argument.empty() ||
                           argument.find_first_of(" \t\"") != std::string::npos;
        if (!quote) {
            line += argument;
            continue;
        }
        line += '"';
        for (const char c : argument) {
            line += c == '"' ? std::string("\"\"\"") : std::string(1, c);
        }
        line += '"';
    }
    return line;
}

std::vector<std::string> SplitArguments(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && line.compare(i, 3, "\"\"\"") == 0) {
                word += '"';
                i += 2;
                continue;
            }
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
    if (inWord) {
        out.push_back(word);
    }
    return out;
}

namespace {

QString local(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

std::string standardDevice(int com) {
    return "/dev/ttyS" + std::to_string(com - 1);
}

} // namespace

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
    ckSendLowLevel = new QCheckBox(QStringLiteral("Lo&w level"), alarms);
    ckSendLineLost = new QCheckBox(QStringLiteral("Scale line &lost and back"), alarms);
    ckSendScaleSilent = new QCheckBox(QStringLiteral("Scale &silent for more than"), alarms);
    sbScaleSilentMinutes = new QSpinBox(alarms);
    sbScaleSilentMinutes->setRange(1, 24 * 60);
    sbScaleSilentMinutes->setSuffix(QStringLiteral(" min"));
    sbScaleSilentMinutes->setAccessibleName(QStringLiteral("Minutes of silence"));
    ckSendLogFailing = new QCheckBox(QStringLiteral("Lo&g cannot be written"), alarms);
    ckHeartbeat = new QCheckBox(QStringLiteral("Daily summary (&heartbeat) at"), alarms);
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
        box->setEditable(true);
        cbPorts[static_cast<std::size_t>(com - 1)] = box;
        portForm->addRow(QStringLiteral("COM&%1:").arg(com), box);
        std::string mapped;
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
    connect(btOK, &QPushButton::clicked, this, [this] { guarded(errors_, [this] { btOKClick(); }); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btRescan, &QPushButton::clicked, this, [this] { guarded(errors_, [this] { btRescanClick(); }); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(monitoring);
    layout->addWidget(alarms);
    layout->addWidget(adapters, 1);
    layout->addWidget(buttons);

    ckStartMonitoring->setChecked(options_.StartMonitoring);
    ckKeepMonitoring->setChecked(options_.KeepMonitoring);
    ckAutostart->setChecked(options_.Autostart);
    ckAlarmRearm->setChecked(options_.AlarmRearm);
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
    teHeartbeat->setTime(QTime::fromString(local(options_.HeartbeatTime), QStringLiteral("HH:mm")));
    btRescanClick();
    resize(760, 640);
}

void TfmOptions::btRescanClick() {
    std::array<QString, 4> chosen;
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
        if (box->findText(current) < 0) {
            box->addItem(current);
        }
        box->setCurrentIndex(box->findText(current));
    }
}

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
    next.AlarmArguments = SplitArguments(local(ebAlarmArguments->text()));
    next.SendLowLevel = ckSendLowLevel->isChecked();
    next.SendLineLost = ckSendLineLost->isChecked();
    next.SendScaleSilent = ckSendScaleSilent->isChecked();
    next.ScaleSilentMinutes = sbScaleSilentMinutes->value();
    next.SendLogFailing = ckSendLogFailing->isChecked();
    next.Heartbeat = ckHeartbeat->isChecked();
    next.HeartbeatTime = local(teHeartbeat->time().toString(QStringLiteral("HH:mm")));
    SaveOptions(next, root_);
    for (int com = 1; com <= 4; ++com) {
        std::string device = local(cbPorts[static_cast<std::size_t>(com - 1)]->currentText().trimmed());
        if (device == mapped_[static_cast<std::size_t>(com - 1)]) {
            continue;
        }
        // The standard device is the empty entry: the map holds only what differs.
        SetPortDevicePath(com, device == standardDevice(com) ? std::string() : device);
        mapped_[static_cast<std::size_t>(com - 1)] = device;
    }
    const bool autostartChanged = next.Autostart != options_.Autostart;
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
