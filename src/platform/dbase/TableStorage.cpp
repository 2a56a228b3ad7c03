/*
 * Opens a dBase file, decides whether it may be written, and makes each change through a shapelib
 * handle that shares one descriptor with direct reads and writes. The constructor takes the lock,
 * reads the layout and opens the handle; append and changeRecord then write a record, check it,
 * update the header and roll back on failure. records_, layout_ and seen_ have to move together
 * with the file: takeLayout sets the first two, remember the last. Callers are expected to call
 * look() before a write, since the write methods do not check for changes made by other programs.
 */
#include "platform/dbase/TableStorage.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FileIO.h"
#include "platform/dbase/ShapelibFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::dbf {
namespace {

// Rolling back an append cuts the file and puts this byte after the last record that stays.
constexpr char EndOfFile = 0x1A;

// The writer holds an exclusive flock on the file: it meets no fcntl lock, so the read locks
// that dBase readers take over a range or the whole file are granted while it writes. Beside
// it, a classic read lock on one byte far past any record names the writer's process to a
// second copy (the system tells the holder of such a lock; it does not tell flock's).
constexpr off_t WriterPidByte = 0x7FFFFFF1;

// True when this descriptor now holds the writer lock, or the file system keeps no locks.
bool takeWriterLock(int fd, long& holder) {
    // flock belongs to the open file, not to the process, so a second storage for the same table
    // inside one process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The result of this second lock is not looked at: without it the writer lock still holds,
        // and only the process number is lost to others.
        struct flock named {};
        named.l_type = F_RDLCK;
        named.l_whence = SEEK_SET;
        named.l_start = WriterPidByte;
        named.l_len = 1;
        ::fcntl(fd, F_SETLK, &named);
        return true;
    }
    if (errno != EWOULDBLOCK && errno != EAGAIN) {
        return true; // no locks here (some network file systems): one writer is up to the user
    }
    // Stays -1 when no process can be named. That includes a holder in this same process, since
    // F_GETLK does not report a process's own locks.
    holder = -1;
    struct flock probe {};
    // The probe asks about a write lock because a read lock would not conflict with the holder's
    // read lock. F_GETLK takes nothing; it overwrites probe with the conflicting lock, or sets
    // l_type to F_UNLCK when there is none.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = WriterPidByte;
    probe.l_len = 1;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        holder = probe.l_pid;
    }
    return false;
}

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash so that a name can be appended directly: "data/LOG.DBF" gives "data/"
// and "/LOG.DBF" gives "/". A bare name gives ".", which serves for opendir only.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Sets the date in the handle; it reaches the file with the header update that follows. shapelib
// takes the year as years since 1900, just as tm_year counts it, while tm_mon starts at 0 and
// needs the 1 added.
void stampToday(DBFHandle handle) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DBFSetLastModifiedDate(handle, local.tm_year, local.tm_mon + 1, local.tm_mday);
}

} // namespace

std::string InUseText(const std::string& path, long pid) {
    std::string text = fileName(path) + " is in use by another Granolux";
    if (pid > 0) {
        text += " (process " + std::to_string(pid) + ")";
    }
    return text;
}

// The hooks work on this HookFile for as long as the handle is open, so both live in one heap
// object whose address does not change. A null handle means that reopening failed, and checkHandle
// then refuses writes.
struct TableStorage::Shapelib {
    HookFile file;
    DBFHandle handle = nullptr;
};

std::string WriteRefusal(const Layout& layout, const std::string& path) {
    const std::string kept = "; it is opened read-only so that nothing is written over its records";
    // Starts at 1 for the deletion flag byte before the fields: widths 8 and 10 make 19, so a
    // header that says 20 is refused.
    int need = 1;
    for (const FieldLayout& f : layout.fields) {
        need += f.width;
    }
    if (layout.recordLength != need) {
        return "'" + path + "': its header gives records of " +
               std::to_string(layout.recordLength) + " bytes but its fields make " +
               std::to_string(need) + kept;
    }
    if (!layout.headerFitsFields) {
        return "'" + path + "': its header length (" + std::to_string(layout.headerLength) +
               " bytes) does not match its " + std::to_string(layout.fields.size()) + " fields" +
               kept;
    }
    // Only a count that is too high refuses writing. A header that says 10 over 12 whole records
    // passes here, and correctCount can put it right; 12 over 10 is refused.
    if (static_cast<std::int64_t>(layout.headerRecordCount) > layout.wholeRecords) {
        return CountMismatchText(layout, path) + "; it is opened read-only and left as it is";
    }
    return {};
}

std::string FindTableFile(const std::string& path) {
    struct stat st {};
    // Only a file that does not exist starts the search. With another error, such as a folder that
    // may not be entered, the path goes back unchanged and opening it reports the real cause.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        return path;
    }
    const std::string folder = folderOf(path);
    const std::string name = fileName(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return path;
    }
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        // readdir gives entries in no set order, so the smallest name is kept to make the choice
        // repeatable: for "log.dbf", "LOG.dbf" wins over "Log.dbf" because 'O' sorts before 'o'.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name)) {
            best = entry->d_name;
        }
    }
    ::closedir(dir);
    if (best.empty()) {
        return path;
    }
    // A bare name comes back bare, without the "." that folderOf supplied.
    return path.find('/') == std::string::npos ? best : folder + best;
}

TableStorage::TableStorage(const std::string& path, bool writable, io::FileOps* ops)
    : path_(path), ops_(ops), shapelib_(std::make_unique<Shapelib>()) {
    io::FileOps& calls = ops != nullptr ? *ops : io::fileOps();
    // Without blocking: a FIFO in the table's place would hold the open until a writer came.
    const int common = O_CLOEXEC | O_NONBLOCK;
    int fd = calls.open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | common);
    // Only a refusal of write access leads to a second try for reading. Other errors, such as a
    // missing file, go straight to the exception below.
    if (fd < 0 && writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        readOnlyReason_ = "'" + path + "' cannot be written: " + std::strerror(errno);
        writable = false;
        fd = calls.open(path.c_str(), O_RDONLY | common);
    }
    if (fd < 0) {
        throw EDatabaseError("Cannot open table '" + path + "': " + std::strerror(errno));
    }
    long holder = -1;
    if (writable && !takeWriterLock(fd, holder)) {
        readOnlyReason_ = InUseText(path, holder);
        heldByAnother_ = true;
        writable = false;
    }
    fd_ = fd;
    // The destructor does not run when a constructor throws, so the catch block has to close the
    // descriptor itself.
    try {
        layout_ = ReadLayout(fd, path); // refuses what is not a regular file
        // Blocking mode comes back only after ReadLayout has accepted the file as a regular one.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) {
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        // The lock is kept for a table that is not written: its holder owns the site.
        const std::string refusal = WriteRefusal(layout_, path);
        if (writable && !refusal.empty()) {
            readOnlyReason_ = refusal;
            writable = false;
        }
        // Has to be set before openHandle, which chooses the "rb+" or "rb" mode from it.
        writable_ = writable;
        takeLayout(layout_);
        openHandle();
        seeFile(seen_);
    } catch (...) {
        calls.close(fd_);
        throw;
    }
}

// The number of records comes from the file's whole records, not from the header: a header count
// of 10 over 12 records gives records_ = 12 and a warning. The constructor passes layout_ itself,
// so the argument may be the member being assigned.
void TableStorage::takeLayout(const Layout& layout) {
    layout_ = layout;
    records_ = layout_.wholeRecords;
    openWarning_.clear();
    if (static_cast<std::int64_t>(layout_.headerRecordCount) < layout_.wholeRecords) {
        openWarning_ = CountMismatchText(layout_, path_);
    }
}

// Looks through the descriptor, so it describes the opened file even after its path was renamed or
// replaced. seen is filled only once both reads have succeeded; on failure it keeps its old
// values.
bool TableStorage::seeFile(Seen& seen) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return false;
    }
    unsigned char count[4] = {};
    if (ReadAt(fd_, count, sizeof count, 4, nullptr, ops_) != sizeof count) {
        return false;
    }
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The header keeps its record count at byte 4, low byte first: 2C 01 00 00 is 300. The casts
    // come before the shifts because a top byte of 0x80 or more would not fit a signed int.
    seen.count = static_cast<std::uint32_t>(count[0]) | (static_cast<std::uint32_t>(count[1]) << 8) |
                 (static_cast<std::uint32_t>(count[2]) << 16) |
                 (static_cast<std::uint32_t>(count[3]) << 24);
    return true;
}

void TableStorage::remember() {
    seeFile(seen_);
}

// Compares the path with seen_ from the coarsest difference to the finest: no file, another file,
// then other contents. Missing and Replaced leave the layout, the count and the handle untouched;
// only Changed takes in the new state. ReadLayout may throw out of here.
TableStorage::OnDisk TableStorage::look() {
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) {
        // Other errors do not prove that the file is gone, so they count as Same.
        return errno == ENOENT || errno == ENOTDIR ? OnDisk::Missing : OnDisk::Same;
    }
    if (named.st_dev != seen_.device || named.st_ino != seen_.inode) {
        return OnDisk::Replaced;
    }
    Seen now;
    if (!seeFile(now) || now == seen_) {
        return OnDisk::Same;
    }
    // Another program wrote the file (appended, or copied another table over it): its header
    // and records as they are now are what the next write goes after.
    Layout layout = ReadLayout(fd_, path_);
    bool sameFields = layout.fields.size() == layout_.fields.size();
    for (std::size_t i = 0; sameFields && i < layout.fields.size(); ++i) {
        const FieldLayout& a = layout.fields[i];
        const FieldLayout& b = layout_.fields[i];
        sameFields = a.name == b.name && a.type == b.type && a.width == b.width &&
                     a.decimals == b.decimals && a.offset == b.offset;
    }
    // Record offsets and field positions that callers hold would no longer fit, so such a file is
    // not taken in quietly, even though it is the same inode.
    if (!sameFields || layout.recordLength != layout_.recordLength ||
        layout.headerLength != layout_.headerLength) {
        return OnDisk::Replaced;
    }
    if (shapelib_->handle != nullptr) {
        closeHandle(false); // its header is the one we wrote last: it must not go over theirs
    }
    // Must come before openHandle, which shows records_ to shapelib and compares the handle with
    // layout_.
    takeLayout(layout);
    if (writable_) {
        // Writing can be withdrawn here but is not given back: a storage that became read-only
        // stays so until the table is opened anew.
        const std::string refusal = WriteRefusal(layout_, path_);
        if (!refusal.empty()) {
            readOnlyReason_ = refusal;
            writable_ = false;
        }
    }
    try {
        openHandle();
    } catch (const std::exception&) {
        shapelib_->handle = nullptr; // told by the next write
    }
    // now was taken before the layout was read, so a write that landed in between still differs
    // from seen_ and is found by the next look.
    seen_ = now;
    return OnDisk::Changed;
}

TableStorage::~TableStorage() {
    // Each write is durable when it returns; what shapelib would write on closing is its
    // header as it last knew it, which another program may have moved on since.
    if (shapelib_->handle != nullptr) {
        closeHandle(false);
    }
    io::FileOps& calls = ops_ != nullptr ? *ops_ : io::fileOps();
    // Closing the descriptor also gives up the writer lock, so it comes after shapelib has
    // finished with the file.
    calls.close(fd_);
}

// Opens a shapelib handle over fd_ and accepts it only if shapelib sees the same fields and record
// count as layout_. On a throw shapelib_->handle is not assigned, so callers that go on must leave
// it null.
void TableStorage::openHandle() {
    HookFile& file = shapelib_->file;
    // A fresh HookFile drops the error and the settings left by the handle before.
    file = HookFile{};
    file.fd = fd_;
    file.ops = ops_;
    // fd_ belongs to the storage: rollBack and look go on using it after the handle is closed, and
    // closing it would give up the writer lock.
    file.ownedByCaller = true;
    // shapelib takes its count from the header: it must take the records found in the file.
    file.shownCount = static_cast<std::uint32_t>(records_);
    DBFHandle handle = nullptr;
    {
        PendingOpen pending(&file);
        CLocaleScope c;
        // Empties what earlier calls left, so that the text in the exception below belongs to this
        // open.
        TakeShapelibMessages();
        handle = DBFOpenLL(path_.c_str(), writable_ ? "rb+" : "rb", &DurableHooks());
    }
    file.shownCount.reset();
    if (handle == nullptr) {
        throw EDatabaseError("Cannot open table '" + path_ + "': " + TakeShapelibMessages());
    }
    // shapelib must see the layout that was checked, or its writes are not known to be safe.
    bool same = DBFGetFieldCount(handle) == static_cast<int>(layout_.fields.size()) &&
                DBFGetRecordCount(handle) == records_;
    for (int i = 0; same && i < DBFGetFieldCount(handle); ++i) {
        const FieldLayout& f = layout_.fields[static_cast<std::size_t>(i)];
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(handle, i, nullptr, &width, &decimals);
        // Decimals matter for N and F fields only; in other types a difference there moves no byte
        // of the record.
        same = width == f.width && DBFGetNativeFieldType(handle, i) == f.type &&
               (decimals == f.decimals || (f.type != 'N' && f.type != 'F'));
    }
    if (!same) {
        file.discard = true;
        DBFClose(handle);
        throw EDatabaseError("'" + path_ + "' is not a dBase table: its header is ambiguous");
    }
    shapelib_->handle = handle;
}

// DBFClose may write out a pending record and header, so discard has to be set before it. The
// handle ends up null, and the caller must open a new one before the next write.
void TableStorage::closeHandle(bool keepWrites) {
    HookFile& file = shapelib_->file;
    file.discard = !keepWrites;
    CLocaleScope c;
    DBFClose(shapelib_->handle);
    TakeShapelibMessages();
    shapelib_->handle = nullptr;
    file.discard = false;
}

// Guards append, changeRecord and correctCount. The null handle is tested first, so a failed
// reopening is reported ahead of the read-only reason.
void TableStorage::checkHandle() const {
    if (shapelib_->handle == nullptr) {
        throw EDatabaseError("'" + path_ + "' could not be opened again after a failed write; "
                             "close the table and open it again");
    }
    if (!writable_) {
        throw EDatabaseError(readOnlyReason_.empty() ? "Cannot modify a read-only dataset"
                                                     : readOnlyReason_);
    }
}

// Reads through fd_ rather than shapelib, so it works without a handle and shows what the file
// holds. Records count from 0, but the message counts from 1: a failure on record 0 names record
// 1.
std::string TableStorage::readRecord(std::int64_t record) const {
    std::string raw(static_cast<std::size_t>(layout_.recordLength), '\0');
    int error = 0;
    const std::size_t done = ReadAt(fd_, raw.data(), raw.size(),
                                    static_cast<off_t>(layout_.recordOffset(record)), &error, ops_);
    if (done != raw.size()) {
        throw EDatabaseError("Cannot read record " + std::to_string(record + 1) + " of '" + path_ +
                             "': " +
                             (error != 0 ? std::strerror(error) : "the file ends before it"));
    }
    return raw;
}

// Stores the given values through shapelib and stops at the first that fails, leaving earlier
// fields changed; the callers undo that with rollBack. Passing record == records_ makes shapelib
// add a record. Values beyond the last field are ignored.
bool TableStorage::writeValues(std::int64_t record, const RecordValues& values) {
    DBFHandle h = shapelib_->handle;
    const int r = static_cast<int>(record);
    bool wrote = false;
    for (std::size_t i = 0; i < values.size() && i < layout_.fields.size(); ++i) {
        if (!values[i]) {
            continue;
        }
        wrote = true;
        const int field = static_cast<int>(i);
        const FieldValue& v = *values[i];
        bool ok = false;
        switch (v.kind) {
        case FieldValue::Kind::Blank: {
            std::string blanks(static_cast<std::size_t>(layout_.fields[i].width), ' ');
            ok = DBFWriteAttributeDirectly(h, r, field, blanks.data()) != 0;
            break;
        }
        case FieldValue::Kind::Text:
            ok = DBFWriteStringAttribute(h, r, field, v.text.c_str()) != 0;
            break;
        case FieldValue::Kind::Number:
            ok = DBFWriteDoubleAttribute(h, r, field, v.number) != 0;
            break;
        case FieldValue::Kind::Date:
            // The date is a number in the form YYYYMMDD. From 10000000 up it fills all eight
            // digits; a year below 1000 needs a leading zero, so 9991231 is written as "09991231".
            if (v.date >= 10000000) {
                ok = DBFWriteIntegerAttribute(h, r, field, v.date) != 0;
            } else {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%08d", v.date);
                ok = DBFWriteAttributeDirectly(h, r, field, digits) != 0;
            }
            break;
        case FieldValue::Kind::Logical:
            ok = DBFWriteLogicalAttribute(h, r, field, v.logical) != 0;
            break;
        }
        if (!ok) {
            return false;
        }
    }
    // Only a new record needs this; an existing one with no values given stays as it is, and that
    // counts as success.
    if (!wrote && record == records_) {
        // A new record needs one write for shapelib to take it in.
        std::string blanks(static_cast<std::size_t>(layout_.fields[0].width), ' ');
        return DBFWriteAttributeDirectly(h, r, 0, blanks.data()) != 0;
    }
    return true;
}

// Decodes the record as shapelib now holds it and compares it with the text of each value,
// whatever its kind, so callers must fill text in the form DecodeField gives. This catches values
// that do not fit: 12345 in a field of width 3 cannot read back the same.
bool TableStorage::verify(std::int64_t record, const RecordValues& values) {
    const char* raw = DBFReadTuple(shapelib_->handle, static_cast<int>(record));
    if (raw == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < values.size() && i < layout_.fields.size(); ++i) {
        const FieldLayout& layout = layout_.fields[i];
        if (values[i] && DecodeField(layout, raw + layout.offset) != values[i]->text) {
            return false;
        }
    }
    return true;
}

// Must be called before rollBack, which empties shapelib's messages and replaces the HookFile that
// holds the error. An error from the I/O hooks goes before shapelib's own text. what is a phrase
// that the path completes, as in "write a record to".
std::string TableStorage::failure(const char* what) {
    const int error = shapelib_->file.error;
    std::string reason = error != 0 ? std::strerror(error) : TakeShapelibMessages();
    if (reason.empty()) {
        reason = "the values were not stored as given";
    }
    return std::string("Cannot ") + what + " '" + path_ + "': " + reason;
}

// The order matters: the old handle goes first so that it cannot write over the restored bytes,
// then restore works on fd_ directly, and the new handle is opened on the result.
void TableStorage::rollBack(const std::function<void()>& restore) {
    // shapelib's handle still holds the failed write: it is dropped, not mended.
    closeHandle(false);
    restore();
    io::FileOps& calls = ops_ != nullptr ? *ops_ : io::fileOps();
    calls.fdatasync(fd_);
    try {
        openHandle();
    } catch (const std::exception&) {
        shapelib_->handle = nullptr; // told by the next write
    }
    // Takes in the storage's own writes, so that the next look does not report them as another
    // program's.
    remember();
}

std::string TableStorage::correctCount() {
    if (!writable_ || layout_.countMatches()) {
        return {};
    }
    checkHandle();
    CLocaleScope c;
    TakeShapelibMessages();
    // Cleared first, since DBFUpdateHeader returns nothing and the hook's error is what tells
    // whether it failed.
    shapelib_->file.error = 0;
    // shapelib holds the count of the whole records found at the open.
    DBFUpdateHeader(shapelib_->handle);
    if (shapelib_->file.error != 0) {
        throw EDatabaseError(failure("correct the record count of"));
    }
    // The text has to be built before the old count is overwritten. After that the counts match,
    // so a second call returns an empty string.
    const std::string what = "the header counted " + std::to_string(layout_.headerRecordCount) +
                             " records, the file holds " + std::to_string(records_);
    layout_.headerRecordCount = static_cast<std::uint32_t>(records_);
    openWarning_.clear();
    remember();
    return what;
}

// Returns the new record's number, counted from 0, which is also the count before the append.
// records_ grows only after the header went out without error, so a failed append leaves it as it
// was.
std::int64_t TableStorage::append(const RecordValues& values) {
    checkHandle();
    const std::int64_t record = records_;
    if (record >= MaxRecords) {
        throw EDatabaseError("The table holds as many records as it can");
    }
    DBFHandle h = shapelib_->handle;
    CLocaleScope c;
    TakeShapelibMessages();
    shapelib_->file.error = 0;
    stampToday(h);
    // The checks run in this order and stop at the first failure; the header is updated only when
    // shapelib counts exactly one record more and the values read back as given.
    bool ok = writeValues(record, values) && DBFGetRecordCount(h) == record + 1 &&
              verify(record, values);
    if (ok) {
        DBFUpdateHeader(h);
        ok = shapelib_->file.error == 0;
    }
    if (!ok) {
        const std::string reason = failure("write a record to");
        rollBack([&] {
            io::FileOps& calls = ops_ != nullptr ? *ops_ : io::fileOps();
            // The place where the new record began. With a header of 97 bytes, records of 19 and
            // two records before it, the file is cut at 97 + 2 * 19 = 135.
            const auto end = static_cast<off_t>(layout_.recordOffset(record));
            if (calls.ftruncate(fd_, end) == 0) {
                WriteAt(fd_, &EndOfFile, 1, end, nullptr, ops_);
            }
            unsigned char count[4];
            // Puts the old count back low byte first, in the four bytes that seeFile reads: 300
            // becomes 2C 01 00 00.
            for (int i = 0; i < 4; ++i) {
                count[i] = static_cast<unsigned char>((record >> (8 * i)) & 0xFF);
            }
            WriteAt(fd_, count, sizeof count, 4, nullptr, ops_);
        });
        throw EDatabaseError(reason);
    }
    records_ = record + 1;
    remember();
    return record;
}

// original must be the whole record as it stood before the change, as readRecord returns it; it is
// what goes back into the file if the write fails.
void TableStorage::rewrite(std::int64_t record, const RecordValues& values,
                           const std::string& original) {
    changeRecord(record, original, "write a record to",
                 [&] { return writeValues(record, values) && verify(record, values); });
}

// Sets the record's deletion flag only. The record keeps its place and number, and recordCount()
// does not change.
void TableStorage::markDeleted(std::int64_t record, const std::string& original) {
    changeRecord(record, original, "delete a record of", [&] {
        return DBFMarkRecordDeleted(shapelib_->handle, static_cast<int>(record), 1) != 0;
    });
}

// The shared path for changes in place: write runs between clearing the old errors and updating
// the header, and returns false to ask for a rollback. The file keeps its length, so putting the
// original bytes back is enough to restore the record.
void TableStorage::changeRecord(std::int64_t record, const std::string& original,
                                const char* what, const std::function<bool()>& write) {
    checkHandle();
    DBFHandle h = shapelib_->handle;
    CLocaleScope c;
    TakeShapelibMessages();
    shapelib_->file.error = 0;
    stampToday(h);
    bool ok = write();
    if (ok) {
        DBFUpdateHeader(h);
        ok = shapelib_->file.error == 0;
    }
    if (!ok) {
        // Taken before rollBack, which clears the error it is made from.
        const std::string reason = failure(what);
        rollBack([&] {
            WriteAt(fd_, original.data(), original.size(),
                    static_cast<off_t>(layout_.recordOffset(record)), nullptr, ops_);
        });
        throw EDatabaseError(reason);
    }
    remember();
}

} // namespace granolux::dbf
