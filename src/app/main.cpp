// Granolux: remote silo monitoring.
#include "app/GranoluxApplication.h"
#include "app/MainWindow.h"
#include "app/QtDialogs.h"
#include "app/Splash.h"
#include "app/core/UDF.h"
#include "log/WeightLog.h"
#include "silos/ViewSilos.h"

#include <QElapsedTimer>
#include <QWindow>

int main(int argc, char** argv) {
    granolux::GranoluxApplication app(argc, argv);
    granolux::QtDialogs qtDialogs;
    granolux::setDialogs(&qtDialogs);

    // The splash is painted now: nothing repaints during the wait.
    granolux::SplashScreen = new granolux::TSplashScreen;
    auto* splash = granolux::SplashScreen;
    splash->lbTitle->setText(QStringLiteral("Granolux"));
    splash->lbMessage->setText(QStringLiteral("Remote Silo Monitoring"));
    splash->lbVersion->setText(QStringLiteral("Version 1.04D"));
    splash->show();
    // A window system maps the window asynchronously: paint once it can be seen.
    QElapsedTimer mapping;
    mapping.start();
    while (!(splash->windowHandle() && splash->windowHandle()->isExposed()) &&
           mapping.elapsed() < 2000) {
        granolux::GranoluxApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    splash->repaint();
    granolux::GranoluxApplication::processEvents();
    granolux::GranoluxApplication::sync();
    granolux::WaitMilliseconds(5000);

    granolux::TfmMain mainWindow;
    granolux::TfmViewSilos viewSilos; // hidden until "&View Silos"
    viewSilos.AttachScaleLink();
    viewSilos.loggingTick = [] { granolux::WeightLog::tmLoggingTimer(); };
    mainWindow.showMaximized();
    const int result = granolux::GranoluxApplication::exec();
    granolux::setDialogs(nullptr);
    return result;
}
