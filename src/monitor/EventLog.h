#pragma once
// The site's event list: every line lost and back, scale silent and answering, silo stale and
// current, log write failed and written again, count corrected, alarm and acknowledgement,
// with its time. The newest Limit are kept, also across restarts, in a small CSV file in the
// cache folder beside the report summaries, replaced whole (written beside, synced, renamed)
// so a kill never leaves half a list. Qt Core only.
#include "monitor/SiteEvent.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace granolux {

class EventLog {
public:
    static constexpr std::size_t Limit = 1000;
    // Writes are gathered this long, so a burst of events costs one file write.
    static constexpr int SaveDelayMs = 1000;

    // path: the file it is kept in (read at once); empty: kept in memory only.
    explicit EventLog(std::string path = {});
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void add(SiteEvent event);
    // Newest first.
    const std::deque<SiteEvent>& events() const { return events_; }
    std::vector<SiteEvent> newestFirst() const { return {events_.begin(), events_.end()}; }
    // "time,kind,silo,text,trouble" and a line per event, oldest first, as it is kept.
    std::string csv() const;
    // Writes the file now when something is waiting; false with error (errno) set when it
    // could not be written (the list goes on in memory and is tried again at the next add).
    bool save();
    const std::string& path() const { return path_; }
    // Why the kept list could not be read or written; empty when it could.
    const std::string& problem() const { return problem_; }

    // After each add.
    std::function<void(const SiteEvent&)> added;

    // The file kept for the log table at logPath: events-<hash>.csv in the report cache folder.
    static std::string DefaultPath(const std::string& logPath);
    // Events from what csv() wrote; lines that are not events are skipped.
    static std::deque<SiteEvent> Parse(const std::string& csv);

private:
    std::string path_;
    std::deque<SiteEvent> events_;
    std::string problem_;
    bool dirty_ = false;
    QObject context_;
    QTimer saveTimer_;
};

// The kind for a name SiteEventKindName gives; Note for an unknown one.
SiteEvent::Kind SiteEventKindFromName(const std::string& name);

} // namespace granolux
