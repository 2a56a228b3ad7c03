#include "gui/main/Site.h"

#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"
#include "platform/base/Autostart.h"
#include "platform/base/ErrorReport.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "gui/setup/OptionsWindow.h"
#include "gui/silos/ViewSilos.h"

#include <QCoreApplication>
#include <QPushButton>

namespace granolux {

SiteServices::SiteServices(ProgramContext& program, TfmMain& main, TfmViewSilos& silos)
    : program_(program), main_(main), silos_(silos) {
    alarms_ = std::make_unique<SiteAlarms>(program_.AppSettings, program_.Options);
    silos_.onAlarm = [this](int silo, const std::string& weight) { alarms_->fired(silo, weight); };
    silos_.scaleLink().onReading = [this](int silo, double weight) {
        readings_.record(silo, weight, program_.Clock());
        alarms_->reading(silo, weight);
    };
    main_.onSetupSaved = [this] { alarms_->list().setupSaved(); };

    StatusPanel* panel = main_.StatusPanel1;
    StatusSource source;
    source.line = [this] { return silos_.scaleLink().linkState().text(); };
    source.log = [this] { return LogStatusText(logState()); };
    source.silo = [this](int silo) {
        return SiloStatusRow(silo, program_.AppSettings, readings_, alarms_->list(),
                             silos_.scaleLink().ReadingIsCurrent(silo), program_.Clock());
    };
    source.lastReading = [this] {
        const QDateTime& last = readings_.last();
        return last.isValid() ? StatusTime(last, program_.Clock())
                              : std::string("none yet");
    };
    source.alarmActions = [this] {
        std::string text = alarms_->commandStatus();
        if (!alarms_->notifyStatus().empty()) {
            text += (text.empty() ? "" : "; ") + alarms_->notifyStatus();
        }
        return text;
    };
    source.alarms = &alarms_->list();
    panel->setSource(std::move(source));
    alarms_->changed = [panel] { panel->refresh(); };
    QObject::connect(panel->btOptions, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenOptions(); }); });
    QObject::connect(panel->btLineMonitor, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenLineMonitor(); }); });
}

SiteServices::~SiteServices() {
    silos_.onAlarm = nullptr;
    silos_.scaleLink().onReading = nullptr;
    silos_.scaleLink().setLineTap(nullptr);
    main_.onSetupSaved = nullptr;
    lineMonitor_.reset();
}

void SiteServices::OpenOptions() {
    OptionsWindowHooks hooks;
    hooks.saved = [this] { alarms_->optionsChanged(); };
    // The entry starts this program in the folder of its log table.
    hooks.autostart = [this](bool on) {
        SetAutostart(on, QCoreApplication::applicationFilePath().toStdString(),
                     program_.DataDirectory);
    };
    TfmOptions window(program_.Errors, program_.Options, program_.RegistryRoot, std::move(hooks), &main_);
    window.exec();
}

void SiteServices::OpenLineMonitor() {
    if (!lineMonitor_) {
        lineMonitor_ = std::make_unique<TfmLineMonitor>(
            program_.Errors, [this](LineTap* tap) { silos_.scaleLink().setLineTap(tap); });
    }
    lineMonitor_->show();
    lineMonitor_->raise();
    lineMonitor_->activateWindow();
}

LogState SiteServices::logState() const {
    LogState state;
    TTable* table = main_.tbLog;
    if (table == nullptr || !table->Active()) {
        state.problem = "LOG.DBF is not open";
        return state;
    }
    state.open = true;
    state.readOnly = !table->CanModify();
    state.problem = table->ReadOnlyReason();
    state.records = table->RecordCount();
    if (state.records > 0) {
        const std::vector<std::string> last = table->RowTexts(state.records - 1);
        TField* date = table->FindField(dbf::LogDateField);
        TField* time = table->FindField(dbf::LogTimeField);
        if (date && time) {
            state.lastRecord = last.at(static_cast<std::size_t>(date->FieldNo() - 1)) + " " +
                               last.at(static_cast<std::size_t>(time->FieldNo() - 1));
        }
    }
    return state;
}

} // namespace granolux
