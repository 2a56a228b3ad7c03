#pragma once
// The log window (module Granolux_Log): the weight log as a grid over the main window's open
// table, through its data source DataSource1.
//
// The main window's "&Log" (Log1Click) makes a new window each time, owned by the main window,
// keeps it in fmLog while it is shown modally, and frees it when it closes:
//     TfmLog window(this, DataSource1);   // FormCreate binds DBGrid1
//     fmLog = &window;
//     window.exec();
//     fmLog = nullptr;
#include "log/DBGrid.h"

#include <QDialog>

namespace granolux {

class TfmLog : public QDialog {
public:
    explicit TfmLog(QWidget* owner = nullptr, TDataSource* dataSource = nullptr);

    // Published fields.
    TDBGrid* DBGrid1;

    // Binds DBGrid1 to the main window's data source, before the window is shown.
    void FormCreate(TDataSource* dataSource);

protected:
    // Closing ends editing as leaving the grid does.
    void done(int result) override;
};

// The window while it is shown.
extern TfmLog* fmLog;

} // namespace granolux
