#pragma once
// TDBGrid: the data-aware grid over a TDataSource. One column per field (titled with its name,
// as wide as the field), an indicator column marking the current row and its state, and the
// editing keys of a dBase grid: typing edits the record, leaving the row writes it, Insert
// inserts, Down past the last row appends, Ctrl+Delete deletes after "Delete record?", Esc
// drops the edit, Tab moves between cells. The grid owns no data: its rows, current row and
// editing state are the table's, so records the logger appends show up at once.
//
// The cells are a QTableView over a window of rows (TDBGridModel); the scroll bar beside it
// runs over the whole table.
#include "gui/log/DBGridModel.h"

#include <QWidget>

class QScrollBar;
class QTableView;

namespace granolux {

class TDBGridView;
class TDBGridDelegate;

class TDBGrid : public QWidget {
    Q_OBJECT
public:
    // The grid's boxes (refusals, the delete confirmation) go to box.
    explicit TDBGrid(ExceptionBox box, QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return model_->dataSource(); }
    void setDataSource(TDataSource* source);
    QFont TitleFont() const;
    void setTitleFont(const QFont& font);

    QTableView* view() const;
    QScrollBar* scrollBar() const { return scrollBar_; }
    TDBGridModel* model() const { return model_; }

    // Ends editing as closing the window does: the cell editor's text goes into the field,
    // a changed record is written (a failure is shown, then the change dropped), an untouched
    // new record is dropped.
    void finishEditing();

private:
    friend class TDBGridView;
    friend class TDBGridDelegate;

    TTable* table() const { return model_->activeTable(); }
    bool startEditing(const QModelIndex& index);
    void moveTo(int row);
    void moveBy(int delta);
    void moveDown();
    void tab(bool forward, bool keepEditing);
    void setColumn(int column);
    void insertRecord();
    void deleteRecord();
    void cancelRecord();
    // Whether the current record is being edited or inserted.
    bool editingRecord() const;
    void followTable(int windowRow);
    void updateWindowRows();
    void updateColumns();
    void reportRefusal(int tableRow, int column, const QString& text, const QString& message);
    void focusMoved(QWidget* old, QWidget* now);

    ExceptionBox box_;
    TDBGridModel* model_;
    TDBGridView* view_;
    TDBGridDelegate* delegate_;
    QScrollBar* scrollBar_;
    bool syncing_ = false;
};

} // namespace granolux
