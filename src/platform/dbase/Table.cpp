#include "platform/dbase/Table.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FieldCodec.h"
#include "platform/dbase/FileIO.h"
#include "platform/dbase/RecordScanner.h"
#include "platform/dbase/ShapelibFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace granolux {

namespace {

constexpr char EndOfFile = 0x1A;

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) {
            return false;
        }
    }
    return true;
}

void stampToday(DBFHandle handle) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DBFSetLastModifiedDate(handle, local.tm_year, local.tm_mon + 1, local.tm_mday);
}

} // namespace

struct TTable::Storage {
    DBFHandle handle = nullptr;
    dbf::HookFile* file = nullptr; // owned by the handle

    // Forgets shapelib's copy of the current record, so that the next read takes the file's.
    void dropCurrentRecord() const {
        handle->nCurrentRecord = -1;
        handle->bCurrentRecordModified = 0;
    }
};

struct TTable::EditBuffer {
    std::int64_t record = -1; // the record being edited
    std::vector<std::optional<dbf::FieldValue>> values;
    std::string original; // its bytes when editing began
    bool atEnd = true;    // new record shown after the last row
    int insertRow = 0;    // otherwise shown at this row
    std::int64_t savedCursor = -1;
};

int TField::DisplayWidth() const {
    return dbf::DisplayWidth(layout_);
}

bool TField::CanModify() const {
    return dbf::IsWritableType(layout_.type) && table_.writable_;
}

std::string TField::AsString() const {
    return table_.fieldText(index_);
}

void TField::SetAsString(const std::string& text) {
    table_.setFieldText(index_, text);
}

TTable::TTable(QObject* parent) : QObject(parent) {}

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
    const std::string path = FilePath();
    bool writable = !readOnly_;
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        throw EDatabaseError("Cannot open table '" + path + "': " + std::strerror(errno));
    }
    dbf::Layout layout;
    try {
        layout = dbf::ReadLayout(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }

    auto* file = new dbf::HookFile;
    file->fd = fd;
    DBFHandle handle = nullptr;
    {
        dbf::PendingOpen pending(file);
        dbf::CLocaleScope c;
        dbf::TakeShapelibMessages();
        handle = DBFOpenLL(path.c_str(), writable ? "rb+" : "rb", &dbf::DurableHooks());
        if (handle == nullptr) {
            throw EDatabaseError("Cannot open table '" + path +
                                 "': " + dbf::TakeShapelibMessages());
        }
    }
    // shapelib must see the layout that was checked, or its reads are not known to be safe.
    bool same = DBFGetFieldCount(handle) == static_cast<int>(layout.fields.size()) &&
                handle->nRecordLength == layout.recordLength &&
                handle->nHeaderLength == layout.headerLength;
    for (int i = 0; same && i < DBFGetFieldCount(handle); ++i) {
        const auto& f = layout.fields[static_cast<std::size_t>(i)];
        same = handle->panFieldOffset[i] == f.offset && handle->panFieldSize[i] == f.width &&
               handle->pachFieldType[i] == f.type;
    }
    if (!same) {
        DBFClose(handle);
        throw EDatabaseError("'" + path + "' is not a dBase table: its header is ambiguous");
    }
    openWarning_.clear();
    if (!layout.countMatches()) {
        openWarning_ = dbf::CountMismatchText(layout, path);
        handle->nRecords = static_cast<int>(layout.wholeRecords);
    }

    storage_ = std::make_unique<Storage>();
    storage_->handle = handle;
    storage_->file = file;
    layout_ = std::move(layout);
    writable_ = writable;
    fields_.clear();
    for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
        fields_.push_back(
            std::unique_ptr<TField>(new TField(*this, layout_.fields[i], static_cast<int>(i))));
    }
    resetCursor(TDataSetState::dsBrowse);
    eof_ = handle->nRecords == 0;
}

void TTable::resetCursor(TDataSetState state) {
    edit_.reset();
    state_ = state;
    modified_ = false;
    cursor_ = -1;
    eof_ = bof_ = true;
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
    {
        dbf::CLocaleScope c;
        DBFClose(storage_->handle);
        dbf::TakeShapelibMessages();
    }
    storage_.reset();
    fields_.clear();
    resetCursor(TDataSetState::dsInactive);
}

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
    return Active() ? storage_->handle->nRecords : 0;
}

std::size_t TTable::IndexBytes() const {
    return index_.bytes();
}

void TTable::ensureIndex() {
    if (indexBuilt_ || !Active()) {
        return;
    }
    const std::int64_t records = storage_->handle->nRecords;
    index_.clear();
    index_.reserve(records);
    dbf::RecordScanner scan(storage_->file->fd, layout_, records, 0, FilePath());
    while (const char* raw = scan.next()) {
        index_.append(raw[0] != '*');
    }
    while (index_.records() < records) {
        index_.append(false); // the file ended early: nothing there to show
    }
    indexBuilt_ = true;
}

std::int64_t TTable::resolveCursor() {
    if (cursor_ >= 0 && (!indexBuilt_ || index_.isLive(cursor_))) {
        return cursor_;
    }
    ensureIndex();
    cursor_ = index_.recordOfRow(0);
    return cursor_;
}

std::string TTable::readRaw(std::int64_t record) {
    if (record == cachedRecord_) {
        return cachedRaw_;
    }
    DBFHandle h = storage_->handle;
    storage_->file->error = 0;
    const char* raw = DBFReadTuple(h, static_cast<int>(record));
    dbf::TakeShapelibMessages();
    if (raw == nullptr || storage_->file->error != 0) {
        const int error = storage_->file->error;
        storage_->dropCurrentRecord();
        storage_->file->error = 0;
        throw EDatabaseError("Cannot read record " + std::to_string(record + 1) + " of '" +
                             FilePath() + "'" +
                             (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    cachedRaw_.assign(raw, static_cast<std::size_t>(layout_.recordLength));
    cachedRecord_ = record;
    return cachedRaw_;
}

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
    checkWritable();
    if (state_ == TDataSetState::dsInsert) {
        postNew();
    } else {
        postEdit();
    }
}

bool TTable::writeField(std::int64_t record, int field) {
    DBFHandle h = storage_->handle;
    const int r = static_cast<int>(record);
    const auto& layout = layout_.fields[static_cast<std::size_t>(field)];
    const dbf::FieldValue& v = *edit_->values[static_cast<std::size_t>(field)];
    switch (v.kind) {
    case dbf::FieldValue::Kind::Blank: {
        std::string blanks(static_cast<std::size_t>(layout.width), ' ');
        return DBFWriteAttributeDirectly(h, r, field, blanks.data()) != 0;
    }
    case dbf::FieldValue::Kind::Text:
        return DBFWriteStringAttribute(h, r, field, v.text.c_str()) != 0;
    case dbf::FieldValue::Kind::Number:
        return DBFWriteDoubleAttribute(h, r, field, v.number) != 0;
    case dbf::FieldValue::Kind::Date:
        if (v.date >= 10000000) {
            return DBFWriteIntegerAttribute(h, r, field, v.date) != 0;
        } else {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08d", v.date);
            return DBFWriteAttributeDirectly(h, r, field, digits) != 0;
        }
    case dbf::FieldValue::Kind::Logical:
        return DBFWriteLogicalAttribute(h, r, field, v.logical) != 0;
    }
    return false;
}

bool TTable::verifyFields(std::int64_t record) {
    const char* raw = DBFReadTuple(storage_->handle, static_cast<int>(record));
    if (raw == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const auto& value = edit_->values[i];
        const auto& layout = layout_.fields[i];
        if (value && dbf::DecodeField(layout, raw + layout.offset) != value->text) {
            return false;
        }
    }
    return true;
}

std::string TTable::writeFailure(const char* what) {
    const int error = storage_->file->error;
    std::string reason = error != 0 ? std::strerror(error) : dbf::TakeShapelibMessages();
    if (reason.empty()) {
        reason = "the values were not stored as given";
    }
    return std::string("Cannot ") + what + " '" + FilePath() + "': " + reason;
}

void TTable::postNew() {
    Storage& s = *storage_;
    DBFHandle h = s.handle;
    const std::int64_t record = h->nRecords;
    if (record >= dbf::MaxRecords) {
        throw EDatabaseError(prefixed("The table holds as many records as it can"));
    }
    dbf::CLocaleScope c;
    dbf::TakeShapelibMessages();
    s.file->error = 0;
    stampToday(h);
    bool ok = true;
    bool wrote = false;
    for (int i = 0; ok && i < FieldCount(); ++i) {
        if (edit_->values[static_cast<std::size_t>(i)]) {
            ok = writeField(record, i);
            wrote = true;
        }
    }
    if (ok && !wrote) {
        std::string blanks(static_cast<std::size_t>(layout_.fields[0].width), ' ');
        ok = DBFWriteAttributeDirectly(h, static_cast<int>(record), 0, blanks.data()) != 0;
    }
    ok = ok && h->nRecords == record + 1 && verifyFields(record);
    if (ok) {
        DBFUpdateHeader(h);
        ok = s.file->error == 0;
    }
    if (!ok) {
        const std::string reason = writeFailure("write a record to");
        // Nothing of the record may stay: shapelib's copy, the bytes, or a count taking it in.
        h->nRecords = static_cast<int>(record);
        s.dropCurrentRecord();
        const auto end = static_cast<off_t>(layout_.recordOffset(record));
        if (::ftruncate(s.file->fd, end) == 0) {
            dbf::WriteAt(s.file->fd, &EndOfFile, 1, end);
        }
        s.file->dirty = true;
        s.file->error = 0;
        DBFUpdateHeader(h);
        s.file->error = 0;
        cachedRecord_ = -1;
        throw EDatabaseError(reason);
    }
    if (indexBuilt_) {
        index_.append(true);
    }
    cachedRecord_ = -1;
    cursor_ = record;
    eof_ = bof_ = false;
    endEditing();
    Q_EMIT recordAppended(record);
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::postEdit() {
    Storage& s = *storage_;
    DBFHandle h = s.handle;
    const std::int64_t record = edit_->record;
    dbf::CLocaleScope c;
    dbf::TakeShapelibMessages();
    s.file->error = 0;
    stampToday(h);
    bool ok = true;
    for (int i = 0; ok && i < FieldCount(); ++i) {
        if (edit_->values[static_cast<std::size_t>(i)]) {
            ok = writeField(record, i);
        }
    }
    ok = ok && verifyFields(record);
    if (ok) {
        DBFUpdateHeader(h);
        ok = s.file->error == 0;
    }
    if (!ok) {
        const std::string reason = writeFailure("write a record to");
        s.dropCurrentRecord();
        const auto offset = static_cast<off_t>(layout_.recordOffset(record));
        if (dbf::WriteAt(s.file->fd, edit_->original.data(), edit_->original.size(), offset) ==
            edit_->original.size()) {
            ::fdatasync(s.file->fd);
        }
        s.file->error = 0;
        cachedRecord_ = -1;
        throw EDatabaseError(reason);
    }
    cachedRecord_ = -1;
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
    const std::int64_t saved = edit_->savedCursor;
    endEditing();
    if (inserting) {
        cursor_ = saved;
    }
    Q_EMIT stateChanged();
    Q_EMIT cursorMoved();
}

void TTable::Delete() {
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
    const std::int64_t row = index_.rowOfRecord(record);
    Storage& s = *storage_;
    dbf::CLocaleScope c;
    dbf::TakeShapelibMessages();
    s.file->error = 0;
    stampToday(s.handle);
    bool ok = DBFMarkRecordDeleted(s.handle, static_cast<int>(record), 1) != 0;
    if (ok) {
        DBFUpdateHeader(s.handle);
        ok = s.file->error == 0;
    }
    cachedRecord_ = -1;
    if (!ok) {
        const std::string reason = writeFailure("delete a record of");
        s.dropCurrentRecord();
        dbf::WriteAt(s.file->fd, original.data(), original.size(),
                     static_cast<off_t>(layout_.recordOffset(record)));
        s.file->error = 0;
        throw EDatabaseError(reason);
    }
    index_.setLive(record, false);
    std::int64_t next = index_.recordOfRow(row);
    if (next < 0) {
        next = index_.recordOfRow(row - 1);
    }
    cursor_ = next;
    eof_ = bof_ = next < 0;
    Q_EMIT recordDeleted(record);
    Q_EMIT cursorMoved();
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
    cursor_ = record;
    eof_ = bof_ = false;
    Q_EMIT cursorMoved();
}

std::vector<std::string> TTable::RowTexts(int row) {
    std::vector<std::string> texts(fields_.size());
    if (!Active()) {
        return texts;
    }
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
    bof_ = true;
    eof_ = cursor_ < 0;
    Q_EMIT cursorMoved();
}

void TTable::Last() {
    checkActive();
    CheckBrowseMode();
    ensureIndex();
    cursor_ = index_.recordOfRow(index_.liveCount() - 1);
    eof_ = true;
    bof_ = cursor_ < 0;
    Q_EMIT cursorMoved();
}

void TTable::Next() {
    step(+1);
}

void TTable::Prior() {
    step(-1);
}

void TTable::step(int delta) {
    checkActive();
    CheckBrowseMode();
    const int row = CurrentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= static_cast<int>(index_.liveCount())) {
        (delta > 0 ? eof_ : bof_) = true;
        return;
    }
    cursor_ = index_.recordOfRow(target);
    eof_ = bof_ = false;
    Q_EMIT cursorMoved();
}

} // namespace granolux
