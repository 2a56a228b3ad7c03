// The server over real sockets on its own thread: answers, keep-alive, the event stream, and
// the abuse a naive server falls to: oversized heads and bodies, dot-dot paths, hundreds of
// idle connections; HTTPS with a certificate made by openssl.
#include "web/WebServer.h"

#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace granolux;
using namespace granolux::web;

namespace {

// Reads until the answer's head and its Content-Length body are in (or the socket closes).
QByteArray readAnswer(QAbstractSocket& s, int timeoutMs = 5000) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QRegularExpressionMatch m =
                QRegularExpression("Content-Length: (\\d+)").match(QString::fromLatin1(got.left(end)));
            // The 4 covers the blank line's "\r\n\r\n": a head that ends at 150 with
            // Content-Length: 20 is complete at 174 bytes. An answer without that header is read
            // until the socket closes or the time is up. Bytes of a following answer may be
            // returned along with the first.
            if (m.hasMatch() && got.size() >= end + 4 + m.captured(1).toInt()) {
                return got;
            }
        }
        // Bytes already buffered are taken without waiting, since waitForReadyRead waits for new
        // ones. A wait that runs out on a connected socket only means another round; on a closed
        // one nothing more will come.
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(100) &&
            s.state() != QAbstractSocket::ConnectedState) {
            got += s.readAll();
            return got;
        }
        got += s.readAll();
    }
    return got;
}

// "HTTP/1.1 " has nine characters, so "HTTP/1.1 431 ..." gives 431. Anything else, an empty answer
// included, gives 0, which matches no expected status.
int statusOf(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// Ends its own line but not the head, so callers add one more "\r\n". Name and password are those
// that initTestCase sets up.
QByteArray basicHeader() {
    return "Authorization: Basic " + QByteArray("anna:pw").toBase64() + "\r\n";
}

} // namespace

// The tests share one service, started in initTestCase; those that need other limits or a
// certificate start their own from config(). service_ is declared last so that it is destroyed
// first, while the directory its configuration points into still exists.
class TestWebServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keepAliveAnswers();
    void abuse_data();
    void abuse();
    void bodyTooLargeAnsweredBeforeItComes();
    void idleConnectionsBlockNobody();
    void eventStream();
    void streamThatStopsReadingIsDropped();
    void streamEndsWithItsSession();
    void https();
    void refusesToStart_data();
    void refusesToStart();

private:
    WebServerConfig config(const QString& cert = {}, const QString& key = {});
    std::unique_ptr<WebService> start(WebServerConfig c);
    QTemporaryDir dir_;
    std::shared_ptr<SiteSnapshot> site_ = std::make_shared<SiteSnapshot>();
    std::vector<WebUser> users_;
    std::unique_ptr<WebService> service_;
};

// The order matters: cryptography is set up before a password is hashed, and config() copies
// users_, so they must be filled before it is called. If a check here fails, Qt Test runs none of
// the test functions, so they can use service_ without a null check.
void TestWebServer::initTestCase() {
    QVERIFY(InitialiseCrypto());
    users_ = {WebUser{"anna", HashPassword("pw")}};
    for (int n = 1; n <= 8; ++n) {
        site_->silos.at(static_cast<std::size_t>(n - 1)).silo = n;
    }
    // Index 4 is silo 5, as the loop puts silo n at n - 1. keepAliveAnswers looks for this weight,
    // which is set before the service starts.
    site_->silos[4].weight = 777;
    service_ = start(config());
    QVERIFY(service_);
}

WebServerConfig TestWebServer::config(const QString& cert, const QString& key) {
    WebServerConfig c;
    // Port 0 lets the system choose a free one, so tests ask server()->port() for the number.
    c.port = 0;
    c.certificate = cert;
    c.key = key;
    c.requestTimeoutMs = 1500;
    c.heartbeatMs = 300;
    c.app.users = users_;
    // The callback holds its own shared_ptr, so the snapshot lives as long as the callback does.
    // Each call hands out the same object, not a copy.
    c.app.snapshot = [site = site_] { return SiteSnapshotPtr(site); };
    c.app.logPath = dir_.filePath("LOG.DBF").toStdString();
    return c;
}

// WebService::start tells trouble as text and success as an empty string. A failure gives a null
// pointer here, so callers must check the result before they use it.
std::unique_ptr<WebService> TestWebServer::start(WebServerConfig c) {
    auto service = std::make_unique<WebService>(std::move(c));
    const QString problem = service->start();
    if (!problem.isEmpty()) {
        qWarning() << problem;
        return nullptr;
    }
    return service;
}

void TestWebServer::keepAliveAnswers() {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(s.waitForConnected(5000));
    for (int i = 0; i < 3; ++i) {
        s.write("GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + basicHeader() + "\r\n");
        const QByteArray answer = readAnswer(s);
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.contains("\"weight\":777"));
        QVERIFY(answer.contains("Cache-Control: no-store"));
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    }
    // Two requests in one write come back in order.
    s.write("GET /login HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n");
    const QByteArray first = readAnswer(s);
    QCOMPARE(statusOf(first), 200);
    // readAnswer returns all it has read, so first may already hold some or all of the second
    // answer. What follows the page's closing tag, seven characters long, belongs to that second
    // answer.
    QByteArray rest = first.mid(first.indexOf("</html>") + 7);
    rest += readAnswer(s);
    // A line end after the closing tag would stand before "HTTP/1.1" and hide the status, hence
    // the trimming.
    QCOMPARE(statusOf(rest.trimmed()), 303);
    // The close may already have been noticed inside readAnswer, and waitForDisconnected returns
    // false on a socket that is not connected, so the state is asked first.
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(3000));
}

void TestWebServer::abuse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::newRow("header over 16 KB") << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'b') + "\r\n\r\n") << 431;
    QTest::newRow("endless header") << QByteArray("GET / HTTP/1.1\r\n" + QByteArray(1 << 20, 'h')) << 431;
    QTest::newRow("dot-dot") << QByteArray("GET /assets/../../../../etc/passwd HTTP/1.1\r\n\r\n") << 404;
    QTest::newRow("encoded dot-dot") << QByteArray("GET /assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n") << 404;
    QTest::newRow("encoded slash") << QByteArray("GET /assets/..%2F..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\n\r\n") << 404;
    // The length is given because the bytes contain a zero, at which the constructor would
    // otherwise stop: 11 bytes and two line ends make 15.
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15) << 400;
}

void TestWebServer::abuse() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(s.waitForConnected(5000));
    s.write(bytes);
    const QByteArray answer = readAnswer(s);
    QCOMPARE(statusOf(answer), status);
    QVERIFY(!answer.contains("root:"));
    // The 404 rows are well-formed requests, so no close is asked of them. The others must
    // announce the close and then carry it out.
    if (status != 404) {
        QVERIFY(answer.contains("Connection: close"));
        QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(4000));
    }
}

void TestWebServer::bodyTooLargeAnsweredBeforeItComes() {
    // The answer comes from the head alone: the server does not wait for (or keep) 100 MB.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(s.waitForConnected(5000));
    s.write("POST /login HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n" + QByteArray(1000, 'x'));
    const QByteArray answer = readAnswer(s);
    QCOMPARE(statusOf(answer), 413);
    // What the client still sends is read and dropped until the server closes.
    for (int i = 0; i < 20 && s.state() == QAbstractSocket::ConnectedState; ++i) {
        // At most 20 blocks of 64 KB, about 1.3 MB, go out. waitForBytesWritten also lets the
        // socket notice that the server has closed, which ends the loop early.
        s.write(QByteArray(64 * 1024, 'x'));
        s.waitForBytesWritten(200);
    }
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
}

void TestWebServer::idleConnectionsBlockNobody() {
    // Long enough to open all 500 on a loaded machine before the first is timed out.
    WebServerConfig c = config();
    c.requestTimeoutMs = 6000;
    auto service = start(c);
    QVERIFY(service);
    const quint16 port = service->server()->port();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 500; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port);
        idle.push_back(std::move(s));
    }
    for (auto& s : idle) {
        QVERIFY(s->waitForConnected(5000));
        s->write("GET /api/v1/sta"); // and never more
        // No event loop runs between these calls, so flush hands the bytes to the system at once.
        s->flush();
    }
    QTRY_VERIFY_WITH_TIMEOUT(service->server()->connectionCount() >= 500, 6000);
    QTcpSocket other;
    QElapsedTimer t;
    t.start();
    other.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(other.waitForConnected(5000));
    other.write("GET /api/v1/status HTTP/1.1\r\n" + basicHeader() + "\r\n");
    QCOMPARE(statusOf(readAnswer(other)), 200);
    QVERIFY2(t.elapsed() < 3000, "an answer waited for the idle connections");
    // Each idle one is closed once its time to finish the request is up.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(), [](const auto& s) {
                                 // Polls without waiting, so that a close which has arrived shows
                                 // in the state. all_of stops at the first socket still open, and
                                 // the macro asks again until none is.
                                 s->waitForReadyRead(0);
                                 return s->state() == QAbstractSocket::UnconnectedState;
                             }),
                             20000);
}

void TestWebServer::eventStream() {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(s.waitForConnected(5000));
    s.write("GET /api/v1/events HTTP/1.1\r\n" + basicHeader() + "\r\n");
    QByteArray got;
    // The macro evaluates its expression again and again, so each try appends what has come, and a
    // text split over two reads is still found. readAnswer would not do here: a stream has no
    // Content-Length.
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains("retry: 2000"), 5000);
    QVERIFY(got.startsWith("HTTP/1.1 200"));
    QVERIFY(got.contains("Content-Type: text/event-stream"));
    QVERIFY(!got.contains("Content-Length"));
    QTRY_VERIFY_WITH_TIMEOUT(service_->server()->streamCount() == 1, 5000);
    SiloReading reading{3, 1234.5, " 1234.5", QDateTime(QDate(2026, 12, 18), QTime(8, 0))};
    // With the server as context the lambda runs on the server's thread. The call does not wait
    // for it, so reading is captured by value.
    QMetaObject::invokeMethod(service_->server(), [server = service_->server(), reading] {
        server->publishReading(reading);
    });
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains("event: reading\ndata: {"), 5000);
    QVERIFY(got.contains("\"silo\":3"));
    QVERIFY(got.contains("\"weight\":1234.5"));
    // Idle streams are kept, with a comment now and then; they outlive the request timeout.
    got.clear();
    QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll()).contains(": keep-alive\n\n"), 5000);
    // Longer than the 1500 ms that config() sets for a request.
    QTest::qWait(2000);
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    s.abort();
    // The service is shared: streamEndsWithItsSession later expects exactly two streams, so this
    // one must be gone.
    QTRY_COMPARE_WITH_TIMEOUT(service_->server()->streamCount(), 0, 5000);
}

void TestWebServer::streamThatStopsReadingIsDropped() {
    WebServerConfig c = config();
    c.streamBacklogBytes = 64 * 1024;
    auto service = start(c);
    QVERIFY(service);
    QTcpSocket reader; // reads along
    QTcpSocket stuck;  // takes what fits in a small buffer, then nothing more
    stuck.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // Once 4096 bytes lie unread, Qt stops taking more from the system, so the rest piles up on
    // the way and finally in the server. Without the limit the socket would go on reading whenever
    // events are processed.
    stuck.setReadBufferSize(4096);
    for (QTcpSocket* s : {&reader, &stuck}) {
        s->connectToHost(QHostAddress::LocalHost, service->server()->port());
        QVERIFY(s->waitForConnected(5000));
        s->write("GET /api/v1/events HTTP/1.1\r\n" + basicHeader() + "\r\n");
    }
    WebServer* server = service->server();
    QTRY_COMPARE_WITH_TIMEOUT(server->streamCount(), 2, 5000);
    const SiloReading reading{1, 1000, std::string(200, '1'), QDateTime::currentDateTime()};
    qint64 got = 0;
    // Readings until the stuck client's backlog passes the bound (kernel buffers first).
    for (int batch = 0; batch < 400 && server->streamCount() == 2; ++batch) {
        // The blocking call returns only when the batch is published, so batches do not queue up
        // on the server's thread while reader waits for its turn.
        QMetaObject::invokeMethod(server, [server, reading] {
            for (int i = 0; i < 200; ++i) {
                server->publishReading(reading);
            }
        }, Qt::BlockingQueuedConnection);
        // reader has the same bound, so it must be emptied between batches or it could be dropped
        // too.
        reader.waitForReadyRead(20);
        got += reader.readAll().size();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->streamCount(), 1, 5000);
    QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
    // The bound is on what waits unread, not on the total: reader got more than 64 KB and stayed.
    QVERIFY(got > 64 * 1024);
}

void TestWebServer::streamEndsWithItsSession() {
    QTcpSocket login;
    login.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(login.waitForConnected(5000));
    // "user=anna" is 9 characters, "&" 1 and "password=pw" 11, which makes the 21 announced.
    login.write("POST /login HTTP/1.1\r\nContent-Length: 21\r\n\r\nuser=anna&password=pw");
    const QByteArray answer = readAnswer(login);
    const QRegularExpressionMatch m =
        QRegularExpression("Set-Cookie: (granolux_session=[0-9a-f]+);").match(QString::fromLatin1(answer));
    QVERIFY2(m.hasMatch(), answer.constData());
    const QByteArray cookie = m.captured(1).toLatin1();

    QTcpSocket inSession;
    QTcpSocket withBasic;
    inSession.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    withBasic.connectToHost(QHostAddress::LocalHost, service_->server()->port());
    QVERIFY(inSession.waitForConnected(5000) && withBasic.waitForConnected(5000));
    inSession.write("GET /api/v1/events HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
    // Basic credentials come with the request itself and belong to no session, so the logout below
    // must leave this stream alone.
    withBasic.write("GET /api/v1/events HTTP/1.1\r\n" + basicHeader() + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(service_->server()->streamCount(), 2, 5000);
    login.write("POST /logout HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
    QCOMPARE(statusOf(readAnswer(login)), 303);
    // Logged out: its stream ends at the next keep-alive; the other goes on.
    QTRY_VERIFY_WITH_TIMEOUT((inSession.waitForReadyRead(10), inSession.readAll(),
                              inSession.state() == QAbstractSocket::UnconnectedState), 5000);
    QCOMPARE(service_->server()->streamCount(), 1);
    QCOMPARE(withBasic.state(), QAbstractSocket::ConnectedState);
}

void TestWebServer::https() {
    if (QStandardPaths::findExecutable("openssl").isEmpty()) {
        QFAIL("openssl is needed to make the test certificate");
    }
    const QString cert = dir_.filePath("cert.pem");
    const QString key = dir_.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                              cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    auto service = start(config(cert, key));
    QVERIFY(service);
    QVERIFY(service->url().startsWith("https://"));

    QSslSocket s;
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // The certificate is self-signed, so the client must be told to trust it; otherwise the
    // handshake fails on verification.
    trust.setCaCertificates(QSslCertificate::fromPath(cert));
    s.setSslConfiguration(trust);
    s.connectToHostEncrypted("127.0.0.1", service->server()->port());
    QVERIFY2(s.waitForEncrypted(10000), qPrintable(s.errorString()));
    s.write("POST /login HTTP/1.1\r\nContent-Length: 21\r\n\r\nuser=anna&password=pw");
    const QByteArray answer = readAnswer(s);
    QCOMPARE(statusOf(answer), 303);
    QVERIFY(answer.contains("; HttpOnly; SameSite=Strict; Secure"));

    // HTTPS only: plain HTTP gets no page.
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, service->server()->port());
    QVERIFY(plain.waitForConnected(5000));
    plain.write("GET /login HTTP/1.1\r\n\r\n");
    const QByteArray refused = readAnswer(plain, 3000);
    QVERIFY(!refused.contains("HTTP/1.1 200"));
    QVERIFY(!refused.contains("<form"));
}

// "what" selects the branch in refusesToStart, where "port" is the one left for the final else;
// "says" need only be part of the message.
void TestWebServer::refusesToStart_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("says");
    QTest::newRow("no user") << "users" << "no web user is set";
    QTest::newRow("certificate without key") << "cert" << "needs both WebCertificate and WebKey";
    QTest::newRow("unreadable certificate") << "badcert" << "cannot read a PEM certificate";
    QTest::newRow("port taken") << "port" << "cannot listen on http://127.0.0.1:";
}

void TestWebServer::refusesToStart() {
    QFETCH(QString, what);
    QFETCH(QString, says);
    WebServerConfig c = config();
    if (what == "users") {
        c.app.users.clear();
    } else if (what == "cert") {
        c.certificate = dir_.filePath("cert.pem");
    } else if (what == "badcert") {
        // Both paths are given, so the check for a missing half passes and the reading itself
        // fails.
        c.certificate = dir_.filePath("missing.pem");
        c.key = dir_.filePath("missing.key");
    } else {
        // The shared service is still listening on this port.
        c.port = service_->server()->port();
    }
    WebService service(c);
    const QString problem = service.start();
    QVERIFY2(problem.contains(says), qPrintable(problem));
    QVERIFY(!service.server());
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_web_server.moc"
