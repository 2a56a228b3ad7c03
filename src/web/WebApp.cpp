/*
 * Turns one parsed request into one response without touching a socket. handle picks the route by
 * path: API paths go to api, which accepts the session cookie or HTTP Basic, while pages accept
 * the cookie alone and otherwise redirect to the login. The report routes read their query through
 * small helpers that fill a ready 400 answer at the first bad value, then work from the single
 * summary held in kept_ and turn exceptions into a 503. Sessions, the login brake and that summary
 * outlive a request, so an answer can depend on earlier calls.
 */
#include "web/WebApp.h"

#include "web/WebJson.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <set>

namespace granolux::web {
namespace {

// sessionCookie, login and logout all build on this name and have to agree on it.
constexpr const char* CookieName = "granolux_session";
constexpr std::size_t HistoryPoints = 2000;

// QJsonDocument takes only an array or an object at the top, so whatever is not an array is
// written as an object; a bare number would come out as an empty one.
QByteArray json(const QJsonValue& value) {
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// 303 makes the browser go on with a GET even after a POST, so reloading the page after a login
// does not send the form again.
HttpResponse redirect(const QByteArray& to) {
    HttpResponse r;
    r.status = 303;
    r.setHeader("Location", to);
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = "See " + to + "\n";
    return r;
}

// A 405 has to name the methods that would work, hence the Allow header.
HttpResponse methodNotAllowed(const QByteArray& allow, bool api) {
    HttpResponse r = api ? JsonResponse(405, R"({"error":"method not allowed"})")
                         : WebApp::errorPage(405);
    r.setHeader("Allow", allow);
    return r;
}

QString htmlEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

// The query's values by name; a name outside allowed is reported.
struct Parameters {
    QMultiMap<QString, QString> values;
    QString unknown;
};
// A name may occur several times and all its values are kept, so the helpers below decide whether
// repeats are allowed. Only the first unknown name is stored, as the answer names just one.
Parameters parameters(const HttpRequest& request, const std::set<QString>& allowed) {
    Parameters p;
    for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (!allowed.count(key)) {
            if (p.unknown.isEmpty()) {
                p.unknown = key;
            }
            continue;
        }
        p.values.insert(key, value);
    }
    return p;
}

// silo=N, repeatable; all eight when none is given. nullopt after a bad one (bad set).
std::optional<std::vector<int>> siloList(const Parameters& p, HttpResponse& bad) {
    // The set sorts the numbers and drops repeats: silo=3&silo=1&silo=3 gives 1, 3.
    std::set<int> chosen;
    for (const QString& v : p.values.values(QStringLiteral("silo"))) {
        bool ok = false;
        const int n = v.toInt(&ok);
        // The length test refuses spellings toInt would accept, such as 03 or +3.
        if (!ok || n < 1 || n > reports::SiloCount || v.size() != 1) {
            bad = BadParameter(QStringLiteral("silo"), QStringLiteral("a silo number 1 to 8"));
            return std::nullopt;
        }
        chosen.insert(n);
    }
    if (chosen.empty()) {
        // Written out for eight silos, so it has to change together with reports::SiloCount.
        return std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    }
    return std::vector<int>(chosen.begin(), chosen.end());
}

// A missing parameter leaves day as it was, so the caller sets its default first. False means bad
// holds the answer to send; a date given twice is refused too.
bool dayParameter(const Parameters& p, const char* name, int& day, HttpResponse& bad) {
    const QList<QString> values = p.values.values(QString::fromLatin1(name));
    if (values.isEmpty()) {
        return true;
    }
    const auto parsed = values.size() == 1 ? reports::ParseDate(values.first().toStdString())
                                           : std::nullopt;
    if (!parsed) {
        bad = BadParameter(QString::fromLatin1(name), QStringLiteral("one date yyyy-mm-dd"));
        return false;
    }
    day = *parsed;
    return true;
}

// A negative weight such as -1 is parsed into threshold before it is refused, so after false only
// bad counts.
bool thresholdParameter(const Parameters& p, double& threshold, HttpResponse& bad) {
    const QList<QString> values = p.values.values(QStringLiteral("threshold"));
    if (values.isEmpty()) {
        return true;
    }
    const std::string v = values.first().toStdString();
    if (values.size() != 1 || !reports::ParseWeight(v.data(), v.size(), threshold) ||
        threshold < 0) {
        bad = BadParameter(QStringLiteral("threshold"), QStringLiteral("a weight of 0 or more"));
        return false;
    }
    return true;
}

// The match is exact, so CSV in capitals is refused. Without the parameter csv keeps the caller's
// value.
bool formatParameter(const Parameters& p, bool& csv, HttpResponse& bad) {
    const QList<QString> values = p.values.values(QStringLiteral("format"));
    if (values.isEmpty()) {
        return true;
    }
    if (values.size() != 1 || (values.first() != "json" && values.first() != "csv")) {
        bad = BadParameter(QStringLiteral("format"), QStringLiteral("json or csv"));
        return false;
    }
    csv = values.first() == "csv";
    return true;
}

// Goes by the silo's own number, not its place in the snapshot: silo 3 lands at index 2. Numbers
// outside 1 to SiloCount have no place and are passed over.
SiloNames namesOf(const SiteSnapshot& site) {
    SiloNames names;
    for (const SiloSnapshot& s : site.silos) {
        if (s.silo >= 1 && s.silo <= reports::SiloCount) {
            names.at(static_cast<std::size_t>(s.silo - 1)) = s.name;
        }
    }
    return names;
}

// The current day in the machine's local time zone, not UTC.
int today() {
    const QDate d = QDate::currentDate();
    return reports::DayNumber(d.year(), d.month(), d.day());
}

} // namespace

HttpResponse JsonResponse(int status, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.body = body;
    return r;
}

// The two-argument arg() fills both places in one pass, so a parameter name that itself contains
// %2 is not filled in a second time.
HttpResponse BadParameter(const QString& parameter, const QString& why) {
    return JsonResponse(400, json(QJsonObject{
                                 {"error", QStringLiteral("bad parameter '%1': %2").arg(parameter, why)},
                                 {"parameter", parameter}}));
}

// users_ copies from config_, because the argument has been moved from by then. This relies on
// config_ being declared before users_ in the class.
WebApp::WebApp(WebAppConfig config) : config_(std::move(config)), users_(config_.users) {}

// The policy starts from nothing and allows only this origin, so inline scripts, inline styles and
// data: images do not work in the pages: they belong in files under /assets/. connect-src covers
// both fetches and the event stream, form-action the login form.
void WebApp::addCommonHeaders(HttpResponse& r) {
    r.setHeader("Content-Security-Policy",
                "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("X-Frame-Options", "DENY");
    r.setHeader("Referrer-Policy", "no-referrer");
}

// Adds the common headers itself, since callers outside handle would otherwise send the answer
// without them.
HttpResponse WebApp::errorPage(int status) {
    HttpResponse r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = QByteArray::number(status) + ' ' + ReasonPhrase(status) + '\n';
    addCommonHeaders(r);
    return r;
}

// Looks through each Cookie header and returns the first match: "a=b; granolux_session=12ab" gives
// 12ab. The result is only what the client sent; Sessions decides whether it means anything.
QByteArray WebApp::sessionCookie(const HttpRequest& request) const {
    for (const auto& [key, value] : request.headers) {
        if (key != "cookie") {
            continue;
        }
        for (const QByteArray& part : value.split(';')) {
            const QByteArray item = part.trimmed();
            // With the equals sign in the prefix, a cookie whose name merely begins the same way
            // does not match.
            const QByteArray prefix = QByteArray(CookieName) + '=';
            if (item.startsWith(prefix)) {
                return item.mid(prefix.size());
            }
        }
    }
    return {};
}

// The cookie is tried first, and a good one renews the session's idle time. It also gets in from
// an address that is barred, as the brake guards only password checks. An empty user means not
// logged in; barred tells the caller to answer 429 instead of 401.
WebApp::Auth WebApp::authenticate(const HttpRequest& request, const QString& peer,
                                  bool allowBasic) {
    const std::int64_t now = config_.nowMs();
    const QByteArray id = sessionCookie(request);
    if (!id.isEmpty()) {
        // A stale or unknown id is not counted as a failed login; the request can still get in by
        // Basic.
        if (std::string user = sessions_.use(id, now); !user.empty()) {
            return {user, false, id};
        }
    }
    const QByteArray authorization = request.header("authorization");
    if (!allowBasic || !authorization.startsWith("Basic ")) {
        return {};
    }
    // Asked before the password check, so a barred address does not cost a password hash.
    if (brake_.barred(peer, now)) {
        return {{}, true, {}};
    }
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    // Only the first colon separates, so the password may contain more: "ann:a:b" is user ann with
    // password a:b. A pair without a colon or with an empty name falls through and counts as a
    // failure.
    const qsizetype colon = pair.indexOf(':');
    if (colon > 0) {
        const std::string name = pair.left(colon).toStdString();
        const std::string password = pair.mid(colon + 1).toStdString();
        if (users_.checkRemembered(name, password, now)) {
            return {name, false, {}};
        }
    }
    brake_.failed(peer, now);
    // Asked again after counting, so the very failure that trips the brake is already answered as
    // barred.
    return {{}, brake_.barred(peer, now), {}};
}

HttpResponse WebApp::handle(const HttpRequest& request, const QString& peer) {
    // HEAD takes the same route as GET and so gets the same status and headers; headOnly drops the
    // body at the end.
    const bool head = request.method == "HEAD";
    const bool get = request.method == "GET" || head;
    HttpResponse r;
    const QString& path = request.path;
    if (path.startsWith(QLatin1String("/api/"))) {
        // api authenticates by itself, so no login check is needed here.
        r = api(request, peer);
        r.setHeader("Cache-Control", "no-store");
    } else if (path == QLatin1String("/login")) {
        if (request.method == "POST") {
            r = login(request, peer);
        } else if (get) {
            r = loginPage(200, {});
        } else {
            r = methodNotAllowed("GET, HEAD, POST", false);
        }
        r.setHeader("Cache-Control", "no-store");
    } else if (path == QLatin1String("/logout")) {
        // Logging out takes a POST, so merely following a link or prefetching it does not end a
        // session.
        r = request.method == "POST" ? logout(request) : methodNotAllowed("POST", false);
    } else if (path.startsWith(QLatin1String("/assets/"))) {
        // The login page needs its style: assets are served to anyone.
        r = get ? asset(path.mid(8), head) : methodNotAllowed("GET, HEAD", false);
    } else if (authenticate(request, peer, false).user.empty()) {
        // This check comes before the remaining paths, so without a session an unknown path leads
        // to the login too and not to a 404. Basic credentials are not looked at for pages.
        r = redirect("/login");
    } else if (path == QLatin1String("/") || path == QLatin1String("/index.html")) {
        r = get ? asset(QStringLiteral("index.html"), head) : methodNotAllowed("GET, HEAD", false);
        r.setHeader("Cache-Control", "no-store");
    } else {
        r = errorPage(404);
    }
    if (head) {
        r.headOnly = true;
    }
    // Done after the routing so that no branch has to remember it.
    addCommonHeaders(r);
    return r;
}

// Fills the placeholder in the built-in page with the escaped message, or removes it when the
// message is empty.
HttpResponse WebApp::loginPage(int status, const QString& message) {
    QFile file(QStringLiteral(":/granolux/web/login.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        return errorPage(500);
    }
    QByteArray page = file.readAll();
    const QString note = message.isEmpty()
                             ? QString()
                             : QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(htmlEscaped(message));
    page.replace("<!--message-->", note.toUtf8());
    HttpResponse r;
    r.status = status;
    r.setHeader("Content-Type", "text/html; charset=utf-8");
    r.body = page;
    return r;
}

// The brake is asked before the password is checked and again after a failure, so the attempt that
// reaches the limit gets the 429 itself. Retry-After is computed with the same now as the check.
HttpResponse WebApp::login(const HttpRequest& request, const QString& peer) {
    const std::int64_t now = config_.nowMs();
    if (brake_.barred(peer, now)) {
        HttpResponse r = loginPage(429, QStringLiteral("Too many failed logins: try again in a minute."));
        r.setHeader("Retry-After", QByteArray::number(brake_.retryAfterSeconds(peer, now)));
        return r;
    }
    QByteArray form = request.body;
    // Forms send a space as a plus, which QUrlQuery leaves alone. A real plus arrives as %2B and
    // is untouched here, so "a+b%2Bc" is read as "a b+c". This has to happen before the decoding.
    form.replace('+', "%20");
    const QUrlQuery fields(QString::fromUtf8(form));
    const std::string user = fields.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded).toStdString();
    const std::string password =
        fields.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toStdString();
    if (!user.empty() && users_.check(user, password)) {
        const QByteArray id = sessions_.open(user, now);
        HttpResponse r = redirect("/");
        // HttpOnly keeps the id from scripts and SameSite=Strict from requests that other sites
        // start. Secure is set only with TLS, as a browser would not return such a cookie over
        // plain HTTP.
        r.setHeader("Set-Cookie", QByteArray(CookieName) + '=' + id +
                                      "; Path=/; HttpOnly; SameSite=Strict" +
                                      (config_.tls ? "; Secure" : ""));
        return r;
    }
    brake_.failed(peer, now);
    if (brake_.barred(peer, now)) {
        HttpResponse r = loginPage(429, QStringLiteral("Too many failed logins: try again in a minute."));
        r.setHeader("Retry-After", QByteArray::number(brake_.retryAfterSeconds(peer, now)));
        return r;
    }
    return loginPage(401, QStringLiteral("Wrong user name or password."));
}

// Without a session it still clears the cookie and redirects, so a second logout does no harm.
HttpResponse WebApp::logout(const HttpRequest& request) {
    const QByteArray id = sessionCookie(request);
    if (!id.isEmpty()) {
        sessions_.close(id);
    }
    HttpResponse r = redirect("/login");
    // Max-Age=0 makes the browser delete the cookie. Name and Path must equal those set in login,
    // or the browser would take it for a different cookie.
    r.setHeader("Set-Cookie", QByteArray(CookieName) +
                                  "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                  (config_.tls ? "; Secure" : ""));
    return r;
}

// Checks in a fixed order: login, path, method, then the handler's parameters. A client that is
// not logged in therefore gets 401 even for an unknown path.
HttpResponse WebApp::api(const HttpRequest& request, const QString& peer) {
    const Auth auth = authenticate(request, peer, true);
    if (auth.barred) {
        HttpResponse r = JsonResponse(429, R"({"error":"too many failed logins"})");
        r.setHeader("Retry-After", QByteArray::number(brake_.retryAfterSeconds(peer, config_.nowMs())));
        return r;
    }
    if (auth.user.empty()) {
        HttpResponse r = JsonResponse(401, R"({"error":"log in first, or give HTTP Basic credentials"})");
        // This header makes browsers open their own password dialog. A request with a session
        // cookie comes from a client that uses the login page, so it gets the bare 401 when its
        // session has ended.
        if (sessionCookie(request).isEmpty()) {
            r.setHeader("WWW-Authenticate", "Basic realm=\"Granolux\", charset=\"UTF-8\"");
        }
        return r;
    }
    const QString& path = request.path;
    using Handler = HttpResponse (WebApp::*)(const HttpRequest&);
    // Stays null for status and events, which are answered at the end of this function.
    Handler handler = nullptr;
    bool events = false;
    if (path == QLatin1String("/api/v1/status")) {
        const Parameters p = parameters(request, {});
        if (!p.unknown.isEmpty()) {
            return BadParameter(p.unknown, QStringLiteral("not a parameter of this path"));
        }
    } else if (path == QLatin1String("/api/v1/daily")) {
        handler = &WebApp::daily;
    } else if (path == QLatin1String("/api/v1/forecast")) {
        handler = &WebApp::forecast;
    } else if (path == QLatin1String("/api/v1/history")) {
        handler = &WebApp::history;
    } else if (path == QLatin1String("/api/v1/events")) {
        events = true;
    } else {
        return JsonResponse(404, R"({"error":"no such path"})");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return methodNotAllowed("GET, HEAD", true);
    }
    if (handler) {
        return (this->*handler)(request);
    }
    if (events) {
        HttpResponse r;
        r.setHeader("Content-Type", "text/event-stream; charset=utf-8");
        if (request.method == "HEAD") {
            return r; // the head alone, no stream
        }
        r.eventStream = true;
        // Empty when Basic let the client in; otherwise the stream is tied to this login.
        r.session = auth.session;
        // Tells the client to wait 2000 ms before reconnecting; the blank line ends the block.
        r.body = "retry: 2000\n\n";
        return r;
    }
    return JsonResponse(200, json(StatusJson(*config_.snapshot())));
}

// Keeps one summary, keyed by path, size, modification time and threshold, so requests that
// alternate between two thresholds build it each time. The reference holds until the next call
// that rebuilds. Exceptions from the build pass through to the callers, which answer 503.
const reports::Summary& WebApp::summary(double threshold) {
    const SiteSnapshotPtr site = config_.snapshot();
    const std::string path = site->log.path.empty() ? config_.logPath : site->log.path;
    const QFileInfo info(QString::fromStdString(path));
    // Size and time are read before the build: if the log grows meanwhile, the next call sees a
    // different size and builds again.
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    if (!kept_.summary || kept_.path != path || kept_.size != size ||
        kept_.modified != modified || kept_.threshold != threshold) {
        reports::BuildOptions options;
        options.threshold = threshold;
        options.cacheDirectory = config_.cacheDirectory;
        // Emptied first, so a build that throws leaves nothing behind and the next call tries
        // again instead of returning figures for another key.
        kept_.summary.reset();
        kept_.summary = reports::BuildSummary(path, options).summary;
        kept_.path = path;
        kept_.size = size;
        kept_.modified = modified;
        kept_.threshold = threshold;
    }
    return *kept_.summary;
}

HttpResponse WebApp::daily(const HttpRequest& request) {
    const Parameters p = parameters(request, {"silo", "from", "to", "format", "threshold"});
    if (!p.unknown.isEmpty()) {
        return BadParameter(p.unknown, QStringLiteral("not a parameter of this path"));
    }
    HttpResponse bad;
    // Without from and to the range is wide open: these limits are day numbers meant to lie
    // outside any logged day.
    int from = 0;
    int to = 10000000;
    double threshold = reports::BuildOptions{}.threshold;
    bool csv = false;
    const auto silos = siloList(p, bad);
    // Stops at the first helper that fails, so bad describes that parameter and a later one does
    // not overwrite it.
    if (!silos || !dayParameter(p, "from", from, bad) || !dayParameter(p, "to", to, bad) ||
        !thresholdParameter(p, threshold, bad) || !formatParameter(p, csv, bad)) {
        return bad;
    }
    try {
        const auto days = reports::DailyFigures(summary(threshold), *silos, from, to);
        const SiloNames names = namesOf(*config_.snapshot());
        if (csv) {
            HttpResponse r;
            r.setHeader("Content-Type", "text/csv; charset=utf-8");
            r.body = QByteArray::fromStdString(reports::DailyCsv(days, names));
            return r;
        }
        return JsonResponse(200, json(DailyJson(days, names)));
    } catch (const std::exception& e) {
        return JsonResponse(503, json(QJsonObject{{"error", QString::fromStdString(e.what())}}));
    }
}

HttpResponse WebApp::forecast(const HttpRequest& request) {
    const Parameters p = parameters(request, {"format", "threshold"});
    if (!p.unknown.isEmpty()) {
        return BadParameter(p.unknown, QStringLiteral("not a parameter of this path"));
    }
    HttpResponse bad;
    double threshold = reports::BuildOptions{}.threshold;
    bool csv = false;
    if (!thresholdParameter(p, threshold, bad) || !formatParameter(p, csv, bad)) {
        return bad;
    }
    try {
        const reports::Summary& s = summary(threshold);
        // One snapshot serves both the low levels and the names, so the two belong to the same
        // moment.
        const SiteSnapshotPtr site = config_.snapshot();
        std::vector<reports::Forecast> rows;
        for (int n = 1; n <= reports::SiloCount; ++n) {
            // Silos that do not appear in the log get no row. For the others the low level is
            // taken by position, which needs the snapshot to list the silos in number order, silo
            // n at n - 1.
            if (s.silo(n).seen) {
                rows.push_back(reports::MakeForecast(
                    s, n, site->silos.at(static_cast<std::size_t>(n - 1)).lowLevel,
                    reports::LocalWallNow()));
            }
        }
        const SiloNames names = namesOf(*site);
        if (csv) {
            HttpResponse r;
            r.setHeader("Content-Type", "text/csv; charset=utf-8");
            r.body = QByteArray::fromStdString(reports::ForecastCsv(rows, names));
            return r;
        }
        return JsonResponse(200, json(ForecastJson(rows, names)));
    } catch (const std::exception& e) {
        return JsonResponse(503, json(QJsonObject{{"error", QString::fromStdString(e.what())}}));
    }
}

HttpResponse WebApp::history(const HttpRequest& request) {
    const Parameters p = parameters(request, {"silo", "from", "to", "threshold"});
    if (!p.unknown.isEmpty()) {
        return BadParameter(p.unknown, QStringLiteral("not a parameter of this path"));
    }
    HttpResponse bad;
    // Both ends count, so the default is seven days: with today as day 100 it runs from 94 to 100.
    int to = today();
    int from = to - 6;
    double threshold = reports::BuildOptions{}.threshold;
    const auto silos = siloList(p, bad);
    if (!silos || !dayParameter(p, "from", from, bad) || !dayParameter(p, "to", to, bad) ||
        !thresholdParameter(p, threshold, bad)) {
        return bad;
    }
    // Compared only now, because either end may be a default or a parsed date.
    if (from > to) {
        return BadParameter(QStringLiteral("from"), QStringLiteral("a day not after 'to'"));
    }
    try {
        return JsonResponse(200, json(HistoryJson(summary(threshold), *silos, from, to,
                                                  namesOf(*config_.snapshot()), HistoryPoints)));
    } catch (const std::exception& e) {
        return JsonResponse(503, json(QJsonObject{{"error", QString::fromStdString(e.what())}}));
    }
}

// Serves the files built into the program as Qt resources, not files from the disk.
HttpResponse WebApp::asset(const QString& name, bool head) {
    // Only plain names of the served files: nothing with a folder or a dot-dot part can match.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9-]+\\.(html|css|js|svg)$"));
    if (!plain.match(name).hasMatch()) {
        return errorPage(404);
    }
    QFile file(QStringLiteral(":/granolux/web/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return errorPage(404);
    }
    HttpResponse r;
    // at() below throws for an extension that is not in this map, so one added to the pattern
    // above needs an entry here as well.
    static const std::map<QString, QByteArray> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"}};
    r.setHeader("Content-Type", types.at(name.section(QLatin1Char('.'), -1)));
    // no-cache lets the browser keep a copy but makes it ask before using it again.
    r.setHeader("Cache-Control", "no-cache");
    r.body = file.readAll();
    r.headOnly = head;
    return r;
}

} // namespace granolux::web
