#pragma once
// The rows a TDBGrid shows: a window of the table's rows that follows its current record, read
// from the file on demand. The model never holds more rows than fit on the screen, so a table
// of ten million records costs what a table of ten does.
#include "platform/base/ErrorReport.h"
#include "platform/dbase/DataSource.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace granolux {

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A row that cannot be read is told in box.
    explicit TDBGridModel(ExceptionBox box, QObject* parent = nullptr);

    void setDataSource(TDataSource* source);
    TDataSource* dataSource() const { return source_.data(); }
    // The bound table while it is open, else nullptr.
    TTable* activeTable() const;

    // Rows that fit on the screen.
    void setWindowRows(int rows);
    int windowRows() const { return windowRows_; }
    // Table row shown in the first line, and the conversions.
    int top() const { return top_; }
    int tableRow(int windowRow) const { return top_ + windowRow; }
    int currentWindowRow() const { return current_ < 0 ? -1 : current_ - top_; }
    int totalRows() const { return total_; }

    // Reads the table's rows, current row and state again and moves the window so that the
    // current row is shown.
    void refresh();
    // The table was opened, closed or replaced.
    void reload();

    // A text the table refused in setData since clearRefused().
    bool refused() const { return refused_; }
    void clearRefused() { refused_ = false; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Puts the text into the field of the current record, which starts editing it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Indicator texts of the current row by state.
    static QString indicator(TDataSetState state);

Q_SIGNALS:
    // After every refresh: the view puts its current cell on this line (-1: none).
    void currentRowChanged(int windowRow);
    // setData was refused: the field's message, and the text to give back to the user.
    void textRefused(int tableRow, int column, const QString& text, const QString& message);

private:
    ExceptionBox box_;
    QStringList rowTexts(int windowRow) const;

    QPointer<TDataSource> source_;
    int windowRows_ = 1;
    int rows_ = 0;
    int columns_ = 0;
    int top_ = 0;
    int total_ = 0;
    int current_ = -1;
    TDataSetState state_ = TDataSetState::dsInactive;
    bool refused_ = false;
    mutable std::vector<std::optional<QStringList>> cache_;
    mutable bool readFailed_ = false;
};

} // namespace granolux
