/*
 * Decides which site events are sent on, counts written records by the hour, and words and times
 * the daily summary. EventDispatch passes line and log events straight to SiteAlarms, but holds a
 * silent scale behind a one-shot timer that an answer or a lost line stops. Heartbeat looks at the
 * clock on its own timer and runs the send it was given. Both timers need a running event loop,
 * and the options are read when they are used, so a changed option counts without a restart.
 */
#include "monitor/EventDispatch.h"

#include <map>

namespace granolux {

EventDispatch::EventDispatch(SiteAlarms& alarms, const TOptions& options)
    : alarms_(alarms), options_(options) {
    silence_.setSingleShot(true);
    QObject::connect(&silence_, &QTimer::timeout, &context_, [this] {
        silentSent_ = true;
        alarms_.event("scale-silent", 0,
                      silent_.text + " (silent for more than " +
                          std::to_string(options_.ScaleSilentMinutes) + " min)");
    });
}

void EventDispatch::event(const SiteEvent& e) {
    switch (e.kind) {
    case SiteEvent::Kind::ScaleSilent:
        // The event is copied because its text is sent only when the timer ends. Another
        // ScaleSilent starts the wait from zero. With silenceMs 0 and ScaleSilentMinutes 5 the
        // timer runs 5 * 60000 = 300000 ms.
        silent_ = e;
        silentSent_ = false;
        silence_.start(silenceMs > 0 ? silenceMs : options_.ScaleSilentMinutes * 60000);
        return;
    case SiteEvent::Kind::ScaleAnswering:
        silence_.stop();
        // An answer is sent only if the silence was: a scale back after 2 of 5 minutes sends
        // neither.
        if (silentSent_) {
            alarms_.event("scale-answering", 0, e.text);
        }
        silentSent_ = false;
        return;
    case SiteEvent::Kind::LineLost:
        // A line that is down is no silent scale.
        silence_.stop();
        [[fallthrough]];
    case SiteEvent::Kind::LineBack:
    case SiteEvent::Kind::LogWriteFailed:
    case SiteEvent::Kind::LogWritten:
    case SiteEvent::Kind::LogProblem:
        alarms_.event(SiteEventKindName(e.kind), e.silo, e.text);
        return;
    default:
        return;
    }
}

void RecordCounter::written(const QDateTime& when) {
    const long long hour = when.toSecsSinceEpoch() / 3600;
    Hour& slot = hours_.at(static_cast<std::size_t>(hour % static_cast<long long>(hours_.size())));
    // The 25 slots form a ring indexed by hour % 25. Hours 500000 and 500025 both fall on slot 0,
    // so a slot holding another hour is emptied before it counts.
    if (slot.hour != hour) {
        slot = Hour{hour, 0};
    }
    ++slot.count;
}

long long RecordCounter::lastDay(const QDateTime& now) const {
    const long long hour = now.toSecsSinceEpoch() / 3600;
    long long total = 0;
    for (const Hour& slot : hours_) {
        // The hour 24 hours back is partly outside the day: counted whole, the nearer bound.
        if (slot.hour > hour - 24 && slot.hour <= hour) {
            total += slot.count;
        }
    }
    return total;
}

std::string HeartbeatSummary(const std::deque<SiteEvent>& newestFirst, long long records,
                             const std::vector<HeartbeatSilo>& silos, const QDateTime& now) {
    const QDateTime dayAgo = now.addSecs(-24 * 3600);
    std::map<std::string, int> byKind;
    int total = 0;
    for (const SiteEvent& e : newestFirst) {
        // Stopping here relies on the newest-first order: all that follows is older still.
        if (e.time < dayAgo) {
            break;
        }
        ++byKind[SiteEventKindName(e.kind)];
        ++total;
    }
    std::string text = "Daily summary at " +
                       now.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
                       ": in the last 24 h " + std::to_string(total) +
                       (total == 1 ? " event" : " events");
    if (total > 0) {
        text += " (";
        bool first = true;
        // The map sorts by kind name, so line-back comes before line-lost whichever happened
        // first.
        for (const auto& [kind, count] : byKind) {
            text += (first ? "" : ", ") + kind + " " + std::to_string(count);
            first = false;
        }
        text += ")";
    }
    text += ", " + std::to_string(records) + (records == 1 ? " record" : " records") + " written";
    for (const HeartbeatSilo& s : silos) {
        text += "; silo " + std::to_string(s.silo);
        if (!s.name.empty()) {
            text += " (" + s.name + ")";
        }
        if (s.weight.empty()) {
            text += " no reading";
        } else {
            text += " " + s.weight + " at " +
                    s.time.toString(s.time.date() == now.date() ? QStringLiteral("HH:mm:ss")
                                                                : QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        .toStdString();
        }
    }
    return text;
}

Heartbeat::Heartbeat(const TOptions& options, std::function<QDateTime()> clock,
                     std::function<void()> send)
    : options_(options), clock_(std::move(clock)), send_(std::move(send)) {
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { look(); });
}

void Heartbeat::start(int lookMs) {
    started_ = clock_();
    timer_.start(lookMs);
}

void Heartbeat::look() {
    if (!options_.Heartbeat) {
        return;
    }
    const QDateTime now = clock_();
    const QTime at = QTime::fromString(QString::fromStdString(options_.HeartbeatTime),
                                       QStringLiteral("HH:mm"));
    // A HeartbeatTime that is not HH:mm sends nothing. sentOn_ lives in memory only; after a
    // restart later that day the started_ test below prevents a second summary.
    if (!at.isValid() || sentOn_ == now.date()) {
        return;
    }
    const QDateTime due(now.date(), at);
    // A program started after today's time sends tomorrow: today's summary would be of a
    // day it did not watch.
    if (now >= due && (!started_.isValid() || started_ <= due)) {
        // The day is marked before sending, so a send_ that raises is not repeated at every look.
        sentOn_ = now.date();
        send_();
    }
}

} // namespace granolux
