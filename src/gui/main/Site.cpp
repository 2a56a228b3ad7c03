#include "gui/main/Site.h"

#include "gui/main/MainWindow.h"
#include "gui/main/StatusPanel.h"
#include "platform/base/Autostart.h"
#include "platform/base/ErrorReport.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "gui/setup/OptionsWindow.h"
#include "gui/silos/ViewSilos.h"

#include "core/UDF.h"

#include <QCoreApplication>
#include <QPushButton>

namespace granolux {

SiteServices::SiteServices(ProgramContext& program, TfmMain& main, TfmViewSilos& silos)
    : program_(program), main_(main), silos_(silos) {
    alarms_ = std::make_unique<SiteAlarms>(program_.AppSettings, program_.Options);
    TTable* log = main_.tbLog;
    events_ = std::make_unique<EventLog>(
        log != nullptr && !log->FilePath().empty() ? EventLog::DefaultPath(log->FilePath())
                                                   : std::string());
    dispatch_ = std::make_unique<EventDispatch>(*alarms_, program_.Options);
    heartbeat_ = std::make_unique<Heartbeat>(
        program_.Options, [this] { return program_.Clock(); },
        [this] { alarms_->heartbeat(heartbeatSummary()); });
    heartbeat_->start();
    silos_.onAlarm = [this](int silo, const std::string& weight) {
        const TSiloSettings& s = program_.AppSettings.Silo(silo);
        alarms_->fired(silo, weight);
        SiteEvent e;
        e.kind = SiteEvent::Kind::Alarm;
        e.silo = silo;
        e.trouble = true;
        e.text = "silo " + std::to_string(silo) + (s.Name.empty() ? "" : " (" + s.Name + ")") +
                 " low: " + weight + " below " + s.LowLevel;
        siteEvent(std::move(e));
    };
    alarms_->list().acknowledged = [this](const AlarmEntry& entry) {
        SiteEvent e;
        e.kind = SiteEvent::Kind::Acknowledged;
        e.silo = entry.silo;
        e.text = "alarm of silo " + std::to_string(entry.silo) + " at " +
                 StatusTime(entry.time, program_.Clock()) + " acknowledged";
        siteEvent(std::move(e));
    };
    alarms_->commandFinished = [this](const AlarmCommandOutcome& outcome) {
        if (outcome.started && !outcome.timedOut && !outcome.crashed && outcome.exitCode == 0) {
            return; // the status tells it; the list keeps what went wrong
        }
        SiteEvent e;
        e.kind = SiteEvent::Kind::Note;
        e.silo = outcome.silo;
        e.trouble = true;
        e.text = "alarm command (" + outcome.event + "): " + outcome.summary();
        const std::string first = outcome.firstLine();
        if (!first.empty()) {
            e.text += ": " + first;
        }
        siteEvent(std::move(e));
    };
    silos_.scaleLink().addLinkStateListener(
        [this](const ScaleLinkState& state) { lineChanged(state); });
    main_.weightLog().onWriteState = [this](bool failing, bool first) {
        if (failing && !first) {
            return;
        }
        SiteEvent e;
        e.kind = failing ? SiteEvent::Kind::LogWriteFailed : SiteEvent::Kind::LogWritten;
        e.trouble = failing;
        e.text = failing ? "the log cannot be written: " + main_.weightLog().failure()
                         : "the log is written again";
        siteEvent(std::move(e));
    };
    if (log != nullptr) {
        QObject::connect(log, &TTable::recordAppended, log,
                         [this] { records_.written(program_.Clock()); });
        if (!log->OpenWarning().empty()) {
            SiteEvent e;
            e.kind = SiteEvent::Kind::CountCorrected;
            e.text = log->OpenWarning();
            siteEvent(std::move(e));
        }
        if (!log->ReadOnlyReason().empty()) {
            SiteEvent e;
            e.kind = SiteEvent::Kind::LogProblem;
            e.trouble = true;
            e.text = log->ReadOnlyReason();
            siteEvent(std::move(e));
        }
    }
    siloLook_.setInterval(1000);
    QObject::connect(&siloLook_, &QTimer::timeout, &siloLook_, [this] { lookAtSilos(); });
    siloLook_.start();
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
        for (const std::string& more : {alarms_->heldStatus(), alarms_->notifyStatus()}) {
            if (!more.empty()) {
                text += (text.empty() ? "" : "; ") + more;
            }
        }
        return text;
    };
    source.alarmOutput = [this] { return alarms_->commandOutput(); };
    source.alarms = &alarms_->list();
    source.events = [this] { return events_->newestFirst(); };
    source.eventsCsv = [this] { return events_->csv(); };
    panel->setSource(std::move(source));
    alarms_->changed = [panel] { panel->refresh(); };
    QObject::connect(panel->btOptions, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenOptions(); }); });
    QObject::connect(panel->btLineMonitor, &QPushButton::clicked, panel,
                     [this] { guarded(program_.Errors, [this] { OpenLineMonitor(); }); });
}

SiteServices::~SiteServices() {
    siloLook_.stop();
    main_.weightLog().onWriteState = nullptr;
    alarms_->list().acknowledged = nullptr;
    alarms_->commandFinished = nullptr;
    silos_.onAlarm = nullptr;
    silos_.scaleLink().onReading = nullptr;
    silos_.scaleLink().setLineTap(nullptr);
    main_.onSetupSaved = nullptr;
    lineMonitor_.reset();
}

void SiteServices::siteEvent(SiteEvent event) {
    if (!event.time.isValid()) {
        event.time = program_.Clock();
    }
    events_->add(event);
    dispatch_->event(event);
    main_.StatusPanel1->refresh();
}

void SiteServices::lineChanged(const ScaleLinkState& state) {
    using Phase = ScaleLinkState::Phase;
    const bool up = state.phase == Phase::Connected;
    const bool down = state.phase == Phase::Reconnecting || state.phase == Phase::Failed;
    const bool wasDown =
        lastLine_.phase == Phase::Reconnecting || lastLine_.phase == Phase::Failed;
    // The countdown's seconds and the retries of one outage are no news.
    if (down && !wasDown) {
        siteEvent({{}, SiteEvent::Kind::LineLost, 0,
                   "the scale line is lost: " + (state.reason.empty() ? state.text() : state.reason),
                   true});
    } else if (up && wasDown) {
        siteEvent({{}, SiteEvent::Kind::LineBack, 0, "the scale line is back: " + state.text(), false});
    }
    if (up && lastLine_.silentSince.empty() != state.silentSince.empty()) {
        if (!state.silentSince.empty()) {
            siteEvent({{}, SiteEvent::Kind::ScaleSilent, 0,
                       "the scale gives no answer since " + state.silentSince, true});
        } else {
            siteEvent({{}, SiteEvent::Kind::ScaleAnswering, 0, "the scale answers again", false});
        }
    }
    lastLine_ = state;
}

void SiteServices::lookAtSilos() {
    for (int silo = 1; silo <= 8; ++silo) {
        auto& was = siloCurrent_.at(static_cast<std::size_t>(silo - 1));
        if (!program_.AppSettings.Silo(silo).Enabled || !readings_.at(silo).time.isValid()) {
            was = 0;
            continue;
        }
        const int now = silos_.scaleLink().ReadingIsCurrent(silo) ? 1 : -1;
        if (was != 0 && now != was) {
            SiteEvent e;
            e.kind = now > 0 ? SiteEvent::Kind::SiloCurrent : SiteEvent::Kind::SiloStale;
            e.silo = silo;
            e.trouble = now < 0;
            e.text = now > 0 ? "silo " + std::to_string(silo) + " is read again"
                             : "silo " + std::to_string(silo) + " has no current reading since " +
                                   StatusTime(readings_.at(silo).time, program_.Clock());
            siteEvent(std::move(e));
        }
        was = now;
    }
}

std::string SiteServices::heartbeatSummary() const {
    const QDateTime now = program_.Clock();
    std::vector<HeartbeatSilo> silos;
    for (int silo = 1; silo <= 8; ++silo) {
        const TSiloSettings& s = program_.AppSettings.Silo(silo);
        if (!s.Enabled) {
            continue;
        }
        const SiloReadings::Reading& r = readings_.at(silo);
        silos.push_back(HeartbeatSilo{silo, s.Name, r.time.isValid() ? FormatFloat0(r.weight) : "",
                                      r.time});
    }
    return HeartbeatSummary(events_->events(), records_.lastDay(now), silos, now);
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
    const WeightLog& log = main_.weightLog();
    if (log.failingSince().isValid()) {
        state.failingSince = StatusTime(log.failingSince(), program_.Clock());
        state.failure = log.failure();
    }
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
