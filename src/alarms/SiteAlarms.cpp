/*
 * Turns alarms and other events into desktop notifications and command runs. fired() and event()
 * build a message and pass it to send(), which asks the gate whether it may go; deliver() then
 * hands it to the notifier and the runner. A message held back waits in held_, one per source,
 * until the timer's flush() sends it. heartbeat() goes straight to deliver(). Results come back
 * through callbacks that update the status texts and then call notifyChanged().
 */
#include "alarms/SiteAlarms.h"

#include <QDateTime>

#include <chrono>

namespace granolux {
namespace {

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string clockText(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm:ss")).toStdString();
}

} // namespace

SiteAlarms::SiteAlarms(TAppSettings& settings, const TOptions& options)
    : options_(options), list_(settings) {
    list_.changed = [this] { notifyChanged(); };
    // Builds a line such as "10:15:02 silo 3: exit code 0: sent", where the last part is the
    // command's first line of output, if it has one. The status and output are stored before
    // commandFinished is called, so a listener reading them there sees this run.
    runner_.onFinished = [this](const AlarmCommandOutcome& outcome) {
        commandStatus_ = clockText(outcome.finished) + " " +
                         (outcome.event == "alarm" ? "silo " + std::to_string(outcome.silo)
                                                       : outcome.event) +
                         ": " + outcome.summary();
        const std::string first = outcome.firstLine();
        if (!first.empty()) {
            commandStatus_ += ": " + first;
        }
        commandOutput_ = outcome.output;
        if (outcome.outputCut) {
            commandOutput_ += "\n[more output was discarded]";
        }
        if (commandFinished) {
            commandFinished(outcome);
        }
        notifyChanged();
    };
    flushTimer_.setInterval(1000);
    QObject::connect(&flushTimer_, &QTimer::timeout, &context_, [this] { flush(); });
    optionsChanged();
}

void SiteAlarms::optionsChanged() {
    list_.rearm = options_.AlarmRearm;
    list_.rearmMarginPercent = options_.AlarmRearmMarginPercent;
}

// Both halves of a pair, such as line-lost and line-back, hang on one option, so trouble is not
// announced without its end. A kind not named here is not sent.
bool SiteAlarms::sends(const std::string& kind) const {
    if (kind == "alarm") {
        return options_.SendLowLevel;
    }
    if (kind == "line-lost" || kind == "line-back") {
        return options_.SendLineLost;
    }
    if (kind == "scale-silent" || kind == "scale-answering") {
        return options_.SendScaleSilent;
    }
    if (kind == "log-write-failed" || kind == "log-written" || kind == "log-problem") {
        return options_.SendLogFailing;
    }
    return kind == "heartbeat" && options_.Heartbeat;
}

void SiteAlarms::fired(int silo, const std::string& weight) {
    // Listed whether or not alarms are sent; the option below only decides about the message.
    list_.fired(silo, weight, QDateTime::currentDateTime());
    if (!sends("alarm")) {
        return;
    }
    // The list puts new entries at the front, so this is the alarm just added, with the name and
    // low level as they were when it fired.
    const AlarmEntry& entry = list_.entries().front();
    Message message;
    message.facts.silo = silo;
    message.facts.name = entry.name;
    message.facts.weight = entry.weight;
    message.facts.lowLevel = entry.lowLevel;
    message.facts.text = AlarmNotificationBody(entry);
    message.summary = "Granolux: silo " + std::to_string(silo) + " low level";
    message.body = message.facts.text;
    send("silo-" + std::to_string(silo), std::move(message));
}

void SiteAlarms::event(const std::string& kind, int silo, const std::string& text) {
    if (!sends(kind)) {
        return;
    }
    Message message;
    message.facts.silo = silo;
    message.facts.event = kind;
    message.facts.text = text;
    message.summary = "Granolux: " + text;
    message.body = text;
    // Trouble and its end share a source: a line that flaps is held back as one.
    std::string source = kind;
    // Matches by prefix: "scale-silent" and "scale-answering" for silo 3 both become "scale-3",
    // while "log-written" with silo 0 becomes plain "log".
    for (const char* pair : {"line", "scale", "log"}) {
        if (kind.rfind(pair, 0) == 0) {
            source = pair;
        }
    }
    send(source + (silo != 0 ? "-" + std::to_string(silo) : std::string()), std::move(message));
}

void SiteAlarms::heartbeat(const std::string& summary) {
    if (!sends("heartbeat")) {
        return;
    }
    Message message;
    message.facts.event = "heartbeat";
    message.facts.text = summary;
    message.summary = "Granolux: daily summary";
    message.body = summary;
    deliver(std::move(message)); // once a day: never held back
}

void SiteAlarms::send(const std::string& source, Message message) {
    const SendGate::Decision decision = gate_.offer(source, steadyMs(), QDateTime::currentDateTime());
    if (!decision.send) {
        // Replaces an older message waiting for this source; only the newest is kept, and the gate
        // keeps the count.
        held_[source] = std::move(message);
        if (!flushTimer_.isActive()) {
            flushTimer_.start();
        }
        notifyChanged();
        return;
    }
    // This newer message takes the place of the one waiting, which flush() would otherwise send
    // later as old news.
    held_.erase(source);
    message.facts.heldBack = decision.heldBack;
    deliver(std::move(message));
}

void SiteAlarms::flush() {
    const long long now = steadyMs();
    for (auto it = held_.begin(); it != held_.end();) {
        if (gate_.waitFor(it->first, now) > 0) {
            ++it;
            continue;
        }
        // The newest held back goes now, telling how many more came before it.
        Message message = std::move(it->second);
        // Copied before the erase, which destroys the key along with the entry.
        const std::string source = it->first;
        it = held_.erase(it);
        const SendGate::Decision decision = gate_.offer(source, now, QDateTime::currentDateTime());
        // The gate's count includes the message now being sent, hence the minus one. If one alarm
        // went at 0 s and others were held at 10, 20 and 30 s, the count is 3, and the one from 30
        // s goes out saying 2 came before it. In send() the new message was not counted, so
        // nothing is taken off there.
        message.facts.heldBack = decision.heldBack > 0 ? decision.heldBack - 1 : 0;
        deliver(std::move(message));
    }
    if (held_.empty()) {
        flushTimer_.stop();
    }
    notifyChanged();
}

// The note on held back messages goes into the notification body only; the command gets the number
// through facts.heldBack and its text stays unchanged. Notification and command are independent,
// and either may be switched off.
void SiteAlarms::deliver(Message message) {
    if (message.facts.heldBack > 0) {
        message.body += " (" + std::to_string(message.facts.heldBack) +
                        " more before it were not sent: one a minute at most)";
    }
    if (options_.AlarmNotify) {
        notifier_.notify(message.summary, message.body, [this](const std::string& failure) {
            // A success clears the text of an earlier failure.
            notifyStatus_ = failure.empty() ? std::string() : "notification failed: " + failure;
            notifyChanged();
        });
    }
    if (options_.AlarmCommandEnabled && !options_.AlarmCommand.empty()) {
        runner_.run(options_.AlarmCommand, options_.AlarmArguments, message.facts);
    }
}

// Joins the waiting sources with "; ", each in the form "silo-3: 2 held back since 10:15:00 (one a
// minute is sent)"; empty when nothing waits.
std::string SiteAlarms::heldStatus() const {
    std::string text;
    for (const auto& [source, message] : held_) {
        const int count = gate_.held(source);
        if (count == 0) {
            continue;
        }
        text += (text.empty() ? "" : "; ") + source + ": " + std::to_string(count) +
                " held back since " + clockText(gate_.heldSince(source)) +
                " (one a minute is sent)";
    }
    return text;
}

void SiteAlarms::reading(int silo, double weight) {
    // As the options stand now: they are loaded after the alarms are made, and may change.
    optionsChanged();
    list_.reading(silo, weight);
}

// Silo 3 named Barley gives "Silo 3 (Barley) is low: 950 below its low level 1000"; without a name
// the brackets are left out.
std::string AlarmNotificationBody(const AlarmEntry& entry) {
    std::string text = "Silo " + std::to_string(entry.silo);
    if (!entry.name.empty()) {
        text += " (" + entry.name + ")";
    }
    return text + " is low: " + entry.weight + " below its low level " + entry.lowLevel;
}

} // namespace granolux
