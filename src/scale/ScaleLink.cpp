#include "scale/ScaleLink.h"

#include "core/ReconnectGuard.h"
#include "core/Settings.h"
#include "core/UDF.h"
#include "platform/base/Wait.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"

#include <QMetaObject>
#include <QTime>

#include <algorithm>

#include <stdexcept>

namespace granolux {
namespace {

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
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace

// ---------------------------------------------------------------------------------------------

QuietReport::QuietReport(QObject* context, std::string what)
    : context_(context), what_(std::move(what)) {}

void QuietReport::failed(std::exception_ptr error) {
    lastMessage_ = messageOf(error);
    const bool boxAllowed =
        !boxOpen_ && (!sinceBox_.isValid() || sinceBox_.elapsed() >= MinimumGapMs);
    if (streak_ || !boxAllowed) {
        ++quiet_;
    } else {
        quiet_ = 0;
        boxOpen_ = true;
        post(context_, [this, error] {
            ShowException(error);
            // Closing the box activates a window again, which would reconnect and, with the
            // device gone, tell the same loss in a second box.
            ReconnectGuard::arm();
            boxOpen_ = false;
            sinceBox_.start();
        });
    }
    streak_ = true;
    if (onStatus) {
        onStatus(status());
    }
}

void QuietReport::succeeded() {
    streak_ = false;
    if (quiet_ != 0) {
        quiet_ = 0;
        if (onStatus) {
            onStatus(status());
        }
    }
}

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

ScaleLink::ScaleLink(ScaleLine& line, ScaleView& view)
    : line_(line), view_(view), replyReport_(&context_, "Replies not taken"),
      writeReport_(&context_, "Requests not sent"), readReport_(&context_, "Reads failed"),
      checkReport_(&context_, "Low-level checks failed") {
    for (QuietReport* report : {&replyReport_, &writeReport_, &readReport_, &checkReport_}) {
        report->onStatus = [this](const std::string&) { showStatus(); };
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
    view_.showLinkStatus(text);
}

std::string ScaleLink::WeightRequest(const std::string& id) {
    return "[" + id + "GPG?]";
}

std::string ScaleLink::UnableToConnectText(const std::string& reason) {
    std::string text = "Unable To Connect to Scales";
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    return text;
}

void ScaleLink::Initscale() {
    line_.Close();
    const TAppSettings& s = AppSettings;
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
    ConnectScale();
}

void ScaleLink::ConnectScale() {
    std::string reason;
    try {
        line_.Open();
        return;
    } catch (const std::exception& e) {
        reason = line_.failureReason(e);
    } catch (...) {
    }
    // The operator is told here; the poll ticks that then fail on the closed port stay quiet.
    writeReport_.markKnown();
    // A box closed a moment ago and no key or mouse press since: this is the same attempt
    // (the main window's activation opens twice), not a new action of the user.
    if (ReconnectGuard::armed()) {
        return;
    }
    ShowErrorMessage(UnableToConnectText(reason));
    ReconnectGuard::arm();
}

void ScaleLink::StartSequence() {
    // A window activated while the dialling dialog (or a box of this sequence) is open must
    // not start a second sequence inside the first.
    if (inStartSequence_) {
        return;
    }
    inStartSequence_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inStartSequence_};

    const bool modemUp = AppSettings.RemoteDialIn && ConnectionState == CONNECTED;
    if (!modemUp) {
        if (ReconnectGuard::consume()) {
            // The activation caused by closing a failure box or the dialling dialog: no new
            // attempt until the user acts again.
            if (!AppSettings.RemoteDialIn) {
                ConnectionState = CONNECTED;
            }
        } else {
            Initscale();
            ConnectionState = CONNECTING;
            if (AppSettings.RemoteDialIn) {
                view_.ShowDialingStatus();
            } else {
                ConnectionState = CONNECTED;
            }
            if (AppSettings.RemoteDialIn && ConnectionState.empty()) {
                PollFlags.fill(false);
                // Closing the dialog activates the silo window again, which would dial again.
                ReconnectGuard::arm();
            }
        }
    }
    // Also with the modem up: closing the window stopped polling and logging, and this
    // activation brings them back.
    view_.tmScale().setEnabled(true);
    if (AppSettings.LoggingEnabled) {
        view_.tmLogging().setEnabled(true);
    }
    view_.tmScale().setInterval(RoundHalfEven(AppSettings.ScaleInterval.toDouble() * 1000.0));
    view_.tmLogging().setInterval(static_cast<std::int64_t>(AppSettings.LoggingInterval) * 1000);
    flagFirstEnabledSilo();
}

void ScaleLink::flagFirstEnabledSilo() {
    for (int i = 1; i <= 8; ++i) {
        if (AppSettings.Silo(i).Enabled) {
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

void ScaleLink::StopPolling() {
    PollFlags.fill(false);
    parser = StopWaiting(std::move(parser));
}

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
    if (AppSettings.ScaleMakeModel != GEDGE) {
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
                (!enabledOnly || AppSettings.Silo(i).Enabled)) {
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
    if (parser.awaitedSilo != 0) {
        if (now() - requestSentAt_ < ReplyWindowMs) {
            return; // the request may still be answered: neither repeated nor passed on
        }
        parser = StopWaiting(std::move(parser));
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
        line_.WriteStr(WeightRequest(AppSettings.Silo(silo).ID));
    } catch (...) {
        parser = StopWaiting(std::move(parser));
        writeReport_.failed(std::current_exception());
        return;
    }
    writeReport_.succeeded();
}

void ScaleLink::silentTurn() {
    ++silentTurns_;
    if (!AppSettings.RemoteDialIn) {
        return;
    }
    int enabled = 0;
    for (int i = 1; i <= 8; ++i) {
        enabled += AppSettings.Silo(i).Enabled ? 1 : 0;
    }
    if (enabled > 0 && silentTurns_ >= LostAfterRounds * enabled) {
        linkLost();
    }
}

void ScaleLink::linkLost() {
    if (ConnectionState != CONNECTED) {
        return;
    }
    ConnectionState.clear();
    parser = StopWaiting(std::move(parser));
    silentTurns_ = 0;
    showStaleness();
    post(&context_, [] {
        ShowErrorMessage("The connection to the scale is lost: no silo answers.\n"
                         "It is dialled again when the silo window is next activated.");
    });
}

void ScaleLink::AdvancePoll(int silo) {
    PollFlags[static_cast<std::size_t>(silo - 1)] = false;
    RetryCount = 0;
    for (int j = silo + 1; j <= 8; ++j) {
        if (AppSettings.Silo(j).Enabled) {
            PollFlags[static_cast<std::size_t>(j - 1)] = true;
            return;
        }
    }
    for (int k = 1; k <= silo; ++k) {
        if (AppSettings.Silo(k).Enabled) {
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
    } catch (...) {
        readReport_.failed(std::current_exception());
        return;
    }
    readReport_.succeeded();

    const std::string& model = AppSettings.ScaleMakeModel;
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

void ScaleLink::apply(const DecodeResult& result) {
    for (const ReplyEvent& event : result.events) {
        apply(event);
    }
}

void ScaleLink::apply(const ReplyEvent& event) {
    if (onReplyEvent) {
        onReplyEvent(event);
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
        if (ConnectionState == CONNECTED && event.weightText == "NO CARRIER") {
            linkLost();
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
    readAtText_[index] = wallClock ? wallClock() : QTime::currentTime().toString("hh:mm:ss").toStdString();
    silentTurns_ = 0;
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

void ScaleLink::takeReading(const ReplyEvent& event) {
    try {
        view_.setWeightText(1, event.weightText);
        replyReport_.succeeded();
    } catch (...) {
        replyReport_.failed(std::current_exception());
        return;
    }
    double weight = 0;
    if (view_.ShowingSilos1to4() && TryStrToFloat(event.weightText, weight, '.')) {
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
}

void ScaleLink::checkLevelLater(int silo, double weight) {
    const TSiloSettings& settings = AppSettings.Silo(silo);
    if (!settings.Enabled || !settings.AlarmEnabled) {
        return;
    }
    // From the event loop: the alarm box is modal, and the serial hand-over must not wait
    // for the operator.
    post(&context_, [this, silo, weight] {
        const TSiloSettings& now = AppSettings.Silo(silo);
        if (!now.Enabled || !now.AlarmEnabled) {
            return;
        }
        try {
            view_.CheckLevel(silo, weight);
        } catch (...) {
            checkReport_.failed(std::current_exception());
            return;
        }
        checkReport_.succeeded();
    });
}

std::int64_t ScaleLink::StalenessBoundMs(int enabledSilos, std::int64_t pollIntervalMs) {
    return 3 * std::max(1, enabledSilos) * std::max(ReplyWindowMs, pollIntervalMs);
}

std::int64_t ScaleLink::staleAfter() const {
    if (staleAfterMs > 0) {
        return staleAfterMs;
    }
    int enabled = 0;
    for (int i = 1; i <= 8; ++i) {
        enabled += AppSettings.Silo(i).Enabled ? 1 : 0;
    }
    return StalenessBoundMs(enabled, RoundHalfEven(AppSettings.ScaleInterval.toDouble() * 1000.0));
}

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
        view_.showReadingStale(position, read_[index] && !ReadingIsCurrent(silo), readAtText_[index]);
    }
}

std::string ScaleLink::DialingStatusText() const {
    return "DIALLING " + AppSettings.RemoteDialInPhoneNumber;
}

void ScaleLink::SendDialCommand() {
    try {
        line_.WriteStr("ATDT" + AppSettings.RemoteDialInPhoneNumber + "\r");
    } catch (...) {
        writeReport_.failed(std::current_exception());
        return;
    }
    writeReport_.succeeded();
}

void ScaleLink::CancelDial() {
    line_.Close();
    ConnectionState.clear();
    // The operator ended the call: the requests that now fail on the closed port say nothing
    // new.
    writeReport_.markKnown();
}

} // namespace granolux
