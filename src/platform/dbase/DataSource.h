#pragma once
// TDataSource: binds data-aware views (the log window's grid) to a table and passes the
// table's notifications on, so a view only ever follows its data source.
#include "platform/dbase/Table.h"

#include <QObject>
#include <QPointer>

namespace granolux {

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);

    TTable* DataSet() const { return dataSet_.data(); }
    void setDataSet(TTable* table);
    // Typing into a bound view starts editing the record (on by default).
    bool AutoEdit() const { return autoEdit_; }
    void setAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
    TDataSetState State() const;

Q_SIGNALS:
    // Bound to another table, or the table went away: views start afresh.
    void dataSetChanged();
    void activeChanged();
    void stateChanged();
    void cursorMoved();
    // The table's records or the record being edited changed.
    void dataChanged();
    // Editing is about to end: views put the input they still hold into the fields now.
    void updateRecord();

private:
    QPointer<TTable> dataSet_;
    bool autoEdit_ = true;
};

} // namespace granolux
