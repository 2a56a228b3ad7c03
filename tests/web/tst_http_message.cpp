// The request reader: whole requests in any pieces, pipelining, and the limits refused before
// more is read.
#include "web/HttpMessage.h"

#include <QtTest>

using namespace granolux::web;

// Feeds raw bytes to RequestReader and looks at its state: NeedMore, Ready or Failed. A Ready
// request is fetched with take(), and a Failed one leaves an HTTP status in failure().
class TestHttpMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requests_data();
    void requests();
    void piecesAndPipelining();
    void limitsHoldLittle();
};

void TestHttpMessage::requests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("failure"); // 0: a request is read
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("get") << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: x\r\n\r\n") << 0
                         << "/api/v1/status" << QByteArray();
    // The reader decodes %2e but leaves the dots in the path, so whoever serves files from it has
    // to refuse them; the traversal rows of the web app test check that.
    QTest::newRow("encoded dots decoded") << QByteArray("GET /assets/%2e%2e/x HTTP/1.1\r\n\r\n") << 0
                                          << "/assets/../x" << QByteArray();
    QTest::newRow("post body") << QByteArray("POST /login HTTP/1.1\r\nContent-Length: 5\r\n\r\nab=cd") << 0
                               << "/login" << QByteArray("ab=cd");
    // Only the request line ends in a lone LF here; the header line keeps CR LF, so both endings
    // are accepted within one head.
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.0\nHost: x\r\n\r\n") << 0 << "/"
                                   << QByteArray();
    QTest::newRow("no target slash") << QByteArray("GET x HTTP/1.1\r\n\r\n") << 400 << "" << QByteArray();
    QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nno colon\r\n\r\n") << 400 << ""
                                << QByteArray();
    QTest::newRow("http 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505 << "" << QByteArray();
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << 501 << "" << QByteArray();
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                     << 400 << "" << QByteArray();
    // 65537 is 64 * 1024 + 1. No body byte follows, so the refusal rests on the announced length
    // alone.
    QTest::newRow("body over 64 KB")
        << QByteArray("POST /login HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << 413 << "" << QByteArray();
    // The 17000 filler bytes alone pass 16 * 1024 = 16384.
    QTest::newRow("head over 16 KB")
        << QByteArray("GET / HTTP/1.1\r\nX-A: " + QByteArray(17000, 'a') + "\r\n\r\n") << 431 << ""
        << QByteArray();
}

void TestHttpMessage::requests() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, failure);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    RequestReader reader;
    const auto state = reader.feed(bytes);
    // A failed reader has no request to take, so these rows stop after the status.
    if (failure != 0) {
        QCOMPARE(state, RequestReader::State::Failed);
        QCOMPARE(reader.failure(), failure);
        return;
    }
    QCOMPARE(state, RequestReader::State::Ready);
    const HttpRequest r = reader.take();
    QCOMPARE(r.path, path);
    QCOMPARE(r.body, body);
}

void TestHttpMessage::piecesAndPipelining() {
    const QByteArray two = "GET /a?silo=1&silo=2&x=a+b HTTP/1.1\r\nConnection: close\r\n\r\n"
                           "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz";
    RequestReader reader;
    // Goes in byte by byte up to the last but one. The first request becomes Ready on the way, and
    // the bytes of the second must wait behind it without disturbing it.
    for (const char c : two.left(two.size() - 1)) {
        reader.feed(QByteArray(1, c));
    }
    QCOMPARE(reader.state(), RequestReader::State::Ready);
    // Taking the first request makes the reader go on with the bytes it already holds, which is
    // why the state is NeedMore right after.
    const HttpRequest a = reader.take();
    QCOMPARE(a.path, QStringLiteral("/a"));
    // A repeated parameter keeps all its values in order, and a plus sign in a query reads as a
    // space.
    QCOMPARE(a.query.allQueryItemValues(QStringLiteral("silo")), QStringList({"1", "2"}));
    QCOMPARE(a.query.queryItemValue(QStringLiteral("x")), QStringLiteral("a b"));
    QVERIFY(!a.keepAlive());
    QCOMPARE(reader.state(), RequestReader::State::NeedMore); // b's last body byte is missing
    reader.feed("z");
    QCOMPARE(reader.state(), RequestReader::State::Ready);
    const HttpRequest b = reader.take();
    QCOMPARE(b.method, QByteArray("POST"));
    QCOMPARE(b.body, QByteArray("xyz"));
    // HTTP/1.1 without a Connection header keeps the connection open; the first request said
    // close.
    QVERIFY(b.keepAlive());
}

void TestHttpMessage::limitsHoldLittle() {
    // A head that never ends is refused once it passes the limit, holding nothing after.
    RequestReader reader;
    reader.feed("GET / HTTP/1.1\r\n");
    const QByteArray filler = "X-Fill: " + QByteArray(1000, 'f') + "\r\n";
    while (reader.state() == RequestReader::State::NeedMore) {
        // The limit is checked after a piece is added, so the buffer may pass it by at most one
        // piece, here 8 + 1000 + 2 = 1010 bytes.
        QVERIFY(reader.buffered() <= MaxHeadBytes + filler.size());
        reader.feed(filler);
    }
    QCOMPARE(reader.failure(), 431);
    QCOMPARE(reader.buffered(), 0);
    // A head of just under the limit is fine.
    RequestReader fits;
    // The request line takes 16 bytes, the header name with its space 5 and the line ends 4. With
    // MaxHeadBytes - 30 filler bytes the head is 5 bytes under the limit.
    fits.feed("GET / HTTP/1.1\r\nX-A: " + QByteArray(MaxHeadBytes - 30, 'a') + "\r\n\r\n");
    QCOMPARE(fits.state(), RequestReader::State::Ready);
}

QTEST_GUILESS_MAIN(TestHttpMessage)
#include "tst_http_message.moc"
