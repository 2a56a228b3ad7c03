/*
 * Gives the view a movable window onto the table's rows and carries edited text back. The source's
 * signals lead to refresh, which copies the row count, current row and state, slides the window
 * and empties the row cache. Painting then reads through data and rowTexts, which fetch a line
 * from the table when it is first asked for. An edit goes the other way through setData, where a
 * refusal is both kept in refused_ and sent out as textRefused.
 */
#include "gui/log/DBGridModel.h"

#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"

#include <QTimer>

#include <algorithm>

namespace granolux {

TDBGridModel::TDBGridModel(ExceptionBox box, QObject* parent)
    : QAbstractTableModel(parent), box_(std::move(box)) {}

// Drops the model's connections to the old source before taking the new one, so its signals no
// longer cause refreshes. A null source is allowed and leaves an empty grid.
void TDBGridModel::setDataSource(TDataSource* source) {
    if (source_) {
        disconnect(source_, nullptr, this, nullptr);
    }
    source_ = source;
    if (source != nullptr) {
        connect(source, &TDataSource::dataSetChanged, this, &TDBGridModel::reload);
        connect(source, &TDataSource::activeChanged, this, &TDBGridModel::reload);
        connect(source, &TDataSource::stateChanged, this, &TDBGridModel::refresh);
        connect(source, &TDataSource::cursorMoved, this, &TDBGridModel::refresh);
        connect(source, &TDataSource::dataChanged, this, &TDBGridModel::refresh);
    }
    reload();
}

TTable* TDBGridModel::activeTable() const {
    TTable* table = source_ ? source_->DataSet() : nullptr;
    return table != nullptr && table->Active() ? table : nullptr;
}

void TDBGridModel::setWindowRows(int rows) {
    // At least one row, which the window arithmetic in refresh relies on. An unchanged count
    // returns without reading the table again.
    rows = std::max(1, rows);
    if (rows != windowRows_) {
        windowRows_ = rows;
        refresh();
    }
}

// Resets to no rows and the new columns, then lets refresh insert the rows. columns_ must be set
// before that call, or refresh would find a different field count and call reload again.
void TDBGridModel::reload() {
    beginResetModel();
    TTable* table = activeTable();
    columns_ = table != nullptr ? table->FieldCount() : 0;
    rows_ = 0;
    top_ = 0;
    total_ = 0;
    current_ = -1;
    state_ = table != nullptr ? table->State() : TDataSetState::dsInactive;
    cache_.clear();
    endResetModel();
    refresh();
}

void TDBGridModel::refresh() {
    TTable* table = activeTable();
    if ((table != nullptr ? table->FieldCount() : 0) != columns_) {
        reload();
        return;
    }
    total_ = table != nullptr ? table->RowCount() : 0;
    current_ = table != nullptr ? table->CurrentRow() : -1;
    state_ = table != nullptr ? table->State() : TDataSetState::dsInactive;
    int top = top_;
    // Moves the window no further than needed. With 10 lines, top 0 and current row 14, top
    // becomes 14 - 10 + 1 = 5, showing rows 5 to 14; a current row above the window becomes its
    // first line.
    if (current_ >= 0) {
        if (current_ < top) {
            top = current_;
        } else if (current_ >= top + windowRows_) {
            top = current_ - windowRows_ + 1;
        }
    }
    // Keeps the window filled at the end of the table: with 12 rows and 10 lines, top is at most
    // 2. A table shorter than the window gives 0.
    top_ = std::clamp(top, 0, std::max(0, total_ - windowRows_));
    const int rows = std::min(windowRows_, total_);
    if (rows > rows_) {
        beginInsertRows(QModelIndex(), rows_, rows - 1);
        rows_ = rows;
        // Resized before endInsertRows, because a view may ask for the new lines during that call
        // and rowTexts looks them up with at().
        cache_.assign(static_cast<std::size_t>(rows_), std::nullopt);
        endInsertRows();
    } else if (rows < rows_) {
        beginRemoveRows(QModelIndex(), rows, rows_ - 1);
        rows_ = rows;
        cache_.assign(static_cast<std::size_t>(rows_), std::nullopt);
        endRemoveRows();
    }
    // Emptied even when the number of lines is the same, since they may now stand for other
    // records or changed text.
    cache_.assign(static_cast<std::size_t>(rows_), std::nullopt);
    if (rows_ > 0 && columns_ > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
    // Sent last, when the window and cache are consistent, as followTable reads them right away.
    Q_EMIT currentRowChanged(currentWindowRow());
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

// Texts of one window line, read once and kept until the next refresh.
QStringList TDBGridModel::rowTexts(int windowRow) const {
    auto& cached = cache_.at(static_cast<std::size_t>(windowRow));
    if (!cached) {
        QStringList texts;
        if (TTable* table = activeTable()) {
            try {
                for (const auto& t : table->RowTexts(tableRow(windowRow))) {
                    texts << QString::fromStdString(table->ToShown(t));
                }
            } catch (const std::exception& e) {
                // Painting cannot show a box: report once, after the paint.
                if (!readFailed_) {
                    readFailed_ = true;
                    const std::string message = e.what();
                    // The box and message are copied into the lambda, so it doesn't depend on the
                    // model still existing when it runs.
                    QTimer::singleShot(
                        0, [box = box_, message] { ShowException(box, Exception(message)); });
                }
            }
        }
        // Stored after a failed read as well, so repainting doesn't try the same row again before
        // the next refresh; data shows the missing cells as blank.
        cached = texts;
    }
    return *cached;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columns_) {
        return {};
    }
    // Both roles give the same text, which lets setData tell an unchanged cell by comparison.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const QStringList texts = rowTexts(index.row());
        return index.column() < texts.size() ? texts.at(index.column()) : QString();
    }
    if (role == Qt::TextAlignmentRole) {
        TTable* table = activeTable();
        const char type = table != nullptr ? table->Fields(index.column()).DataType() : 'C';
        const Qt::Alignment horizontal =
            (type == 'N' || type == 'F') ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

QString TDBGridModel::indicator(TDataSetState state) {
    switch (state) {
    case TDataSetState::dsEdit:
        return QStringLiteral("I");
    case TDataSetState::dsInsert:
        return QStringLiteral("*");
    default:
        return QString(QChar(0x25B6)); // black right-pointing triangle
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        TTable* table = activeTable();
        if (table == nullptr || section < 0 || section >= columns_) {
            return {};
        }
        return QString::fromLocal8Bit(table->Fields(section).FieldName());
    }
    // The indicator column: just the current record's line has a sign, chosen by the state at the
    // last refresh.
    return section == currentWindowRow() ? indicator(state_) : QString();
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    TTable* table = activeTable();
    if (index.isValid() && table != nullptr && source_->AutoEdit() &&
        table->Fields(index.column()).CanModify()) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TTable* table = activeTable();
    if (role != Qt::EditRole || table == nullptr || !index.isValid()) {
        return false;
    }
    // Taken before the move below, which can refresh the model and shift top_.
    const int row = tableRow(index.row());
    const QString text = value.toString();
    try {
        if (table->CurrentRow() != row) {
            table->MoveToRow(row);
        }
        // A cell entered and left as it was is not written: its bytes stay exactly as stored.
        if (text == data(index, Qt::EditRole).toString()) {
            return true;
        }
        std::string stored;
        if (!table->ToStored(text.toStdString(), stored)) {
            // Caught below, so text that can't be converted is refused in the same way as text the
            // field rejects.
            throw Exception("'" + text.toStdString() +
                            "' holds characters that the table's code page (Windows-1252) "
                            "cannot hold");
        }
        // A record already in editing or newly inserted keeps its state.
        if (table->State() == TDataSetState::dsBrowse) {
            table->Edit();
        }
        table->Fields(index.column()).SetAsString(stored);
        return true;
    } catch (const std::exception& e) {
        // The flag answers the caller at once, as commitAndCloseEditor reads it straight after the
        // commit; the signal carries the details for the message the grid shows later.
        refused_ = true;
        Q_EMIT textRefused(row, index.column(), text, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

} // namespace granolux
