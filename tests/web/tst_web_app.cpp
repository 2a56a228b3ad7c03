// The web view's answers: every path without and with a session and with HTTP Basic, the
// login, its brake and the session's expiry, bad parameters, the headers every answer
// carries, and the report figures equal to granolux-logtable's.
#include "web/WebApp.h"
#include "web/WebJson.h"

#include "reports/LogFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace granolux;
using namespace granolux::web;

namespace {

// Builds the request as text and sends it through RequestReader, so the app sees paths and queries
// decoded as they would be from a socket. Content-Length is added only for a body, since the
// reader needs it to know where the body ends.
HttpRequest request(const QByteArray& method, const QByteArray& target,
                    QList<QPair<QByteArray, QByteArray>> headers = {}, const QByteArray& body = {}) {
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\n";
    for (const auto& [k, v] : headers) {
        bytes += k + ": " + v + "\r\n";
    }
    if (!body.isEmpty()) {
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    bytes += "\r\n" + body;
    RequestReader reader;
    reader.feed(bytes);
    // A request that does not parse is a mistake in the test itself, so the run aborts instead of
    // handing the app an unfinished request.
    if (reader.state() != RequestReader::State::Ready) {
        qFatal("test request does not parse");
    }
    return reader.take();
}

// HTTP Basic encodes the user, a colon and the password as one Base64 text, so the three are
// joined before encoding.
QByteArray basic(const QByteArray& user, const QByteArray& password) {
    return "Basic " + (user + ':' + password).toBase64();
}

} // namespace

// The slots run in the order declared and share one clock, one snapshot and one cookie. Tests that
// bar an address or let a session run out make their own app, but the clock they move stays moved
// for the tests after them.
class TestWebApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void routes_data();
    void routes();
    void loginLogout();
    void loginBrake();
    void sessionExpires();
    void statusFromSnapshot();
    void reportsEqualLogtable();
    void historyStaysSmall();

private:
    std::unique_ptr<WebApp> makeApp();
    QByteArray logIn(WebApp& app);

    // Holds the registry, the log and the cache directory, and removes them when the test object
    // goes.
    QTemporaryDir dir_;
    // The apps' clock in milliseconds. Tests only move it forward, so a minute passes without
    // waiting.
    std::int64_t now_ = 1000000;
    // The apps read this through the snapshot callback, so it is filled in initTestCase before the
    // first request.
    std::shared_ptr<SiteSnapshot> site_ = std::make_shared<SiteSnapshot>();
    std::vector<WebUser> users_;
    std::unique_ptr<WebApp> app_;
    // The session cookie as name=value. It belongs to app_ and is taken anew once the clock has
    // passed the idle time.
    QByteArray cookie_;
};

// Order matters here: crypto before the password is hashed, the environment before anything reads
// settings or the log, and the users before makeApp() hands them on.
void TestWebApp::initTestCase() {
    QVERIFY(InitialiseCrypto());
    // Sends whatever is cached under the XDG cache directory into the temporary one, so a run
    // neither reads nor leaves files in the user's own cache.
    qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toUtf8());
    const QString reg = dir_.filePath("registry.reg");
    QFile f(reg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray text = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n";
    // Names the silos and gives them a low level in the registry file. The logtable tool started
    // later inherits GRANOLUX_REGISTRY, so both sides of the comparison use the same names and
    // levels.
    for (int n = 1; n <= 8; ++n) {
        text += "\"Silo" + QByteArray::number(n) + "Name\"=\"Bin " + QByteArray::number(n) + "\"\r\n";
        text += "\"Silo" + QByteArray::number(n) + "LowLevel\"=\"500\"\r\n";
    }
    f.write(text + "\r\n");
    f.close();
    qputenv("GRANOLUX_REGISTRY", reg.toUtf8());

    test::Records records;
    for (int day = 1; day <= 9; ++day) {
        // Hours 0, 3, up to 21 give eight readings a day for each of the two silos.
        for (int hour = 0; hour < 24; hour += 3) {
            const std::string date = "202612" + std::string(day < 10 ? "0" : "") + std::to_string(day);
            const std::string time = (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00";
            // Silo 1 only falls, by 200 from one day to the next. On day 2 it starts at 5000 - 400
            // = 4600 and ends at 4600 - 21 * 5 = 4495, the figures reportsEqualLogtable expects.
            records.push_back({date, time, "1", std::to_string(5000 - day * 200 - hour * 5)});
            // Silo 2 jumps by 400 at noon and drops back three hours later: on day 1 it reads
            // 2990, then 3390 at 12:00, then 2990 again. The reports so have a rise to deal with
            // as well as a fall.
            records.push_back({date, time, "2", std::to_string(3000 + (hour == 12 ? 400 : 0) - day * 10)});
        }
    }
    records.push_back({"20261209", "23:00:00", "9", "12"}); // left out
    QVERIFY(test::appendLog(dir_.filePath("LOG.DBF"), records));

    site_->log.path = dir_.filePath("LOG.DBF").toStdString();
    site_->linePhase = SiteSnapshot::LinePhase::Connected;
    site_->lineText = "connected on /dev/pts/7";
    // Silo numbers start at 1 and the array at 0. Only silos 1 and 2 are enabled, but all eight
    // are named.
    for (int n = 1; n <= 8; ++n) {
        SiloSnapshot& s = site_->silos.at(static_cast<std::size_t>(n - 1));
        s.silo = n;
        s.enabled = n <= 2;
        s.name = "Bin " + std::to_string(n);
        s.lowLevel = 500;
        s.capacity = 10000;
    }
    // Only silo 1 gets a reading. The others keep their defaults, which statusFromSnapshot uses to
    // see how a silo without a weight is answered.
    site_->silos[0].weight = 4321.5;
    site_->silos[0].weightText = " 4321.5";
    site_->silos[0].percent = 43.215;
    site_->silos[0].time = QDateTime(QDate(2026, 12, 18), QTime(21, 5, 0));
    site_->silos[0].current = true;
    // The weight text carries leading spaces, so the status test can tell the text as it came from
    // the number read out of it.
    site_->alarms.push_back(AlarmEntry{QDateTime(QDate(2026, 12, 18), QTime(20, 0)), 2, "Bin 2", "  480", "500", false});
    users_ = {WebUser{"anna", HashPassword("secret words")}};
    app_ = makeApp();
    cookie_ = logIn(*app_);
    QVERIFY(!cookie_.isEmpty());
}

// The callbacks hold this object and read site_ and now_ when called, so a test that moves now_
// moves the time for an app already made. The app must not outlive the test object.
std::unique_ptr<WebApp> TestWebApp::makeApp() {
    WebAppConfig config;
    config.snapshot = [this] { return SiteSnapshotPtr(site_); };
    config.nowMs = [this] { return now_; };
    config.users = users_;
    return std::make_unique<WebApp>(config);
}

// Logs in through the form as a browser would and returns the cookie ready for a Cookie header, or
// nothing if the answer was not the redirect. The plus sign stands for the space in the password.
QByteArray TestWebApp::logIn(WebApp& app) {
    const HttpResponse r = app.handle(
        request("POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                "user=anna&password=secret+words"),
        "10.0.0.1");
    if (r.status != 303) {
        return {};
    }
    const QByteArray cookie = r.header("Set-Cookie");
    // Attributes such as HttpOnly follow the first semicolon and are not sent back by a client, so
    // they are cut off.
    return cookie.left(cookie.indexOf(';'));
}

void TestWebApp::routes_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("auth"); // none, session, basic, wrong
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type"); // Content-Type's start, or the Location for 303
    QTest::addColumn<QString>("parameter"); // named in a 400's JSON

    struct Api {
        const char* path;
        QByteArray type;
    };
    // The daily report stands here twice because its format parameter changes the content type.
    const Api apis[] = {{"/api/v1/status", "application/json"},
                        {"/api/v1/daily", "application/json"},
                        {"/api/v1/daily?format=csv&silo=1", "text/csv"},
                        {"/api/v1/forecast", "application/json"},
                        {"/api/v1/history?silo=2&from=2026-12-01&to=2026-12-09", "application/json"},
                        {"/api/v1/events", "text/event-stream"}};
    for (const Api& a : apis) {
        // Each API path gets five rows: 401 without a login and with a wrong password, 200 with a
        // session and with Basic, and 405 for POST even with a good session. API refusals are JSON
        // and not a redirect.
        QTest::addRow("%s none", a.path) << QByteArray("GET") << QByteArray(a.path) << "none" << 401
                                         << QByteArray("application/json") << "";
        QTest::addRow("%s wrong basic", a.path) << QByteArray("GET") << QByteArray(a.path) << "wrong"
                                                << 401 << QByteArray("application/json") << "";
        QTest::addRow("%s session", a.path) << QByteArray("GET") << QByteArray(a.path) << "session"
                                            << 200 << a.type << "";
        QTest::addRow("%s basic", a.path) << QByteArray("GET") << QByteArray(a.path) << "basic" << 200
                                          << a.type << "";
        QTest::addRow("%s post", a.path) << QByteArray("POST") << QByteArray(a.path) << "session" << 405
                                         << QByteArray("application/json") << "";
    }
    // Pages send a visitor without a session to the login form, where the API answers 401.
    QTest::newRow("page none") << QByteArray("GET") << QByteArray("/") << "none" << 303 << QByteArray("/login") << "";
    // Basic opens the API only; a page asked for with the right password still redirects.
    QTest::newRow("page basic is no session") << QByteArray("GET") << QByteArray("/") << "basic" << 303
                                              << QByteArray("/login") << "";
    QTest::newRow("page session") << QByteArray("GET") << QByteArray("/") << "session" << 200
                                  << QByteArray("text/html") << "";
    // Without a session an unknown page answers just like a known one, so the 404 shows only after
    // a login.
    QTest::newRow("unknown page none") << QByteArray("GET") << QByteArray("/secret") << "none" << 303
                                       << QByteArray("/login") << "";
    QTest::newRow("unknown page session") << QByteArray("GET") << QByteArray("/secret") << "session"
                                          << 404 << QByteArray("text/plain") << "";
    QTest::newRow("page delete") << QByteArray("DELETE") << QByteArray("/") << "session" << 405
                                 << QByteArray("text/plain") << "";
    // The login form and the assets have to open without a session, or nobody could log in.
    QTest::newRow("login form") << QByteArray("GET") << QByteArray("/login") << "none" << 200
                                << QByteArray("text/html") << "";
    QTest::newRow("logout get") << QByteArray("GET") << QByteArray("/logout") << "session" << 405
                                << QByteArray("text/plain") << "";
    QTest::newRow("style") << QByteArray("GET") << QByteArray("/assets/style.css") << "none" << 200
                           << QByteArray("text/css") << "";
    QTest::newRow("script") << QByteArray("HEAD") << QByteArray("/assets/app.js") << "none" << 200
                            << QByteArray("text/javascript") << "";
    // HEAD gets the headers of the event stream but must not start one; routes() checks that
    // eventStream stays false.
    QTest::newRow("events head") << QByteArray("HEAD") << QByteArray("/api/v1/events") << "session" << 200
                                 << QByteArray("text/event-stream") << "";
    QTest::newRow("unknown api") << QByteArray("GET") << QByteArray("/api/v1/nothing") << "session" << 404
                                 << QByteArray("application/json") << "";
    // Several spellings of a way out of the assets: plain dots, dots and slashes percent-encoded
    // in either case, a double slash, and a zero byte before a harmless ending. They are sent with
    // a session, so the 404 comes from the path and not from a missing login.
    for (const char* target : {"/assets/../../etc/passwd", "/assets/%2e%2e/%2e%2e/etc/passwd",
                               "/assets/%2E%2E%2Fweb%2Findex.html", "/assets/..%2f..%2fLOG.DBF",
                               "/assets//etc/passwd", "/assets/index.html%00.css"}) {
        // The targets contain percent signs, so they are passed as an argument to %s; used as the
        // format itself they would be read as conversions.
        QTest::addRow("traversal %s", target) << QByteArray("GET") << QByteArray(target) << "session"
                                              << 404 << QByteArray("text/plain") << "";
    }
    // Each bad query must name the parameter at fault. In silo=1&silo=0 the second value is wrong,
    // so repeated values are checked one by one; a period that ends before it begins is put down
    // to from; and a name the path does not take is refused, not ignored.
    const struct {
        const char* target;
        const char* parameter;
    } bad[] = {{"/api/v1/daily?silo=9", "silo"},
               {"/api/v1/daily?silo=x", "silo"},
               {"/api/v1/daily?silo=1&silo=0", "silo"},
               {"/api/v1/daily?from=2026-13-01", "from"},
               {"/api/v1/daily?to=yesterday", "to"},
               {"/api/v1/daily?format=xml", "format"},
               {"/api/v1/daily?threshold=-1", "threshold"},
               {"/api/v1/daily?sil=1", "sil"},
               {"/api/v1/forecast?silo=1", "silo"},
               {"/api/v1/history?from=2026-12-09&to=2026-12-01", "from"},
               {"/api/v1/history?silo=10", "silo"},
               {"/api/v1/status?x=1", "x"}};
    for (const auto& b : bad) {
        QTest::addRow("bad %s", b.target) << QByteArray("GET") << QByteArray(b.target) << "session" << 400
                                          << QByteArray("application/json") << b.parameter;
    }
}

void TestWebApp::routes() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QString, auth);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QString, parameter);
    QList<QPair<QByteArray, QByteArray>> headers;
    if (auth == "session") {
        // A foreign cookie comes first, so the app has to find its own among several.
        headers.append({"Cookie", "other=1; " + cookie_});
    } else if (auth == "basic") {
        headers.append({"Authorization", basic("anna", "secret words")});
    } else if (auth == "wrong") {
        headers.append({"Authorization", basic("anna", "guess")});
    }
    // Each case from its own address: the wrong-password cases must not bar the others.
    static int peer = 0;
    const HttpResponse r = app_->handle(request(method, target, headers), QStringLiteral("10.1.0.%1").arg(++peer));
    QCOMPARE(r.status, status);
    // For a redirect the type column holds the Location; for the rest only the start of
    // Content-Type is compared, which leaves room for a charset.
    if (status == 303) {
        QCOMPARE(r.header("Location"), type);
    } else {
        QVERIFY2(r.header("Content-Type").startsWith(type), r.header("Content-Type").constData());
    }
    // Checked for each row, so errors and redirects must carry the policy too. With default-src
    // 'none' a browser loads only what the policy names, and a wildcard would undo that.
    QVERIFY(r.header("Content-Security-Policy").contains("default-src 'none'"));
    QVERIFY(!r.header("Content-Security-Policy").contains("*"));
    QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
    if (target.startsWith("/api/")) {
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
    }
    if (status == 401) {
        // The table's 401 rows have no login or a wrong one, so the Basic challenge is expected in
        // them.
        QCOMPARE(r.header("WWW-Authenticate").startsWith("Basic"), auth != "session");
    }
    if (status == 405) {
        // HTTP requires a 405 to list the methods that are allowed.
        QVERIFY(!r.header("Allow").isEmpty());
    }
    if (!parameter.isEmpty()) {
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value("parameter").toString(), parameter);
    }
    QCOMPARE(r.eventStream, method == "GET" && target == "/api/v1/events" && status == 200);
    if (r.eventStream) {
        // A stream opened with a cookie remembers its session; one opened with Basic has none to
        // end with.
        QCOMPARE(r.session.isEmpty(), auth != "session"); // ends with its session
    }
    if (method == "HEAD") {
        QVERIFY(r.headOnly);
        // The quoted words belong to a script's body, so finding them would mean that HEAD had
        // sent it.
        QVERIFY(!r.bytes(true).contains("use strict"));
    }
    if (target.contains("traversal") || target.contains("passwd")) {
        // A passwd file has a line beginning with root:, which must not turn up in the answer.
        QVERIFY(!r.body.contains("root:"));
    }
}

void TestWebApp::loginLogout() {
    const HttpResponse form = app_->handle(request("GET", "/login"), "10.2.0.1");
    QVERIFY(form.body.contains("name=\"password\""));
    // The password tried is the beginning of the right one, so a comparison that stops early would
    // let it in. This and the unknown user make two failures, which is too few to bar the address
    // for the login below.
    const HttpResponse wrong = app_->handle(request("POST", "/login", {}, "user=anna&password=secret"), "10.2.0.1");
    QCOMPARE(wrong.status, 401);
    QVERIFY(wrong.header("Set-Cookie").isEmpty());
    QVERIFY(wrong.body.contains("Wrong user name or password"));
    const HttpResponse unknown = app_->handle(request("POST", "/login", {}, "user=bob&password=secret+words"), "10.2.0.1");
    QCOMPARE(unknown.status, 401);

    // The space is written %20 here and as a plus sign in logIn(); the form reader must take both.
    const HttpResponse ok = app_->handle(request("POST", "/login", {}, "user=anna&password=secret%20words"), "10.2.0.1");
    QCOMPARE(ok.status, 303);
    QCOMPARE(ok.header("Location"), QByteArray("/"));
    const QByteArray setCookie = ok.header("Set-Cookie");
    // The session id is 32 hexadecimal digits, which is 128 bits.
    QVERIFY(QRegularExpression("^granolux_session=[0-9a-f]{32}; ").match(QString::fromLatin1(setCookie)).hasMatch());
    QVERIFY(setCookie.contains("; HttpOnly"));
    QVERIFY(setCookie.contains("; SameSite=Strict"));
    QVERIFY(!setCookie.contains("Secure")); // plain HTTP here; TLS in the server test
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));
    QVERIFY(cookie != cookie_); // a new id per login
    QCOMPARE(app_->handle(request("GET", "/", {{"Cookie", cookie}}), "10.2.0.1").status, 200);

    const HttpResponse out = app_->handle(request("POST", "/logout", {{"Cookie", cookie}}), "10.2.0.1");
    QCOMPARE(out.status, 303);
    QCOMPARE(out.header("Location"), QByteArray("/login"));
    // Max-Age=0 tells the browser to drop the cookie. The two requests after it send the old
    // cookie all the same and must be turned away, so the session has to end on the server as
    // well.
    QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
    QCOMPARE(app_->handle(request("GET", "/", {{"Cookie", cookie}}), "10.2.0.1").status, 303);
    QCOMPARE(app_->handle(request("GET", "/api/v1/status", {{"Cookie", cookie}}), "10.2.0.1").status, 401);
    // The other session goes on.
    QCOMPARE(app_->handle(request("GET", "/", {{"Cookie", cookie_}}), "10.2.0.1").status, 200);
}

// Failures come at 0, 5, 10 and 15 seconds, and the fifth at 20 seconds bars the address. It is
// still barred at 79 seconds and free at 80, one minute after the fifth failure.
void TestWebApp::loginBrake() {
    auto app = makeApp();
    const QByteArray right = "user=anna&password=secret+words";
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(app->handle(request("POST", "/login", {}, "user=anna&password=x"), "10.3.0.1").status, 401);
        now_ += 5000;
    }
    // Basic failures count as failed logins too: the fifth bars the address.
    QCOMPARE(app->handle(request("GET", "/api/v1/status", {{"Authorization", basic("anna", "x")}}), "10.3.0.1").status,
             429);
    // While the address is barred even the right password gets 429 and no cookie, so a guess that
    // hits cannot be told from one that misses.
    const HttpResponse barred = app->handle(request("POST", "/login", {}, right), "10.3.0.1");
    QCOMPARE(barred.status, 429);
    QVERIFY(barred.header("Set-Cookie").isEmpty());
    QVERIFY(barred.header("Retry-After").toInt() > 0);
    // The bar covers Basic as well as the form, or guessing could go on through the API.
    QCOMPARE(app->handle(request("GET", "/api/v1/status", {{"Authorization", basic("anna", "secret words")}}), "10.3.0.1").status,
             429);
    // Another address is not barred; a session already open still works.
    QCOMPARE(app->handle(request("POST", "/login", {}, right), "10.3.0.2").status, 303);
    now_ += 59000;
    // One second short of the minute. This try and the earlier ones made during the bar do not
    // lengthen it, since the next login, a second later, succeeds.
    QCOMPARE(app->handle(request("POST", "/login", {}, right), "10.3.0.1").status, 429);
    now_ += 1000;
    QCOMPARE(app->handle(request("POST", "/login", {}, right), "10.3.0.1").status, 303);
    // Failures spread over more than a minute do not add up.
    for (int i = 0; i < 8; ++i) {
        // At 16 seconds apart a minute holds at most four failures, at 0, 16, 32 and 48 seconds;
        // the fifth comes at 64, when the first no longer counts. So all eight get a plain 401.
        QCOMPARE(app->handle(request("POST", "/login", {}, "user=anna&password=x"), "10.3.0.3").status, 401);
        now_ += 16000;
    }
}

void TestWebApp::sessionExpires() {
    auto app = makeApp();
    const QByteArray cookie = logIn(*app);
    const QList<QPair<QByteArray, QByteArray>> with{{"Cookie", cookie}};
    now_ += Sessions::IdleMs - 1000; // used just before the idle time is up: kept
    QCOMPARE(app->handle(request("GET", "/api/v1/status", with), "10.4.0.1").status, 200);
    // Nearly two idle times have passed since the login, but the request in between started the
    // count again: the limit runs from the last use.
    now_ += Sessions::IdleMs - 1000;
    QCOMPARE(app->handle(request("GET", "/", with), "10.4.0.1").status, 200);
    // A gap of exactly IdleMs is already too long. The page then redirects and the API answers
    // 401, as if there had been no login.
    now_ += Sessions::IdleMs;
    QCOMPARE(app->handle(request("GET", "/", with), "10.4.0.1").status, 303);
    QCOMPARE(app->handle(request("GET", "/api/v1/status", with), "10.4.0.1").status, 401);
}

void TestWebApp::statusFromSnapshot() {
    cookie_ = logIn(*app_); // the clock moved on past the first session's idle time
    const HttpResponse r = app_->handle(request("GET", "/api/v1/status", {{"Cookie", cookie_}}), "10.5.0.1");
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(o["line"].toObject()["state"].toString(), QStringLiteral("connected"));
    QCOMPARE(o["line"].toObject()["text"].toString(), QStringLiteral("connected on /dev/pts/7"));
    const QJsonArray silos = o["silos"].toArray();
    // All eight silos are listed, the disabled ones too.
    QCOMPARE(silos.size(), 8);
    const QJsonObject one = silos[0].toObject();
    QCOMPARE(one["weight"].toDouble(), 4321.5);
    // The text keeps its leading space as it stands in the snapshot, beside the same weight as a
    // number.
    QCOMPARE(one["weightText"].toString(), QStringLiteral(" 4321.5"));
    QCOMPARE(one["state"].toString(), QStringLiteral("current"));
    QCOMPARE(one["capacity"].toDouble(), 10000.0);
    const QDateTime local(QDate(2026, 12, 18), QTime(21, 5, 0));
    QCOMPARE(QDateTime::fromString(one["time"].toString(), Qt::ISODate), local);
    // The time must carry a numeric offset, so a client in another time zone can place it; the
    // comparison above alone would also accept a time without one.
    QVERIFY(QRegularExpression("^2026-12-18T21:05:00[+-]\\d\\d:\\d\\d$").match(one["time"].toString()).hasMatch());
    const QJsonObject three = silos[2].toObject();
    // A silo without a reading answers null for weight and time, since 0 would look like an empty
    // silo.
    QVERIFY(three["weight"].isNull());
    QCOMPARE(three["state"].toString(), QStringLiteral("stale"));
    QVERIFY(three["time"].isNull());
    const QJsonObject alarm = o["alarms"].toArray()[0].toObject();
    // The alarm entry holds its weight as text only, so the number 480 is read out of it with the
    // spaces ignored.
    QCOMPARE(alarm["weight"].toDouble(), 480.0);
    QCOMPARE(alarm["weightText"].toString(), QStringLiteral("  480"));
    QCOMPARE(alarm["silo"].toInt(), 2);
}

void TestWebApp::reportsEqualLogtable() {
    cookie_ = logIn(*app_);
    // The tool is looked up in the build directory named by GRANOLUX_BINARY_DIR, so that variable
    // must be set for this test.
    const QString tool = qEnvironmentVariable("GRANOLUX_BINARY_DIR") + "/tools/logtable/granolux-logtable";
    const QString log = dir_.filePath("LOG.DBF");
    // Each web query stands beside the command line that asks for the same report: silo, from, to
    // and threshold map one to one to the tool's options.
    const struct {
        QByteArray query;
        QStringList args;
    } cases[] = {{"format=csv", {"summary", log}},
                 {"format=csv&silo=2&from=2026-12-03&to=2026-12-05", {"summary", log, "--silo", "2", "--from", "2026-12-03", "--to", "2026-12-05"}},
                 {"format=csv&silo=1&silo=2&threshold=500", {"summary", log, "--silo", "1", "--silo", "2", "--threshold", "500"}}};
    for (const auto& c : cases) {
        QProcess p;
        p.start(tool, c.args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray expected = p.readAllStandardOutput();
        // Asks for at least one line beyond the first, so two reports without figures do not count
        // as equal.
        QVERIFY(expected.count('\n') > 1);
        const HttpResponse r = app_->handle(request("GET", "/api/v1/daily?" + c.query, {{"Cookie", cookie_}}), "10.6.0.1");
        QCOMPARE(r.status, 200);
        // The CSV must match byte for byte, with order, rounding and line ends included.
        QCOMPARE(r.body, expected);
    }
    QProcess p;
    p.start(tool, {"forecast", log});
    QVERIFY(p.waitForFinished(30000));
    const HttpResponse f = app_->handle(request("GET", "/api/v1/forecast?format=csv", {{"Cookie", cookie_}}), "10.6.0.1");
    QCOMPARE(f.body, p.readAllStandardOutput());
    // The JSON holds the same figures as numbers.
    const QJsonArray days = QJsonDocument::fromJson(
        app_->handle(request("GET", "/api/v1/daily?silo=1&from=2026-12-02&to=2026-12-02", {{"Cookie", cookie_}}), "10.6.0.1").body).array();
    QCOMPARE(days.size(), 1);
    QCOMPARE(days[0]["date"].toString(), QStringLiteral("2026-12-02"));
    QCOMPARE(days[0]["name"].toString(), QStringLiteral("Bin 1"));
    QCOMPARE(days[0]["readings"].toInt(), 8);
    QCOMPARE(days[0]["first"].toDouble(), 4600.0);
    // The last reading of that day is at 21:00, 21 * 5 = 105 below the first.
    QCOMPARE(days[0]["last"].toDouble(), 4600.0 - 105);
    const QJsonArray forecast = QJsonDocument::fromJson(
        app_->handle(request("GET", "/api/v1/forecast", {{"Cookie", cookie_}}), "10.6.0.1").body).array();
    // Only silos 1 and 2 get a forecast; the record for number 9 must not add a third.
    QCOMPARE(forecast.size(), 2);
    // Silo 1 falls steadily and ends at 5000 - 1800 - 105 = 3095, still above its low level of
    // 500, so both a daily use and a number of days can be worked out.
    QVERIFY(forecast[0]["usePerDay7"].toDouble() > 0);
    QVERIFY(forecast[0]["daysToLow"].isDouble());
}

void TestWebApp::historyStaysSmall() {
    // Two years of hourly readings: the answer stays at a few thousand points.
    reports::Summary summary;
    auto& hours = summary.silos[0].hours;
    const int from = reports::DayNumber(2025, 1, 1);
    for (int h = 0; h < 2 * 365 * 24; ++h) {
        // Hours count on from the day number times 24, and lastTime is the same moment in seconds,
        // set at half past the hour.
        reports::HourSummary s;
        s.hour = from * 24 + h;
        s.count = 1;
        // The weight climbs from 1000 to 1099 and starts again each 100 hours, so the expected
        // least and most are known.
        s.first = s.min = s.max = s.last = 1000 + (h % 100);
        s.lastTime = std::int64_t{s.hour} * 3600 + 1800;
        hours.push_back(s);
    }
    SiloNames names;
    // The data covers 730 days and the range 800, so nothing is cut off at the end; only the limit
    // of 2000 reduces the points.
    const QJsonArray all = HistoryJson(summary, {1}, from, from + 800, names, 2000);
    const QJsonArray points = all[0].toObject()["points"].toArray();
    QVERIFY(points.size() <= 2000);
    // The lower bound guards against thinning too much. For 17520 hours, groups of nine would give
    // 1947 points and fit, while groups of eight would give 2190 and not.
    QVERIFY(points.size() > 1500);
    double low = 1e9;
    double high = 0;
    for (const auto& p : points) {
        // In a point, place 2 holds the least and place 3 the most of the hours it stands for.
        low = std::min(low, p.toArray()[2].toDouble());
        high = std::max(high, p.toArray()[3].toDouble());
    }
    QCOMPARE(low, 1000.0); // the least and most survive the thinning
    QCOMPARE(high, 1099.0);
    const QJsonArray week = HistoryJson(summary, {1}, from + 10, from + 16, names, 2000);
    // Both end days count, so from + 10 to from + 16 is seven days. Their 168 hours are under the
    // limit and come back one by one.
    QCOMPARE(week[0].toObject()["points"].toArray().size(), 7 * 24);
    // Ten days after 1 January is 11 January, and the point's time is that of the hour's last
    // reading. The first 19 characters leave off the offset, which depends on the machine's time
    // zone.
    QCOMPARE(week[0].toObject()["points"].toArray()[0].toArray()[0].toString().left(19),
             QStringLiteral("2025-01-11T00:30:00"));
}

QTEST_GUILESS_MAIN(TestWebApp)
#include "tst_web_app.moc"
