/*
 * Wires the status panel to the monitor and opens the two extra windows. The panel pulls: it is
 * given functions that read the monitor, the settings and the event list when called, and the
 * monitor's signals merely tell it to refresh. What the user saves in the Options window goes the
 * other way, to the monitor first and then to optionsSaved.
 */
#include "gui/main/Site.h"

#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"
#include "monitor/SiteMonitor.h"
#include "platform/base/Autostart.h"
#include "platform/base/ErrorReport.h"
#include "gui/setup/OptionsWindow.h"

#include <QCoreApplication>
#include <QPushButton>

namespace granolux {

SiteServices::SiteServices(ProgramContext& program, TfmMain& main, SiteMonitor& monitor)
    : program_(program), main_(main), monitor_(monitor), events_(program, monitor) {
    StatusPanel* panel = main_.StatusPanel1;
    // The functions capture this, and alarms points straight at the monitor's list, so both this
    // object and the monitor must live for as long as the panel may refresh.
    StatusSource source;
    source.line = [this] { return monitor_.snapshot()->lineText; };
    source.log = [this] { return LogStatusText(monitor_.logState()); };
    source.silo = [this](int silo) {
        return SiloStatusRow(silo, program_.AppSettings, monitor_.readings(),
                             monitor_.alarms().list(), monitor_.readingIsCurrent(silo),
                             program_.Clock());
    };
    source.lastReading = [this] {
        const QDateTime& last = monitor_.readings().last();
        return last.isValid() ? StatusTime(last, program_.Clock()) : std::string("none yet");
    };
    source.alarmActions = [this] {
        const SiteAlarms& alarms = monitor_.alarms();
        std::string text = alarms.commandStatus();
        // Empty parts leave no stray separator: a command status "A", no held status and a notify
        // status "C" give "A; C", and with "A" empty too the text is just "C".
        for (const std::string& more : {alarms.heldStatus(), alarms.notifyStatus()}) {
            if (!more.empty()) {
                text += (text.empty() ? "" : "; ") + more;
            }
        }
        return text;
    };
    source.alarmOutput = [this] { return monitor_.alarms().commandOutput(); };
    // brokerStatus is set after construction, so it is tested at each call and not here; until
    // then the line is empty.
    source.broker = [this] { return brokerStatus ? brokerStatus() : std::string(); };
    source.alarms = &monitor_.alarms().list();
    source.events = [this] { return events_.events().newestFirst(); };
    source.eventsCsv = [this] { return events_.events().csv(); };
    panel->setSource(std::move(source));
    // The panel is the context object, so these connections end with it.
    QObject::connect(&monitor_, &SiteMonitor::alarmsChanged, panel, [panel] { panel->refresh(); });
    QObject::connect(&monitor_, &SiteMonitor::siteEvent, panel, [panel] { panel->refresh(); });
    QObject::connect(panel->btOptions, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenOptions(); }); });
    QObject::connect(panel->btLineMonitor, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenLineMonitor(); }); });
}

SiteServices::~SiteServices() {
    // The tap was handed over by the line monitor window, so the monitor lets go of it before that
    // window is freed.
    monitor_.setLineTap(nullptr);
    lineMonitor_.reset();
}

void SiteServices::OpenOptions() {
    OptionsWindowHooks hooks;
    hooks.saved = [this] {
        // The monitor takes up the new options before optionsSaved runs, so whatever hangs on that
        // callback finds the monitor already told.
        monitor_.optionsChanged();
        if (optionsSaved) {
            optionsSaved();
        }
    };
    // The entry starts this program in the folder of its log table.
    hooks.autostart = [this](bool on) {
        SetAutostart(on, QCoreApplication::applicationFilePath().toStdString(),
                     program_.DataDirectory);
    };
    TfmOptions window(program_.Errors, program_.Options, program_.RegistryRoot, std::move(hooks), &main_);
    window.exec();
}

void SiteServices::OpenLineMonitor() {
    // Made on first use and kept until this object is destroyed; later calls bring the same window
    // to the front.
    if (!lineMonitor_) {
        lineMonitor_ = std::make_unique<TfmLineMonitor>(
            program_.Errors, [this](LineTap* tap) { monitor_.setLineTap(tap); });
    }
    lineMonitor_->show();
    lineMonitor_->raise();
    lineMonitor_->activateWindow();
}

} // namespace granolux
