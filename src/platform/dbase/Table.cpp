/*
 * Implements a data set over one table file: a cursor, an edit buffer and a record index on top of
 * the storage object that does the file work. Reads go from the cursor or a grid row to a record
 * number, then through a one-record cache to the field decoder. Writes collect converted values in
 * the edit buffer, check what the path names now, and then append or rewrite. The cursor, index,
 * cache and edit buffer must agree with the file, so each change to the file updates or drops them
 * before signals go out. Row numbers count live records, while record numbers count deleted ones
 * too.
 */
#include "platform/dbase/Table.h"

#include "platform/base/Ascii.h"
#include "platform/base/CodePage.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/RecordScanner.h"
#include "platform/dbase/TableStorage.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace granolux {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return EqualsNoCase(a, b);
}

} // namespace

// One edit or insert in progress. It exists from beginEditing to endEditing, and much of the code
// tests edit_ rather than state_ to learn whether editing is on.
struct TTable::EditBuffer {
    // Stays -1 for a new record, so the test in followFile for an edited record past the end of
    // the file cannot hit an insert.
    std::int64_t record = -1; // the record being edited
    // One slot per field, unset until a text is assigned. An unset slot shows the original bytes
    // when editing and an empty text when inserting.
    dbf::RecordValues values;
    std::string original; // its bytes when editing began
    bool atEnd = true;    // new record shown after the last row
    int insertRow = 0;    // otherwise shown at this row
    // The value of cursor_ when editing began; Cancel puts it back after an insert.
    std::int64_t savedCursor = -1;
};

int TField::DisplayWidth() const {
    return dbf::DisplayWidth(layout_);
}

bool TField::CanModify() const {
    return dbf::IsWritableType(layout_.type) && table_.writable_;
}

// Being const does not make this a pure lookup: table_ is a reference, so the call may build the
// index, read the file and replace the cached record.
std::string TField::AsString() const {
    return table_.fieldText(index_);
}

void TField::SetAsString(const std::string& text) {
    table_.setFieldText(index_, text);
}

TTable::TTable(QObject* parent) : QObject(parent) {}

// Close runs while the members still exist, so if the table is open, connected listeners get their
// last signals from an object they can still query.
TTable::~TTable() {
    Close();
}

void TTable::setName(const std::string& name) {
    name_ = name;
    setObjectName(QString::fromStdString(name));
}

void TTable::setDatabaseName(const std::string& directory) {
    databaseName_ = directory;
}

void TTable::setTableName(const std::string& name) {
    tableName_ = name;
}

void TTable::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
}

// "/data" and "/data/" both give "/data/log.dbf" for the table "log.dbf". The early return for an
// empty folder also keeps back() off an empty string.
std::string TTable::FilePath() const {
    if (databaseName_.empty()) {
        return tableName_;
    }
    return databaseName_.back() == '/' ? databaseName_ + tableName_
                                       : databaseName_ + "/" + tableName_;
}

std::string TTable::prefixed(const std::string& message) const {
    const std::string& name = name_.empty() ? tableName_ : name_;
    return name.empty() ? message : name + ": " + message;
}

bool TTable::Active() const {
    return storage_ != nullptr;
}

void TTable::checkActive() const {
    if (!Active()) {
        throw EDatabaseError(prefixed("Cannot perform this operation on a closed dataset"));
    }
}

void TTable::checkWritable() const {
    checkActive();
    if (!writable_) {
        throw EDatabaseError(prefixed("Cannot modify a read-only dataset"));
    }
}

void TTable::Open() {
    if (Active()) {
        return;
    }
    if (tableName_.empty()) {
        throw EDatabaseError(prefixed("Missing TableName property"));
    }
    adopt(std::make_unique<dbf::TableStorage>(dbf::FindTableFile(FilePath()), !readOnly_,
                                              fileOps_));
}

// Takes over an opened storage and rebuilds everything derived from it. Used by Open and by
// reopen, so it must leave nothing from an earlier file behind.
void TTable::adopt(std::unique_ptr<dbf::TableStorage> storage) {
    const std::string& path = storage->path();
    foundName_.clear();
    // The paths differ when the file was found under another spelling; just the part after the
    // last slash is kept.
    if (path != FilePath()) {
        const auto slash = path.find_last_of('/');
        foundName_ = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    missing_ = false;
    openWarning_ = storage->openWarning();
    readOnlyReason_ = readOnly_ ? std::string() : storage->readOnlyReason();
    heldByAnother_ = !readOnly_ && storage->heldByAnother();
    writable_ = storage->writable();
    // layout_ is a copy and has to be taken before the move below, which leaves storage null.
    layout_ = storage->layout();
    storage_ = std::move(storage);
    // Destroys the TField objects, so pointers and references obtained from FindField, FieldByName
    // or Fields end here, also when a write switches to another file.
    fields_.clear();
    for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
        fields_.push_back(
            std::unique_ptr<TField>(new TField(*this, layout_.fields[i], static_cast<int>(i))));
    }
    resetCursor(TDataSetState::dsBrowse);
    // Must follow resetCursor, which sets eof_ to true. The storage's own count is used, so no
    // index is needed.
    eof_ = storage_->recordCount() == 0;
}

std::string TTable::OpenedPath() const {
    return Active() ? storage_->path() : std::string();
}

std::string TTable::WriteProblem() const {
    return missing_ ? "'" + FilePath() + "' is not there any more: nothing is logged until it is"
                      " there again"
                    : std::string();
}

std::string TTable::TakeNotice() {
    std::string notice;
    notice.swap(notice_);
    return notice;
}

// Switches to the file at path and leaves a notice for the user. An edit in progress is lost on
// success, because adopt resets the cursor and the edit buffer.
void TTable::reopen(const std::string& path, const std::string& notice) {
    std::unique_ptr<dbf::TableStorage> fresh;
    // The new storage is complete before adopt touches anything, so a file that does not open
    // leaves the old storage and the edit in place. missing_ then makes the next followFile try
    // the path again.
    try {
        fresh = std::make_unique<dbf::TableStorage>(path, !readOnly_, fileOps_);
    } catch (const std::exception& e) {
        missing_ = true;
        throw EDatabaseError(prefixed(std::string(e.what()) + "; nothing is written until " +
                                      TableName() + " is a table again"));
    }
    // The edit and the cursor belonged to the other file.
    adopt(std::move(fresh));
    notice_ = notice;
    // readOnlyReason_ already describes the new file here, since adopt has just set it.
    if (!readOnlyReason_.empty()) {
        notice_ += " It is read-only, so nothing is logged: " + readOnlyReason_ + ".";
    }
}

// Run before a post, a delete or AppendRecord. After it returns true, the layout, fields and
// cursor belong to another file. After false, the index and cache may still have been dropped, so
// callers fetch rows and records afterwards.
bool TTable::followFile() {
    checkActive();
    const std::string named = FilePath();
    if (missing_) {
        const std::string path = dbf::FindTableFile(named);
        // The path found is tested for existence before it is opened, so a file that is still
        // absent gets the plain message below.
        if (::access(path.c_str(), F_OK) != 0) {
            throw EDatabaseError(prefixed("'" + named +
                                          "' is not there any more (it was removed or renamed): "
                                          "nothing is logged until it is there again"));
        }
        reopen(path, "'" + path + "' is there again: records are written to it.");
        return true;
    }
    switch (storage_->look()) {
    case dbf::TableStorage::OnDisk::Same:
        return false;
    case dbf::TableStorage::OnDisk::Changed: {
        // Another program wrote the file: its records are shown and the next ones go after.
        writable_ = storage_->writable();
        readOnlyReason_ = readOnly_ ? std::string() : storage_->readOnlyReason();
        // Row numbers and cached bytes came from the earlier contents. The index is rebuilt by the
        // next call that needs rows.
        indexBuilt_ = false;
        index_.clear();
        cachedRecord_ = -1;
        // The edited record no longer exists: with 5 records left, numbers run from 0 to 4, so an
        // edit of record 7 is cancelled.
        if (edit_ && edit_->record >= storage_->recordCount()) {
            Cancel();
        }
        // While an edit goes on, listeners hear of the added records and the cursor stays put.
        // Without one they are told to reload everything.
        if (edit_) {
            Q_EMIT recordAppended(storage_->recordCount() - 1);
        } else {
            eof_ = storage_->recordCount() == 0;
            // A cursor past the new end goes back to -1, which resolveCursor turns into the first
            // live record.
            if (cursor_ >= storage_->recordCount()) {
                cursor_ = -1;
            }
            Q_EMIT activeChanged();
            Q_EMIT cursorMoved();
        }
        return false;
    }
    case dbf::TableStorage::OnDisk::Replaced: {
        // Must be noted before reopen, which discards the edit buffer.
        const bool editing = edit_ != nullptr;
        const std::string path = dbf::FindTableFile(named);
        reopen(path, "'" + path +
                         "' is another file now (one was copied or moved over the table "
                         "Granolux had open): records are written to the file that is there.");
        // Raised after the switch, so the table already works on the new file when the caller
        // learns that the change was dropped.
        if (editing) {
            throw EDatabaseError(prefixed("'" + path +
                                          "' was replaced by another file: the change was not "
                                          "written"));
        }
        return true;
    }
    case dbf::TableStorage::OnDisk::Missing: {
        const std::string path = dbf::FindTableFile(named);
        if (::access(path.c_str(), F_OK) == 0) {
            reopen(path, "'" + path +
                             "' is the table now (the file Granolux had open was renamed or "
                             "removed): records are written to it.");
            return true;
        }
        missing_ = true;
        throw EDatabaseError(prefixed("'" + named +
                                      "' is not there any more (it was removed or renamed): "
                                      "nothing is logged until it is there again"));
    }
    }
    return false;
}

std::string TTable::CorrectCount() {
    if (!Active() || !writable_ || openWarning_.empty()) {
        return {};
    }
    const std::string what = storage_->correctCount();
    if (!what.empty()) {
        openWarning_.clear();
        // layout_ is a copy made when the file was adopted, so it is fetched again once the
        // storage has changed the header.
        layout_ = storage_->layout();
    }
    return what;
}

// Drops the edit without posting it. The signals come last, so listeners that query the table see
// the finished state.
void TTable::resetCursor(TDataSetState state) {
    edit_.reset();
    state_ = state;
    modified_ = false;
    cursor_ = -1;
    eof_ = true;
    indexBuilt_ = false;
    index_.clear();
    cachedRecord_ = -1;
    Q_EMIT activeChanged();
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Close() {
    if (!Active()) {
        return;
    }
    edit_.reset();
    // The storage goes before resetCursor sends its signals, so listeners already find Active()
    // false.
    storage_.reset();
    fields_.clear();
    resetCursor(TDataSetState::dsInactive);
}

// A linear search; if two names differ only in case, the first field in file order is returned.
TField* TTable::FindField(const std::string& name) const {
    for (const auto& field : fields_) {
        if (sameName(field->FieldName(), name)) {
            return field.get();
        }
    }
    return nullptr;
}

TField& TTable::FieldByName(const std::string& name) const {
    if (TField* field = FindField(name)) {
        return *field;
    }
    throw EDatabaseError(prefixed("Field '" + name + "' not found"));
}

std::int64_t TTable::PhysicalRecordCount() const {
    return Active() ? storage_->recordCount() : 0;
}

std::size_t TTable::IndexBytes() const {
    return index_.bytes();
}

// Scans the deletion flags once; the index then follows appends and deletions until something
// clears indexBuilt_.
void TTable::ensureIndex() {
    if (indexBuilt_ || !Active()) {
        return;
    }
    const std::int64_t records = storage_->recordCount();
    index_.clear();
    index_.reserve(records);
    dbf::RecordScanner scan(storage_->fd(), layout_, records, 0, FilePath());
    while (const char* raw = scan.next()) {
        // The first byte of a dBase record is its deletion flag, and "*" marks a deleted record.
        index_.append(raw[0] != '*');
    }
    // Padding keeps index positions equal to record numbers: with 10 records counted and 8
    // readable, 8 and 9 are entered as not live, and the next append lands at 10.
    while (index_.records() < records) {
        index_.append(false); // the file ended early: nothing there to show
    }
    // Set last, so a scan that raises leaves the index unbuilt and the next call starts over from
    // clear().
    indexBuilt_ = true;
}

// Turns cursor_ into a record number, or -1 when no record is live. A cursor already set is
// accepted while the index is unbuilt, which spares a whole-table scan after an append.
std::int64_t TTable::resolveCursor() {
    if (cursor_ >= 0 && (!indexBuilt_ || index_.isLive(cursor_))) {
        return cursor_;
    }
    ensureIndex();
    cursor_ = index_.recordOfRow(0);
    return cursor_;
}

// Keeps the last record read, since fieldText asks for the same record once per field. Code that
// changes a record in the file must set cachedRecord_ to -1, or the old bytes are shown.
std::string TTable::readRaw(std::int64_t record) {
    if (record == cachedRecord_) {
        return cachedRaw_;
    }
    // The number is stored after the read succeeds, so a read that raises leaves the old number
    // with its old bytes.
    cachedRaw_ = storage_->readRecord(record);
    cachedRecord_ = record;
    return cachedRaw_;
}

// Looks for the value in this order: the slot set during editing, the bytes saved when editing
// began, then the record under the cursor.
std::string TTable::fieldText(int field) {
    if (!Active()) {
        return {};
    }
    const auto& layout = layout_.fields[static_cast<std::size_t>(field)];
    if (edit_) {
        const auto& value = edit_->values[static_cast<std::size_t>(field)];
        if (value) {
            return value->text;
        }
        if (state_ == TDataSetState::dsInsert) {
            return {};
        }
        return dbf::DecodeField(layout, edit_->original.data() + layout.offset);
    }
    const std::int64_t record = resolveCursor();
    if (record < 0) {
        return {};
    }
    return dbf::DecodeField(layout, readRaw(record).data() + layout.offset);
}

void TTable::setFieldText(int field, const std::string& text) {
    checkActive();
    if (!edit_) {
        throw EDatabaseError(prefixed("Dataset not in edit or insert mode"));
    }
    const auto& layout = layout_.fields[static_cast<std::size_t>(field)];
    // ConvertText raises before the assignment happens, so a refused text changes neither the slot
    // nor modified_.
    edit_->values[static_cast<std::size_t>(field)] =
        dbf::ConvertText(layout, text, dbf::SystemDecimalSeparator());
    modified_ = true;
    Q_EMIT editBufferChanged();
}

void TTable::beginEditing(TDataSetState state) {
    edit_ = std::make_unique<EditBuffer>();
    edit_->values.resize(fields_.size());
    edit_->savedCursor = cursor_;
    state_ = state;
    modified_ = false;
}

void TTable::endEditing() {
    edit_.reset();
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
}

// Needs edit_ set and the index built. A new record at the end follows the live count, so it stays
// the last row when AppendRecord adds records meanwhile.
int TTable::insertRowNow() {
    return edit_->atEnd ? static_cast<int>(index_.liveCount()) : edit_->insertRow;
}

void TTable::Append() {
    checkWritable();
    CheckBrowseMode();
    beginEditing(TDataSetState::dsInsert);
    edit_->atEnd = true;
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Insert() {
    checkWritable();
    CheckBrowseMode();
    // Taken before beginEditing, because CurrentRow reports the new record's own row once the
    // state is dsInsert. A table without live rows gives -1 and the record is shown at the end.
    const int row = CurrentRow();
    beginEditing(TDataSetState::dsInsert);
    edit_->atEnd = row < 0;
    edit_->insertRow = row < 0 ? 0 : row;
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Edit() {
    checkWritable();
    if (edit_) {
        return;
    }
    const std::int64_t record = resolveCursor();
    if (record < 0) {
        Append();
        return;
    }
    // Read while still browsing, so a failed read does not leave the table half in editing.
    std::string original = readRaw(record);
    beginEditing(TDataSetState::dsEdit);
    edit_->record = record;
    edit_->original = std::move(original);
    Q_EMIT stateChanged();
}

void TTable::Post() {
    checkActive();
    if (!edit_) {
        return;
    }
    Q_EMIT updateRecord();
    postInternal();
}

void TTable::CheckBrowseMode() {
    if (!Active() || !edit_) {
        return;
    }
    // Listeners may still put pending input into fields here, which sets modified_; testing it
    // earlier would cancel that input. A listener may also end the edit, hence the second test of
    // edit_.
    Q_EMIT updateRecord();
    if (!edit_) {
        return;
    }
    if (modified_) {
        postInternal();
    } else {
        Cancel();
    }
}

void TTable::postInternal() {
    if (!edit_) {
        return;
    }
    followFile();
    // followFile can end the edit itself, and both branches below dereference edit_.
    if (!edit_) {
        return;
    }
    // Checked after followFile, which may have changed writable_.
    checkWritable();
    if (state_ == TDataSetState::dsInsert) {
        postNew();
    } else {
        postEdit();
    }
}

void TTable::postNew() {
    // When append raises, nothing below runs and the edit buffer stays for another try.
    const std::int64_t record = storage_->append(edit_->values);
    // An index not built yet will find the record in its own scan.
    if (indexBuilt_) {
        index_.append(true);
    }
    cachedRecord_ = -1;
    cursor_ = record;
    eof_ = false;
    endEditing();
    Q_EMIT recordAppended(record);
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::postEdit() {
    const std::int64_t record = edit_->record;
    // Dropped before the write, so the next read goes to the file whether rewrite succeeds or
    // raises.
    cachedRecord_ = -1;
    storage_->rewrite(record, edit_->values, edit_->original);
    cursor_ = record;
    endEditing();
    Q_EMIT recordChanged(record);
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Cancel() {
    if (!edit_) {
        return;
    }
    const bool inserting = state_ == TDataSetState::dsInsert;
    // Copied out first, because endEditing destroys the buffer that holds it.
    const std::int64_t saved = edit_->savedCursor;
    endEditing();
    if (inserting) {
        cursor_ = saved;
    }
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Delete() {
    // Switching files puts the cursor on the first live record of the new file, so carrying on
    // would delete a record nobody chose.
    if (followFile()) {
        throw EDatabaseError(prefixed("'" + FilePath() +
                                      "' was replaced by another file: no record was deleted"));
    }
    checkWritable();
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    ensureIndex();
    const std::int64_t record = resolveCursor();
    if (record < 0) {
        throw EDatabaseError(prefixed("Cannot perform this operation on an empty dataset"));
    }
    const std::string original = readRaw(record);
    // The row is taken while the record is still live. With live records 0, 2 and 5, deleting 2
    // (row 1) makes row 1 record 5, which becomes current.
    const std::int64_t row = index_.rowOfRecord(record);
    cachedRecord_ = -1;
    storage_->markDeleted(record, original);
    index_.setLive(record, false);
    std::int64_t next = index_.recordOfRow(row);
    if (next < 0) {
        // The last row was deleted: removing record 5 (row 2) leaves no row 2, so row 1, record 2,
        // is taken. After the only record, row -1 gives -1 and eof_ is set.
        next = index_.recordOfRow(row - 1);
    }
    cursor_ = next;
    eof_ = next < 0;
    Q_EMIT recordDeleted(record);
    Q_EMIT cursorMoved();
}

std::int64_t TTable::CurrentRecord() {
    if (!Active() || state_ == TDataSetState::dsInsert) {
        return -1;
    }
    if (state_ == TDataSetState::dsEdit) {
        return edit_->record;
    }
    return resolveCursor();
}

void TTable::DeleteRecord(std::int64_t record) {
    checkWritable();
    CheckBrowseMode();
    // Comes after CheckBrowseMode, because a post may append a record or drop the index.
    ensureIndex();
    if (record < 0 || record >= index_.records() || !index_.isLive(record)) {
        throw EDatabaseError(prefixed("The record to delete is not there any more"));
    }
    // Delete works on the current record, so the cursor is moved there first.
    if (record != resolveCursor()) {
        cursor_ = record;
        eof_ = false;
        Q_EMIT cursorMoved();
    }
    Delete();
}

void TTable::AppendRecord(const std::vector<std::pair<std::string, std::string>>& texts) {
    followFile();
    checkWritable();
    // Sized after followFile, since another file may have other fields. Every text is converted
    // before the append, so one bad name or value leaves the file unchanged.
    dbf::RecordValues values(fields_.size());
    for (const auto& [name, text] : texts) {
        TField& field = FieldByName(name);
        values[static_cast<std::size_t>(field.index_)] =
            dbf::ConvertText(field.layout_, text, dbf::SystemDecimalSeparator());
    }
    const std::int64_t record = storage_->append(values);
    if (indexBuilt_) {
        index_.append(true);
    }
    Q_EMIT recordAppended(record);
    // During an edit or insert the cursor stays where it is, and listeners hear just of the
    // append.
    if (state_ == TDataSetState::dsBrowse) {
        cursor_ = record;
        eof_ = false;
        Q_EMIT cursorMoved();
    }
}

std::string TTable::ToShown(const std::string& stored) const {
    return Cp1252ToUtf8(stored);
}

bool TTable::ToStored(const std::string& shown, std::string& stored) const {
    return Utf8ToCp1252(shown, stored);
}

int TTable::RecordCount() {
    if (!Active()) {
        return 0;
    }
    ensureIndex();
    return static_cast<int>(index_.liveCount());
}

int TTable::RowCount() {
    return RecordCount() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

int TTable::CurrentRow() {
    if (!Active()) {
        return -1;
    }
    ensureIndex();
    if (state_ == TDataSetState::dsInsert) {
        return insertRowNow();
    }
    const std::int64_t record = resolveCursor();
    return record < 0 ? -1 : static_cast<int>(index_.rowOfRecord(record));
}

bool TTable::IsInsertRow(int row) {
    if (state_ != TDataSetState::dsInsert) {
        return false;
    }
    ensureIndex();
    return row == insertRowNow();
}

// Maps a shown row to a record number, or -1 for the new record or a row out of range. With live
// records 0, 2 and 5 and a new record at row 1, row 0 is record 0, row 1 is -1, row 2 is record 2
// and row 3 is record 5.
std::int64_t TTable::recordAtRow(int row) {
    ensureIndex();
    if (state_ == TDataSetState::dsInsert) {
        const int insertRow = insertRowNow();
        if (row == insertRow) {
            return -1;
        }
        if (row > insertRow) {
            --row;
        }
    }
    return index_.recordOfRow(row);
}

void TTable::MoveToRow(int row) {
    if (!Active()) {
        return;
    }
    const int rows = RowCount();
    if (rows == 0) {
        return;
    }
    // Out-of-range rows go to the nearest end: with 4 rows, 9 becomes 3 and -2 becomes 0.
    row = std::clamp(row, 0, rows - 1);
    if (IsInsertRow(row)) {
        return;
    }
    // The record is found before editing ends: posting or cancelling a new record moves rows.
    const std::int64_t record = recordAtRow(row);
    if (state_ == TDataSetState::dsEdit && record == edit_->record) {
        return;
    }
    if (state_ == TDataSetState::dsBrowse && record == resolveCursor()) {
        return;
    }
    CheckBrowseMode();
    // Set after CheckBrowseMode, because posting moves the cursor to the record just written.
    cursor_ = record;
    eof_ = false;
    Q_EMIT cursorMoved();
}

std::vector<std::string> TTable::RowTexts(int row) {
    // The result has one text per field in each case; a row without a record gives empty texts.
    std::vector<std::string> texts(fields_.size());
    if (!Active()) {
        return texts;
    }
    // fieldText answers from the edit buffer while editing, so the row shows values not yet
    // written.
    auto fromBuffer = [&] {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            texts[i] = fieldText(static_cast<int>(i));
        }
        return texts;
    };
    if (IsInsertRow(row)) {
        return fromBuffer();
    }
    const std::int64_t record = recordAtRow(row);
    if (record < 0) {
        return texts;
    }
    if (state_ == TDataSetState::dsEdit && record == edit_->record) {
        return fromBuffer();
    }
    const std::string raw = readRaw(record);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        texts[i] = dbf::DecodeField(layout_.fields[i], raw.data() + layout_.fields[i].offset);
    }
    return texts;
}

void TTable::First() {
    checkActive();
    CheckBrowseMode();
    ensureIndex();
    cursor_ = index_.recordOfRow(0);
    eof_ = cursor_ < 0;
    Q_EMIT cursorMoved();
}

void TTable::Last() {
    checkActive();
    CheckBrowseMode();
    ensureIndex();
    // With no live records this asks for row -1 and gets -1, which leaves the cursor unset.
    cursor_ = index_.recordOfRow(index_.liveCount() - 1);
    eof_ = true;
    Q_EMIT cursorMoved();
}

void TTable::Next() {
    checkActive();
    CheckBrowseMode();
    // CurrentRow also builds the index that liveCount and recordOfRow below depend on.
    const int row = CurrentRow();
    const int target = row + 1;
    // Moving past the last row sets eof_ but keeps the cursor on that row and sends no signal.
    // With 3 live rows, Next on row 2 has target 3 and stops here.
    if (row < 0 || target >= static_cast<int>(index_.liveCount())) {
        eof_ = true;
        return;
    }
    cursor_ = index_.recordOfRow(target);
    eof_ = false;
    Q_EMIT cursorMoved();
}

} // namespace granolux
