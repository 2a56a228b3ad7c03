#include "app/MonitorProgram.h"

#include "app/EventLines.h"
#include "app/MonitorCommandLine.h"
#include "app/StopSignals.h"
#include "app/SystemdNotify.h"
#include "core/ProgramContext.h"
#include "monitor/SiteEventServices.h"
#include "monitor/SiteMonitor.h"
#include "mqtt/SitePublishing.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/SystemFacts.h"
#include "web/WebView.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <csignal>
#include <cstdlib>

namespace granolux {
namespace {

// "silos 1, 2, 5 of the GEDGE GS1650 on COM1, logging every 60 s", for the start line and
// systemd's status.
std::string siteSummary(const ProgramContext& program) {
    const TAppSettings& s = program.AppSettings;
    std::string silos;
    for (int n = 1; n <= 8; ++n) {
        if (s.Silo(n).Enabled) {
            silos += (silos.empty() ? "" : ", ") + std::to_string(n);
        }
    }
    std::string text = silos.empty() ? std::string("no silo enabled") : "silos " + silos;
    text += " of the " + (s.ScaleMakeModel.empty() ? std::string("scale") : s.ScaleMakeModel) +
            " on COM" + s.ScalePort;
    if (s.LoggingEnabled) {
        text += ", logging every " + std::to_string(s.LoggingInterval) + " s";
    } else {
        text += ", logging off";
    }
    return text;
}

} // namespace

int RunMonitor(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const EventLines lines(stderr, IsJournalStream(2, std::getenv("JOURNAL_STREAM")));
    EventLineDialogs dialogs(lines);
    const SystemFacts facts;
    ProgramContext context(dialogs, facts, applicationTitleFor("granolux"));
    context.InitProgram();
    // A value of the wrong kind is told and the rest of the settings used, as in the window.
    guarded(context.Errors, [&context] { context.LoadSettings(); });
    if (context.Options.AlarmNotify && !QDBusConnection::sessionBus().isConnected()) {
        // A service has no desktop to show it on; the command still runs.
        context.Options.AlarmNotify = false;
        lines.report(LinePriority::Notice,
                     "no session bus: alarms are not sent as desktop notifications");
    }

    StopSignals stops;
    SystemdNotify notify;
    int status = MonitorExitFine;
    {
        SiteMonitor monitor(context);
        bool opening = true;
        QObject::connect(&monitor, &SiteMonitor::siteEvent, &app,
                         [&lines, &opening](const SiteEvent& event) {
                             // A log that cannot be written is told once, below, with what
                             // follows from it.
                             if (!(opening && event.kind == SiteEvent::Kind::LogProblem)) {
                                 lines.report(event);
                             }
                         });
        LogOpening opened;
        try {
            opened = monitor.openLog(context.DataDirectory);
        } catch (const std::exception& e) {
            opened.failure = e.what(); // not a table, or not readable at all
        }
        opening = false;
        std::string cannot;
        if (opened.missing) {
            cannot = "there is no LOG.DBF in " + context.DataDirectory +
                     ": make one with 'granolux-logtable create LOG.DBF' there, or start "
                     "granolux-monitor with --data-folder";
        } else if (!opened.failure.empty()) {
            cannot = opened.failure;
        } else if (!opened.readOnly.empty()) {
            cannot = opened.readOnly;
        }
        if (!cannot.empty()) {
            // Without a log it owns, the monitor leaves the site (and its port) to its owner.
            lines.report(LinePriority::Error,
                         "cannot monitor: " + cannot + "; the scale's port is left alone");
            notify.stopping(cannot);
            return MonitorExitCannotRun;
        }
        // The event list kept across restarts, the trouble sent as the options choose and the
        // daily heartbeat, as in the windows' program.
        SiteEventServices siteEvents(context, monitor);
        // The broker, when the options turn it on: its connection's lines go to the journal
        // (from the publisher's thread, one whole line per write).
        mqtt::SitePublishing publishing(monitor, [&lines](const std::string& line) {
            lines.report(LinePriority::Notice, "MQTT: " + line);
        });
        publishing.apply(context.Options, context.AppSettings, context.DataDirectory + "LOG.DBF");
        QObject::connect(&stops, &StopSignals::stopRequested, &app, [&](int signalNumber) {
            const std::string why = signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
            notify.stopping("stopping on " + why);
            lines.report(LinePriority::Info, "stopping on " + why);
            monitor.stop();
            QCoreApplication::quit();
        });
        QObject::connect(&monitor, &SiteMonitor::lineChanged, &app,
                         [&monitor, &notify] { notify.status(monitor.snapshot()->lineText); });
        // Gone before the monitor whose snapshot it reads.
        const web::WebViewStart webView =
            web::StartWebView(context.Options, monitor, context.DataDirectory);
        if (!webView.text.empty()) {
            lines.report(webView.trouble ? LinePriority::Warning : LinePriority::Info,
                         webView.text);
        }
        QTimer::singleShot(0, &app, [&] {
            guarded(context.Errors, [&] { monitor.start(); });
            const std::string summary = siteSummary(context);
            lines.report(LinePriority::Info,
                         "monitoring " + summary + " in " + context.DataDirectory);
            notify.ready("monitoring " + summary);
        });
        if (QCoreApplication::exec() != 0) {
            status = MonitorExitCannotRun;
        }
    }
    // The monitor is gone: the port is closed and the log's lock released.
    lines.report(LinePriority::Info, "stopped");
    return status;
}

} // namespace granolux
