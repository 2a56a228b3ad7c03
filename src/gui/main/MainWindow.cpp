#include "gui/main/MainWindow.h"

#include "log/DataFolder.h"
#include "gui/main/StatusPanel.h"
#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "gui/log/LogWindow.h"
#include "monitor/SiteMonitor.h"
#include "platform/base/Activation.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/FormFont.h"
#include "platform/dbase/TableStorage.h"
#include "platform/registry/Registry.h"
#include "gui/reports/ReportsWindow.h"
#include "gui/setup/Setup.h"
#include "gui/silos/ViewSilos.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>

#include <cerrno>
#include <unistd.h>

namespace granolux {

TfmMain::TfmMain(ProgramContext& program, std::unique_ptr<TSplashScreen> splash, QWidget* parent)
    : QMainWindow(parent), program_(program), splash_(std::move(splash)) {
    create();
}

TfmMain::TfmMain(ProgramContext& program, SiteMonitor& monitor,
                 std::unique_ptr<TSplashScreen> splash, QWidget* parent)
    : QMainWindow(parent), program_(program), monitor_(&monitor), splash_(std::move(splash)) {
    create();
}

void TfmMain::create() {
    setWindowTitle(QStringLiteral("Granolux - Main Screen"));
    setGeometry(35, 102, 648, 465);
    QFont font;
    font.setFamilies(FormFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    MainMenu1 = menuBar();
    ViewSilos1 = MainMenu1->addAction(QStringLiteral("&View Silos"));
    if (monitor_) {
        tbLog = &monitor_->logTable();
    } else {
        tbLog = new TTable(this);
        tbLog->setName("tbLog");
        tbLog->setTableName("LOG.DBF");
    }
    DataSource1 = new TDataSource(this);
    DataSource1->setDataSet(tbLog);
    Log1 = MainMenu1->addAction(QStringLiteral("&Log"));
    Reports1 = MainMenu1->addAction(QStringLiteral("&Reports"));
    Setup1 = MainMenu1->addAction(QStringLiteral("&Setup"));
    Exit1 = MainMenu1->addAction(QStringLiteral("E&xit"));
    connect(ViewSilos1, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { ViewSilos1Click(); }); });
    connect(Log1, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Log1Click(); }); });
    connect(Setup1, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Setup1Click(); }); });
    connect(Reports1, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Reports1Click(); }); });
    connect(Exit1, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Exit1Click(); }); });

    SetupHint = new QLabel(this);
    SetupHint->setObjectName(QStringLiteral("SetupHint"));
    SetupHint->setAccessibleName(QStringLiteral("No silo set up"));
    SetupHint->setAlignment(Qt::AlignCenter);
    SetupHint->setWordWrap(true);
    SetupHint->setMargin(24);
    SetupHint->setText(QStringLiteral(
        "No silo is set up yet.\n\nChoose \"Setup\" in the menu to name the scale, its serial "
        "port and the silos, tick \"Enabled\" for each silo in use and save; then \"View "
        "Silos\" shows them."));
    // The hint stands above the status area while no silo is set up.
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    StatusPanel1 = new StatusPanel(central);
    centralLayout->addWidget(SetupHint);
    centralLayout->addWidget(StatusPanel1, 1);
    setCentralWidget(central);

    // A failure of the creation is shown and the rest of it skipped; the window still opens.
    try {
        FormCreate();
    } catch (...) {
        startupNotes_.push_back(
            [this, failure = std::current_exception()] { ShowException(program_.Errors, failure); });
    }
    UpdateSetupHint();
    // A settings file that cannot be read is never taken silently for empty settings.
    const std::string problem = RegistryLoadProblem();
    if (!problem.empty()) {
        startupNotes_.push_back([this, problem] { ShowErrorMessage(program_.Dialogs, problem); });
    }
    // The options are loaded first and never fail: they stand even when the settings did not
    // load.
    if (!program_.Options.StartMonitoring) {
        showStartupNotes();
    }
}

TfmMain::~TfmMain() {
    if (!monitor_) {
        tbLog->Close();
    }
}

void TfmMain::showStartupNotes() {
    // A note may open a nested event loop that starts another showing: each is shown once.
    std::vector<std::function<void()>> notes;
    notes.swap(startupNotes_);
    for (const auto& show : notes) {
        show();
    }
}

void TfmMain::note(DialogKind kind, const std::string& text) {
    DialogRequest request;
    request.kind = kind;
    request.caption = program_.Errors.title();
    request.text = text;
    startupNotes_.push_back([this, request] { program_.Dialogs.show(request); });
}

void TfmMain::FormCreate() {
    splash_.reset();
    program_.InitProgram();
    tbLog->setDatabaseName(program_.DataDirectory);
    // The settings do not depend on the log table: a table that cannot be opened is told
    // and the settings load all the same, so a later Save cannot blank them.
    try {
        OpenLogTable();
    } catch (...) {
        startupNotes_.push_back(
            [this, failure = std::current_exception()] { ShowException(program_.Errors, failure); });
    }
    program_.LoadSettings();
}

void TfmMain::OpenLogTable() {
    LogOpening opening;
    if (monitor_) {
        opening = monitor_->openLog(program_.DataDirectory);
    } else if (::access(dbf::FindTableFile(tbLog->FilePath()).c_str(), F_OK) != 0 &&
               errno == ENOENT) {
        opening.missing = true;
    } else {
        tbLog->Open();
        opening.warning = tbLog->OpenWarning();
        opening.readOnly = tbLog->ReadOnlyReason();
    }
    if (opening.missing) {
        // A first start: told what to do, and the settings are loaded all the same so that
        // Setup shows them.
        std::string folder = program_.DataDirectory;
        if (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        note(DialogKind::Warning,
             "There is no log table LOG.DBF in " + folder +
                    ", the folder Granolux was started in, so no weights are logged.\n\n"
                    "Make an empty log there with\n    granolux-logtable create LOG.DBF\n"
                    "and start Granolux again, or start it from its launcher (granolux "
                    "--data-folder), which keeps its log in " +
                    DefaultDataFolder() +
                    ".\n\nThe settings have been loaded: Setup and the silo window work as usual.");
        return;
    }
    // A count the monitor corrected is told in the status, not here.
    if (!opening.warning.empty()) {
        // Nothing is lost (the table reads every whole record), so it is told, not alarmed.
        note(DialogKind::Information, opening.warning);
    }
    if (!opening.readOnly.empty()) {
        // Told once, here: the log window allows no editing and the logger writes nothing.
        note(DialogKind::Warning,
             opening.readOnly + ". The log is shown read-only and nothing is logged.");
    }
}

bool TfmMain::event(QEvent* e) {
    // Only an activation from another window of this program counts, not a return from
    // another application.
    if (e->type() == QEvent::WindowActivate && !ActivatedFromOutside(this)) {
        guarded(program_.Errors, [this] { FormActivate(); });
    }
    return QMainWindow::event(e);
}

void TfmMain::FormActivate() {
    // Initscale, then ConnectScale; the link itself knows an activation that only echoes
    // the closing of its own box.
    if (monitor_) {
        monitor_->mainWindowActivation();
    }
}

void TfmMain::ViewSilos1Click() {
    if (viewSilos_) {
        viewSilos_->show();
        viewSilos_->raise();
        viewSilos_->activateWindow();
    }
}

void TfmMain::Log1Click() {
    TfmLog window(program_.Errors, this, DataSource1);
    window.exec();
}

void TfmMain::Setup1Click() {
    TfmSetup setup(
        program_,
        [this] {
            if (onSetupSaved) {
                onSetupSaved();
            }
            if (monitor_) {
                monitor_->settingsSaved();
            }
        },
        this);
    setup.exec();
    UpdateSetupHint();
}

void TfmMain::UpdateSetupHint() {
    bool any = false;
    for (int n = 1; n <= 8; ++n) {
        any = any || program_.AppSettings.Silo(n).Enabled;
    }
    SetupHint->setVisible(!any);
}

void TfmMain::Reports1Click() {
    reports::ReportSettings settings;
    settings.tablePath = tbLog->FilePath();
    for (int n = 1; n <= 8; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        settings.labels.names[i] = program_.AppSettings.Silo(n).Name;
        settings.labels.capacities[i] = program_.AppSettings.Silo(n).Capacity;
        settings.labels.lowLevels[i] = program_.AppSettings.Silo(n).LowLevel;
    }
    if (fmReports.isNull()) {
        fmReports = new reports::TfmReports(program_.Errors, std::move(settings), this);
        fmReports->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        fmReports->setSettings(std::move(settings));
        fmReports->Refresh();
    }
    fmReports->show();
    fmReports->raise();
    fmReports->activateWindow();
}

void TfmMain::Exit1Click() {
    QApplication::quit();
}

void TfmMain::closeEvent(QCloseEvent* e) {
    e->accept();
    QApplication::quit();
}

} // namespace granolux
