#include "scale/ScaleLink.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/serialdevice/LineErrors.h"
#include "platform/base/Wait.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"
#include "platform/base/ScopedFlag.h"

#include <QMetaObject>
#include <QTime>
#include <QTimer>

#include <cerrno>

#include <algorithm>
#include <stdexcept>

namespace granolux {
namespace {

// Rethrowing is how the exception behind the pointer is reached; error must not be null.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

// Runs fn from the event loop, after the current handler has returned.
void post(QObject* context, std::function<void()> fn) {
    // Qt drops a queued call when its context object is destroyed first, so a posted function that
    // uses the owner needs a context that does not outlive it.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace

// ---------------------------------------------------------------------------------------------

QuietReport::QuietReport(QObject* context, std::string what, ExceptionBox box)
    : context_(context), what_(std::move(what)), box_(std::move(box)) {}

// The first failure of a streak gets a box and the rest are counted: five failed writes in a row
// give one box and the status "Requests not sent: 4 more (...)". The streak lasts until
// succeeded().
void QuietReport::failed(std::exception_ptr error) {
    lastMessage_ = messageOf(error);
    // sinceBox_ is not valid until a first box has been closed, so that box is allowed at once.
    // Afterwards a new streak that starts within MinimumGapMs of the last closing is counted
    // without a box.
    const bool boxAllowed =
        !boxOpen_ && (!sinceBox_.isValid() || sinceBox_.elapsed() >= MinimumGapMs);
    if (streak_ || !boxAllowed) {
        ++quiet_;
    } else {
        quiet_ = 0;
        boxOpen_ = true;
        // Told now and not when the box appears, so that the link already treats the prompt as
        // open while the posted call waits.
        if (onBoxOpened) {
            onBoxOpened();
        }
        post(context_, [this, error] {
            ShowException(box_, error);
            // Closing the box activates a window again: the link must know that activation
            // for what it is.
            if (onBoxClosed) {
                onBoxClosed();
            }
            // Set after the box has closed, so failures that come in while it is on screen are
            // counted. The gap runs from the closing, however long the box stood open.
            boxOpen_ = false;
            sinceBox_.start();
        });
    }
    streak_ = true;
    if (onStatus) {
        onStatus(status());
    }
}

// Ends the streak but leaves sinceBox_ alone, so a link that flips between success and failure
// still does not show boxes closer together than the gap.
void QuietReport::succeeded() {
    streak_ = false;
    if (quiet_ != 0) {
        quiet_ = 0;
        if (onStatus) {
            onStatus(status());
        }
    }
}

// Makes the next failure look like a later one of a streak: it is counted without a box until a
// success comes between.
void QuietReport::markKnown() {
    streak_ = true;
}

std::string QuietReport::status() const {
    if (quiet_ == 0) {
        return {};
    }
    return what_ + ": " + std::to_string(quiet_) + " more (" + lastMessage_ + ")";
}

// ---------------------------------------------------------------------------------------------

ScaleLink::ScaleLink(ScaleLine& line, ScaleView& view, ProgramContext& program)
    : line_(line), view_(view), program_(program),
      replyReport_(&context_, "Replies not taken", program.Errors),
      writeReport_(&context_, "Requests not sent", program.Errors),
      readReport_(&context_, "Reads failed", program.Errors),
      checkReport_(&context_, "Low-level checks failed", program.Errors) {
    // The four reports share one status line and the one policy_, so a box of any of them counts
    // as a prompt of the link.
    for (QuietReport* report : {&replyReport_, &writeReport_, &readReport_, &checkReport_}) {
        report->onStatus = [this](const std::string&) { showStatus(); };
        report->onBoxOpened = [this] { policy_.promptOpened(); };
        report->onBoxClosed = [this] { policy_.promptClosed(); };
    }
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, &context_, [this] { retryNow(); });
    countdown_.setInterval(1000);
    QObject::connect(&countdown_, &QTimer::timeout, &context_, [this] { publishState(); });
    watch_.onAppeared = [this] {
        // From the event loop, and only while a retry is still waiting.
        post(&context_, [this] {
            if (retryTimer_.isActive()) {
                retryNow();
            }
        });
    };
}

std::string ScaleLinkState::text() const {
    switch (phase) {
    case Phase::Closed:
        return noSiloEnabled ? std::string("not connected: ") + ScaleLink::NoSiloEnabledText
                             : "not connected";
    case Phase::Connected:
        if (!silentSince.empty()) {
            return "no answer since " + silentSince + (device.empty() ? "" : " on " + device);
        }
        return device.empty() ? "connected" : "connected on " + device;
    case Phase::Dialling:
        return "dialling " + number;
    case Phase::Reconnecting:
        return "reconnecting in " + std::to_string(retryInSeconds) + " s" +
               (reason.empty() ? "" : ": " + reason);
    case Phase::Failed:
        return "failed" + (reason.empty() ? std::string() : ": " + reason);
    }
    return {};
}

void ScaleLink::addLinkStateListener(std::function<void(const ScaleLinkState&)> listener) {
    listeners_.push_back(std::move(listener));
}

// Leaving the Reconnecting phase is what cancels a waiting retry, its countdown and the device
// watch. Code that reaches another phase therefore only has to set the state. While retries follow
// one another the countdown is left running.
void ScaleLink::setState(ScaleLinkState state) {
    const bool reconnecting = state.phase == ScaleLinkState::Phase::Reconnecting;
    if (!reconnecting) {
        retryTimer_.stop();
        countdown_.stop();
        watch_.stop();
    } else if (!countdown_.isActive()) {
        countdown_.start();
    }
    state_ = std::move(state);
    publishState();
}

void ScaleLink::publishState() {
    // The remaining time is worked out anew on each publication: 2001 ms left give (2001 + 999) /
    // 1000 = 3, 1 ms gives 1, and a time already past gives 0. retryAt_ must be set before a
    // Reconnecting state is published.
    if (state_.phase == ScaleLinkState::Phase::Reconnecting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            retryAt_ - ReconnectPolicy::Clock::now());
        // Whole seconds still to wait, rounded up: "in 1 s" until the attempt.
        state_.retryInSeconds =
            static_cast<int>(std::max<std::int64_t>(0, (left.count() + 999) / 1000));
    }
    // The loop runs over listeners_ itself, so a listener must not add another from inside its
    // call.
    for (const auto& listener : listeners_) {
        listener(state_);
    }
}

void ScaleLink::showStatus() {
    std::string text;
    for (const QuietReport* report : {&replyReport_, &writeReport_, &readReport_, &checkReport_}) {
        std::string one = report->status();
        if (!one.empty()) {
            text += (text.empty() ? "" : "; ") + one;
        }
    }
    // An empty text is passed on too: that is how the status disappears once the reports have
    // nothing to say.
    view_.showLinkStatus(text);
}

// For the id "01" the request is "[01GPG?]".
std::string ScaleLink::WeightRequest(const std::string& id) {
    return "[" + id + "GPG?]";
}

std::optional<std::string> ScaleLink::DialResultCode(const std::string& received) {
    return ModemResultCode(received).code;
}

std::string ScaleLink::UnableToConnectText(const std::string& reason) {
    std::string text = "Unable To Connect to Scales";
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    return text;
}

// portOpen_ is cleared before the close, so that a loss reported from now on is ignored by
// LineLost. It also makes the next lineUp publish the state afresh.
void ScaleLink::Initscale() {
    portOpen_ = false;
    line_.Close();
    applyLineSettings();
    ConnectScale();
}

// A setting that matches none of the listed values leaves the line as it was; nothing falls back
// to a default here.
void ScaleLink::applyLineSettings() {
    const TAppSettings& s = program_.AppSettings;
    if (s.ScalePort == "1") {
        line_.setPort(1);
    } else if (s.ScalePort == "2") {
        line_.setPort(2);
    } else if (s.ScalePort == "3") {
        line_.setPort(3);
    } else if (s.ScalePort == "4") {
        line_.setPort(4);
    }
    for (int rate : {1200, 2400, 4800, 9600, 19200}) {
        if (s.ScaleBaudRate == std::to_string(rate)) {
            line_.setBaudRate(rate);
        }
    }
    if (s.ScaleParity == "EVEN") {
        line_.setParityBits(ScaleLine::Parity::Even);
    } else if (s.ScaleParity == "ODD") {
        line_.setParityBits(ScaleLine::Parity::Odd);
    } else if (s.ScaleParity == "NONE") {
        line_.setParityBits(ScaleLine::Parity::None);
    }
    if (s.ScaleDataBits == "7") {
        line_.setDataBits(7);
    } else if (s.ScaleDataBits == "8") {
        line_.setDataBits(8);
    }
}

void ScaleLink::ConnectScale() {
    connectAttempt(true);
}

bool ScaleLink::idleWithoutSilos() {
    for (int i = 1; i <= 8; ++i) {
        if (program_.AppSettings.Silo(i).Enabled) {
            return false;
        }
    }
    // Nothing to poll: the port is not opened (a first run by a user who may not open it
    // would be told of a permission, not of what to do), and the status points at Setup.
    portOpen_ = false;
    line_.Close();
    ScaleLinkState idle;
    idle.phase = ScaleLinkState::Phase::Closed;
    idle.noSiloEnabled = true;
    setState(std::move(idle));
    return true;
}

void ScaleLink::MainWindowActivation() {
    if (!policy_.activationMayConnect() || idleWithoutSilos()) {
        return;
    }
    Initscale();
    ConnectScale();
}

// Turns a failure to open into false and a reason, so the callers decide about boxes and retries
// without handling exceptions.
bool ScaleLink::openLine(std::string& reason) {
    try {
        line_.Open();
        return true;
    } catch (const std::exception& e) {
        reason = line_.failureReason(e);
    } catch (...) {
        reason = "Unknown failure";
    }
    return false;
}

void ScaleLink::connectAttempt(bool userAttempt) {
    if (idleWithoutSilos()) {
        return; // a Setup save that enabled none, too
    }
    std::string reason;
    if (openLine(reason)) {
        lineUp();
        return;
    }
    // The operator is told here (or already was); the poll ticks stay quiet about it.
    writeReport_.markKnown();
    lineDown(reason, userAttempt, false);
}

void ScaleLink::lineUp() {
    const bool wasOpen = portOpen_;
    portOpen_ = true;
    lossPending_ = false;
    policy_.connected();
    if (wasOpen && state_.phase != ScaleLinkState::Phase::Reconnecting &&
        state_.phase != ScaleLinkState::Phase::Failed) {
        return; // the second open of the main window's activation
    }
    ScaleLinkState up;
    up.phase = ScaleLinkState::Phase::Connected;
    up.device = line_.devicePath();
    if (program_.AppSettings.RemoteDialIn && ConnectionState != CONNECTED) {
        // The port is open; the call is not up until the modem says so.
        up.phase = ScaleLinkState::Phase::Closed;
    } else {
        lastAnswerText_ = wallNow();
        silentTurns_ = 0;
        lineNoticePast();
    }
    setState(std::move(up));
}

std::string ScaleLink::wallNow() const {
    return wallClock ? wallClock() : QTime::currentTime().toString("hh:mm:ss").toStdString();
}

void ScaleLink::lineNoticePast() {
    if (!program_.Dialogs.noticeOpen(LineNoticeKey)) {
        return;
    }
    DialogRequest past = lineNotice_;
    past.when += "; the line is back since " + wallNow() + ", so this is past.";
    program_.Dialogs.notice(LineNoticeKey, past);
}

void ScaleLink::lineDown(const std::string& reason, bool userAttempt, bool lost) {
    portOpen_ = false;
    const bool tell = policy_.failed(userAttempt);
    if (program_.AppSettings.RemoteDialIn) {
        // A modem call does not come back by itself: the next activation dials again.
        ScaleLinkState down;
        down.phase = ScaleLinkState::Phase::Failed;
        down.reason = reason;
        setState(std::move(down));
    } else {
        scheduleRetry(reason);
    }
    if (!tell) {
        if (lost && program_.Dialogs.noticeOpen(LineNoticeKey)) {
            // The box of an earlier loss is still open (maybe marked past): it tells this one.
            lineNotice_.when = "Lost again at " + wallNow();
            program_.Dialogs.notice(LineNoticeKey, lineNotice_);
        }
        return;
    }
    policy_.told();
    const std::string text = lost ? LineLostText(reason) : UnableToConnectText(reason);
    if (!lost) {
        // From the event loop: the start sequence that failed to open goes on (its timers,
        // the retries) while the box waits for the operator.
        policy_.promptOpened();
        post(&context_, [this, text] {
            ShowErrorMessage(program_.Dialogs, text);
            policy_.promptClosed();
        });
        return;
    }
    // In the operator's words when the system's error says what to check; the message as it
    // was stays in the box's details.
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = "Error";
    request.text = LineLostMessage(lostError_);
    if (request.text.empty()) {
        request.text = text;
    } else {
        request.details = text;
    }
    request.when = "Lost at " + wallNow();
    lineNotice_ = request;
    // Never inside the serial hand-over or a tick: from the event loop. It does not wait
    // there: the line comes back under it, and then the box says it is past.
    policy_.promptOpened();
    post(&context_, [this, request] {
        program_.Dialogs.notice(LineNoticeKey, request, [this] { policy_.promptClosed(); });
    });
}

// Each call takes the next, longer pause from policy_. retryAt_ is set first, because setState
// publishes the seconds left from it.
void ScaleLink::scheduleRetry(const std::string& reason) {
    const std::chrono::milliseconds pause = policy_.nextPause();
    retryAt_ = ReconnectPolicy::Clock::now() + pause;
    ScaleLinkState waiting;
    waiting.phase = ScaleLinkState::Phase::Reconnecting;
    waiting.device = line_.devicePath();
    waiting.reason = reason;
    retryTimer_.start(static_cast<int>(pause.count()));
    // Watched from now on: a device that comes back is opened before the pause is over.
    watch_.watch(waiting.device);
    setState(std::move(waiting));
}

// Runs when the pause is over or when the watched device appears. Stopping the timer first keeps
// the other trigger from causing a second attempt. The settings are applied again, so a change
// made during the outage takes effect.
void ScaleLink::retryNow() {
    retryTimer_.stop();
    portOpen_ = false;
    line_.Close();
    applyLineSettings();
    std::string reason;
    if (openLine(reason)) {
        // What came before the outage answers no request of this poll.
        ReplyBuffer.clear();
        RetryCount = 0;
        lineUp();
        return;
    }
    // Not a user attempt, so policy_ allows a box only if this outage has not been told yet;
    // lineDown also schedules the next retry.
    lineDown(reason, false, false);
}

void ScaleLink::LineLost(const std::string& reason, int error) {
    if (!portOpen_ || lossPending_) {
        return;
    }
    lossPending_ = true;
    lostError_ = error;
    // Called inside the serial component's hand-over: the port is closed from the event loop.
    post(&context_, [this, reason] {
        if (!lossPending_) {
            return; // opened again meanwhile
        }
        lossPending_ = false;
        if (!portOpen_) {
            return; // closed meanwhile
        }
        portOpen_ = false;
        line_.Close();
        // The weights read before the loss are not current any more: none is logged until
        // the scale answers again.
        LastWeightText.fill(std::string());
        ReplyBuffer.clear();
        if (program_.AppSettings.RemoteDialIn) {
            ConnectionState.clear();
            PollFlags.fill(false);
        }
        lineDown(reason, false, true);
    });
}

std::string ScaleLink::LineLostMessage(int error) {
    return granolux::LineLostMessage(error);
}

std::string ScaleLink::LineLostText(const std::string& reason) {
    std::string text = "The scale's line was lost";
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    return text;
}

void ScaleLink::StartSequence() {
    // A window activated while the dialling dialog (or a box of this sequence) is open must
    // not start a second sequence inside the first.
    if (inStartSequence_) {
        return;
    }
    const ScopedFlag inSequence(inStartSequence_);

    const bool modemUp = program_.AppSettings.RemoteDialIn && ConnectionState == CONNECTED;
    if (!modemUp) {
        if (!policy_.activationMayConnect()) {
            // The activation caused by closing a box or the dialling dialog: no new attempt
            // (a direct line is retried by the link itself).
            if (!program_.AppSettings.RemoteDialIn) {
                ConnectionState = CONNECTED;
            }
        } else if (idleWithoutSilos()) {
            // The timers run as ever; they poll nothing until Setup enables a silo.
            if (!program_.AppSettings.RemoteDialIn) {
                ConnectionState = CONNECTED;
            }
        } else {
            Initscale();
            ConnectionState = CONNECTING;
            if (program_.AppSettings.RemoteDialIn) {
                ScaleLinkState dialling;
                dialling.phase = ScaleLinkState::Phase::Dialling;
                dialling.number = program_.AppSettings.RemoteDialInPhoneNumber;
                if (portOpen_) {
                    setState(std::move(dialling));
                }
                policy_.promptOpened();
                view_.ShowDialingStatus();
                // Closing the dialog activates the silo window again, which would dial again.
                policy_.promptClosed();
            } else {
                ConnectionState = CONNECTED;
            }
            if (program_.AppSettings.RemoteDialIn && ConnectionState.empty()) {
                PollFlags.fill(false);
            }
        }
    }
    // Also with the modem up: closing the window stopped polling and logging, and this
    // activation brings them back.
    view_.tmScale().setEnabled(true);
    if (program_.AppSettings.LoggingEnabled) {
        view_.tmLogging().setEnabled(true);
    }
    view_.tmScale().setInterval(RoundHalfEven(program_.AppSettings.ScaleInterval.toDouble() * 1000.0));
    view_.tmLogging().setInterval(static_cast<std::int64_t>(program_.AppSettings.LoggingInterval) * 1000);
    flagFirstEnabledSilo();
}

// If another silo is already flagged, a poll is under way and its count of tries is kept. The
// first silo is then flagged as well and, having the lowest number, is asked next. With no silo
// enabled nothing changes.
void ScaleLink::flagFirstEnabledSilo() {
    for (int i = 1; i <= 8; ++i) {
        if (program_.AppSettings.Silo(i).Enabled) {
            auto& flag = PollFlags[static_cast<std::size_t>(i - 1)];
            if (!flag && std::none_of(PollFlags.begin(), PollFlags.end(), [](bool f) { return f; })) {
                // Polling starts afresh: the first silo gets all its tries.
                RetryCount = 0;
            }
            flag = true;
            // What arrived while nothing was asked belongs to no request of this poll.
            ReplyBuffer.clear();
            return;
        }
    }
}

// Ending the wait matters as much as clearing the flags: a late answer is then decoded as Unasked
// and does not reach takeWeight.
void ScaleLink::StopPolling() {
    PollFlags.fill(false);
    parser = StopWaiting(std::move(parser));
}

// Milliseconds for measuring intervals, counted from the first call and not from a time of day, so
// only differences mean something. A clock set from outside takes precedence.
std::int64_t ScaleLink::now() const {
    if (clock) {
        return clock();
    }
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void ScaleLink::tmScaleTimer() {
    if (program_.AppSettings.ScaleMakeModel != GEDGE) {
        return;
    }
    showStaleness();
    // While dialling, or once the link is down, the line carries the dial command only.
    if (ConnectionState != CONNECTED) {
        return;
    }
    auto lowestFlagged = [this](bool enabledOnly) {
        for (int i = 1; i <= 8; ++i) {
            if (PollFlags[static_cast<std::size_t>(i - 1)] &&
                (!enabledOnly || program_.AppSettings.Silo(i).Enabled)) {
                return i;
            }
        }
        return 0;
    };
    int silo = lowestFlagged(true);
    if (silo == 0) {
        // The silo being polled was disabled meanwhile: the poll goes on with the next one.
        if (const int disabled = lowestFlagged(false); disabled != 0) {
            AdvancePoll(disabled);
            silo = lowestFlagged(true);
        }
    }
    if (silo == 0) {
        return;
    }
    // While the line is down and the link retries it, nothing is sent and no silo is given
    // up on: the poll goes on where it was once the line is back.
    if (state_.phase == ScaleLinkState::Phase::Reconnecting || lossPending_) {
        return;
    }
    if (parser.awaitedSilo != 0) {
        if (now() - requestSentAt_ < replyWindowMs) {
            return; // the request may still be answered: neither repeated nor passed on
        }
        parser = StopWaiting(std::move(parser));
    }
    if (replyTail_) {
        // The rest of the reply just taken may still be on its way: the next request waits
        // for the whole reply and a quiet line, so that rest cannot pass for the next silo's
        // reply, however long the scale pauses inside it.
        if ((now() - lastByteAt_ < QuietGapMs || parser.replyOwed > 0) &&
            now() - answeredAt_ < replyWindowMs) {
            // Looked at again soon rather than a whole tick later.
            if (!quietRetry_) {
                quietRetry_ = true;
                QTimer::singleShot(QuietGapMs, &context_, [this] {
                    quietRetry_ = false;
                    if (replyTail_) {
                        tmScaleTimer();
                    }
                });
            }
            return;
        }
        replyTail_ = false;
    }
    ++RetryCount;
    if (RetryCount > 3) {
        AdvancePoll(silo);
        silentTurn();
        return;
    }
    DecodeResult dropped = ExpectReply(std::move(parser), silo);
    parser = std::move(dropped.state);
    apply(dropped);
    requestSentAt_ = now();
    try {
        const std::string request = WeightRequest(program_.AppSettings.Silo(silo).ID);
        if (lineTap) {
            lineTap->sent(request);
        }
        line_.WriteStr(request);
    } catch (const std::exception& e) {
        parser = StopWaiting(std::move(parser));
        if (portOpen_ && line_.lineGone(e)) {
            LineLost(line_.failureReason(e), line_.errorNumber(e));
            return;
        }
        writeReport_.failed(std::current_exception());
        return;
    } catch (...) {
        parser = StopWaiting(std::move(parser));
        writeReport_.failed(std::current_exception());
        return;
    }
    writeReport_.succeeded();
}

void ScaleLink::silentTurn() {
    ++silentTurns_;
    int enabled = 0;
    for (int i = 1; i <= 8; ++i) {
        enabled += program_.AppSettings.Silo(i).Enabled ? 1 : 0;
    }
    if (enabled > 0 && silentTurns_ >= enabled && state_.phase == ScaleLinkState::Phase::Connected &&
        state_.silentSince.empty()) {
        // A whole round without an answer: the line is open, but the scale says nothing.
        state_.silentSince = lastAnswerText_.empty() ? wallNow() : lastAnswerText_;
        publishState();
    }
    if (!program_.AppSettings.RemoteDialIn) {
        return;
    }
    if (enabled > 0 && silentTurns_ >= LostAfterRounds * enabled) {
        linkLost("no silo answers");
    }
}

void ScaleLink::linkLost(const std::string& reason) {
    if (ConnectionState != CONNECTED) {
        return;
    }
    ConnectionState.clear();
    parser = StopWaiting(std::move(parser));
    silentTurns_ = 0;
    showStaleness();
    ScaleLinkState down;
    down.phase = ScaleLinkState::Phase::Failed;
    down.reason = reason;
    setState(std::move(down));
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = "Error";
    request.text = "The modem connection to the scale is lost (" + reason +
                   ").\nIt is dialled again when the silo window is next activated.";
    request.when = "Lost at " + wallNow();
    lineNotice_ = request;
    // A prompt of the link: the activation that follows its closing is its echo and does
    // not dial.
    policy_.promptOpened();
    post(&context_, [this, request] {
        program_.Dialogs.notice(LineNoticeKey, request, [this] { policy_.promptClosed(); });
    });
}

// Passes the flag round in a circle. With silos 2 and 5 enabled, 2 leads to 5, and 5 wraps round
// to 2. The second loop includes the silo itself, so a single enabled silo is flagged again. With
// none enabled no silo after this one is flagged and the poll can stop. silo must be 1 to 8.
void ScaleLink::AdvancePoll(int silo) {
    PollFlags[static_cast<std::size_t>(silo - 1)] = false;
    RetryCount = 0;
    for (int j = silo + 1; j <= 8; ++j) {
        if (program_.AppSettings.Silo(j).Enabled) {
            PollFlags[static_cast<std::size_t>(j - 1)] = true;
            return;
        }
    }
    for (int k = 1; k <= silo; ++k) {
        if (program_.AppSettings.Silo(k).Enabled) {
            PollFlags[static_cast<std::size_t>(k - 1)] = true;
            return;
        }
    }
}

bool ScaleLink::onShownPage(int silo) const {
    return (view_.ShowingSilos1to4() && silo <= 4) || (view_.ShowingSilos5to8() && silo >= 5);
}

void ScaleLink::cmScaleRxChar(std::int32_t count) {
    std::string received;
    try {
        line_.ReadStr(received, count);
    } catch (const std::exception& e) {
        if (portOpen_ && line_.lineGone(e)) {
            LineLost(line_.failureReason(e), line_.errorNumber(e));
            return;
        }
        readReport_.failed(std::current_exception());
        return;
    } catch (...) {
        readReport_.failed(std::current_exception());
        return;
    }
    readReport_.succeeded();
    if (!received.empty()) {
        lastByteAt_ = now();
    }
    if (lineTap) {
        lineTap->received(received);
    }

    const std::string& model = program_.AppSettings.ScaleMakeModel;
    DecodeResult result;
    if (model == GEDGE) {
        const LinkPhase phase = ConnectionState == CONNECTING  ? LinkPhase::Dialling
                                : ConnectionState == CONNECTED ? LinkPhase::Connected
                                                               : LinkPhase::NotConnected;
        result = DecodeGedge(std::move(parser), received, phase);
    } else if (model == KUBOTA) {
        result = DecodeKubota(std::move(parser), received);
    } else {
        result = KeepReceived(std::move(parser), received);
    }
    parser = std::move(result.state);
    view_.setTestText(result.accumulated);
    apply(result);
}

// The tap is not owned, and the function set here holds its pointer too, so setLineTap(nullptr)
// must be called before the tap is destroyed. NothingYet is left out, as it would add a line for
// each incomplete piece received.
void ScaleLink::setLineTap(LineTap* tap) {
    lineTap = tap;
    if (tap == nullptr) {
        onReplyEvent = nullptr;
        return;
    }
    onReplyEvent = [tap](const ReplyEvent& event) {
        if (event.kind != ReplyEventKind::NothingYet) {
            tap->reading(DescribeReplyEvent(event));
        }
    };
}

void ScaleLink::apply(const DecodeResult& result) {
    for (const ReplyEvent& event : result.events) {
        apply(event);
    }
}

void ScaleLink::apply(const ReplyEvent& event) {
    if (onReplyEvent) {
        onReplyEvent(event);
    }
    const bool spoilt = (event.kind == ReplyEventKind::CutShort ||
                         event.kind == ReplyEventKind::NotAFrame) &&
                        event.silo != 0;
    if (event.kind == ReplyEventKind::Weight || event.kind == ReplyEventKind::BadWeight ||
        spoilt) {
        replyTail_ = true;
        answeredAt_ = now();
    }
    switch (event.kind) {
    case ReplyEventKind::Weight:
        takeWeight(event);
        break;
    case ReplyEventKind::BadWeight:
        // Answered with something that is no weight: the poll does not move on, the tries
        // go on.
        replyReport_.failed(std::make_exception_ptr(EConvertError(
            formatMessage("'%s' is not a valid floating point value", event.weightText))));
        break;
    case ReplyEventKind::Reading:
        takeReading(event);
        break;
    case ReplyEventKind::ConnectReport:
        takeConnectReport(event);
        break;
    case ReplyEventKind::ModemResult:
        if (ConnectionState == CONNECTING && program_.AppSettings.RemoteDialIn && portOpen_) {
            dialFailed(event.weightText);
        } else if (ConnectionState == CONNECTED && event.weightText == "NO CARRIER") {
            linkLost("NO CARRIER");
        }
        break;
    default:
        break;
    }
}

void ScaleLink::takeWeight(const ReplyEvent& event) {
    const int silo = event.silo;
    const auto index = static_cast<std::size_t>(silo - 1);
    // Kept before anything is drawn: a gauge that cannot be drawn loses no reading.
    LastWeightText[index] = event.weightText;
    read_[index] = true;
    readAt_[index] = now();
    readAtText_[index] = wallNow();
    answered();
    if (onReading) {
        onReading(silo, event.weight);
    }
    if (PollFlags[index]) {
        AdvancePoll(silo);
    }
    RetryCount = 0;

    bool clean = true;
    const int position = silo <= 4 ? silo : silo - 4;
    if (onShownPage(silo)) {
        view_.showReadingStale(position, false, readAtText_[index]);
        try {
            view_.setWeightText(position, FormatFloat0(event.weight));
        } catch (...) {
            // The change handler's drawing failed; the exact value is drawn next anyway.
            clean = false;
            replyReport_.failed(std::current_exception());
        }
    }
    try {
        view_.ShowLevel(silo, event.weight);
    } catch (...) {
        clean = false;
        replyReport_.failed(std::current_exception());
    }
    if (clean) {
        replyReport_.succeeded();
    }
    checkLevelLater(silo, event.weight);
}

void ScaleLink::answered() {
    silentTurns_ = 0;
    lastAnswerText_ = wallNow();
    if (!state_.silentSince.empty()) {
        state_.silentSince.clear();
        publishState();
    }
}

void ScaleLink::takeReading(const ReplyEvent& event) {
    try {
        view_.setWeightText(1, event.weightText);
        replyReport_.succeeded();
    } catch (...) {
        replyReport_.failed(std::current_exception());
        return;
    }
    double weight = 0;
    const bool number = WeightFieldValue(event.weightText, weight);
    if (number && onReading) {
        onReading(1, weight);
    }
    if (view_.ShowingSilos1to4() && number) {
        checkLevelLater(1, weight);
    }
}

void ScaleLink::takeConnectReport(const ReplyEvent& event) {
    view_.setDialingStatusText(event.frame);
    view_.repaintDialingStatus();
    WaitMilliseconds(connectReportMs);
    view_.closeDialingStatus();
    ConnectionState = CONNECTED;
    silentTurns_ = 0;
    lastAnswerText_ = wallNow();
    lineNoticePast();
    ScaleLinkState up;
    up.phase = ScaleLinkState::Phase::Connected;
    up.device = line_.devicePath();
    setState(std::move(up));
}

void ScaleLink::checkLevelLater(int silo, double weight) {
    const TSiloSettings& settings = program_.AppSettings.Silo(silo);
    if (!settings.Enabled || !settings.AlarmEnabled) {
        return;
    }
    // From the event loop: the alarm box is modal, and the serial hand-over must not wait
    // for the operator.
    post(&context_, [this, silo, weight] {
        // Looked up again, because the silo or its alarm may have been switched off between the
        // reading and this call.
        const TSiloSettings& now = program_.AppSettings.Silo(silo);
        if (!now.Enabled || !now.AlarmEnabled) {
            return;
        }
        // An exception must not leave a function run by Qt's event loop, so it goes to
        // checkReport_.
        try {
            view_.CheckLevel(silo, weight);
        } catch (...) {
            checkReport_.failed(std::current_exception());
            return;
        }
        checkReport_.succeeded();
    });
}

// The longest a healthy round may take: three tries for each enabled silo, each lasting the reply
// window or the poll interval, whichever is longer. With 4 silos and an interval of 20000 ms above
// the reply window, that is 3 * 4 * 20000 = 240000 ms. No enabled silo counts as one, so the bound
// does not become 0.
std::int64_t ScaleLink::StalenessBoundMs(int enabledSilos, std::int64_t pollIntervalMs) {
    return 3 * std::max(1, enabledSilos) * std::max(ReplyWindowMs, pollIntervalMs);
}

std::int64_t ScaleLink::staleAfter() const {
    if (staleAfterMs > 0) {
        return staleAfterMs;
    }
    int enabled = 0;
    for (int i = 1; i <= 8; ++i) {
        enabled += program_.AppSettings.Silo(i).Enabled ? 1 : 0;
    }
    return StalenessBoundMs(enabled, RoundHalfEven(program_.AppSettings.ScaleInterval.toDouble() * 1000.0));
}

// read_ is needed besides the time, since readAt_ says nothing about a silo that has not answered
// yet. silo must be 1 to 8.
bool ScaleLink::ReadingIsCurrent(int silo) const {
    const auto index = static_cast<std::size_t>(silo - 1);
    return ConnectionState == CONNECTED && read_[index] && now() - readAt_[index] <= staleAfter();
}

void ScaleLink::showStaleness() {
    for (int position = 1; position <= 4; ++position) {
        int silo = 0;
        if (view_.ShowingSilos1to4()) {
            silo = position;
        } else if (view_.ShowingSilos5to8()) {
            silo = position + 4;
        } else {
            continue;
        }
        const auto index = static_cast<std::size_t>(silo - 1);
        // A silo that has not been read yet is not marked stale: there is no old value to warn
        // about.
        view_.showReadingStale(position, read_[index] && !ReadingIsCurrent(silo), readAtText_[index]);
    }
}

std::string ScaleLink::DialingStatusText() const {
    return "DIALLING " + program_.AppSettings.RemoteDialInPhoneNumber;
}

// The carriage return ends the modem command. A failed write is reported and not thrown, and
// ConnectionState is left as it is, so the attempt stays open until a modem report or CancelDial
// ends it.
void ScaleLink::SendDialCommand() {
    try {
        const std::string dial = "ATDT" + program_.AppSettings.RemoteDialInPhoneNumber + "\r";
        if (lineTap) {
            lineTap->sent(dial);
        }
        line_.WriteStr(dial);
    } catch (...) {
        writeReport_.failed(std::current_exception());
        return;
    }
    writeReport_.succeeded();
}

void ScaleLink::CancelDial() {
    portOpen_ = false;
    line_.Close();
    // Only an attempt still under way is set back to the default state; otherwise the state
    // published before, such as Failed with its reason, stays.
    if (ConnectionState == CONNECTING) {
        setState(ScaleLinkState{});
    }
    ConnectionState.clear();
    // The operator ended the call: the requests that now fail on the closed port say nothing
    // new.
    writeReport_.markKnown();
}

void ScaleLink::dialFailed(const std::string& code) {
    // The modem has given up: the attempt ends now, as at the time-out, and the code stays
    // on screen a moment before the dialog closes.
    view_.setDialingStatusText(code);
    view_.repaintDialingStatus();
    portOpen_ = false;
    line_.Close();
    // Cleared at once and not when the dialog closes, so StartSequence finds it empty as soon as
    // the dialog returns.
    ConnectionState.clear();
    ReplyBuffer.clear();
    writeReport_.markKnown();
    ScaleLinkState failed;
    failed.phase = ScaleLinkState::Phase::Failed;
    failed.reason = code;
    setState(std::move(failed));
    // A timer and not a wait: this runs inside the serial hand-over, which returns at once while
    // the code stays readable.
    QTimer::singleShot(dialResultShowMs, &context_, [this] { view_.closeDialingStatus(); });
}

} // namespace granolux
