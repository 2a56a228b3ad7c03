#pragma once
// The web view's answers: which request gets which page, API answer or event stream, behind
// the login. Plain logic over a request and the site's snapshot; the server only carries the
// bytes, so every route, the login, the sessions and the error answers are tested here
// without sockets.
#include "monitor/SiteSnapshot.h"
#include "reports/ReportData.h"
#include "web/HttpMessage.h"
#include "web/WebAuth.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace granolux::web {

struct WebAppConfig {
    std::function<SiteSnapshotPtr()> snapshot;
    std::function<std::int64_t()> nowMs; // a steady clock for sessions and the login brake
    std::vector<WebUser> users;
    bool tls = false;
    // The log the report figures come from when the snapshot names none.
    std::string logPath;
    std::string cacheDirectory; // empty: the Reports window's cache folder
};

class WebApp {
public:
    explicit WebApp(WebAppConfig config);

    // peer: the client's address, for the login brake.
    HttpResponse handle(const HttpRequest& request, const QString& peer);

    // The headers every answer carries (the content policy and its kin).
    static void addCommonHeaders(HttpResponse& response);
    // A plain answer for failures found before a request is whole (413, 431, 408, ...).
    static HttpResponse errorPage(int status);

    Sessions& sessions() { return sessions_; }
    // The session is still open (logged out or expired: no); does not count as its use.
    bool sessionOpen(const QByteArray& id) const { return sessions_.open(id, config_.nowMs()); }

private:
    struct Auth {
        std::string user;
        bool barred = false;
        QByteArray session; // when the session cookie let it in
    };
    Auth authenticate(const HttpRequest& request, const QString& peer, bool allowBasic);
    HttpResponse login(const HttpRequest& request, const QString& peer);
    HttpResponse logout(const HttpRequest& request);
    HttpResponse api(const HttpRequest& request, const QString& peer);
    HttpResponse daily(const HttpRequest& request);
    HttpResponse forecast(const HttpRequest& request);
    HttpResponse history(const HttpRequest& request);
    HttpResponse asset(const QString& name, bool head);
    HttpResponse loginPage(int status, const QString& message);
    QByteArray sessionCookie(const HttpRequest& request) const;
    // The summary of the log, built again only when the table changed.
    const reports::Summary& summary(double threshold);

    WebAppConfig config_;
    UserTable users_;
    Sessions sessions_;
    LoginBrake brake_;
    struct Kept {
        std::string path;
        qint64 size = -1;
        qint64 modified = 0;
        double threshold = -1;
        std::optional<reports::Summary> summary;
    } kept_;
};

// A JSON answer.
HttpResponse JsonResponse(int status, const QByteArray& json);
// 400 naming the parameter.
HttpResponse BadParameter(const QString& parameter, const QString& why);

} // namespace granolux::web
