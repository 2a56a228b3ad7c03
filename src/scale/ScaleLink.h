#pragma once
// The scale link and reply parser of the silo window (module Granolux_ViewSilos): line set-up
// from the settings, the start sequence, polling, the dial's state, and the decoding of
// everything the line delivers. Plain logic; it reaches the serial component through
// ScaleLine and the rest of the site through ScaleView, so tests drive it with fakes and the
// program with the site monitor's port and view (the silo window, when there is one).
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Timer.h"
#include "scale/ReplyDecoder.h"
#include "scale/DeviceWatch.h"
#include "scale/ReconnectPolicy.h"
#include "scale/LineMonitor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace granolux {

struct ProgramContext;

// What the link uses of the serial component cmScale.
class ScaleLine {
public:
    enum class Parity { None, Odd, Even };

    virtual ~ScaleLine() = default;
    virtual void Close() = 0;
    // COM1 ... COM4.
    virtual void setPort(int comNumber) = 0;
    // 1200, 2400, 4800, 9600 or 19200.
    virtual void setBaudRate(int bitsPerSecond) = 0;
    virtual void setParityBits(Parity parity) = 0;
    // 7 or 8.
    virtual void setDataBits(int bits) = 0;
    virtual void Open() = 0;
    virtual std::int32_t WriteStr(const std::string& text) = 0;
    virtual std::int32_t ReadStr(std::string& text, std::int32_t count) = 0;
    // Why Open failed, in words the operator can act on ("permission denied", ...).
    virtual std::string failureReason(const std::exception& error) const { return error.what(); }
    // The failure of a read or write says the line itself is gone (hang-up, I/O error, the
    // device vanished), not that one transfer failed.
    virtual bool lineGone(const std::exception& error) const {
        (void)error;
        return false;
    }
    // The system's error number behind a failure (errno), 0 when there is none.
    virtual int errorNumber(const std::exception& error) const {
        (void)error;
        return 0;
    }
    // The device the port is open on, or would open next; empty when unknown.
    virtual std::string devicePath() const { return {}; }
};

// The state of the scale line as the operator reads it in the status.
struct ScaleLinkState {
    enum class Phase {
        Closed,       // not open (never opened, or the dial was cancelled)
        Connected,    // open on device (with a modem: the call is up)
        Dialling,     // the modem dials number
        Reconnecting, // lost or not to be opened: the next attempt in retryInSeconds
        Failed        // not open, no retry of its own (a modem link, a refused dial)
    };
    Phase phase = Phase::Closed;
    std::string device; // Connected, Reconnecting: the device path, where known
    std::string number; // Dialling
    std::string reason; // Reconnecting, Failed: why
    int retryInSeconds = 0;
    bool noSiloEnabled = false; // Closed: not opened, since there is nothing to poll
    // Connected, but no silo has answered for a whole poll round: the time of the last
    // answer (or of the connection, when none came), "hh:mm:ss".
    std::string silentSince;

    // "connected on /dev/ttyUSB0", "no answer since 01:02:03 on /dev/ttyUSB0",
    // "reconnecting in 4 s: ...", "failed: BUSY", ...
    std::string text() const;
    friend bool operator==(const ScaleLinkState&, const ScaleLinkState&) = default;
};

// What the link uses of the site around it: the page shown, the weight boxes and gauges, the
// low-level check, the timers and the dial (the site monitor's, which passes what is drawn
// to the silo window when there is one).
class ScaleView {
public:
    virtual ~ScaleView() = default;
    virtual bool ShowingSilos1to4() const = 0;
    virtual bool ShowingSilos5to8() const = 0;
    // EBWeight1 ... EBWeight4. When the text differs, the box's change handler draws the
    // gauge; what it throws reaches the caller.
    virtual void setWeightText(int position, const std::string& text) = 0;
    virtual std::string weightText(int position) const = 0;
    virtual void ShowLevel(int silo, double weight) = 0;
    // The low-level check of silo 1 to 8 against this weight, whichever page is shown.
    virtual void CheckLevel(int silo, double weight) = 0;
    // The weight box of position 1 to 4 shows a reading that is no longer current (greyed,
    // with "last reading hh:mm:ss" as its tool tip), or a current one (or none).
    virtual void showReadingStale(int position, bool stale, const std::string& lastReading) {
        (void)position;
        (void)stale;
        (void)lastReading;
    }
    // The hidden mirror of ReplyBuffer.
    virtual void setTestText(const std::string& text) = 0;
    virtual TTimer& tmScale() = 0;
    virtual TTimer& tmLogging() = 0;

    // The dialling dialog: created with the silo window as owner, shown modally and freed
    // when it closes (returns then). The other three act on the dialog on screen, if any.
    virtual void ShowDialingStatus() = 0;
    virtual void setDialingStatusText(const std::string& text) = 0;
    virtual void repaintDialingStatus() = 0;
    virtual void closeDialingStatus() = 0;

    // A quiet line about failures not shown in a box (empty: nothing to tell).
    virtual void showLinkStatus(const std::string& text) { (void)text; }
};

// The first failure of a streak goes to the exception box; the later ones of the same streak
// are only counted, until something succeeds again. A streak that starts while a box of this
// report is open, or within a minute of the last one, is counted too: failures that come and
// go never pile up boxes. The box is shown from the event loop, never inside the handler that
// failed, so a serial hand-over or a tick is never held by it.
class QuietReport {
public:
    QuietReport(QObject* context, std::string what, ExceptionBox box);
    void failed(std::exception_ptr error);
    void succeeded();
    // A failure the operator has already been told of: the streak starts without a box.
    void markKnown();
    // Around each box of the report (the scale link's prompts).
    std::function<void()> onBoxOpened;
    std::function<void()> onBoxClosed;
    int quietCount() const { return quiet_; }
    std::string status() const;

    std::function<void(const std::string&)> onStatus;

private:
    static constexpr qint64 MinimumGapMs = 60000;

    QObject* context_;
    std::string what_;
    ExceptionBox box_;
    std::string lastMessage_;
    bool streak_ = false;
    int quiet_ = 0;
    bool boxOpen_ = false;
    QElapsedTimer sinceBox_; // invalid until a box has been shown
};

class ScaleLink {
public:
    static constexpr const char* GEDGE = "GEDGE GS1650";
    static constexpr const char* KUBOTA = "KUBOTA KL-D1000";
    static constexpr const char* CONNECTING = "CONNECTING";
    static constexpr const char* CONNECTED = "CONNECTED";
    // ReplyBuffer keeps no more than its newest characters.
    static constexpr std::size_t ReplyBufferLimit = granolux::ReplyBufferLimit;
    // A request unanswered this long is not waited for any more: the scale's turnaround must
    // stay below it. Until then it is not repeated and no other silo is asked, so a late
    // reply can only reach the silo it answers.
    static constexpr std::int64_t ReplyWindowMs = 1000;
    // After a reply, the line must have been quiet this long before the next request.
    static constexpr std::int64_t QuietGapMs = 50;
    // A modem link over which no silo has answered for this many whole poll rounds is lost.
    static constexpr int LostAfterRounds = 3;

    // Monotonic milliseconds, and the local wall clock as "hh:mm:ss" (tests put in fakes).
    using MonotonicClock = std::function<std::int64_t()>;
    using WallClock = std::function<std::string()>;

    // The settings, the weights kept for the log and the boxes come from program.
    ScaleLink(ScaleLine& line, ScaleView& view, ProgramContext& program);
    ScaleLink(const ScaleLink&) = delete;
    ScaleLink& operator=(const ScaleLink&) = delete;

    // State of the silo window's module.
    std::string ConnectionState;
    std::array<bool, 8> PollFlags{};
    int RetryCount = 0;
    // The parser's state; ReplyBuffer is its buffer.
    ReplyParserState parser;
    std::string& ReplyBuffer = parser.buffer;
    // The raw weight field of the last accepted reply per silo (index 0 is silo 1); empty
    // before the first and after the line was lost.
    std::array<std::string, 8> LastWeightText;

    // How long the modem's connect report stays on screen, nothing else running meanwhile.
    std::uint16_t connectReportMs = 2000;
    // How long a reading stays current; 0: StalenessBoundMs of the settings.
    std::int64_t staleAfterMs = 0;
    // How long a request may still be answered (tests shorten it).
    std::int64_t replyWindowMs = ReplyWindowMs;

    MonotonicClock clock;
    WallClock wallClock;
    // Every event of the decoders, as the link applies it (a line monitor).
    std::function<void(const ReplyEvent&)> onReplyEvent;

    // How long a modem's result code (BUSY, NO CARRIER, ...) stays in the dialling dialog
    // before it closes; the attempt has ended when it is shown.
    int dialResultShowMs = 2000;
    // The line monitor while it is open; nothing is formatted or copied without one.
    LineTap* lineTap = nullptr;
    // Installs the line monitor (nullptr takes it off): the bytes and the decoders' events.
    void setLineTap(LineTap* tap);
    // Each weight taken from the line, for the status and the alarms' re-arming.
    std::function<void(int silo, double weight)> onReading;

    // Closes the port, applies the line settings of the program's AppSettings, then
    // ConnectScale.
    void Initscale();
    // Opens the port. A failure is told in a box ("Unable To Connect to Scales" with the
    // reason) as the reconnect policy allows, and swallowed; a direct line is then retried by
    // the link itself until it opens.
    void ConnectScale();
    // The main window's activation: Initscale, then ConnectScale, unless the activation is
    // the echo of one of the link's prompts closing.
    void MainWindowActivation();
    // A key or mouse press of the user reached the program.
    void userActed() { policy_.userActed(); }
    // The serial component's line went away under it (hang-up, I/O error, device gone).
    // error: the system's error number when known (EIO, ENODEV, ...), else 0.
    void LineLost(const std::string& reason, int error = 0);
    // The silo window's activation after its display steps.
    void StartSequence();
    // The silo window's FormCreate part.
    void FormCreate() { RetryCount = 0; }
    // The silo window's FormClose part: no silo is polled any more.
    void StopPolling();
    void tmScaleTimer();
    void AdvancePoll(int silo);
    // The receive handler of cmScale.
    void cmScaleRxChar(std::int32_t count);

    // True while silo n's latest reading is current: read within the staleness bound, on a
    // link that is connected. Only current readings are logged.
    bool ReadingIsCurrent(int silo) const;
    // Three poll rounds, a round being one turn per enabled silo of at least the reply
    // window or the poll interval, whichever is longer.
    static std::int64_t StalenessBoundMs(int enabledSilos, std::int64_t pollIntervalMs);

    // The dialling dialog's side.
    std::string DialingStatusText() const;
    void SendDialCommand();
    // Cancel or time-out: the port is closed (the only way to end a call), the link is down.
    void CancelDial();

    // "[" + ID + "GPG?]".
    static std::string WeightRequest(const std::string& id);
    // The first final result code of a failed dial in what the modem sent ("BUSY", "NO
    // CARRIER", "NO DIALTONE", "NO ANSWER", "ERROR"), as a whole line; none yet otherwise.
    static std::optional<std::string> DialResultCode(const std::string& received);
    // The box text of a failed open.
    static std::string UnableToConnectText(const std::string& reason);
    // Why the line stays closed while no silo is enabled, for the status.
    static constexpr const char* NoSiloEnabledText =
        "no silo is enabled; choose \"Setup\" to set up the scale and the silos";
    // The box text of a line lost while open.
    static std::string LineLostText(const std::string& reason);
    // The lost line in the operator's words for a system error; empty for one without them.
    static std::string LineLostMessage(int error);
    // The key of the box that tells a lost line (direct or modem): one at a time, marked as
    // past once the line is back.
    static constexpr const char* LineNoticeKey = "scale-line";

    ScaleLine& line() { return line_; }
    ProgramContext& program() { return program_; }
    const QuietReport& replyReport() const { return replyReport_; }
    const QuietReport& writeReport() const { return writeReport_; }
    ReconnectPolicy& policy() { return policy_; }

    // The line's state, and who wants to know of each change (and of each second counted
    // down while reconnecting).
    const ScaleLinkState& linkState() const { return state_; }
    void addLinkStateListener(std::function<void(const ScaleLinkState&)> listener);

private:
    // While no silo is enabled: keeps the port closed and says why; false when one is.
    bool idleWithoutSilos();
    void apply(const DecodeResult& result);
    void apply(const ReplyEvent& event);
    void takeWeight(const ReplyEvent& event);
    void takeReading(const ReplyEvent& event);
    void takeConnectReport(const ReplyEvent& event);
    void checkLevelLater(int silo, double weight);
    void silentTurn();
    void linkLost(const std::string& reason);
    bool onShownPage(int silo) const;
    void flagFirstEnabledSilo();
    void showStatus();
    void showStaleness();
    std::int64_t now() const;
    std::int64_t staleAfter() const;
    void applyLineSettings();
    // Open without a word; the reason when it fails.
    bool openLine(std::string& reason);
    void connectAttempt(bool userAttempt);
    void lineUp();
    void lineDown(const std::string& reason, bool userAttempt, bool lost);
    int lostError_ = 0; // of the loss being told
    void scheduleRetry(const std::string& reason);
    void retryNow();
    void dialFailed(const std::string& code);
    void setState(ScaleLinkState state);
    void publishState();
    std::string wallNow() const;
    // The line works again: a lost-line box still open says it is past.
    void lineNoticePast();
    // A silo answered; or no silo did for a whole round.
    void answered();
    DialogRequest lineNotice_;
    std::string lastAnswerText_;

    ScaleLine& line_;
    ScaleView& view_;
    ProgramContext& program_;
    QObject context_; // owns what is posted to the event loop
    QuietReport replyReport_;
    QuietReport writeReport_;
    QuietReport readReport_;
    QuietReport checkReport_;
    bool inStartSequence_ = false;
    std::int64_t requestSentAt_ = 0;
    std::int64_t lastByteAt_ = 0;
    std::int64_t answeredAt_ = 0;
    bool replyTail_ = false;
    bool quietRetry_ = false;
    // Silos left without an answer since the last reply of any.
    int silentTurns_ = 0;
    std::array<std::int64_t, 8> readAt_{};
    std::array<bool, 8> read_{};
    std::array<std::string, 8> readAtText_;
    ReconnectPolicy policy_;
    bool portOpen_ = false;
    bool lossPending_ = false;
    ScaleLinkState state_;
    std::vector<std::function<void(const ScaleLinkState&)>> listeners_;
    QTimer retryTimer_;
    QTimer countdown_;
    ReconnectPolicy::Clock::time_point retryAt_{};
    DeviceWatch watch_;
};

} // namespace granolux
