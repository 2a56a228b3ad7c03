/*
 * Keeps the site's events in memory, newest first, and mirrors them to a CSV file. The constructor
 * reads the file through Parse, add() puts an event in front and starts the save timer, and save()
 * writes the whole list from csv(). The dirty_ flag links add() and save(): it stays set until a
 * write succeeds. The file runs oldest first and memory newest first, so csv() walks backwards and
 * Parse pushes to the front. An empty path_ turns off all file work.
 */
#include "monitor/EventLog.h"

#include "platform/base/Csv.h"
#include "platform/base/AtomicFile.h"
#include "reports/ReportData.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace granolux {
namespace {

const char* const Header = "time,kind,silo,text,trouble";
// A kind left out here would be written under its name but read back as Note.
const SiteEvent::Kind AllKinds[] = {
    SiteEvent::Kind::LineLost,       SiteEvent::Kind::LineBack,     SiteEvent::Kind::ScaleSilent,
    SiteEvent::Kind::ScaleAnswering, SiteEvent::Kind::SiloStale,    SiteEvent::Kind::SiloCurrent,
    SiteEvent::Kind::LogWriteFailed, SiteEvent::Kind::LogWritten,   SiteEvent::Kind::CountCorrected,
    SiteEvent::Kind::LogProblem,     SiteEvent::Kind::Alarm,        SiteEvent::Kind::Acknowledged,
    SiteEvent::Kind::Note};

// The fields of one CSV record starting at pos; pos moves past it.
std::vector<std::string> readRecord(const std::string& text, std::size_t& pos) {
    // There is at least one field, so a blank line gives one empty field and Parse drops it by its
    // count. Inside quotes a comma or line break is text and a doubled quote is one quote: "a
    // ""b"", c",d gives the fields a "b", c and d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c == '"') {
                if (pos < text.size() && text[pos] == '"') {
                    fields.back() += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Each line break character becomes one space, so a CR LF pair leaves two.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

SiteEvent::Kind SiteEventKindFromName(const std::string& name) {
    for (SiteEvent::Kind kind : AllKinds) {
        if (name == SiteEventKindName(kind)) {
            return kind;
        }
    }
    return SiteEvent::Kind::Note;
}

EventLog::EventLog(std::string path) : path_(std::move(path)) {
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(SaveDelayMs);
    QObject::connect(&saveTimer_, &QTimer::timeout, &context_, [this] { save(); });
    if (path_.empty()) {
        return;
    }
    fileio::removeLeftovers(path_);
    std::string bytes;
    int error = 0;
    // A thousand one-line events are far below this; whatever is larger is no list of ours.
    constexpr std::uint64_t MostBytes = 4 << 20;
    switch (fileio::readWholeFile(path_, bytes, error, io::fileOps(), MostBytes)) {
    case fileio::ReadResult::Read:
        events_ = Parse(bytes);
        break;
    case fileio::ReadResult::Missing:
        break;
    case fileio::ReadResult::Failed:
        problem_ = "The event list '" + path_ + "' cannot be read: " + std::strerror(error);
        break;
    case fileio::ReadResult::NotAFile:
        problem_ = "The event list '" + path_ + "' is not a file";
        // With the path empty, add() no longer marks the list dirty and save() returns at once.
        path_.clear(); // never written over
        break;
    case fileio::ReadResult::TooLarge:
        // Not one this program wrote: started afresh, and replaced at the next event.
        problem_ = "The event list '" + path_ + "' is too large to be one: it is started anew";
        break;
    }
}

EventLog::~EventLog() {
    // Writes what the timer still holds back; without it the events of the last second would be
    // lost at exit.
    save();
}

void EventLog::add(SiteEvent event) {
    event.text = oneLine(std::move(event.text));
    events_.push_front(event);
    while (events_.size() > Limit) {
        events_.pop_back();
    }
    if (!path_.empty()) {
        dirty_ = true;
        // A running timer is not restarted, so a steady stream of events cannot put the write off:
        // it comes SaveDelayMs after the first one waiting.
        if (!saveTimer_.isActive()) {
            saveTimer_.start();
        }
    }
    if (added) {
        added(events_.front());
    }
}

std::string EventLog::csv() const {
    std::string out = std::string(Header) + "\r\n";
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        std::string line;
        // Qt::ISODate holds whole seconds, so an event read back has lost its milliseconds.
        AppendCsvField(line, it->time.toString(Qt::ISODate).toStdString());
        line += ',';
        line += SiteEventKindName(it->kind);
        line += ',';
        line += it->silo == 0 ? std::string() : std::to_string(it->silo);
        line += ',';
        AppendCsvField(line, it->text);
        line += it->trouble ? ",yes" : ",no";
        out += line + "\r\n";
    }
    return out;
}

std::deque<SiteEvent> EventLog::Parse(const std::string& csv) {
    std::deque<SiteEvent> events;
    std::size_t pos = 0;
    while (pos < csv.size()) {
        const std::vector<std::string> f = readRecord(csv, pos);
        if (f.size() != 5) {
            continue;
        }
        SiteEvent e;
        e.time = QDateTime::fromString(QString::fromStdString(f[0]), Qt::ISODate);
        if (!e.time.isValid()) {
            continue; // the header, or a line that is no event
        }
        e.kind = SiteEventKindFromName(f[1]);
        e.silo = f[2].empty() ? 0 : std::atoi(f[2].c_str());
        // Text that is no number gives 0 from atoi, and a number outside 1 to 8 is also taken as
        // 0, an event about no single silo.
        if (e.silo < 0 || e.silo > 8) {
            e.silo = 0;
        }
        e.text = f[3];
        e.trouble = f[4] == "yes";
        events.push_front(std::move(e));
    }
    // The oldest events are at the back, so a file with more than Limit lines loses those.
    while (events.size() > Limit) {
        events.pop_back();
    }
    return events;
}

bool EventLog::save() {
    if (!dirty_ || path_.empty()) {
        return true;
    }
    int error = fileio::ensureFolder(path_);
    if (error == 0) {
        error = fileio::replaceFile(path_, csv()).error;
    }
    if (error != 0) {
        // dirty_ stays set, so the next add, or the destructor, writes the whole list again, this
        // event included.
        problem_ = "The event list cannot be kept in '" + path_ + "': " + std::strerror(error);
        return false;
    }
    problem_.clear();
    dirty_ = false;
    return true;
}

std::string EventLog::DefaultPath(const std::string& logPath) {
    // Named as the summary of the same table is, so both go together.
    const std::string summary = reports::CacheFilePath(logPath, {});
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the name. The part
    // from the first dash to the last dot is kept: a name like x-1a2b.y becomes events-1a2b.csv.
    // The name must contain a dash.
    const std::size_t slash = summary.rfind('/');
    std::string name = summary.substr(slash + 1);
    const std::size_t dash = name.find('-');
    const std::size_t dot = name.rfind('.');
    name = "events" + name.substr(dash, dot - dash) + ".csv";
    return summary.substr(0, slash + 1) + name;
}

} // namespace granolux
