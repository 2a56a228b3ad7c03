#pragma once
// The web view as both programs start it: from the options, over the one site monitor.
#include "core/Options.h"
#include "monitor/SiteMonitor.h"
#include "web/WebServer.h"

#include <memory>
#include <string>

namespace granolux::web {

struct WebViewStart {
    std::unique_ptr<WebService> service; // running; none when off or when it cannot
    std::string text;   // "web view at http://...", "web view not started: ..."; empty when off
    bool trouble = false;
};

// The options of the web view differ (it is to be started again).
bool WebViewChanged(const TOptions& before, const TOptions& after);

// logFolder: where the monitor's LOG.DBF is ("/..../"), for the report figures.
WebViewStart StartWebView(const TOptions& options, SiteMonitor& monitor,
                          const std::string& logFolder);

} // namespace granolux::web
