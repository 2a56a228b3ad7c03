#pragma once
// A dBase table (TTable) over shapelib's DBF module, with the data set behaviour that the log
// writer and the log window rely on: one current record shared by every user of the table, an
// edit buffer (browse, edit, insert), fields found by name ignoring case, deleted records
// hidden, and signals so that a grid over the same open table hears of every change.
//
// The file itself is kept by dbf::TableStorage (durable writes, roll back, the writer lock);
// this class is the data set over it. Opening reads the header only (no scan), and appending
// costs the same on any size of table; the index of live records is built on first use by a
// row-based call (RecordCount, RowCount, CurrentRow, MoveToRow, RowTexts, Insert, Delete,
// First...), by one fast pass over the deletion flags.
//
// GUI thread only.
#include "platform/dbase/DbfLayout.h"
#include "platform/dbase/LiveIndex.h"
#include "platform/dbase/TableStorage.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace granolux {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TTable;

class TField {
public:
    const std::string& FieldName() const { return layout_.name; }
    // 'C', 'N', 'F', 'D', 'L', or the letter another dBase tool used (read only here).
    char DataType() const { return layout_.type; }
    int Size() const { return layout_.width; }
    int FieldNo() const { return index_ + 1; }
    int DisplayWidth() const;
    bool CanModify() const;

    // The value in the current record (the edit buffer while editing) as text: C without
    // trailing blanks, N/F as stored, D "yyyy-mm-dd", L "True"/"False", empty values "".
    std::string AsString() const;
    // Sets the value from text; the field converts it to its type (see FieldCodec.h). Raises
    // EDatabaseError when the table is not editing or the field cannot take the text; the
    // record then keeps its earlier values and stays in editing.
    void SetAsString(const std::string& text);

    TTable& DataSet() const { return table_; }
    const dbf::FieldLayout& Layout() const { return layout_; }

private:
    friend class TTable;
    TField(TTable& table, dbf::FieldLayout layout, int index)
        : table_(table), layout_(std::move(layout)), index_(index) {}

    TTable& table_;
    dbf::FieldLayout layout_;
    int index_;
};

class TTable : public QObject {
    Q_OBJECT
public:
    explicit TTable(QObject* parent = nullptr);
    ~TTable() override;
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    // The component name ("tbLog"): the data set name that prefixes the table's messages
    // ("tbLog: Field 'x' not found"). Without one the table name is used.
    const std::string& Name() const { return name_; }
    void setName(const std::string& name);

    // Folder of the table (DataDirectory; a trailing "/" is allowed) and its file name.
    const std::string& DatabaseName() const { return databaseName_; }
    void setDatabaseName(const std::string& directory);
    const std::string& TableName() const { return tableName_; }
    void setTableName(const std::string& name);
    std::string FilePath() const;

    // Opens the table read only (set before Open).
    bool ReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);
    // Open, and its file can be written.
    bool CanModify() const { return Active() && writable_; }
    // Why a table not set read only was opened read only (another program writes it, the
    // file or the disk refuses writes); empty otherwise.
    const std::string& ReadOnlyReason() const { return readOnlyReason_; }
    // Read only because another writer (another Granolux) holds the file.
    bool HeldByAnother() const { return heldByAnother_; }
    // The calls the file goes through (set before Open; the program's when null).
    void setFileOps(io::FileOps* ops) { fileOps_ = ops; }

    // Raises EDatabaseError naming the file when it cannot be opened or is not a dBase table.
    // Without a file of that name, one whose name differs only in case is opened ("LOG.dbf",
    // as LibreOffice and GDAL name it).
    void Open();
    // The path of the file opened (FilePath() or its match in another case); empty when closed.
    std::string OpenedPath() const;
    // The name of the file opened when it is not TableName() exactly; empty otherwise.
    const std::string& FoundName() const { return foundName_; }
    // What happened to the file that the user should hear once (the path was given another
    // file, which is written from now on; or a file is there again): taken and cleared.
    std::string TakeNotice();
    // Why nothing can be written now although the table was opened for writing (its file is
    // not at its path any more); empty otherwise.
    std::string WriteProblem() const;
    // Discards an edit in progress and closes the file.
    void Close();
    bool Active() const;
    // Set by Open when the header's record count disagreed with the records in the file (the
    // table is opened with the whole records there); empty otherwise.
    const std::string& OpenWarning() const { return openWarning_; }
    // A writable table whose header count lagged (OpenWarning) gets the count of the whole
    // records written now and OpenWarning is cleared; returns what was corrected ("the header
    // counted 2 records, the file holds 3"), empty when there was nothing to correct. Raises
    // EDatabaseError when the header cannot be written (the table stays as it was).
    std::string CorrectCount();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
    // Case of letters ignored; nullptr / EDatabaseError "%s: Field '%s' not found".
    TField* FindField(const std::string& name) const;
    TField& FieldByName(const std::string& name) const;

    TDataSetState State() const { return state_; }
    // A field was set since editing began.
    bool Modified() const { return modified_; }

    // A new, empty record after the last one; editing in progress is first posted (or
    // cancelled when nothing was changed).
    void Append();
    // A new, empty record shown at the current row; it is stored after the last record.
    void Insert();
    // Starts editing the current record (on an empty table: Append).
    void Edit();
    // Writes the record being edited or inserted to the file. Raises EDatabaseError on a
    // failed write; the record then stays in editing and the file holds none of it.
    void Post();
    // Drops the edit or the new record.
    void Cancel();
    // Marks the current record deleted in the file (a new record being inserted is cancelled).
    void Delete();
    // The record number of the current row (-1 without one, or while inserting), and the
    // deletion of that record wherever the cursor is by then (a confirmation may have let
    // the logger move it). Raises when the record is not there any more.
    std::int64_t CurrentRecord();
    void DeleteRecord(std::int64_t record);
    // Appends a record with the named fields (case ignored) set from the texts, beside
    // whatever the cursor does: an edit in progress stays on its record and is not posted.
    // Without an edit the new record becomes the current one. Raises as Post does.
    void AppendRecord(const std::vector<std::pair<std::string, std::string>>& texts);

    // Field texts as the table stores them (Windows-1252, the code page the program's tables
    // declare with language driver 0x57; tables that declare another are read the same way)
    // and as the program shows them (UTF-8). ToStored is false for a text the code page
    // cannot hold.
    std::string ToShown(const std::string& stored) const;
    bool ToStored(const std::string& shown, std::string& stored) const;
    // Ends editing: posts when modified, otherwise cancels.
    void CheckBrowseMode();

    // Rows: the live records in record order, plus the new record while inserting.
    int RecordCount();
    int RowCount();
    int CurrentRow(); // -1 without rows
    bool IsInsertRow(int row);
    // Makes the record at row current; editing is ended first (post or cancel).
    void MoveToRow(int row);
    // The texts of the fields at row, read from the file on demand (the edit buffer for the
    // row being edited or inserted).
    std::vector<std::string> RowTexts(int row);

    // Iteration over the live records.
    void First();
    void Last();
    void Next();
    bool Eof() const { return eof_; }

    // Records in the file, deleted ones included, and the file's layout (tools, tests).
    std::int64_t PhysicalRecordCount() const;
    const dbf::Layout& FileLayout() const { return layout_; }
    bool IndexBuilt() const { return indexBuilt_; }
    std::size_t IndexBytes() const;

Q_SIGNALS:
    void activeChanged();
    void stateChanged();
    void cursorMoved();
    // Editing is about to end (post, or a move that ends it): data links put the input they
    // still hold into the fields now.
    void updateRecord();
    void editBufferChanged();
    void recordAppended(qint64 record);
    void recordChanged(qint64 record);
    void recordDeleted(qint64 record);

private:
    friend class TField;

    std::string prefixed(const std::string& message) const;
    // Before each write: follows what the path names now (another program's records taken
    // in, another file opened in place of the one held); raises when nothing may be written.
    // True when another file was opened.
    bool followFile();
    void reopen(const std::string& path, const std::string& notice);
    void adopt(std::unique_ptr<dbf::TableStorage> storage);
    void checkActive() const;
    void checkWritable() const;
    void ensureIndex();
    std::int64_t recordAtRow(int row);
    std::int64_t resolveCursor();
    std::string readRaw(std::int64_t record);
    std::string fieldText(int field);
    void setFieldText(int field, const std::string& text);
    void postInternal();
    void postNew();
    void postEdit();
    int insertRowNow();
    void resetCursor(TDataSetState state);
    void beginEditing(TDataSetState state);
    void endEditing();

    std::string name_;
    std::string databaseName_;
    std::string tableName_;
    bool readOnly_ = false;
    bool writable_ = false;
    std::string openWarning_;
    std::unique_ptr<dbf::TableStorage> storage_;
    io::FileOps* fileOps_ = nullptr;
    std::string readOnlyReason_;
    std::string foundName_;
    std::string notice_;
    // The path named no file (or none that opens) at the last look: nothing is written.
    bool missing_ = false;
    bool heldByAnother_ = false;
    dbf::Layout layout_;
    std::vector<std::unique_ptr<TField>> fields_;

    TDataSetState state_ = TDataSetState::dsInactive;
    bool modified_ = false;
    std::int64_t cursor_ = -1; // record number; -1: the first live record
    bool eof_ = true;

    struct EditBuffer;
    std::unique_ptr<EditBuffer> edit_;

    bool indexBuilt_ = false;
    dbf::LiveIndex index_;

    std::int64_t cachedRecord_ = -1;
    std::string cachedRaw_;
};

} // namespace granolux
