// The reply decoders as functions: what they make of the bytes the line delivers.
#include "scale/ReplyDecoder.h"

#include "core/UDF.h"

#include <QtTest>

using namespace granolux;

namespace {

// "weight 2 '  1234 '" and the like, one per event that is not "nothing yet".
QStringList describe(const std::vector<ReplyEvent>& events) {
    // NothingYet adds no text, so a row that expects an empty list also fits a decoder that
    // answered every piece with NothingYet.
    QStringList out;
    for (const ReplyEvent& e : events) {
        switch (e.kind) {
        case ReplyEventKind::NothingYet:
            break;
        case ReplyEventKind::Weight:
            out << QString("weight %1 '%2'").arg(e.silo).arg(QString::fromStdString(e.weightText));
            break;
        case ReplyEventKind::BadWeight:
            out << QString("bad %1 '%2'").arg(e.silo).arg(QString::fromStdString(e.weightText));
            break;
        case ReplyEventKind::Reading:
            out << "reading " + QString::fromStdString(e.weightText);
            break;
        case ReplyEventKind::ConnectReport:
            out << "connect";
            break;
        case ReplyEventKind::ModemResult:
            out << "modem " + QString::fromStdString(e.weightText);
            break;
        case ReplyEventKind::NoFrameStart:
            out << "noise";
            break;
        case ReplyEventKind::Unasked:
            out << "unasked";
            break;
        case ReplyEventKind::CutShort:
            out << "cut";
            break;
        case ReplyEventKind::NotAFrame:
            out << "not a frame";
            break;
        }
    }
    return out;
}

} // namespace

// The decoders are handed a ReplyParserState and give back the next one with their events. A test
// that feeds several pieces has to pass r.state on, or it loses the buffered characters, the
// awaited silo and the count still owed. Qt Test pairs gedge and kubota with their rows through
// the _data suffix.
class TestReplyDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gedge_data();
    void gedge();
    void requestDropsWhatCameBefore();
    void replyRunsItsWholeLength();
    void kubota_data();
    void kubota();
    void otherModelKeepsEverything();
};

void TestReplyDecoder::gedge_data() {
    QTest::addColumn<int>("phase"); // LinkPhase
    // 0 stands for nobody asked; a whole frame that arrives then comes out as unasked, whatever
    // its weight.
    QTest::addColumn<int>("awaited");
    QTest::addColumn<QString>("received"); // pieces separated by |
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("left");
    const int connected = static_cast<int>(LinkPhase::Connected);
    const int dialling = static_cast<int>(LinkPhase::Dialling);
    const int down = static_cast<int>(LinkPhase::NotConnected);
    const QString tare = "\r\n[02T      0 kg]\r\n";
    // A frame has 15 characters: four of head, seven of weight field, then blank, kg and bracket.
    // Here the field is '  1234 ' with its blanks kept. Taking it clears the awaited silo, the
    // line end before the tare frame is noise, and the tare frame finds nobody waiting.
    QTest::newRow("whole frame, tare frame owed to nobody")
        << connected << 2 << "[02N  1234  kg]" + tare
        << QStringList{"weight 2 '  1234 '", "noise", "unasked"} << "\r\n";
    QTest::newRow("frame waits for its 15th character")
        << connected << 2 << "[02N   987 k" << QStringList{} << "[02N   987 k";
    QTest::newRow("in pieces") << connected << 2 << "[02N|    98|7 kg]"
                               << QStringList{"weight 2 '    987'"} << "";
    QTest::newRow("decimal point is a point") << connected << 2 << "[02N 1234.5 kg]"
                                              << QStringList{"weight 2 ' 1234.5'"} << "";
    // std::stod alone may stop at the comma and return 1234, so the field has to be checked as a
    // whole before it counts as a weight.
    QTest::newRow("decimal comma is no number") << connected << 2 << "[02N 1234,5 kg]"
                                                << QStringList{"bad 2 ' 1234,5'"} << "";
    QTest::newRow("noise before the frame") << connected << 5 << "x7Q!z[05N   4321 kg]"
                                            << QStringList{"noise", "weight 5 '   4321'"} << "";
    // Without an opening bracket all but the last nine characters go as noise: 30 arrive, 21 are
    // dropped. Nine is as much of NO CARRIER as can stand before its last letter, so a result code
    // split between pieces can still be put together.
    QTest::newRow("no frame start, no weight")
        << connected << 1 << "ERR:   4711 Z\r\nERR:   4711 Z\r\n" << QStringList{"noise"}
        << " 4711 Z\r\n";
    QTest::newRow("nobody asked") << connected << 0 << "[01N    100 kg]"
                                  << QStringList{"unasked"} << "";
    QTest::newRow("garbled field answers the request")
        << connected << 1 << "[01N  ERR   kg]" + tare
        << QStringList{"bad 1 '  ERR  '", "noise", "unasked"} << "\r\n";
    // A reply spoilt by what got into it answers nothing: the next whole frame may be its own
    // tare frame or the noise's.
    QTest::newRow("frame cut short by the next") << connected << 3 << "[03N   12[03N     55 kg]"
                                                 << QStringList{"cut", "unasked"} << "";
    QTest::newRow("noise between the pieces of a frame")
        << connected << 3 << "[03N   3|12 ab|333 kg]" + QString(tare).replace("02", "03")
        << QStringList{"not a frame", "noise", "unasked"} << "\r\n";
    // The 15 characters from the bracket are '[03N   3Qx7!z33', which do not end in a closing
    // bracket. The frame is refused, then the search goes on behind its start instead of skipping
    // all 15, and the last nine characters remain.
    QTest::newRow("noise of five between the pieces")
        << connected << 3 << "[03N   3|Qx7!z|333 kg]\r\n"
        << QStringList{"not a frame", "noise"} << "333 kg]\r\n";
    // The 15th character is a blank and the bracket comes 16th. One character too many is enough
    // to refuse the frame, even though its field reads 6666.
    QTest::newRow("closing bracket out of place") << connected << 6 << "[06N   6666 kg ]"
                                                  << QStringList{"not a frame", "noise"} << "6666 kg ]";
    QTest::newRow("a flood's frame start before the reply")
        << connected << 2 << "[a]|[02N   2222 kg]" << QStringList{"cut", "unasked"} << "";
    QTest::newRow("a flood's frame start with a number where the field goes")
        << connected << 3 << "[Zq~-949718Zq~~" << QStringList{"not a frame", "noise"}
        << "49718Zq~~";
    // The brackets stand 15 characters apart, so this passes as a frame although its head is
    // 'Zq~'. The 3 in the event is the awaited silo, not something read from the frame.
    QTest::newRow("a flood's frame whose field is no number")
        << connected << 3 << "[Zq~-9497x8Zq~]" << QStringList{"bad 3 '-9497x8'"} << "";
    QTest::newRow("sign apart from the digits") << connected << 2 << "[02N-   3.5 kg]"
                                                << QStringList{"weight 2 '-   3.5'"} << "";
    QTest::newRow("plus sign") << connected << 2 << "[02N+    12 kg]"
                               << QStringList{"weight 2 '+    12'"} << "";
    // std::stod would read 1e3 as 1000, and in the next row 1.2.3 as 1.2. Both must come out as
    // bad weights.
    QTest::newRow("exponent is no weight") << connected << 2 << "[02N    1e3 kg]"
                                           << QStringList{"bad 2 '    1e3'"} << "";
    QTest::newRow("two points are no weight") << connected << 2 << "[02N  1.2.3 kg]"
                                              << QStringList{"bad 2 '  1.2.3'"} << "";
    // Blanks have to be judged before they are removed: squeezed first, '  12 34' would pass as
    // 1234.
    QTest::newRow("blanks inside the digits are no weight")
        << connected << 2 << "[02N  12 34 kg]" << QStringList{"bad 2 '  12 34'"} << "";
    QTest::newRow("two replies, the first counts")
        << connected << 2 << "[02N    111 kg][02N    222 kg]"
        << QStringList{"weight 2 '    111'", "unasked"} << "";
    // The first piece leaves eight characters waiting in the buffer. Once the code is complete on
    // a connected line, the line end behind it goes too, unlike in the busy row below.
    QTest::newRow("carrier lost") << connected << 4 << "\r\nNO CAR|RIER\r\n"
                                  << QStringList{"modem NO CARRIER"} << "";
    // An echoed request is eight characters long, so the second bracket falls inside the first 15
    // and cuts the first echo. The second echo stays as a possible frame start.
    QTest::newRow("echoed requests are no weight")
        << connected << 1 << "[01GPG?][01GPG?]" << QStringList{"cut"} << "[01GPG?]";
    QTest::newRow("connect report with echo") << dialling << 0 << "ATDT555\r|\r\nCONNECT 9600\r\n"
                                              << QStringList{"connect"} << "";
    QTest::newRow("CONNECT in 10 characters is not enough")
        << dialling << 0 << "CONNECT 96" << QStringList{} << "CONNECT 96";
    QTest::newRow("the 11th ends the dial") << dialling << 0 << "CONNECT 96|0"
                                            << QStringList{"connect"} << "";
    QTest::newRow("lower case is not a report")
        << dialling << 0 << "\r\nconnect 9600\r\n" << QStringList{} << "\r\nconnect 9600\r\n";
    // The result code leaves the buffer together with the echo before it; only what follows it
    // stays.
    QTest::newRow("busy") << dialling << 0 << "ATDT555\r\r\nBUSY\r\n"
                          << QStringList{"modem BUSY"} << "\r\n";
    QTest::newRow("no carrier once the line ends") << dialling << 0 << "ATDT5\r\r\nNO CARRIER|\r"
                                                   << QStringList{"modem NO CARRIER"} << "\r";
    QTest::newRow("not connected keeps everything")
        << down << 1 << "[01N    100 kg]" << QStringList{} << "[01N    100 kg]";
    QTest::newRow("weights are not looked for while dialling")
        << dialling << 1 << "[01N    100 kg]" << QStringList{} << "[01N    100 kg]";
}

void TestReplyDecoder::gedge() {
    QFETCH(int, phase);
    QFETCH(int, awaited);
    QFETCH(QString, received);
    QFETCH(QStringList, events);
    QFETCH(QString, left);
    ReplyParserState state;
    state.awaitedSilo = awaited;
    std::vector<ReplyEvent> all;
    std::string accumulated;
    // The bar separates pieces, so no row can use it as a received character. State goes from
    // piece to piece as it does between reads of the line.
    for (const QString& piece : received.split('|')) {
        DecodeResult r = DecodeGedge(state, piece.toStdString(), static_cast<LinkPhase>(phase));
        // A decoder with nothing to tell must answer NothingYet, not an empty list.
        QVERIFY(!r.events.empty());
        all.insert(all.end(), r.events.begin(), r.events.end());
        state = r.state;
    }
    QCOMPARE(describe(all), events);
    QCOMPARE(QString::fromStdString(state.buffer), left);
    for (const ReplyEvent& e : all) {
        if (e.kind == ReplyEventKind::Weight) {
            QCOMPARE(e.frame.size(), GedgeFrameLength);
            // Removing the blanks first matters for a sign set apart: '-   3.5' becomes -3.5,
            // while std::stod on the raw field would find no number behind the sign.
            QCOMPARE(e.weight, std::stod(RemoveSpaces(e.weightText)));
            QCOMPARE(state.awaitedSilo, 0); // answered: nothing more is owed to that silo
        }
    }
}

void TestReplyDecoder::requestDropsWhatCameBefore() {
    // A reply of silo 1 arriving late is gone once silo 2 is asked.
    ReplyParserState state;
    state.buffer = "[01N    1";
    // Asking must also empty the buffer. The nine characters kept from silo 1 and the six of '11
    // kg]' would otherwise make a whole frame, and 111 would be taken as the weight of silo 2.
    DecodeResult asked = ExpectReply(state, 2);
    QCOMPARE(describe(asked.events), QStringList{"unasked"});
    QCOMPARE(asked.state.awaitedSilo, 2);
    DecodeResult r = DecodeGedge(asked.state, "11 kg][02N    222 kg]", LinkPhase::Connected);
    QCOMPARE(describe(r.events), (QStringList{"noise", "weight 2 '    222'"}));
    // Given up: a reply after that is owed to nobody.
    ReplyParserState waiting = ExpectReply({}, 3).state;
    DecodeResult late = DecodeGedge(StopWaiting(waiting), "[03N    333 kg]", LinkPhase::Connected);
    QCOMPARE(describe(late.events), QStringList{"unasked"});
}

void TestReplyDecoder::replyRunsItsWholeLength() {
    // The next request waits until the reply has had its 30 characters: a pause inside it
    // cannot let its tare frame pass for the next silo's reply.
    ReplyParserState state = ExpectReply({}, 2).state;
    DecodeResult r = DecodeGedge(state, "[02N   2222 kg]\r\n[0", LinkPhase::Connected);
    QCOMPARE(describe(r.events), (QStringList{"weight 2 '   2222'", "noise"}));
    // 19 characters have come since the frame start: 15 of the frame, two of the line end and two
    // of the tare frame. 30 less 19 leaves 11.
    QCOMPARE(r.state.replyOwed, std::size_t{11});
    r = DecodeGedge(r.state, "2T      0", LinkPhase::Connected);
    QCOMPARE(r.state.replyOwed, std::size_t{2});
    r = DecodeGedge(r.state, " kg]\r\n", LinkPhase::Connected);
    // Six characters arrive while two are owed. The count is unsigned and must stop at zero, as
    // plain subtraction would wrap to a huge number and hold up the next request.
    QCOMPARE(r.state.replyOwed, std::size_t{0});
    QCOMPARE(describe(r.events), QStringList{"unasked"});
    // A spoilt reply is owed in the same way, from its frame start.
    state = ExpectReply({}, 3).state;
    r = DecodeGedge(state, "xx[03N   3Qx7!z333", LinkPhase::Connected);
    QCOMPARE(r.state.awaitedSilo, 0);
    // The two characters before the bracket do not count. 16 have come from the bracket on, which
    // leaves 14.
    QCOMPARE(r.state.replyOwed, std::size_t{14});
    // An echo of the request is no part of the reply and spoils nothing.
    state = ExpectReply({}, 1).state;
    r = DecodeGedge(state, "[01GPG?][01N   1111 kg]", LinkPhase::Connected);
    QCOMPARE(describe(r.events), (QStringList{"cut", "weight 1 '   1111'"}));
    // The next request owes nothing of the last reply.
    QCOMPARE(ExpectReply(r.state, 2).state.replyOwed, std::size_t{0});
}

void TestReplyDecoder::kubota_data() {
    QTest::addColumn<QString>("received"); // pieces separated by |, \x02 as ^
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("left");
    QTest::newRow("blanks removed") << "^ST,GS,   12 50kg\r\n" << QStringList{"reading 1250"} << "";
    QTest::newRow("waits for the 16th character")
        << "^ST,GS,    4567|k" << QStringList{"reading 4567"} << "";
    // Characters before the start mark are reported as noise, but the kg and line end behind a
    // complete reading go without an event.
    QTest::newRow("tail of a lost reading dropped")
        << "67kg\r\n^ST,GS,      89kg\r\n" << QStringList{"noise", "reading 89"} << "";
    // The 16th character that completes a reading may be the start mark of the next one. It has to
    // stay in the buffer, or the second reading would lose its start.
    QTest::newRow("back to back") << "^ST,GS,      11^ST,GS,      22^"
                                  << QStringList{"reading 11", "reading 22"} << "^";
    QTest::newRow("reading cut short by the next")
        << "^ST,GS^ST,GS,    4567kg\r\n" << QStringList{"cut", "reading 4567"} << "";
}

void TestReplyDecoder::kubota() {
    QFETCH(QString, received);
    QFETCH(QStringList, events);
    QFETCH(QString, left);
    ReplyParserState state;
    std::vector<ReplyEvent> all;
    for (QString piece : received.split('|')) {
        // The piece is a copy because replace changes it in place; the real start character is put
        // in here and turned back into ^ for the comparison below.
        DecodeResult r = DecodeKubota(state, piece.replace('^', '\x02').toStdString());
        all.insert(all.end(), r.events.begin(), r.events.end());
        state = r.state;
    }
    QCOMPARE(describe(all), events);
    QCOMPARE(QString::fromStdString(state.buffer).replace('\x02', '^'), left);
}

void TestReplyDecoder::otherModelKeepsEverything() {
    ReplyParserState state;
    std::string sent;
    // More characters than ReplyBufferLimit are needed for the size check to hold. The running
    // alphabet shows which end was kept, which a single repeated letter could not.
    for (int i = 0; i < 5000; ++i) {
        sent += static_cast<char>('a' + i % 26);
    }
    DecodeResult r = KeepReceived(state, sent);
    QCOMPARE(r.state.buffer.size(), ReplyBufferLimit);
    QVERIFY(r.state.buffer == sent.substr(sent.size() - ReplyBufferLimit));
    QCOMPARE(describe(r.events), QStringList{});
}

QTEST_GUILESS_MAIN(TestReplyDecoder)
#include "tst_reply_decoder.moc"
