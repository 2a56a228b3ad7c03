#pragma once
// The main window (module Granolux_Main): the menu that opens every other window, and the
// log table that lives for the whole run.
#include "gui/main/Splash.h"
#include "log/WeightLog.h"
#include "platform/dbase/DataSource.h"
#include "platform/dbase/Table.h"
#include "gui/silos/ViewSilos.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <memory>

namespace granolux {

class StatusPanel;
struct ProgramContext;
namespace reports {
class TfmReports;
}

class TfmMain : public QMainWindow {
public:
    // The settings, the data folder and the boxes come from program; the splash is freed
    // once the creation begins.
    explicit TfmMain(ProgramContext& program, std::unique_ptr<TSplashScreen> splash = {},
                     QWidget* parent = nullptr);
    ~TfmMain() override;

    // The silo window that "&View Silos" shows and activations reconnect; none by default.
    void setViewSilos(TfmViewSilos* window) { viewSilos_ = window; }
    // The weight log over tbLog.
    WeightLog& weightLog() { return weightLog_; }

    // Published fields, in declaration order.
    QMenuBar* MainMenu1;
    QAction* ViewSilos1;
    TTable* tbLog;
    TDataSource* DataSource1;
    QAction* Log1;
    QAction* Exit1;
    QAction* Setup1;
    QAction* Reports1;
    // The status area below the menu (not one of the original fields).
    StatusPanel* StatusPanel1;
    // After a Setup save has gone through.
    std::function<void()> onSetupSaved;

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

    ProgramContext& program_;
    std::unique_ptr<TSplashScreen> splash_;
    WeightLog weightLog_;
    QPointer<TfmViewSilos> viewSilos_;
    QPointer<reports::TfmReports> fmReports; // modeless, made on first use
};

} // namespace granolux
