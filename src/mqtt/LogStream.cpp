/*
 * Keeps the log stream resumable: a state file remembers the last acknowledged record, the table
 * supplies the records after it, and a window decides when that number may move. StateFilePath
 * picks the file, ReadState gives the number a LogWindow starts from, and WriteState stores it
 * again. LogReader looks for a replaced table before each count or read, so a long-lived reader
 * follows the path rather than the old file. LogWindow ties message ids to record numbers and
 * raises acked() only over an unbroken run.
 */
#include "mqtt/LogStream.h"

#include "platform/base/CodePage.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/RecordScanner.h"
#include "platform/base/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::mqtt {
namespace {

constexpr const char* StateMagic = "granolux-mqtt-log 1";

// Makes one log give one key whatever directory the program is started in. Links are not resolved,
// so a link and its target count as two logs.
std::string absolute(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath())
        .toLocal8Bit()
        .toStdString();
}

const dbf::FieldLayout* field(const dbf::Layout& layout, const char* name) {
    for (const dbf::FieldLayout& f : layout.fields) {
        if (f.name.size() == std::strlen(name) &&
            std::equal(f.name.begin(), f.name.end(), name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace

std::string StateFilePath(const std::string& directory, const std::string& logPath,
                          const std::string& broker, const std::string& site) {
    // The line breaks keep the parts apart, so moving characters from the broker to the site gives
    // another key.
    const std::string key = absolute(logPath) + '\n' + broker + '\n' + site;
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return directory + "/mqtt-" + hash.toStdString() + ".state";
}

long long ReadState(const std::string& path, const std::string& logPath) {
    std::string bytes;
    int error = 0;
    if (fileio::readWholeFile(path, bytes, error) != fileio::ReadResult::Read) {
        return 0;
    }
    std::istringstream in(bytes);
    std::string magic;
    std::string logLine;
    std::string ackedLine;
    // The lines are read in this order and the log's own path is checked, so a state written for
    // another table counts as none.
    if (!std::getline(in, magic) || magic != StateMagic || !std::getline(in, logLine) ||
        logLine != "log " + absolute(logPath) || !std::getline(in, ackedLine) ||
        ackedLine.rfind("acked ", 0) != 0) {
        return 0;
    }
    const std::string number = ackedLine.substr(6);
    // Twelve digits fit a long long, so stoll cannot throw; a sign or a blank is refused with the
    // other non-digits.
    if (number.empty() || number.size() > 12 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return std::stoll(number);
}

int WriteState(const std::string& path, const std::string& logPath, long long acked) {
    const std::string bytes = std::string(StateMagic) + "\nlog " + absolute(logPath) +
                              "\nacked " + std::to_string(acked) + "\n";
    int error = fileio::ensureFolder(path);
    if (error == 0) {
        error = fileio::replaceFile(path, bytes).error;
    }
    return error;
}

LogReader::~LogReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogReader::open() {
    struct stat now {};
    const bool there = ::stat(path_.c_str(), &now) == 0;
    // The same device and inode mean the path still names the open file. A vanished or replaced
    // file goes on to a new open.
    if (fd_ >= 0 && there && now.st_dev == device_ && now.st_ino == inode_) {
        return;
    }
    // Without blocking: a FIFO in its place must not hold the publisher up.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw EDatabaseError("Cannot open table '" + path_ + "': " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EDatabaseError("Cannot open table '" + path_ + "': it is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The old descriptor goes only after the new file has passed, so a throw above leaves the
    // reader as it was.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

long long LogReader::count() {
    open();
    const dbf::Layout layout = dbf::ReadLayout(fd_, path_);
    return std::min<long long>(layout.headerRecordCount, layout.wholeRecords);
}

std::vector<LogRecord> LogReader::read(long long first, long long last) {
    open();
    const dbf::Layout layout = dbf::ReadLayout(fd_, path_);
    const long long end = std::min<long long>(
        last, std::min<long long>(layout.headerRecordCount, layout.wholeRecords));
    std::vector<LogRecord> out;
    if (first < 1 || end < first) {
        return out;
    }
    const dbf::FieldLayout* date = field(layout, "Date");
    const dbf::FieldLayout* time = field(layout, "Time");
    const dbf::FieldLayout* silo = field(layout, "Silo");
    const dbf::FieldLayout* weight = field(layout, "weight");
    auto decode = [](const dbf::FieldLayout* f, const char* bytes) {
        // A table without the column gives an empty text, which atoi turns into silo 0.
        return f == nullptr ? std::string() : Cp1252ToUtf8(dbf::DecodeField(*f, bytes + f->offset));
    };
    // The scanner counts from 0: records 5 to 8 are asked for as start 4 and end 8, and the + 1
    // below turns its numbers back into 5 to 8.
    dbf::RecordScanner scan(fd_, layout, end, first - 1, path_);
    while (const char* bytes = scan.next()) {
        LogRecord r;
        r.record = scan.record() + 1;
        r.deleted = bytes[0] == '*';
        r.date = decode(date, bytes);
        r.time = decode(time, bytes);
        r.silo = std::atoi(decode(silo, bytes).c_str());
        r.weightText = decode(weight, bytes);
        out.push_back(std::move(r));
    }
    return out;
}

void LogWindow::sent(long long record, int mid) {
    pending_[record] = false;
    mids_[mid] = record;
    next_ = std::max(next_, record + 1);
}

void LogWindow::skipped(long long record) {
    // Held like a sent record: while an earlier one is unacknowledged, acked() must not pass over
    // it.
    pending_[record] = true;
    next_ = std::max(next_, record + 1);
    advance();
}

bool LogWindow::acknowledged(int mid) {
    const auto m = mids_.find(mid);
    if (m == mids_.end()) {
        return false;
    }
    const auto p = pending_.find(m->second);
    mids_.erase(m);
    if (p == pending_.end()) {
        return false;
    }
    p->second = true;
    return advance();
}

bool LogWindow::advance() {
    const long long before = acked_;
    // With acked_ at 4 and records 5, 6 and 7 sent, an answer for 6 only marks it; the answer for
    // 5 then moves acked_ to 6, and 7 stays pending.
    while (!pending_.empty() && pending_.begin()->second && pending_.begin()->first == acked_ + 1) {
        acked_ = pending_.begin()->first;
        pending_.erase(pending_.begin());
    }
    return acked_ != before;
}

void LogWindow::restart() {
    pending_.clear();
    // Ids belong to one client; a leftover one must not mark a record sent by the next.
    mids_.clear();
    next_ = acked_ + 1;
}

void LogWindow::rewind() {
    // Set first, because restart() takes next_ from acked_.
    acked_ = 0;
    restart();
}

} // namespace granolux::mqtt
