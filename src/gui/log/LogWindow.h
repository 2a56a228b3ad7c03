#pragma once
// The log window (module Granolux_Log): the weight log as a grid over the main window's open
// table, through its data source DataSource1.
//
// The main window's "&Log" (Log1Click) makes a new window each time, owned by the main window,
// shows it modally and frees it when it closes:
//     TfmLog window(program.Errors, this, DataSource1);   // FormCreate binds DBGrid1
//     window.exec();
#include "gui/log/DBGrid.h"

#include <QDialog>

namespace granolux {

class TfmLog : public QDialog {
public:
    // The grid's boxes go to box.
    explicit TfmLog(ExceptionBox box, QWidget* owner = nullptr, TDataSource* dataSource = nullptr);

    // Published fields.
    TDBGrid* DBGrid1;

    // Binds DBGrid1 to the main window's data source, before the window is shown.
    void FormCreate(TDataSource* dataSource);

protected:
    // Closing ends editing as leaving the grid does.
    void done(int result) override;
};

} // namespace granolux
