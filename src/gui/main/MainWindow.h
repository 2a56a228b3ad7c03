#pragma once
// The main window (module Granolux_Main): the menu that opens every other window, and the
// log table that lives for the whole run (the site monitor's, which writes it).
#include "gui/main/Splash.h"
#include "platform/base/Dialogs.h"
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
#include <vector>

namespace granolux {

class SiteMonitor;
class StatusPanel;
struct ProgramContext;
namespace reports {
class TfmReports;
}

class TfmMain : public QMainWindow {
public:
    // The settings, the data folder and the boxes come from program; the splash is freed
    // once the creation begins.
    // Without a monitor the window keeps a log table of its own, which nothing writes.
    explicit TfmMain(ProgramContext& program, std::unique_ptr<TSplashScreen> splash = {},
                     QWidget* parent = nullptr);
    // The monitor opens and writes tbLog; activations and Setup's saves reach it. It
    // outlives the window.
    TfmMain(ProgramContext& program, SiteMonitor& monitor,
            std::unique_ptr<TSplashScreen> splash = {}, QWidget* parent = nullptr);
    ~TfmMain() override;

    // The silo window that "&View Silos" shows; none by default.
    void setViewSilos(TfmViewSilos* window) { viewSilos_ = window; }

    // The notes and failures of the creation (no LOG.DBF, a log held by another copy, a
    // settings file that cannot be read, ...). Shown at the end of the creation, as ever,
    // unless "Start monitoring when Granolux starts" is on: then they wait until monitoring
    // has started and the program shows them from the event loop.
    bool startupNotesPending() const { return !startupNotes_.empty(); }
    void showStartupNotes();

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
    void create();
    // Opens tbLog and keeps what the user must know of it (no log, read only, a count that
    // lags and could not be corrected) for the start-up notes.
    void OpenLogTable();
    void note(DialogKind kind, const std::string& text);

    ProgramContext& program_;
    SiteMonitor* monitor_ = nullptr;
    std::unique_ptr<TSplashScreen> splash_;
    std::vector<std::function<void()>> startupNotes_;
    QPointer<TfmViewSilos> viewSilos_;
    QPointer<reports::TfmReports> fmReports; // modeless, made on first use
};

} // namespace granolux
