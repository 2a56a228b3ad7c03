/*
 * Turns site events and dialog requests into single text lines on a stream. Every line goes
 * through format(priority, text), which flattens the text and puts a prefix before it: the
 * priority in journal mode, the local time otherwise. EventPriority supplies the priority for
 * events, and EventLineDialogs maps a dialog's kind to one. The mode is fixed at construction,
 * with IsJournalStream there to work it out.
 */
#include "app/EventLines.h"

#include <QDateTime>

#include <cctype>
#include <cinttypes>
#include <sys/stat.h>

namespace granolux {

bool IsJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr) {
        return false;
    }
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    char rest = 0;
    // The extra %c catches trailing characters: 8:1234 converts two items and passes, 8:1234x
    // converts three and is refused.
    if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    // JOURNAL_STREAM is inherited even when the descriptor has been redirected, so only a match of
    // both device and inode shows that fd still is that stream.
    return static_cast<std::uintmax_t>(st.st_dev) == device &&
           static_cast<std::uintmax_t>(st.st_ino) == inode;
}

LinePriority EventPriority(const SiteEvent& event) {
    switch (event.kind) {
    case SiteEvent::Kind::LogWriteFailed:
    case SiteEvent::Kind::LogProblem:
        return LinePriority::Error;
    case SiteEvent::Kind::LineLost:
    case SiteEvent::Kind::ScaleSilent:
    case SiteEvent::Kind::SiloStale:
    case SiteEvent::Kind::Alarm:
        return LinePriority::Warning;
    case SiteEvent::Kind::CountCorrected:
    case SiteEvent::Kind::LineBack:
    case SiteEvent::Kind::LogWritten:
        return LinePriority::Notice;
    // These kinds have no fixed priority: the event's own trouble flag decides between Warning and
    // Info.
    case SiteEvent::Kind::ScaleAnswering:
    case SiteEvent::Kind::SiloCurrent:
    case SiteEvent::Kind::Acknowledged:
    case SiteEvent::Kind::Note:
        break;
    }
    return event.trouble ? LinePriority::Warning : LinePriority::Info;
}

EventLines::EventLines(std::FILE* out, bool journal) : out_(out), journal_(journal) {}

std::string EventLines::prefix(LinePriority priority) const {
    if (journal_) {
        return "<" + std::to_string(static_cast<int>(priority)) + ">";
    }
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss "))
        .toStdString();
}

std::string EventLines::format(const SiteEvent& event) const {
    return format(EventPriority(event),
                  std::string(SiteEventKindName(event.kind)) + ": " + event.text);
}

std::string EventLines::format(LinePriority priority, const std::string& text) const {
    // One event, one line: the line breaks of a box's text (and the blanks around them) become
    // one separator, "; " where a sentence part ends without punctuation of its own.
    std::string line;
    // A break is only remembered, and its separator written when the next visible character comes,
    // so trailing breaks leave nothing. "Line lost", a break and "Check it" give "Line lost; Check
    // it"; with a full stop after "lost" they give "Line lost. Check it".
    bool lineBreak = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            continue;
        }
        if (c == ' ' && (lineBreak || line.empty() || line.back() == ' ')) {
            continue;
        }
        if (lineBreak && !line.empty()) {
            // Spaces at the start are never added, so line holds some other character and this
            // loop stops before emptying it.
            while (line.back() == ' ') {
                line.pop_back();
            }
            const unsigned char last = static_cast<unsigned char>(line.back());
            line += std::isalnum(last) ? "; " : " ";
        }
        lineBreak = false;
        line += c;
    }
    return prefix(priority) + line + "\n";
}

void EventLines::report(const SiteEvent& event) const {
    const std::string line = format(event);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void EventLines::report(LinePriority priority, const std::string& text) const {
    const std::string line = format(priority, text);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

DialogButton EventLineDialogs::show(const DialogRequest& request) {
    LinePriority priority = LinePriority::Info;
    switch (request.kind) {
    case DialogKind::Error:
        priority = LinePriority::Error;
        break;
    case DialogKind::Warning:
    case DialogKind::Confirmation:
        priority = LinePriority::Warning;
        break;
    case DialogKind::Information:
        break;
    }
    std::string text = request.text;
    // Breaks inside the details need no care here, since report sends the whole text through
    // format.
    if (!request.details.empty()) {
        text += " (" + request.details + ")";
    }
    lines_.report(priority, text);
    return request.buttons.empty() ? DialogButton::OK : request.buttons.front();
}

} // namespace granolux
