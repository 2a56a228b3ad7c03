#pragma once
// The site monitor: the one owner of what monitoring needs, the serial line and its
// reconnect, the scale link, the poll and logging timers, the log writer, the readings per
// silo, the alarms and the events. Qt Core only: the windows, the web server, the MQTT
// publisher and granolux-monitor's journal lines are views that connect to its signals and
// read its snapshot; none reaches into another. One per run, made at the composition root,
// living on the thread that runs the event loop.
#include "alarms/SiteAlarms.h"
#include "monitor/SiteEvent.h"
#include "monitor/SiteSnapshot.h"
#include "monitor/SiteStatus.h"
#include "platform/base/Timer.h"
#include "scale/ScaleLink.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace granolux {

struct ProgramContext;
class TSerialPort;
class TTable;
class WeightLog;

// A weight the scale sent for a silo, accepted by the link.
struct SiloReading {
    int silo = 0;
    double weight = 0;      // kg
    std::string weightText; // the frame's weight field as sent
    QDateTime time;
};

// A record the log writer appended to LOG.DBF.
struct LogRecordWritten {
    long long recordNumber = 0; // 1-based, as dBase numbers records
    std::string date;           // "yyyymmdd" as stored
    std::string time;           // "hh:mm:ss" as stored
    int silo = 0;
    std::string weightText;
};

// What a display of the silos shows of the monitor (the silo window; nothing without one):
// the weight boxes of the page on screen, their gauges, their staleness, the reply mirror.
// Whatever a drawing throws reaches the link, which reports it without a box per reply.
class SiloDisplay {
public:
    virtual ~SiloDisplay() = default;
    // The weight box of position 1 to 4 (no gauge is drawn from it).
    virtual void setWeightText(int position, const std::string& text) = 0;
    virtual std::string weightText(int position) const = 0;
    // The gauge of silo 1 to 8, when it is on the page shown.
    virtual void showLevel(int silo, double weight) = 0;
    virtual void showReadingStale(int position, bool stale, const std::string& lastReading) = 0;
    virtual void setTestText(const std::string& text) = 0;
    virtual void showLinkStatus(const std::string& text) = 0;
};

// The modem dial as something may show it (the dialling dialog of the windows). started()
// may return at once (the dial goes on) or only when the dial has ended (a modal dialog);
// the dial command is sent by whoever shows it, through the link, or by the monitor when
// nothing shows it.
class DialSeam {
public:
    virtual ~DialSeam() = default;
    virtual void started(ScaleLink& link) = 0;
    // The modem's report ("CONNECT 9600", "BUSY") to show; repaint now.
    virtual void text(const std::string& text) = 0;
    virtual void ended() = 0;
};

// How the log table was opened, for whoever tells the operator of it.
struct LogOpening {
    bool missing = false;   // no LOG.DBF in the folder: nothing is logged
    std::string failure;    // it could not be opened at all (the exception's text)
    std::string readOnly;   // it is shown read-only and nothing is logged, because ...
    // Another Granolux holds it (readOnly names it): that program owns the site, and this
    // monitor leaves the scale's port alone.
    bool heldByAnother = false;
    std::string corrected;  // its lagging header count was corrected (what was and is)
    std::string warning;    // a count that lags and could not be corrected
};

// The low-level check of silo 1 to 8 against weight: when lower than its LowLevel, its
// AlarmEnabled is set false in memory and true is returned. Raises when LowLevel is no number.
bool LowLevelReached(TSiloSettings& settings, double weight);
// The low-level warning for silo n, as its box shows it.
std::string LowLevelAlarmText(int silo);

class SiteMonitor : public QObject {
    Q_OBJECT
public:
    // The settings, the data folder, the serial devices and the error box come from program.
    explicit SiteMonitor(ProgramContext& program, QObject* parent = nullptr);
    ~SiteMonitor() override;

    // Thread-safe: the latest snapshot, never null.
    SiteSnapshotPtr snapshot() const;

    // Opens LOG.DBF in folder ("/..../", as DataDirectory) for writing and corrects a header
    // count that lags after a crash; what happened is returned and told as events.
    LogOpening openLog(const std::string& folder);
    // The start sequence (the silo window's activation): set the line up, dial when so set,
    // start the poll and the logging. Again while running: as a new activation.
    void start();
    // No silo is polled and nothing logged any more (the silo window's closing).
    void stop();
    // Started and not stopped since.
    bool running() const { return running_; }
    // The log is held by another Granolux, which owns the site: the line is never opened.
    // Its text names the holder ("LOG.DBF is in use by another Granolux (process 1234)").
    const std::string& siteOwner() const { return siteOwner_; }
    // The settings changed (Setup saved): the line is set up again.
    void settingsSaved();
    // The main window's activation: the line set up again, unless it echoes a prompt.
    void mainWindowActivation();
    // A key or mouse press of the user reached the program.
    void userActed();
    // The options changed (alarms' re-arming).
    void optionsChanged();
    void acknowledge(std::size_t index);
    void acknowledgeAll();

    // nullptr: nothing shows it. Not owned; detach before it goes away.
    void setDisplay(SiloDisplay* display);
    void setDialSeam(DialSeam* dial);
    // The line monitor's tap while it is open (nullptr takes it off).
    void setLineTap(LineTap* tap);
    // How long a dial nobody shows waits for the modem.
    std::int64_t dialTimeoutMs = 40000;

    ScaleLink& link() { return *link_; }
    const ScaleLink& link() const { return *link_; }
    TSerialPort& port() { return *cmScale; }
    WeightLog& weightLog() { return *log_; }
    TTable& logTable() { return *tbLog; }
    SiteAlarms& alarms() { return *alarms_; }
    const SiloReadings& readings() const { return readings_; }
    // The log as the status tells it.
    LogState logState() const;
    // The link counts silo n's newest reading as current.
    bool readingIsCurrent(int silo) const;
    // The weight text of silo n's newest reading; empty before the first and after a loss.
    const std::string& lastWeightText(int silo) const;

    // The poll and logging timers (named as on the silo window of old).
    TTimer* tmScale;
    TTimer* tmLogging;
    TSerialPort* cmScale;
    TTable* tbLog;

Q_SIGNALS:
    void readingTaken(const granolux::SiloReading& reading);
    void siloCurrentChanged(int silo, bool current);
    void lineChanged();
    void recordWritten(const granolux::LogRecordWritten& record);
    void alarmRaised(const granolux::AlarmEntry& entry);
    void alarmAcknowledged(const granolux::AlarmEntry& entry);
    // The alarm list, a re-arm, the command's end or the notification's trouble changed.
    void alarmsChanged();
    void siteEvent(const granolux::SiteEvent& event);
    // After every change of what snapshot() returns.
    void snapshotChanged();
    // Every start, after its sequence (the dial included when it is shown modally).
    void started();

private:
    class LinkView;
    friend class LinkView;

    void reading(int silo, double weight);
    void checkLevel(int silo, double weight);
    void loggingTick();
    void pollTick();
    void checkCurrent();
    void lineStateChanged(const ScaleLinkState& state);
    void alarmListChanged();
    // One event: kept for the snapshot, told through siteEvent.
    void tell(SiteEvent::Kind kind, int silo, std::string text, bool trouble);
    void publish();
    void dialStarted();
    void dialEnded();

    ProgramContext& program_;
    std::unique_ptr<ScaleLine> line_;
    std::unique_ptr<LinkView> view_;
    std::unique_ptr<ScaleLink> link_;
    std::unique_ptr<WeightLog> log_;
    std::unique_ptr<SiteAlarms> alarms_;
    SiloReadings readings_;
    std::array<bool, 8> current_{};
    std::vector<std::pair<qint64, int>> acknowledged_;
    SiloDisplay* display_ = nullptr;
    DialSeam* dial_ = nullptr;
    QTimer dialTimeout_;
    std::optional<std::uint16_t> reportMs_; // the link's own, while a dial nobody shows runs
    bool running_ = false;
    ScaleLinkState::Phase phase_ = ScaleLinkState::Phase::Closed;
    bool lineUp_ = false;
    bool silent_ = false; // every reading went stale on a line that is up
    bool writeFailing_ = false;
    std::string logNote_;
    std::string siteOwner_;
    std::string linkStatus_;
    std::vector<SiteEvent> events_;

    mutable std::mutex snapshotMutex_;
    SiteSnapshotPtr snapshot_;
};

} // namespace granolux

Q_DECLARE_METATYPE(granolux::SiloReading)
Q_DECLARE_METATYPE(granolux::LogRecordWritten)
