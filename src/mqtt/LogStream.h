#pragma once
// The log stream's bookkeeping: which record of LOG.DBF the broker acknowledged last (kept in
// a small state file, replaced atomically), the records that follow read from the table
// itself, read-only and beside its writer, and the window of records sent and not yet
// acknowledged. A record counts as delivered only when it and every record before it are.
#include "mqtt/MqttMessages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace granolux::mqtt {

// <directory>/mqtt-<hash>.state: one file per log, broker and site, so another broker is
// sent the whole log of its own.
std::string StateFilePath(const std::string& directory, const std::string& logPath,
                          const std::string& broker, const std::string& site);

// The last record acknowledged; 0 when the file is missing or is not one of ours for this
// log (a damaged file is read as missing: the log is then sent again from its first record,
// which a subscriber drops by record number).
long long ReadState(const std::string& path, const std::string& logPath);
// Crash-safe replacement; the errno of a failure, 0 when written.
int WriteState(const std::string& path, const std::string& logPath, long long acked);

// LOG.DBF read-only. It keeps the file open (closing another descriptor of a file would drop
// this process's classic locks on it, the log writer's among them) and opens it again when the
// file at the path is replaced.
class LogReader {
public:
    explicit LogReader(std::string path) : path_(std::move(path)) {}
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // The records the header counts and the file holds whole (the writer counts a record
    // only after it is on disk). Raises EDatabaseError when the file cannot be read or is no
    // dBase table.
    long long count();
    // Records first to last (1-based, both included; last at most count()), deleted ones too.
    std::vector<LogRecord> read(long long first, long long last);

private:
    void open();
    std::string path_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

class LogWindow {
public:
    explicit LogWindow(long long acked = 0, std::size_t limit = 64)
        : acked_(acked), next_(acked + 1), limit_(limit) {}

    long long acked() const { return acked_; }
    // The next record to send.
    long long next() const { return next_; }
    std::size_t inFlight() const { return pending_.size(); }
    bool full() const { return pending_.size() >= limit_; }

    // A record went out (message id mid) or was passed over (deleted: nothing to send).
    void sent(long long record, int mid);
    void skipped(long long record);
    // The broker acknowledged mid; true when acked() moved on.
    bool acknowledged(int mid);
    // The connection is gone: what was not acknowledged is sent again from acked() + 1.
    void restart();
    // The log was replaced by one with fewer records: start again from its first.
    void rewind();

private:
    bool advance();
    long long acked_;
    long long next_;
    std::size_t limit_;
    std::map<long long, bool> pending_; // record -> acknowledged (or skipped)
    std::map<int, long long> mids_;
};

} // namespace granolux::mqtt
