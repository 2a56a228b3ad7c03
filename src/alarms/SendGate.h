#pragma once
// At most one message a minute per source (a silo's alarm, a kind of event): a source that
// fires again sooner is held back and counted, and the count goes with the next message, so
// a level swinging round its low level or a line that comes and goes never floods the
// site's phone or mailbox, and nobody is left thinking it happened once.
#include <QDateTime>

#include <map>
#include <string>

namespace granolux {

class SendGate {
public:
    static constexpr long long DefaultGapMs = 60000;
    long long gapMs = DefaultGapMs;

    struct Decision {
        bool send = false;
        int heldBack = 0;    // held back before this one (when sent)
        QDateTime heldSince; // the first of them
    };
    // An event of source at nowMs (monotonic) and when (wall clock): sent now, or held back.
    Decision offer(const std::string& source, long long nowMs, const QDateTime& when) {
        Source& s = sources_[source];
        if (s.sent && nowMs - s.lastSentMs < gapMs) {
            if (s.held == 0) {
                s.heldSince = when;
            }
            ++s.held;
            return {};
        }
        Decision d{true, s.held, s.heldSince};
        s = Source{true, nowMs, 0, {}};
        return d;
    }
    // Milliseconds until source may send again; 0 when it may now.
    long long waitFor(const std::string& source, long long nowMs) const {
        auto it = sources_.find(source);
        if (it == sources_.end() || !it->second.sent) {
            return 0;
        }
        const long long left = it->second.lastSentMs + gapMs - nowMs;
        return left > 0 ? left : 0;
    }
    int held(const std::string& source) const {
        auto it = sources_.find(source);
        return it == sources_.end() ? 0 : it->second.held;
    }
    QDateTime heldSince(const std::string& source) const {
        auto it = sources_.find(source);
        return it == sources_.end() ? QDateTime() : it->second.heldSince;
    }

private:
    struct Source {
        bool sent = false;
        long long lastSentMs = 0;
        int held = 0;
        QDateTime heldSince;
    };
    std::map<std::string, Source> sources_;
};

} // namespace granolux
