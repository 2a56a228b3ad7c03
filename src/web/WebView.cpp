/*
 * Turns the web view's options into a running WebService, or into a line of text that says why
 * there is none. StartWebView parses the address, fills the configuration with users, snapshot
 * source and log path, starts the service and then ties it to the monitor. WebViewChanged compares
 * the same four options that StartWebView reads.
 */
#include "web/WebView.h"

#include "web/WebUsers.h"

namespace granolux::web {

bool WebViewChanged(const TOptions& before, const TOptions& after) {
    return before.WebEnabled != after.WebEnabled || before.WebListen != after.WebListen ||
           before.WebCertificate != after.WebCertificate || before.WebKey != after.WebKey;
}

WebViewStart StartWebView(const TOptions& options, SiteMonitor& monitor,
                          const std::string& logFolder) {
    WebViewStart start;
    if (!options.WebEnabled) {
        return start;
    }
    auto fail = [&start](const QString& why) {
        start.text = "web view not started: " + why.toStdString();
        start.trouble = true;
        // start is captured by reference, so it needs an explicit move; its unique_ptr rules out a
        // copy.
        return std::move(start);
    };
    const auto listen = ParseListen(QString::fromStdString(options.WebListen));
    if (!listen) {
        return fail(QStringLiteral("WebListen '%1' is not address:port").arg(QString::fromStdString(options.WebListen)));
    }
    WebServerConfig config;
    config.address = listen->first;
    config.port = listen->second;
    config.certificate = QString::fromStdString(options.WebCertificate);
    config.key = QString::fromStdString(options.WebKey);
    config.app.users = LoadWebUsers();
    // Holds a reference, so the monitor has to outlive the service.
    config.app.snapshot = [&monitor] { return monitor.snapshot(); };
    config.app.logPath = logFolder + "LOG.DBF";
    auto service = std::make_unique<WebService>(std::move(config));
    // On failure the local unique_ptr destroys the service and start.service stays null.
    if (const QString problem = service->start(); !problem.isEmpty()) {
        return fail(problem);
    }
    service->follow(monitor);
    start.text = "web view at " + service->url().toStdString();
    start.service = std::move(service);
    return start;
}

} // namespace granolux::web
