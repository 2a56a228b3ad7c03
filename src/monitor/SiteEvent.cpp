/*
 * Gives each event kind its fixed name. The event file stores these names and
 * SiteEventKindFromName compares against them, so a renamed kind turns lines already kept into
 * notes. The switch has no default, which lets a compiler warn about a kind without a case; the
 * last return covers values outside the enum.
 */
#include "monitor/SiteEvent.h"

namespace granolux {

const char* SiteEventKindName(SiteEvent::Kind kind) {
    switch (kind) {
    case SiteEvent::Kind::LineLost:
        return "line-lost";
    case SiteEvent::Kind::LineBack:
        return "line-back";
    case SiteEvent::Kind::ScaleSilent:
        return "scale-silent";
    case SiteEvent::Kind::ScaleAnswering:
        return "scale-answering";
    case SiteEvent::Kind::SiloStale:
        return "silo-stale";
    case SiteEvent::Kind::SiloCurrent:
        return "silo-current";
    case SiteEvent::Kind::LogWriteFailed:
        return "log-write-failed";
    case SiteEvent::Kind::LogWritten:
        return "log-written";
    case SiteEvent::Kind::CountCorrected:
        return "count-corrected";
    case SiteEvent::Kind::LogProblem:
        return "log-problem";
    case SiteEvent::Kind::Alarm:
        return "alarm";
    case SiteEvent::Kind::Acknowledged:
        return "acknowledged";
    case SiteEvent::Kind::Note:
        return "note";
    }
    return "note";
}

} // namespace granolux
