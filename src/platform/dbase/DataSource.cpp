/*
 * Relays a table's signals as the data source's own, so a view connects here once and stays
 * connected while setDataSet changes the table beneath it. Edits, appends, changes and deletions
 * all arrive as dataChanged.
 */
#include "platform/dbase/DataSource.h"

namespace granolux {

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

void TDataSource::setDataSet(TTable* table) {
    if (dataSet_ == table) {
        return;
    }
    if (dataSet_) {
        disconnect(dataSet_, nullptr, this, nullptr);
    }
    dataSet_ = table;
    if (table != nullptr) {
        connect(table, &TTable::activeChanged, this, &TDataSource::activeChanged);
        connect(table, &TTable::stateChanged, this, &TDataSource::stateChanged);
        connect(table, &TTable::cursorMoved, this, &TDataSource::cursorMoved);
        connect(table, &TTable::updateRecord, this, &TDataSource::updateRecord);
        connect(table, &TTable::editBufferChanged, this, &TDataSource::dataChanged);
        connect(table, &TTable::recordAppended, this, &TDataSource::dataChanged);
        connect(table, &TTable::recordChanged, this, &TDataSource::dataChanged);
        connect(table, &TTable::recordDeleted, this, &TDataSource::dataChanged);
        // QPointer is already null when QObject emits destroyed, so a view that asks DataSet() in
        // answer to this signal gets nullptr, not a dying table.
        connect(table, &QObject::destroyed, this, &TDataSource::dataSetChanged);
    }
    Q_EMIT dataSetChanged();
}

TDataSetState TDataSource::State() const {
    return dataSet_ ? dataSet_->State() : TDataSetState::dsInactive;
}

} // namespace granolux
