/*
 * Builds the main window, holds the log table and opens other windows from the menu. The
 * constructor makes the table and shares it through DataSource1 and WeightLog, then FormCreate
 * gives it a folder, opens it and loads the settings. Menu actions and window activation run
 * inside guarded, so a failure in one is shown rather than thrown into Qt. Activation also drives
 * the scale: it may connect the silo window again.
 */
#include "app/MainWindow.h"

#include "app/Splash.h"
#include "app/StatusPanel.h"
#include "core/Program.h"
#include "core/ReconnectGuard.h"
#include "core/Settings.h"
#include "core/UDF.h"
#include "log/LogWindow.h"
#include "log/WeightLog.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/registry/Registry.h"
#include "setup/Setup.h"
#include "silos/ViewSilos.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>

namespace granolux {

TfmMain* fmMain = nullptr;

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Granolux - Main Screen"));
    setGeometry(35, 102, 648, 465);
    QFont font(QStringLiteral("MS Sans Serif"));
    // The hint lets Qt pick another sans serif font where the named one is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    MainMenu1 = menuBar();
    ViewSilos1 = MainMenu1->addAction(QStringLiteral("&View Silos"));
    tbLog = new TTable(this);
    tbLog->setName("tbLog");
    tbLog->setTableName("LOG.DBF");
    DataSource1 = new TDataSource(this);
    DataSource1->setDataSet(tbLog);
    WeightLog::setTable(tbLog);
    Log1 = MainMenu1->addAction(QStringLiteral("&Log"));
    Reports1 = MainMenu1->addAction(QStringLiteral("&Reports"));
    Setup1 = MainMenu1->addAction(QStringLiteral("&Setup"));
    Exit1 = MainMenu1->addAction(QStringLiteral("E&xit"));
    StatusPanel1 = new StatusPanel(this);
    setCentralWidget(StatusPanel1);
    connect(ViewSilos1, &QAction::triggered, this,
            [this] { guarded([this] { ViewSilos1Click(); }); });
    connect(Log1, &QAction::triggered, this, [this] { guarded([this] { Log1Click(); }); });
    connect(Setup1, &QAction::triggered, this, [this] { guarded([this] { Setup1Click(); }); });
    connect(Exit1, &QAction::triggered, this, [this] { guarded([this] { Exit1Click(); }); });

    fmMain = this;
    // A failure of the creation is shown and the rest of it skipped; the window still opens.
    guarded([this] { FormCreate(); });
    // A settings file that cannot be read is never taken silently for empty settings.
    const std::string problem = RegistryLoadProblem();
    if (!problem.empty()) {
        ShowErrorMessage(problem);
    }
}

// The body runs before Qt deletes the child objects, so tbLog is still valid here; WeightLog gives
// up its pointer before the table closes. fmMain is cleared only if it still names this window.
TfmMain::~TfmMain() {
    WeightLog::setTable(nullptr);
    tbLog->Close();
    if (fmMain == this) {
        fmMain = nullptr;
    }
}

void TfmMain::FormCreate() {
    delete SplashScreen;
    SplashScreen = nullptr;
    InitProgram();
    // The table name is a bare file name, so the folder must be set before Open.
    tbLog->setDatabaseName(DataDirectory);
    tbLog->Open();
    if (!tbLog->OpenWarning().empty()) {
        // Nothing is lost (the table reads every whole record), so it is told, not alarmed.
        DialogRequest note;
        note.kind = DialogKind::Information;
        note.caption = ApplicationTitle();
        note.text = tbLog->OpenWarning();
        dialogs().show(note);
    }
    LoadSettings();
}

bool TfmMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        guarded([this] { FormActivate(); });
    }
    // The base class still gets the event, even after a failure shown by guarded.
    return QMainWindow::event(e);
}

void TfmMain::FormActivate() {
    // The activation that closing a failed-connection box causes does not connect again.
    if (ReconnectGuard::consume()) {
        return;
    }
    if (fmViewSilos) {
        fmViewSilos->Initscale();
        fmViewSilos->ConnectScale();
    }
}

void TfmMain::ViewSilos1Click() {
    if (fmViewSilos) {
        fmViewSilos->show();
        fmViewSilos->raise();
        fmViewSilos->activateWindow();
    }
}

void TfmMain::Log1Click() {
    TfmLog window(this, DataSource1);
    fmLog = &window;
    window.exec();
    fmLog = nullptr;
}

// The callback calls Initscale but not ConnectScale; connecting is left to FormActivate, which
// runs when this window becomes active again after the dialog closes.
void TfmMain::Setup1Click() {
    TfmSetup setup(
        [this] {
            if (onSetupSaved) {
                onSetupSaved();
            }
            if (fmViewSilos) {
                fmViewSilos->Initscale();
            }
        },
        this);
    setup.exec();
}

void TfmMain::Exit1Click() {
    QApplication::quit();
}

// Quitting is explicit because Qt by itself ends the loop only when the last window closes, and
// the silo window may still be open.
void TfmMain::closeEvent(QCloseEvent* e) {
    e->accept();
    QApplication::quit();
}

} // namespace granolux
