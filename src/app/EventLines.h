#pragma once
// granolux-monitor's report: one line per site event on standard error. When that is the
// journal (systemd names it in JOURNAL_STREAM), each line starts with the priority prefix
// journald reads ("<3>" error, "<4>" warning, "<5>" notice, "<6>" info, as sd-daemon.h
// spells them); elsewhere with the local time, for a person at a terminal.
#include "monitor/SiteEvent.h"
#include "platform/base/Dialogs.h"

#include <cstdio>
#include <string>

namespace granolux {

enum class LinePriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// True when fd is the stream JOURNAL_STREAM ("device:inode", decimal) names.
bool IsJournalStream(int fd, const char* journalStream);

LinePriority EventPriority(const SiteEvent& event);

class EventLines {
public:
    // journal: prefix priorities instead of times. Lines go to out (not owned).
    EventLines(std::FILE* out, bool journal);

    // The line for event, newline included.
    std::string format(const SiteEvent& event) const;
    // Lines the program itself tells (starting, stopping, why it cannot run).
    std::string format(LinePriority priority, const std::string& text) const;

    // Each line in one write, so lines of other writers never cut into it. A stream that
    // fails is not fatal here: monitoring goes on whether or not anyone reads it.
    void report(const SiteEvent& event) const;
    void report(LinePriority priority, const std::string& text) const;

private:
    std::string prefix(LinePriority priority) const;

    std::FILE* out_;
    bool journal_;
};

// The boxes of a program with no screen: each one a line of its kind's priority, answered
// with its first button, so nothing ever waits for a click.
class EventLineDialogs final : public DialogSeam {
public:
    explicit EventLineDialogs(const EventLines& lines) : lines_(lines) {}
    DialogButton show(const DialogRequest& request) override;

private:
    const EventLines& lines_;
};

} // namespace granolux
