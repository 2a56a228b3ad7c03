// The line monitor: bytes made visible and as hex, the ring that keeps only the newest
// records, the link's traffic and readings through the tap, and the window that installs the
// tap only while it is shown; and a lost line told in the operator's words for its system
// error.
#include "gui/scale/LineMonitorWindow.h"
#include "scale/ScaleLink.h"

#include "scale/ScaleFakes.h"
#include "support/TestProgram.h"

#include <QFile>

#include <cerrno>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace granolux;
using namespace granolux::test;

namespace {

// Renders the ring from oldest to newest, one string a record, with the kind in front. Bytes go
// through VisibleText(), so expected lists are written with marks such as <CR><LF>.
QStringList records(const LineMonitorRing& ring) {
    QStringList out;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const LineRecord& r = ring.at(i);
        const char* kind = r.kind == LineRecord::Kind::Sent       ? "sent "
                           : r.kind == LineRecord::Kind::Received ? "received "
                                                                  : "reading ";
        out << QString::fromLatin1(kind) + QString::fromStdString(VisibleText(r.bytes));
    }
    return out;
}

} // namespace

class tst_LineMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void visibleAndHex_data();
    void visibleAndHex();
    void ringKeepsTheNewest();
    void linkTellsTrafficAndReadings();
    void windowTapsOnlyWhileShown();
    void lostLineInLinuxTerms_data();
    void lostLineInLinuxTerms();
};

void tst_LineMonitor::visibleAndHex_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("hex");
    QTest::newRow("request") << QByteArray("[01GPG?]") << "[01GPG?]" << "5B 30 31 47 50 47 3F 5D";
    QTest::newRow("line end") << QByteArray("kg]\r\n") << "kg]<CR><LF>" << "6B 67 5D 0D 0A";
    // The literal is split because a hex escape takes in all hex digits that follow: "\x02A" in
    // one piece would be a single escape and not STX followed by A.
    QTest::newRow("kubota frame") << QByteArray("\x02" "A\x03") << "<STX>A<ETX>" << "02 41 03";
    // The length is given because the text starts with a NUL, at which a plain C string would
    // already end. DEL has no name in the visible form and appears as its hex value.
    QTest::newRow("nul and del") << QByteArray("\0\x7f", 2) << "<NUL><7F>" << "00 7F";
    // A real "<" is written as <3C>, so it cannot be mistaken for the start of a mark such as
    // <CR>.
    QTest::newRow("high byte, angle") << QByteArray("\xe9<") << "<E9><3C>" << "E9 3C";
    QTest::newRow("empty") << QByteArray() << "" << "";
}

void tst_LineMonitor::visibleAndHex() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, visible);
    QFETCH(QString, hex);
    // Built from pointer and size, so that the NUL row keeps both of its bytes.
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QCOMPARE(QString::fromStdString(VisibleText(view)), visible);
    QCOMPARE(QString::fromStdString(HexText(view)), hex);
}

void tst_LineMonitor::ringKeepsTheNewest() {
    // Room for four records; the fifth pushes out "sent a", while added() goes on counting all
    // that were ever taken in.
    LineMonitorRing ring(4);
    ring.sent("a");
    ring.received("b");
    ring.reading("c");
    ring.sent("d");
    ring.received("e");
    QCOMPARE(records(ring), QStringList({"received b", "reading c", "sent d", "received e"}));
    QCOMPARE(ring.added(), std::uint64_t(5));

    // A long chunk takes several records, each bounded.
    ring.received(std::string(LineMonitorRing::ChunkLimit * 2 + 1, 'x'));
    QCOMPARE(ring.size(), std::size_t(4));
    QCOMPARE(ring.at(3).bytes, std::string("x"));
    QCOMPARE(ring.at(2).bytes.size(), LineMonitorRing::ChunkLimit);

    ring.paused = true;
    ring.sent("ignored");
    // Still 8: a record offered during a pause is neither kept nor counted.
    QCOMPARE(ring.added(), std::uint64_t(8));
    ring.paused = false;
    ring.clear();
    QCOMPARE(ring.size(), std::size_t(0));
    ring.sent("f");
    QCOMPARE(records(ring), QStringList({"sent f"}));
    // 66 is the hex code of "f". The kind is padded to a fixed width so that the columns line up,
    // and contains() leaves open what stands before it on the line.
    QVERIFY(QString::fromStdString(ring.text()).contains(" sent     f  | 66\n"));
}

void tst_LineMonitor::linkTellsTrafficAndReadings() {
    TestProgram program;
    gedgeSettings(program.context.AppSettings, {2});
    LinkFixture f(program.context);
    auto& line = f.line;
    auto& link = f.link;
    LineMonitorRing ring;
    // Set before the link starts, so that the first request is recorded too.
    link.setLineTap(&ring);
    std::vector<std::pair<int, double>> readings;
    link.onReading = [&](int silo, double weight) { readings.emplace_back(silo, weight); };
    link.FormCreate();
    link.StartSequence();
    f.tick();
    // A reply of two frames, weight and tare, each with a line end. It arrives in one piece and is
    // recorded as one chunk, yet yields four reading records.
    line.input = gedgeReply("02", "   1234");
    link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    // Noise where a reply belongs: nothing is taken from it.
    f.tick();
    line.input = std::string(32, '#');
    link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));

    // The tare frame and the line ends after the weight frame are owed to no request.
    QCOMPARE(records(ring),
             QStringList({"sent [02GPG?]", "received [02N   1234 kg]<CR><LF>[02T      0 kg]<CR><LF>",
                          "reading weight 1234 for silo 2", "reading ignored: no frame start",
                          "reading ignored: no request waiting",
                          "reading ignored: no request waiting", "sent [02GPG?]",
                          "received ################################",
                          "reading ignored: no frame start"}));
    // The ring is declared after the link's fixture and so is destroyed first; taking the tap off
    // leaves the link with no pointer to it. The link must drop its reply hook along with the tap.
    link.setLineTap(nullptr);
    QVERIFY(!link.onReplyEvent);
    // One pair for the whole run: neither the tare frame nor the noise may reach onReading as a
    // weight.
    QCOMPARE(readings, (std::vector<std::pair<int, double>>{{2, 1234.0}}));
}

void tst_LineMonitor::windowTapsOnlyWhileShown() {
    TestProgram program;
    // Declared before the window, so the callback still has a valid variable to write to while the
    // window is being destroyed.
    LineTap* installed = nullptr;
    TfmLineMonitor window(program.box(), [&](LineTap* tap) { installed = tap; });
    QVERIFY(installed == nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(installed, static_cast<LineTap*>(&window.ring()));

    installed->sent("[01GPG?]");
    installed->reading("weight 5 for silo 1");
    // The text follows the ring with some delay, hence the wait; the line checked next was
    // recorded earlier and needs none.
    QTRY_VERIFY(window.meTraffic->toPlainText().contains("reading  weight 5 for silo 1"));
    QVERIFY(window.meTraffic->toPlainText().contains("sent     [01GPG?]  | 5B 30 31"));

    window.btPause->click();
    installed->sent("while paused");
    // Refreshed by hand, so that the absence of the text shows the pause at work and not a view
    // that has yet to catch up.
    window.refresh();
    QVERIFY(!window.meTraffic->toPlainText().contains("while paused"));
    window.btPause->click();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("traffic.txt"));
    QVERIFY(window.saveTo(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Two records, one line each; what was sent during the pause is not in the file either.
    QCOMPARE(QString::fromLatin1(saved.readAll()).count('\n'), 2);
    QString failure;
    // The folder does not exist and is not created, so saving returns false and gives the reason
    // through the second argument.
    QVERIFY(!window.saveTo(dir.filePath(QStringLiteral("no/such/folder/x.txt")), &failure));
    QVERIFY(!failure.isEmpty());

    window.btClear->click();
    QVERIFY(window.meTraffic->toPlainText().isEmpty());
    QCOMPARE(window.ring().size(), std::size_t(0));

    window.hide();
    QVERIFY(installed == nullptr);
}

void tst_LineMonitor::lostLineInLinuxTerms_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("pulled adapter")
        << EIO << "the scale's line was lost (input/output error): is the adapter plugged in?";
    QTest::newRow("device gone")
        << ENODEV << "the scale's line was lost (the device is gone): is the adapter plugged in?";
    // Without a system error the message stays as it was, with nothing in its details.
    QTest::newRow("no error number") << 0 << "";
}

void tst_LineMonitor::lostLineInLinuxTerms() {
    QFETCH(int, error);
    QFETCH(QString, text);
    TestProgram program;
    gedgeSettings(program.context.AppSettings, {1});
    LinkFixture f(program.context);
    f.line.failuresMeanLineGone = true;
    f.link.StartSequence();
    // The first poll goes through on a working line; the failures are set after it, so the line is
    // lost in the middle of polling and not at the start.
    f.tick();
    f.line.writeFailure = "WriteFile function failed (win error code: 5)";
    // Opening the port fails as well, so the link cannot recover at once, and still one box is
    // expected.
    f.line.openFailure = "Unable to open com port (win error code: 2)";
    f.line.failureErrno = error;
    f.tick();
    QTRY_COMPARE(program.dialogs.shown.size(), std::size_t(1));
    const DialogRequest& box = program.dialogs.shown.front();
    const std::string original =
        ScaleLink::LineLostText("reason: WriteFile function failed (win error code: 5)");
    // With a system error the operator's words are the text and the original message moves to the
    // details; without one the original stays the text and the details are empty.
    QCOMPARE(QString::fromStdString(box.text),
             text.isEmpty() ? QString::fromStdString(original) : text);
    QCOMPARE(box.details, text.isEmpty() ? std::string() : original);
}

QTEST_MAIN(tst_LineMonitor)
#include "tst_line_monitor.moc"
