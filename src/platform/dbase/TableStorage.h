#pragma once
// The durable side of a table: one dBase file, its layout and its records. A write reaches the
// disk in an order that a kill or a power cut cannot turn into damage (the record is synced
// before the header's count takes it in), and a write that fails leaves nothing of itself.
// One writer per file: a writable storage holds a lock that other writers see; readers need
// none, and the byte-range read locks that dBase readers take are never refused by it. The cursor, the edit buffer and the signals are the data set's (TTable) business.
//
// shapelib formats the values and keeps the header; it is reached through its API and the
// I/O hooks of ShapelibFile.h only, and after a failed write its handle is given up and the
// file opened afresh, so nothing of shapelib's own state has to be mended by hand.
#include "platform/base/FileOps.h"
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/FieldCodec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace granolux::dbf {

// The values of a record to write, one per field; an empty entry leaves the field as it is
// (blank in a new record).
using RecordValues = std::vector<std::optional<FieldValue>>;

class TableStorage {
public:
    // Opens the table at path, for writing when writable and the file, the system and the
    // lock allow it, else for reading (readOnlyReason() says why). ops: the calls the file
    // goes through (the program's when null). Raises EDatabaseError when the file cannot be
    // opened or is not a dBase table.
    TableStorage(const std::string& path, bool writable, io::FileOps* ops = nullptr);
    ~TableStorage();
    TableStorage(const TableStorage&) = delete;
    TableStorage& operator=(const TableStorage&) = delete;

    const std::string& path() const { return path_; }
    const Layout& layout() const { return layout_; }
    bool writable() const { return writable_; }
    // Why a table asked for writing was opened read only; empty otherwise.
    const std::string& readOnlyReason() const { return readOnlyReason_; }
    // Read only because another writer holds the table (readOnlyReason names it); the one
    // holder of a site's log owns the site.
    bool heldByAnother() const { return heldByAnother_; }
    // The header's record count disagreed with the records in the file (the table is read
    // with the whole records there); empty otherwise.
    const std::string& openWarning() const { return openWarning_; }
    // Writes the count of the whole records into a header that lagged, synced; returns what
    // was corrected, empty when the count matched or the storage is read only. Raises
    // EDatabaseError when the header cannot be written.
    std::string correctCount();
    // Records in the file, deleted ones included.
    std::int64_t recordCount() const { return records_; }
    int fd() const { return fd_; }

    // What the path names now, looked at before each write: other programs append to the
    // file, copy another over it, rename or remove it.
    enum class OnDisk {
        Same,     // the file as this storage last saw it
        Changed,  // the same file, written by another program: its records are taken in
        Replaced, // the path names another file now (or the file's fields changed): reopen
        Missing,  // the path names no file: nothing may be written
    };
    OnDisk look();

    // The bytes of a record (layout().recordLength), read from the file.
    std::string readRecord(std::int64_t record) const;

    // Each raises EDatabaseError with the reason when the write fails; the file then holds
    // what it held before. The record written last is durable when they return.
    std::int64_t append(const RecordValues& values);
    void rewrite(std::int64_t record, const RecordValues& values, const std::string& original);
    void markDeleted(std::int64_t record, const std::string& original);

private:
    struct Shapelib;

    void openHandle();
    void takeLayout(const Layout& layout);
    void remember();
    void closeHandle(bool keepWrites);
    void checkHandle() const;
    bool writeValues(std::int64_t record, const RecordValues& values);
    bool verify(std::int64_t record, const RecordValues& values);
    std::string failure(const char* what);
    void rollBack(const std::function<void()>& restore);
    // A change of a record that exists: write, then the header; the original back on failure.
    void changeRecord(std::int64_t record, const std::string& original, const char* what,
                      const std::function<bool()>& write);

    std::string path_;
    io::FileOps* ops_;
    int fd_ = -1;
    bool writable_ = false;
    std::string readOnlyReason_;
    bool heldByAnother_ = false;
    std::string openWarning_;
    Layout layout_;
    std::int64_t records_ = 0;
    std::unique_ptr<Shapelib> shapelib_;
    // The file as last seen (after our own writes too): its identity, size, time and count.
    struct Seen {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        std::uint32_t count = 0;
        bool operator==(const Seen&) const = default;
    };
    bool seeFile(Seen& seen) const;
    Seen seen_;
};

// The text that tells the table at path is held by another writer, naming its process when
// the system tells it ("LOG.DBF is in use by another Granolux (process 1234)").
std::string InUseText(const std::string& path, long pid);

// Why a table with this layout must not be written ("" when it may be): a record or header
// length that does not match its fields (records would be written in the wrong place), or a
// header count beyond the records in the file (damage a write would hide).
std::string WriteRefusal(const Layout& layout, const std::string& path);

// The file a table path names: the path itself when it exists, else the one entry of its
// folder whose name matches without regard to case (the first in byte order when several do),
// as the file system of the program's origin finds it; the path itself when none matches.
std::string FindTableFile(const std::string& path);

} // namespace granolux::dbf
