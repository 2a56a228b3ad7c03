/*
 * Turns keys, wheel, clicks, scroll bar and cell edits of a Qt table view into moves and edits of
 * the bound table, and lets the table's answer place the view. Moves, inserts and deletes first
 * close the open cell editor and go on only when the field took its text. The table's changes come
 * back through the model's currentRowChanged signal to followTable, which sets the current cell
 * and the scroll bar. The shared flag syncing_ marks that way back, so that it is not taken for a
 * new move by the user.
 */
#include "gui/log/DBGrid.h"

#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

namespace granolux {

// Ties cell editors to the record: opening one puts the record into editing, and the open one is
// remembered so that the view can commit it before a move. The members are mutable because Qt
// declares these delegate methods const.
class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // A null editor tells Qt to leave the cell closed, so a read-only table or a failed Edit()
        // ends here.
        if (!grid_->startEditing(index)) {
            return nullptr;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        auto* line = qobject_cast<QLineEdit*>(editor);
        TTable* table = grid_->table();
        // Character fields take no more than Size() characters while typing; other types get no
        // limit here and are left to the field when the text is stored.
        if (line != nullptr && table != nullptr &&
            table->Fields(index.column()).DataType() == 'C') {
            line->setMaxLength(table->Fields(index.column()).Size());
        }
        editor_ = editor;
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // Qt's default destroyEditor deletes the widget later, from the event loop. Forgetting it
        // here makes editor() null at once; the comparison keeps a newer editor from being
        // forgotten along with an older one.
        if (editor_ == editor) {
            editor_ = nullptr;
        }
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // The editor shows the cell once, when it opens (or the text the field refused); later
    // refreshes of the rows leave what the user is typing alone.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (editor->property("granoluxFilled").toBool()) {
            return;
        }
        // The mark sits on the editor widget itself, so each new editor is filled afresh.
        editor->setProperty("granoluxFilled", true);
        auto* line = qobject_cast<QLineEdit*>(editor);
        // Refused text is used for one opening and then dropped; the next editor shows the field's
        // stored text again.
        if (line != nullptr && pending_) {
            line->setText(*pending_);
            pending_.reset();
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    QWidget* editor() const { return editor_.data(); }
    void setPendingText(const QString& text) { pending_ = text; }

private:
    TDBGrid* grid_;
    mutable QPointer<QWidget> editor_;
    // Set by reportRefusal just before it calls edit(), taken by the setEditorData call which that
    // triggers.
    mutable std::optional<QString> pending_;
};

// Sends row movement to the grid instead of to QTableView, whose own movement would stop at the
// edge of the model's window of rows.
class TDBGridView : public QTableView {
public:
    TDBGridView(TDBGrid* grid) : QTableView(grid), grid_(grid) {}

    // Puts the open editor's text into its field and closes it; false when the field refused
    // the text (the grid then reports it and gives the editor back).
    bool commitAndCloseEditor() {
        QWidget* editor = grid_->delegate_->editor();
        if (editor == nullptr) {
            return true;
        }
        // Cleared first, so that the flag read at the end speaks of this commit alone. commitData
        // runs the model's setData before it returns, and the editor is closed even if that
        // refused the text.
        grid_->model_->clearRefused();
        commitData(editor);
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        return !grid_->model_->refused();
    }

protected:
    // Keys that move between rows or change the record go to the grid; the rest, and Home, End,
    // Insert and Delete with other modifiers than expected, keep QTableView's behavior. Cases that
    // break out of the switch count as handled and are accepted at the end.
    void keyPressEvent(QKeyEvent* event) override {
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        switch (event->key()) {
        case Qt::Key_Up:
            grid_->moveBy(-1);
            break;
        case Qt::Key_Down:
            grid_->moveDown();
            break;
        case Qt::Key_PageUp:
            grid_->moveBy(-grid_->model_->windowRows());
            break;
        case Qt::Key_PageDown:
            grid_->moveBy(grid_->model_->windowRows());
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            if (!ctrl) {
                QTableView::keyPressEvent(event);
                return;
            }
            grid_->moveTo(event->key() == Qt::Key_Home ? 0 : grid_->model_->totalRows() - 1);
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            grid_->tab(event->key() == Qt::Key_Tab, false);
            break;
        case Qt::Key_Insert:
            if (event->modifiers() != Qt::NoModifier) {
                QTableView::keyPressEvent(event);
                return;
            }
            grid_->insertRecord();
            break;
        case Qt::Key_Delete:
            if (!ctrl) {
                QTableView::keyPressEvent(event);
                return;
            }
            grid_->deleteRecord();
            break;
        case Qt::Key_Escape:
            // Escape drops an edit; with nothing to drop it goes on to the window (and closes
            // a dialog).
            if (!grid_->editingRecord()) {
                event->ignore();
                return;
            }
            grid_->cancelRecord();
            break;
        default:
            QTableView::keyPressEvent(event);
            return;
        }
        event->accept();
    }

    void wheelEvent(QWheelEvent* event) override {
        // Qt reports 120 units for one notch of a common wheel. 240 gives 2 and moves the current
        // row two up; 60 divides to 0 and moves nothing.
        const int notches = event->angleDelta().y() / 120;
        if (notches != 0) {
            grid_->moveBy(-notches);
        }
        event->accept();
    }

    // A click on another row moves the table there, once the editor's text is taken.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        // Must precede the base call: that call commits an editor still open on the previous cell,
        // which may set the flag tested below.
        grid_->model_->clearRefused();
        QTableView::currentChanged(current, previous);
        // Stops here for moves made by followTable, for a cleared cell and for a change of column
        // within the same row; none of these moves the table.
        if (grid_->syncing_ || !current.isValid() ||
            (previous.isValid() && current.row() == previous.row())) {
            return;
        }
        // The text was refused, so the table stays on its row and the view's current cell is put
        // back there.
        if (grid_->model_->refused()) {
            grid_->followTable(grid_->model_->currentWindowRow());
            return;
        }
        grid_->moveTo(grid_->model_->tableRow(current.row()));
        grid_->followTable(grid_->model_->currentWindowRow());
    }

    // Tab in the editor moves on through the grid's own rule.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        // Qt's own handling of these two hints would open a neighboring cell by itself. Closing
        // with NoHint leaves the step to tab(), which knows the rows beyond the window; after a
        // refusal the cell stays, so that reportRefusal can reopen it.
        if (hint != QAbstractItemDelegate::EditNextItem &&
            hint != QAbstractItemDelegate::EditPreviousItem) {
            QTableView::closeEditor(editor, hint);
            return;
        }
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (!grid_->model_->refused()) {
            grid_->tab(hint == QAbstractItemDelegate::EditNextItem, true);
        }
    }

    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            grid_->updateWindowRows();
        }
        return QTableView::viewportEvent(event);
    }

private:
    TDBGrid* grid_;
};

// Builds the parts and wires them. The model is given a copy of box_, so box_ has to stay declared
// before model_ in the class.
TDBGrid::TDBGrid(ExceptionBox box, QWidget* parent)
    : QWidget(parent), box_(std::move(box)), model_(new TDBGridModel(box_, this)), view_(new TDBGridView(this)),
      delegate_(new TDBGridDelegate(this)), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    layout->addWidget(scrollBar_);
    // The view's built-in bar would span just the window of rows, so it is switched off and this
    // one, counted in table rows, is shown by followTable when the table is longer than the
    // window.
    scrollBar_->hide();
    setFocusProxy(view_);
    setFocusPolicy(Qt::StrongFocus);

    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                           QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view_->setTabKeyNavigation(true);
    view_->setShowGrid(true);
    view_->setWordWrap(false);
    view_->setCornerButtonEnabled(false);
    QHeaderView* rows = view_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultAlignment(Qt::AlignCenter);
    QHeaderView* titles = view_->horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setStretchLastSection(false);
    titles->setHighlightSections(false);

    connect(model_, &TDBGridModel::currentRowChanged, this, &TDBGrid::followTable);
    connect(model_, &QAbstractItemModel::modelReset, this, &TDBGrid::updateColumns);
    // Shown after the event that caused it, never in the middle of a table operation.
    connect(model_, &TDBGridModel::textRefused, this, &TDBGrid::reportRefusal,
            Qt::QueuedConnection);
    // setValue in followTable raises this signal too, hence the test of syncing_. After a refused
    // or failed move, followTable sets the bar back to the table's row.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_) {
            moveTo(value);
            followTable(model_->currentWindowRow());
        }
    });
    connect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusMoved);
    updateColumns();
}

TDBGrid::~TDBGrid() = default;

QTableView* TDBGrid::view() const {
    return view_;
}

// The old source is read from the model, so it must be disconnected before the model takes the new
// one. Its updateRecord link is a lambda and can't be named, so what this grid has on that signal
// is dropped as a whole.
void TDBGrid::setDataSource(TDataSource* source) {
    if (model_->dataSource() != nullptr) {
        disconnect(model_->dataSource(), &TDataSource::updateRecord, this, nullptr);
    }
    model_->setDataSource(source);
    if (source != nullptr) {
        // Editing is about to end: whatever is typed in the cell goes into the field first.
        connect(source, &TDataSource::updateRecord, this,
                [this] { view_->commitAndCloseEditor(); });
    }
}

QFont TDBGrid::TitleFont() const {
    return view_->horizontalHeader()->font();
}

void TDBGrid::setTitleFont(const QFont& font) {
    view_->horizontalHeader()->setFont(font);
    updateColumns();
}

// Sizes rows and columns from the fonts, after each model reset and each change of title font. It
// ends by counting the rows again, since the row height may have changed.
void TDBGrid::updateColumns() {
    const QFontMetrics cells(view_->font());
    const QFontMetrics title(TitleFont());
    const int rowHeight = cells.height() + 4;
    view_->verticalHeader()->setMinimumSectionSize(rowHeight);
    view_->verticalHeader()->setDefaultSectionSize(rowHeight);
    view_->verticalHeader()->setFixedWidth(cells.horizontalAdvance(QChar(0x25B6)) + 10);
    if (TTable* t = table()) {
        for (int c = 0; c < t->FieldCount(); ++c) {
            const TField& field = t->Fields(c);
            // The wider of contents and title wins. With a digit 7 pixels wide and a display width
            // of 10 the cells need 70; a title of 84 makes the column 84 + 8 = 92.
            const int cellWidth = cells.horizontalAdvance(QLatin1Char('0')) * field.DisplayWidth();
            const int titleWidth =
                title.horizontalAdvance(QString::fromLocal8Bit(field.FieldName()));
            view_->setColumnWidth(c, std::max(cellWidth, titleWidth) + 8);
        }
    }
    updateWindowRows();
}

// Counts whole rows: a viewport 205 pixels high with rows of 20 gives 10. Both lower bounds of 1
// matter, one against division by zero, the other because the model's window can't be empty.
void TDBGrid::updateWindowRows() {
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    model_->setWindowRows(std::max(1, view_->viewport()->height() / rowHeight));
}

// The way from table to view: puts the current cell on the given window line, keeping its column,
// and fits the scroll bar. -1 means no current row and clears the selection. syncing_ is set
// throughout, so currentChanged and valueChanged don't move the table in return.
void TDBGrid::followTable(int windowRow) {
    syncing_ = true;
    QItemSelectionModel* selection = view_->selectionModel();
    const QModelIndex current = view_->currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    if (windowRow >= 0 && model_->columnCount() > 0) {
        const QModelIndex target = model_->index(windowRow, column);
        if (target != current) {
            selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        }
    } else if (current.isValid()) {
        selection->clear();
    }
    const int total = model_->totalRows();
    scrollBar_->setVisible(total > model_->windowRows());
    scrollBar_->setRange(0, std::max(0, total - 1));
    scrollBar_->setPageStep(model_->windowRows());
    scrollBar_->setValue(std::max(0, model_->top() + std::max(0, windowRow)));
    view_->viewport()->update();
    syncing_ = false;
}

// Called when a cell is about to open. The table is moved to that cell's row before Edit(), which
// works on the current record; an error in either is shown and no editor opens.
bool TDBGrid::startEditing(const QModelIndex& index) {
    TTable* t = table();
    if (t == nullptr || !t->CanModify()) {
        return false;
    }
    return guarded(box_, [&] {
        const int row = model_->tableRow(index.row());
        if (t->CurrentRow() != row) {
            t->MoveToRow(row);
        }
        t->Edit();
    });
}

// The common way to another row for keys, wheel, clicks and scroll bar. The editor is closed
// first, while the table is still on the row the text belongs to; a refusal cancels the move.
void TDBGrid::moveTo(int row) {
    TTable* t = table();
    if (t == nullptr || !view_->commitAndCloseEditor()) {
        return;
    }
    guarded(box_, [&] { t->MoveToRow(row); });
}

void TDBGrid::moveBy(int delta) {
    if (TTable* t = table()) {
        // Going up stops at row 0: from row 2, a delta of -5 gives 0. The lower end is not limited
        // here but passed on to MoveToRow.
        moveTo(std::max(0, t->CurrentRow() + delta));
    }
}

void TDBGrid::moveDown() {
    TTable* t = table();
    if (t == nullptr) {
        return;
    }
    if (t->CurrentRow() < t->RowCount() - 1) {
        moveTo(t->CurrentRow() + 1);
        return;
    }
    // Past the last row a new record is appended, unless the last row is an untouched one.
    if (!t->CanModify() || !view_->commitAndCloseEditor()) {
        return;
    }
    // Tested after the commit, because text just taken from the editor can turn an untouched new
    // record into a modified one.
    if (t->State() == TDataSetState::dsInsert && !t->Modified()) {
        return;
    }
    guarded(box_, [&] { t->Append(); });
}

void TDBGrid::setColumn(int column) {
    const int row = model_->currentWindowRow();
    if (row >= 0 && column >= 0 && column < model_->columnCount()) {
        view_->setCurrentIndex(model_->index(row, column));
    }
}

// Steps one cell and wraps at the row's ends: with 4 columns, Tab in column 3 goes to column 0 of
// the next row, or of a new record past the last. A change of row drops keepEditing; at the very
// first cell Backtab stays where it is.
void TDBGrid::tab(bool forward, bool keepEditing) {
    TTable* t = table();
    const int columns = model_->columnCount();
    if (t == nullptr || columns == 0) {
        return;
    }
    const QModelIndex current = view_->currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    const int row = t->CurrentRow();
    if (forward && column + 1 < columns) {
        setColumn(column + 1);
    } else if (!forward && column > 0) {
        setColumn(column - 1);
    } else if (forward) {
        moveDown();
        setColumn(0);
        keepEditing = false;
    } else if (row > 0) {
        moveBy(-1);
        setColumn(columns - 1);
        keepEditing = false;
    }
    // Reopens an editor only while the record is still being edited or inserted, so tabbing
    // doesn't start an edit by itself.
    if (keepEditing && t->State() != TDataSetState::dsBrowse) {
        view_->edit(view_->currentIndex());
    }
}

void TDBGrid::insertRecord() {
    TTable* t = table();
    if (t == nullptr || !t->CanModify() || !view_->commitAndCloseEditor()) {
        return;
    }
    guarded(box_, [&] { t->Insert(); });
}

// Commits the cell first, then deletes by record number after the user agrees. An empty table or
// refused text ends it before the box is shown.
void TDBGrid::deleteRecord() {
    TTable* t = table();
    if (t == nullptr || !t->CanModify() || t->RowCount() == 0 || !view_->commitAndCloseEditor()) {
        return;
    }
    // The record chosen now is the one deleted: while the box is open a logging tick may
    // append and move the current row.
    const std::int64_t chosen = t->CurrentRecord();
    if (chosen < 0) {
        guarded(box_, [&] { t->Delete(); }); // a new record: dropped without asking
        return;
    }
    DialogRequest request;
    request.kind = DialogKind::Confirmation;
    request.caption = "Confirm";
    request.text = "Delete record?";
    // Which one, as the grid shows it.
    std::string fields;
    // If reading the row fails, the error is shown and the question still follows, with the fields
    // gathered so far.
    guarded(box_, [&] {
        for (const std::string& field : t->RowTexts(t->CurrentRow())) {
            fields += (fields.empty() ? "" : "  ") + t->ToShown(field);
        }
    });
    // Record numbers start at 0 in the table and at 1 for the user: chosen 4 is shown as "Record
    // 5".
    request.informative = "Record " + std::to_string(chosen + 1) + ": " + fields;
    request.buttons = {DialogButton::OK, DialogButton::Cancel};
    if (box_.dialogs().show(request) == DialogButton::OK) {
        guarded(box_, [&] { t->DeleteRecord(chosen); });
    }
}

bool TDBGrid::editingRecord() const {
    const TTable* t = table();
    return t != nullptr &&
           (t->State() == TDataSetState::dsEdit || t->State() == TDataSetState::dsInsert);
}

// Drops the changes of the whole record. While a cell editor has the focus, Qt's delegate takes
// Escape first and closes just that editor.
void TDBGrid::cancelRecord() {
    if (TTable* t = table()) {
        guarded(box_, [&] { t->Cancel(); });
    }
}

void TDBGrid::finishEditing() {
    TTable* t = table();
    if (t == nullptr) {
        return;
    }
    // The result is ignored on purpose of closing: refused text doesn't hold up the end of
    // editing, and the record is then written without it or cancelled.
    view_->commitAndCloseEditor();
    if (!guarded(box_, [&] { t->CheckBrowseMode(); })) {
        t->Cancel();
    }
}

// Runs from the event queue after a refused setData. The table is fetched after the box closes,
// and its state, row and editor are checked again, since they may have changed in the meantime.
void TDBGrid::reportRefusal(int tableRow, int column, const QString& text, const QString& message) {
    ShowException(box_, Exception(message.toLocal8Bit().toStdString()));
    TTable* t = table();
    // The record stays in editing: give the user the refused text back to mend.
    if (t != nullptr && t->State() != TDataSetState::dsBrowse && t->CurrentRow() == tableRow &&
        delegate_->editor() == nullptr) {
        setColumn(column);
        // Must be set before edit(), which fills the new editor at once.
        delegate_->setPendingText(text);
        view_->edit(view_->currentIndex());
    }
}

// Drops an untouched new record when the focus moves from the grid to another widget of the same
// window. A null widget (the application gaining or losing focus) or another window, such as a
// message box, leaves the record alone.
void TDBGrid::focusMoved(QWidget* old, QWidget* now) {
    if (old == nullptr || now == nullptr || now->window() != window()) {
        return;
    }
    const bool wasInside = old == this || isAncestorOf(old);
    const bool isInside = now == this || isAncestorOf(now);
    TTable* t = table();
    if (wasInside && !isInside && t != nullptr && t->State() == TDataSetState::dsInsert &&
        !t->Modified()) {
        t->Cancel();
    }
}

} // namespace granolux
