#pragma once
// The main window (module Granolux_Main): the menu that opens every other window, and the
// log table that lives for the whole run.
#include "platform/dbase/DataSource.h"
#include "platform/dbase/Table.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <functional>

namespace granolux {

namespace reports {
class TfmReports;
}

class TfmMain : public QMainWindow {
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // Published fields, in declaration order.
    QMenuBar* MainMenu1;
    QAction* ViewSilos1;
    TTable* tbLog;
    TDataSource* DataSource1;
    QAction* Log1;
    QAction* Exit1;
    QAction* Setup1;
    QAction* Reports1;

    void FormCreate();
    void FormActivate();
    void ViewSilos1Click();
    void Log1Click();
    void Setup1Click();
    void Reports1Click();
    void Exit1Click();

    // Shown in the window while no silo is enabled in the settings: what to do first.
    QLabel* SetupHint;
    void UpdateSetupHint();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Opens tbLog and tells what the user must know of it (records past the count, read only).
    void OpenLogTable();
    QPointer<reports::TfmReports> fmReports; // modeless, made on first use
};

extern TfmMain* fmMain;

} // namespace granolux
