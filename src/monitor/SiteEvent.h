#pragma once
// One thing that happened at the site, as the event list, the journal, the web view and the
// broker tell it. Plain value; every view formats it its own way.
#include <QDateTime>
#include <QMetaType>

#include <string>

namespace granolux {

struct SiteEvent {
    enum class Kind {
        LineLost,       // the scale line went down (or could not be opened)
        LineBack,       // it is up again
        ScaleSilent,    // no silo has answered for a poll round
        ScaleAnswering, // a silo answers again
        SiloStale,      // silo's reading is no longer current
        SiloCurrent,    // silo answers again
        LogWriteFailed, // a record could not be written
        LogWritten,     // a write succeeded after failures
        CountCorrected, // the log's header count lagged after a crash and was corrected
        LogProblem,     // the log cannot be written at all (read-only, held by another, missing)
        Alarm,          // a low-level alarm fired
        Acknowledged,   // an alarm was acknowledged
        Note            // anything else worth a line (where the web view listens, ...)
    };
    QDateTime time;
    Kind kind = Kind::Note;
    int silo = 0; // 1 to 8, 0 when the event is not about one silo
    std::string text;   // one line, in the operator's words
    bool trouble = false; // something is wrong (a warning in the journal)
};

// "line-lost", "line-back", ..., the names scripts and topics use (GRANOLUX_EVENT).
const char* SiteEventKindName(SiteEvent::Kind kind);

} // namespace granolux

Q_DECLARE_METATYPE(granolux::SiteEvent)
