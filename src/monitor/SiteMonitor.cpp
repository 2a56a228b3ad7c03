/*
 * Runs one site: it owns the scale port, the link, the log table with its writer, the alarms and
 * the two timers, and turns what they report into events, signals and snapshots. Readings come
 * from the port through ScaleLink to reading(), and the logging timer sends the current ones to
 * WeightLog. tell() records an event and publish() builds a fresh snapshot of the whole state, so
 * a change is seen by snapshot readers only after publish(). openLog() comes before start(),
 * because it finds out whether another program owns the site, and an owned site is not polled.
 */
#include "monitor/SiteMonitor.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "log/WeightLog.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "platform/dbase/TableStorage.h"
#include "scale/SerialScaleLine.h"
#include "serial/SerialPort.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>

namespace granolux {

namespace {
// The events a snapshot keeps, newest first.
constexpr std::size_t EventLimit = 300;

std::string folderOf(std::string folder) {
    // One trailing slash is dropped for the messages; the root folder "/" stays as it is.
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}
} // namespace

bool LowLevelReached(TSiloSettings& settings, double weight) {
    const double threshold = StrToFloat(settings.LowLevel);
    // The test is strict: with a low level of 500, 499.9 fires and 500 does not. Switching
    // AlarmEnabled off is what keeps the following low readings from firing again. Neither this
    // nor checkLevel looks at AlarmEnabled first; that is left to the caller.
    if (weight < threshold) {
        settings.AlarmEnabled = false; // in memory only: the stored value stays
        return true;
    }
    return false;
}

std::string LowLevelAlarmText(int silo) {
    return "            SILO " + std::to_string(silo) +
           " LOW LEVEL\n\r\n\rAlarm now will be disabled.\n\rRe-enable by selecting "
           "\"Enable Alarm\" in Setup";
}

// The link's view of the site: the page flags and timers are the monitor's, what is drawn
// goes to the display when there is one, the dial to whatever shows it.
class SiteMonitor::LinkView final : public ScaleView {
public:
    // The display may be absent or come and go, so each call tests display_ at that moment and the
    // link works the same without one.
    explicit LinkView(SiteMonitor& monitor) : m_(monitor) {}

    bool ShowingSilos1to4() const override { return m_.program_.ShowingSilos1to4; }
    bool ShowingSilos5to8() const override { return m_.program_.ShowingSilos5to8; }
    void setWeightText(int position, const std::string& text) override {
        if (m_.display_) {
            m_.display_->setWeightText(position, text);
        }
    }
    std::string weightText(int position) const override {
        return m_.display_ ? m_.display_->weightText(position) : std::string();
    }
    void ShowLevel(int silo, double weight) override {
        if (m_.display_) {
            m_.display_->showLevel(silo, weight);
        }
    }
    void CheckLevel(int silo, double weight) override { m_.checkLevel(silo, weight); }
    void showReadingStale(int position, bool stale, const std::string& lastReading) override {
        if (m_.display_) {
            m_.display_->showReadingStale(position, stale, lastReading);
        }
    }
    void setTestText(const std::string& text) override {
        if (m_.display_) {
            m_.display_->setTestText(text);
        }
    }
    TTimer& tmScale() override { return *m_.tmScale; }
    TTimer& tmLogging() override { return *m_.tmLogging; }
    void ShowDialingStatus() override { m_.dialStarted(); }
    void setDialingStatusText(const std::string& text) override {
        if (m_.dial_) {
            m_.dial_->text(text);
        } else {
            // With nobody to show the dial, the modem's words are kept as notes in the event list.
            m_.tell(SiteEvent::Kind::Note, 0, "modem: " + text, false);
        }
    }
    void repaintDialingStatus() override {} // the seam repaints with each text
    void closeDialingStatus() override { m_.dialEnded(); }
    void showLinkStatus(const std::string& text) override {
        m_.linkStatus_ = text;
        if (m_.display_) {
            m_.display_->showLinkStatus(text);
        }
    }

private:
    SiteMonitor& m_;
};

SiteMonitor::SiteMonitor(ProgramContext& program, QObject* parent)
    : QObject(parent), program_(program), snapshot_(std::make_shared<const SiteSnapshot>()) {
    // Queued connections and QVariant need these types registered, so a receiver on another thread
    // can take the signals.
    qRegisterMetaType<SiloReading>();
    qRegisterMetaType<LogRecordWritten>();
    qRegisterMetaType<SiteEvent>();
    qRegisterMetaType<AlarmEntry>();

    // The timers, port and table come first: the line wraps *cmScale, and LinkView hands out
    // *tmScale and *tmLogging by reference.
    tmLogging = new TTimer(program_.Errors, this);
    tmLogging->setObjectName(QStringLiteral("tmLogging"));
    tmScale = new TTimer(program_.Errors, this);
    tmScale->setObjectName(QStringLiteral("tmScale"));
    cmScale = new TSerialPort(this);
    cmScale->setObjectName(QStringLiteral("cmScale"));
    cmScale->setDeviceProvider(program_.Devices);
    cmScale->setExceptionBox(program_.Errors);
    tbLog = new TTable(this);
    tbLog->setName("tbLog");
    tbLog->setTableName("LOG.DBF");

    line_ = std::make_unique<SerialScaleLine>(*cmScale);
    view_ = std::make_unique<LinkView>(*this);
    link_ = std::make_unique<ScaleLink>(*line_, *view_, program_);
    ConfigureScalePort(*cmScale,
                       [this](QObject*, std::int32_t count) { link_->cmScaleRxChar(count); });
    cmScale->OnLineLost = [this](QObject*, const std::string& reason, int error) {
        link_->LineLost(reason, error);
    };
    tmScale->OnTimer = [this] { pollTick(); };
    tmLogging->OnTimer = [this] { loggingTick(); };
    link_->onReading = [this](int silo, double weight) { reading(silo, weight); };
    link_->addLinkStateListener([this](const ScaleLinkState& state) { lineStateChanged(state); });

    log_ = std::make_unique<WeightLog>(program_, tbLog);
    log_->onWritten = [this](long long record, const std::string& date, const std::string& time,
                             int silo, const std::string& weight) {
        // Told once, at the first record written after a failure, not at every record.
        if (writeFailing_) {
            writeFailing_ = false;
            tell(SiteEvent::Kind::LogWritten, 0, "LOG.DBF is written again", false);
        }
        Q_EMIT recordWritten(LogRecordWritten{record, date, time, silo, weight});
    };
    log_->onFailed = [this](const std::string& message) {
        // The flag makes the next written record tell that the log works again. publish() follows
        // because tell() alone changes no snapshot.
        writeFailing_ = true;
        tell(SiteEvent::Kind::LogWriteFailed, 0, message, true);
        publish();
    };
    // The log window's edits and the writer's appends alike change what the status tells.
    for (auto signal : {&TTable::recordAppended, &TTable::recordChanged, &TTable::recordDeleted}) {
        connect(tbLog, signal, this, [this] { publish(); });
    }

    alarms_ = std::make_unique<SiteAlarms>(program_.AppSettings, program_.Options);
    alarms_->changed = [this] { alarmListChanged(); };

    dialTimeout_.setSingleShot(true);
    connect(&dialTimeout_, &QTimer::timeout, this, [this] {
        link_->CancelDial();
        dialEnded();
    });
    // Comes last, as publish() reads the link and the alarms, which must exist by then.
    publish();
}

SiteMonitor::~SiteMonitor() {
    // The port closes and the timers stop while the link they deliver to still exists.
    delete cmScale;
    cmScale = nullptr;
    delete tmScale;
    tmScale = nullptr;
    delete tmLogging;
    tmLogging = nullptr;
    // The writer lets go of the table before it closes. The alarms' callback is cleared below so
    // that a late change of the list does not call into a monitor being destroyed.
    log_->setTable(nullptr);
    tbLog->Close();
    alarms_->changed = nullptr;
}

SiteSnapshotPtr SiteMonitor::snapshot() const {
    // The lock covers only the copy of the pointer. The snapshot itself is const and never changed
    // after publishing, so a reader may keep it for as long as it likes.
    const std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
}

void SiteMonitor::setDisplay(SiloDisplay* display) {
    display_ = display;
    // A display attached late gets the last link status at once, not at the next change.
    if (display_ && !linkStatus_.empty()) {
        display_->showLinkStatus(linkStatus_);
    }
}

void SiteMonitor::setDialSeam(DialSeam* dial) {
    dial_ = dial;
}

void SiteMonitor::setLineTap(LineTap* tap) {
    link_->setLineTap(tap);
}

LogOpening SiteMonitor::openLog(const std::string& folder) {
    LogOpening opening;
    tbLog->Close();
    tbLog->setDatabaseName(folder);
    logNote_.clear();
    // siteOwner_ decides who polls: while it is empty this program does. Clearing it lets a
    // reopened log take the site over when its holder has gone.
    siteOwner_.clear();
    // LOG.dbf (as LibreOffice and GDAL name it) is the log too: the table opens it.
    if (::access(dbf::FindTableFile(tbLog->FilePath()).c_str(), F_OK) != 0 && errno == ENOENT) {
        opening.missing = true;
        tell(SiteEvent::Kind::LogProblem, 0,
              "there is no LOG.DBF in " + folderOf(folder) + ": no weights are logged", true);
        publish();
        return opening;
    }
    try {
        tbLog->Open();
    } catch (const std::exception& e) {
        opening.failure = e.what();
        tell(SiteEvent::Kind::LogProblem, 0, opening.failure, true);
        publish();
        // The exception is passed on, so the caller gets no LogOpening; the event and the snapshot
        // have already told the failure.
        throw;
    }
    if (!tbLog->OpenWarning().empty()) {
        // Corrected now, before anything waits for a write: a count left lagging would be
        // told again at every start.
        const std::string warning = tbLog->OpenWarning();
        try {
            opening.corrected = tbLog->CorrectCount();
        } catch (const std::exception& e) {
            opening.warning = warning + " (" + e.what() + ")";
        }
        // An empty result without an exception means nothing was corrected, so the table's own
        // warning is kept. After an exception the warning already holds both texts.
        if (opening.corrected.empty() && opening.warning.empty()) {
            opening.warning = warning; // read only: it is read with the whole records
        }
    }
    if (!opening.corrected.empty()) {
        logNote_ = "count corrected at start: " + opening.corrected;
        tell(SiteEvent::Kind::CountCorrected, 0,
              "LOG.DBF: " + opening.corrected + "; the count is corrected", false);
    }
    if (!opening.warning.empty()) {
        tell(SiteEvent::Kind::Note, 0, opening.warning, true);
    }
    // Both branches leave the log unwritten, but only this one sets siteOwner_. A table that is
    // read-only for another reason is still polled and shown.
    if (tbLog->HeldByAnother()) {
        // One owner per site: its holder polls the scale, and two programs on one line would
        // only take each other's replies.
        opening.readOnly = tbLog->ReadOnlyReason();
        opening.heldByAnother = true;
        siteOwner_ = opening.readOnly;
        tell(SiteEvent::Kind::LogProblem, 0,
              opening.readOnly + ": it owns this site; nothing is logged here and the scale's "
                                 "port is left to it",
              true);
    } else if (!tbLog->ReadOnlyReason().empty()) {
        opening.readOnly = tbLog->ReadOnlyReason();
        tell(SiteEvent::Kind::LogProblem, 0, opening.readOnly + ": nothing is logged", true);
    }
    publish();
    return opening;
}

void SiteMonitor::start() {
    running_ = true;
    // Under another owner the port is never asked for, yet started() is still emitted and a
    // snapshot published, so views can show the kept log.
    if (siteOwner_.empty()) {
        link_->StartSequence();
    }
    Q_EMIT started();
    publish();
}

void SiteMonitor::stop() {
    running_ = false;
    link_->StopPolling();
    tmLogging->setEnabled(false);
    publish();
}

void SiteMonitor::settingsSaved() {
    alarms_->list().setupSaved();
    if (siteOwner_.empty()) {
        link_->Initscale();
    }
    // Enabling or disabling a silo changes whether it counts as current, without any new reading.
    checkCurrent();
    publish();
}

void SiteMonitor::mainWindowActivation() {
    if (siteOwner_.empty()) {
        link_->MainWindowActivation();
    }
}

void SiteMonitor::userActed() {
    if (siteOwner_.empty()) {
        link_->userActed();
    }
}

void SiteMonitor::optionsChanged() {
    alarms_->optionsChanged();
    publish();
}

void SiteMonitor::acknowledge(std::size_t index) {
    alarms_->list().acknowledge(index);
}

void SiteMonitor::acknowledgeAll() {
    alarms_->list().acknowledgeAll();
}

bool SiteMonitor::readingIsCurrent(int silo) const {
    return link_->ReadingIsCurrent(silo);
}

const std::string& SiteMonitor::lastWeightText(int silo) const {
    // Silos count from 1 and the array from 0. at() raises std::out_of_range for a silo outside
    // the array; silo 0 wraps to a huge index.
    return link_->LastWeightText.at(static_cast<std::size_t>(silo - 1));
}

void SiteMonitor::dialStarted() {
    // With a seam the dial is its matter from here on: neither the time-out nor the report time is
    // touched.
    if (dial_) {
        dial_->started(*link_);
        return;
    }
    // Nobody shows the dial: it runs from the event loop, ended by the connect report, the
    // modem's result or the time-out, as the dialog would end it. The connect report stays
    // on no screen: nothing waits for it to be read.
    reportMs_ = link_->connectReportMs;
    link_->connectReportMs = 0;
    link_->SendDialCommand();
    dialTimeout_.start(static_cast<int>(dialTimeoutMs));
}

void SiteMonitor::dialEnded() {
    dialTimeout_.stop();
    // reportMs_ holds a value only after a dial without a seam. Resetting it makes a second call,
    // such as the time-out's after CancelDial, leave the link's setting alone.
    if (reportMs_) {
        link_->connectReportMs = *reportMs_;
        reportMs_.reset();
    }
    if (dial_) {
        dial_->ended();
    }
}

void SiteMonitor::reading(int silo, double weight) {
    // The clock is read once, so the kept reading and the signal carry the same time.
    const QDateTime when = program_.Clock();
    readings_.record(silo, weight, when);
    alarms_->reading(silo, weight);
    Q_EMIT readingTaken(SiloReading{silo, weight, lastWeightText(silo), when});
    checkCurrent();
    // checkCurrent() publishes only when a silo's state changed, so the new weight needs this one.
    publish();
}

void SiteMonitor::checkLevel(int silo, double weight) {
    if (!LowLevelReached(program_.AppSettings.Silo(silo), weight)) {
        return;
    }
    alarms_->fired(silo, FormatFloat0(weight));
    // Relies on fired() putting the new alarm in front. The entry is copied, so a slot of the
    // signals below may change the list without touching it.
    const AlarmEntry entry = alarms_->list().entries().front();
    tell(SiteEvent::Kind::Alarm, silo, AlarmNotificationBody(entry), true);
    Q_EMIT alarmRaised(entry);
    publish();
}

void SiteMonitor::pollTick() {
    link_->tmScaleTimer();
    // A reading grows old with no message from the scale, so the states are looked at on each poll
    // as well as on each reading.
    checkCurrent();
}

void SiteMonitor::loggingTick() {
    // Only the readings the link still counts current are logged.
    log_->tmLoggingTimer([this](int silo) {
        // The empty text makes the writer skip that silo: a weight of 5000 that has gone stale is
        // not logged again as if just measured.
        return link_->ReadingIsCurrent(silo) ? lastWeightText(silo) : std::string();
    });
}

void SiteMonitor::checkCurrent() {
    bool changed = false;
    for (int silo = 1; silo <= 8; ++silo) {
        const auto i = static_cast<std::size_t>(silo - 1);
        // A disabled silo counts as not current, so disabling one that answers also tells
        // SiloStale.
        const bool current = program_.AppSettings.Silo(silo).Enabled && link_->ReadingIsCurrent(silo);
        if (current == current_[i]) {
            continue;
        }
        // Stored before the signals go out, so a slot that leads back here does not find the same
        // change again.
        current_[i] = current;
        changed = true;
        Q_EMIT siloCurrentChanged(silo, current);
        const std::string name = "silo " + std::to_string(silo);
        if (current) {
            tell(SiteEvent::Kind::SiloCurrent, silo, name + " answers", false);
        } else {
            tell(SiteEvent::Kind::SiloStale, silo,
                  name + ": no current reading since " +
                      readings_.at(silo).time.toString(QStringLiteral("HH:mm:ss")).toStdString(),
                  true);
        }
    }
    if (!changed) {
        return;
    }
    // The whole scale falls silent on a line that is up, or answers again after it did.
    const bool answering = std::any_of(current_.begin(), current_.end(), [](bool c) { return c; });
    // Asked only while the line is up, so a lost line gives LineLost and no ScaleSilent. With
    // silos 1 and 2 enabled, silo 1 going stale tells only SiloStale; when silo 2 follows,
    // ScaleSilent is told as well. silent_ then holds until any silo answers, so each silence is
    // told once.
    if (!answering && !silent_ && link_->linkState().phase == ScaleLinkState::Phase::Connected) {
        silent_ = true;
        tell(SiteEvent::Kind::ScaleSilent, 0, "no silo answers", true);
    } else if (answering && silent_) {
        silent_ = false;
        tell(SiteEvent::Kind::ScaleAnswering, 0, "the scale answers again", false);
    }
    publish();
}

void SiteMonitor::lineStateChanged(const ScaleLinkState& state) {
    using Phase = ScaleLinkState::Phase;
    // Reconnecting and Failed are both down, so moving between them is no new loss. Connected,
    // Reconnecting, Failed, Connected tells LineLost once and LineBack once.
    const bool down = state.phase == Phase::Reconnecting || state.phase == Phase::Failed;
    const bool wasDown = phase_ == Phase::Reconnecting || phase_ == Phase::Failed;
    const bool phaseChanged = state.phase != phase_;
    if (state.phase == Phase::Connected && !lineUp_) {
        lineUp_ = true;
        tell(SiteEvent::Kind::LineBack, 0, "scale line " + state.text(), false);
    } else if (down && !wasDown) {
        lineUp_ = false;
        tell(SiteEvent::Kind::LineLost, 0,
              "scale line down" + (state.reason.empty() ? std::string() : ": " + state.reason), true);
    } else if (state.phase != Phase::Connected) {
        // Closed and Dialling tell nothing, but they clear lineUp_, so the next connection tells
        // LineBack.
        lineUp_ = false;
    }
    // Stored only after the comparisons with the old phase above. A change of text within one
    // phase publishes but emits no lineChanged().
    phase_ = state.phase;
    if (phaseChanged) {
        Q_EMIT lineChanged();
        checkCurrent();
    }
    publish();
}

void SiteMonitor::alarmListChanged() {
    const auto& entries = alarms_->list().entries();
    std::vector<std::pair<qint64, int>> keys;
    for (const AlarmEntry& entry : entries) {
        if (!entry.acknowledged) {
            continue;
        }
        // An acknowledgement is recognised by the alarm's time and silo, not by its index, which
        // shifts as alarms come and go.
        const std::pair<qint64, int> key{entry.time.toMSecsSinceEpoch(), entry.silo};
        keys.push_back(key);
        if (std::find(acknowledged_.begin(), acknowledged_.end(), key) == acknowledged_.end()) {
            tell(SiteEvent::Kind::Acknowledged, entry.silo,
                  "alarm of silo " + std::to_string(entry.silo) + " acknowledged", false);
            Q_EMIT alarmAcknowledged(entry);
        }
    }
    // Replaced, not added to, so the keys of alarms that left the list are dropped too.
    acknowledged_ = std::move(keys);
    Q_EMIT alarmsChanged();
    publish();
}

void SiteMonitor::tell(SiteEvent::Kind kind, int silo, std::string text, bool trouble) {
    SiteEvent e;
    e.time = program_.Clock();
    e.kind = kind;
    e.silo = silo;
    e.text = std::move(text);
    e.trouble = trouble;
    // Newest in front; beyond EventLimit the oldest at the back goes. The event is stored before
    // siteEvent, but a slot that takes the snapshot does not find it there until the next
    // publish().
    events_.insert(events_.begin(), e);
    if (events_.size() > EventLimit) {
        events_.pop_back();
    }
    Q_EMIT siteEvent(e);
}

LogState SiteMonitor::logState() const {
    LogState state;
    TTable* table = tbLog;
    // While the table is closed, only the problem text is filled in and the rest keeps its
    // defaults.
    if (table == nullptr || !table->Active()) {
        state.problem = "LOG.DBF is not open";
        return state;
    }
    state.open = true;
    state.readOnly = !table->CanModify();
    state.problem = table->ReadOnlyReason();
    state.note = logNote_;
    if (log_->failingSince().isValid()) {
        state.failingSince = StatusTime(log_->failingSince(), program_.Clock());
        state.failure = log_->failure();
    }
    state.file = table->FoundName();
    // A write problem found while running outranks the reason from opening and marks the log
    // read-only, even if CanModify() said otherwise.
    if (!table->WriteProblem().empty()) {
        state.readOnly = true;
        state.problem = table->WriteProblem();
    }
    state.records = table->RecordCount();
    if (state.records > 0) {
        // Rows count from 0 and FieldNo() from 1, hence the two subtractions: with 120 records the
        // last is row 119. An empty table is skipped, as there is no row -1.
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

void SiteMonitor::publish() {
    // A new snapshot each time, never a change to the old one, which other threads may still be
    // reading.
    auto next = std::make_shared<SiteSnapshot>();
    const ScaleLinkState& line = link_->linkState();
    switch (line.phase) {
    case ScaleLinkState::Phase::Closed:
        next->linePhase = SiteSnapshot::LinePhase::Closed;
        break;
    case ScaleLinkState::Phase::Connected:
        next->linePhase = SiteSnapshot::LinePhase::Connected;
        break;
    case ScaleLinkState::Phase::Dialling:
        next->linePhase = SiteSnapshot::LinePhase::Dialling;
        break;
    case ScaleLinkState::Phase::Reconnecting:
        next->linePhase = SiteSnapshot::LinePhase::Reconnecting;
        break;
    case ScaleLinkState::Phase::Failed:
        next->linePhase = SiteSnapshot::LinePhase::Failed;
        break;
    }
    // On a site owned by another program the link's own state would mislead, so the owner is named
    // instead.
    next->lineText = siteOwner_.empty() ? line.text() : "left to its owner: " + siteOwner_;
    next->lastReading = readings_.last();
    const LogState log = logState();
    next->log.records = log.records;
    next->log.last = log.lastRecord;
    next->log.readOnly = log.readOnly;
    next->log.reason = log.problem;
    next->log.note = log.note;
    next->log.path = tbLog->Active() ? tbLog->FilePath() : std::string();
    for (int silo = 1; silo <= 8; ++silo) {
        const TSiloSettings& s = program_.AppSettings.Silo(silo);
        SiloSnapshot& out = next->silos.at(static_cast<std::size_t>(silo - 1));
        out.silo = silo;
        out.enabled = s.Enabled;
        out.name = s.Name;
        const SiloReadings::Reading& r = readings_.at(silo);
        double capacity = 0;
        // Capacity and low level are typed text in the locale's decimal form. Text that is no
        // number leaves the value unset and raises nothing.
        const bool hasCapacity = TryStrToFloat(s.Capacity, capacity, LocaleDecimalSeparator());
        if (hasCapacity) {
            out.capacity = capacity;
        }
        double low = 0;
        if (TryStrToFloat(s.LowLevel, low, LocaleDecimalSeparator())) {
            out.lowLevel = low;
        }
        if (r.time.isValid()) {
            out.weight = r.weight;
            out.time = r.time;
            // Testing for more than 0 avoids a division by zero. The share is held to 0 to 100:
            // 2500 of 10000 gives 25, 12000 gives 100 and -50 gives 0.
            if (hasCapacity && capacity > 0) {
                out.percent = std::min(100.0, std::max(0.0, r.weight / capacity * 100));
            }
        }
        out.weightText = lastWeightText(silo);
        // Taken from the last checkCurrent(), not asked from the link again, so the snapshot
        // agrees with the events already told.
        out.current = current_.at(static_cast<std::size_t>(silo - 1));
        out.alarm = alarms_->list().state(silo);
    }
    next->alarms.assign(alarms_->list().entries().begin(), alarms_->list().entries().end());
    next->events = events_;
    {
        // The snapshot is built before the lock is taken, so readers wait only for the swap of a
        // pointer. The inner block ends the lock before snapshotChanged(): a slot calling
        // snapshot() on this thread would otherwise lock the same mutex twice and hang.
        const std::lock_guard<std::mutex> lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    Q_EMIT snapshotChanged();
}

} // namespace granolux
