// What reaches the boxes, gauges, alarms and LOG.DBF over a real pseudo-terminal, when the
// far end is noisy, slow, silent or a modem that loses its carrier: every weight shown,
// logged and alarmed on must be a current reading of the silo it names. The whole test runs
// with a German number format, in which the PC's decimal separator is a comma.
#include "ScaleFakes.h"
#include "SiloLink.h"

#include "log/WeightLog.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"
#include "gui/silos/GaugeGeometry.h"
#include "gui/silos/SiloWindowFixture.h"
#include "support/TestProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <map>

using namespace granolux;
using namespace granolux::test;

namespace {

// Silo n weighs n * 1111 kg in the simulator: a weight in the wrong silo shows at once.
QString weightOf(int silo) {
    // A one-digit silo gives four equal digits, such as "3333" for silo 3, so the text alone tells
    // which silo it came from.
    return QString::number(silo * 1111);
}
// Right-aligns the weight in seven characters: silo 2 gives three spaces and "2222". The tests
// compare this whole field with the text that the link keeps.
QString field7Of(int silo) {
    return QString("%1").arg(weightOf(silo), 7);
}

// Turns silo numbers into simulator arguments: {1, 2} gives --silo 01:1111 --silo 02:2222. The 0
// is literal text, so the two-digit number comes out right for silos 1 to 9 only.
QStringList simSilos(std::initializer_list<int> silos) {
    QStringList args;
    for (int n : silos) {
        args << "--silo" << QString("0%1:%2").arg(n).arg(weightOf(n));
    }
    return args;
}

// Called at the start of each test, before its SiloLink exists. Tests that need a capacity, an
// alarm, dialling or logging change the same AppSettings afterwards, still before the link is
// started. The interval is in seconds.
void settings(ProgramContext& program, std::initializer_list<int> enabled,
              double interval = 0.2) {
    gedgeSettings(program.AppSettings, enabled);
    program.AppSettings.ScaleInterval = Real48::fromDouble(interval);
}

// A GEDGE reply with this weight field.
std::string reply(const std::string& request, const std::string& field7) {
    // The two characters after the opening bracket are the silo number, so "[02GPG?]" is answered
    // as silo "02". An empty request would make substr throw.
    return gedgeReply(request.substr(1, 2), field7);
}

// The weights the link took, per silo.
struct Taken {
    // Takes over the link's onReplyEvent handler. The handler holds this object's address, so a
    // Taken must not be copied or moved while the link reports events.
    explicit Taken(ScaleLink& link) {
        link.onReplyEvent = [this](const ReplyEvent& e) {
            // Other kinds of reply event are ignored, so a silo without an entry in the map has
            // never delivered a weight.
            if (e.kind == ReplyEventKind::Weight) {
                fields[e.silo] << QString::fromStdString(e.weightText);
                ++count;
            }
        };
    }
    // True once every listed silo has delivered n weights. The count() check comes first because
    // at() throws for a silo that has no entry yet.
    bool atLeast(int n, std::initializer_list<int> silos) const {
        for (int s : silos) {
            if (!fields.count(s) || fields.at(s).size() < n) {
                return false;
            }
        }
        return true;
    }
    // Silos whose weights are not all their own.
    QStringList wrong() const {
        // Compares all seven characters, so a shifted or shortened field is reported as well as
        // another silo's weight. The list is also empty when nothing was taken, which is why the
        // tests wait on atLeast() first.
        QStringList out;
        for (const auto& [silo, list] : fields) {
            for (const QString& f : list) {
                if (f != field7Of(silo)) {
                    out << QString("silo %1 got '%2'").arg(silo).arg(f);
                }
            }
        }
        return out;
    }
    // Keyed by silo number, counted from 1, unlike the link's LastWeightText, whose index 0 is
    // silo 1.
    std::map<int, QStringList> fields;
    int count = 0;
};

// The polled list holds silo numbers as plain text without a leading zero, "1" and not "01".
int requestsFor(const QStringList& polled, int silo) {
    return static_cast<int>(polled.count(QString::number(silo)));
}

// LOG.DBF in dir, opened by the monitor, which logs it from its logging timer; the ticks are
// counted.
class LogTable {
public:
    // Creates the empty table on disk before the monitor opens its log in the same directory, then
    // hooks the logging timer. Needs a monitor that already exists, so it is called after the link
    // is started.
    bool open(const QString& dir, SiteMonitor& monitor) {
        dbf::CreateTable((dir + "/LOG.DBF").toStdString(), dbf::LogTableFields());
        monitor.openLog(dir.toStdString() + "/");
        // Points to the monitor's own table, which this class does not own: the monitor must
        // outlive any call of records().
        table = &monitor.logTable();
        // The capture copies the monitor's handler before the assignment replaces it. Without that
        // copy the wrapper could count ticks but would no longer log anything.
        monitor.tmLogging->OnTimer = [this, tick = monitor.tmLogging->OnTimer] {
            ++ticks;
            tick();
        };
        return table->Active();
    }
    // Valid only after open(), since the pointer is null until then.
    int records() { return table->RowCount(); }

    TTable* table = nullptr;
    int ticks = 0;
};

} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot with the same name and
// _data. A test sets up the context, starts a SiloLink against a simulator or a scripted answer,
// waits for a condition with a time limit, then compares. QVERIFY and QCOMPARE return from the
// function that fails, so later steps may rely on earlier ones.
class TestScaleFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every row, so settings changed by one row never reach the next. The new program
    // is built before the old one is destroyed; the old one's SiloLink, a local of its test, is
    // gone by then.
    void init() { test_ = std::make_unique<TestProgram>(); }

    void noiseAndPiecesKeepWeightsWithTheirSilo_data();
    void noiseAndPiecesKeepWeightsWithTheirSilo();
    void noFrameStartNoWeight_data();
    void noFrameStartNoWeight();
    void pauseInsideAReplyKeepsItsTail_data();
    void pauseInsideAReplyKeepsItsTail();
    void slowScaleKeepsSilosApart_data();
    void slowScaleKeepsSilosApart();
    void disabledSiloPassesThePoll_data();
    void disabledSiloPassesThePoll();
    void nothingButTheDialWhileDialling_data();
    void nothingButTheDialWhileDialling();
    void lostModemLinkIsNoticed_data();
    void lostModemLinkIsNoticed();
    void readingKeptWhenTheGaugeCannotBeDrawn_data();
    void readingKeptWhenTheGaugeCannotBeDrawn();
    void decimalPointWhateverTheLocale_data();
    void decimalPointWhateverTheLocale();
    void emptyOrNegativeEmptiesTheGauge_data();
    void emptyOrNegativeEmptiesTheGauge();
    void gaugeDrawnOnceFromItsOwnSilo();
    void lowLevelAlarmOnEveryPage_data();
    void lowLevelAlarmOnEveryPage();
    void reopenAsksTheFirstSiloFirst_data();
    void reopenAsksTheFirstSiloFirst();
    void staleReadingsAreNotLogged_data();
    void staleReadingsAreNotLogged();

private:
    ProgramContext& program() { return test_->context; }

    std::unique_ptr<TestProgram> test_; // a fresh one for each test
};

void TestScaleFaults::noiseAndPiecesKeepWeightsWithTheirSilo_data() {
    // Each column's name and type must match the QFETCH in the test, or the fetch fails at run
    // time.
    QTest::addColumn<QStringList>("line");
    QTest::newRow("noise and three pieces")
        << QStringList{"--noise-every", "100", "--noise-bytes", "5", "--pieces", "3"};
    QTest::newRow("random cuts and noise") << QStringList{"--random-cuts", "--pieces", "5",
                                                          "--noise-every", "70", "--noise-bytes",
                                                          "9", "--piece-gap", "5"};
    // The doubled backslashes put a backslash and a letter on the command line, not real control
    // characters.
    QTest::newRow("characters before each reply, long replies")
        << QStringList{"--prefix", "\\r\\nOK #", "--reply-length", "64"};
    // Interference that falls between the pieces of a reply spoils it: no weight from it.
    QTest::newRow("noise inside replies") << QStringList{"--noise-inside", "--noise-every", "100",
                                                         "--noise-bytes", "5", "--pieces", "3",
                                                         "--piece-gap", "20"};
    QTest::newRow("a flood of printable characters")
        << QStringList{"--noise-any", "--noise-inside", "--noise-every", "80", "--noise-bytes",
                       "8", "--pieces", "3", "--piece-gap", "20"};
}

void TestScaleFaults::noiseAndPiecesKeepWeightsWithTheirSilo() {
    QFETCH(QStringList, line);
    settings(program(), {1, 2, 3});
    SiloLink s(*test_);
    QVERIFY(s.start(simSilos({1, 2, 3}) + line));
    Taken taken(s.link());
    // A spoiled reply gives no weight, so six weights per silo can take more than six rounds. The
    // limit is tripled for that.
    QVERIFY(QTest::qWaitFor([&] { return taken.atLeast(6, {1, 2, 3}); }, 3 * WaitMs));
    QCOMPARE(taken.wrong(), QStringList());
    // Index 1 is silo 2: the link's arrays count from 0, silos from 1.
    QCOMPARE(QString::fromStdString(s.link().LastWeightText[1]), field7Of(2));
}

void TestScaleFaults::noFrameStartNoWeight_data() {
    QTest::addColumn<QString>("answer"); // silo 1's answer to every request
    QTest::newRow("error text twice") << "ERR:   4711 Z\r\nERR:   4711 Z\r\n";
    QTest::newRow("digits with no frame start") << "   4711   4711   4711   4711   4711\r\n";
    // 4711 is no simulated silo's weight, so if it turned up anywhere it could only have come from
    // this answer.
    QTest::newRow("a KUBOTA reading") << "\x02ST,GS,    4711kg\r\n\x02ST,GS,    4711kg\r\n";
    // A reply with noise inside is no answer: neither its own tare frame nor the noise may
    // stand in for it.
    const QString tare = "\r\n[01T      0 kg]\r\n";
    // The compiler joins the three literals; they are split to show the noise, "12 34", in the
    // middle of the field of a reply that would have read 1111.
    QTest::newRow("digits of noise inside the weight field") << "[01N   1" "12 34" "111 kg]" + tare;
    QTest::newRow("a frame start of noise inside the reply") << "[01N   11[x]" + tare;
    // After the bracket and three characters comes "-949718", seven characters long, just where a
    // weight stands after "[01N". The genuine frame follows later in the same answer.
    QTest::newRow("a flood's frame start, a number where the field goes")
        << "[Zq~-949718Zq~~[01N   1111 kg]" + tare;
    // Two extra characters before the "g" move the bracket two places to the right, while the
    // weight field itself is intact.
    QTest::newRow("noise shifts the closing bracket") << "[01N   1111 k7Pg]" + tare;
}

void TestScaleFaults::noFrameStartNoWeight() {
    QFETCH(QString, answer);
    settings(program(), {1, 2});
    SiloLink s(*test_);
    // The script is called with each request and returns the answer to it. Silo 1 gets the row's
    // text every time; the only other enabled silo gets a good reply.
    QVERIFY(s.startScripted([&](const std::string& request) {
        return request == "[01GPG?]" ? answer.toStdString() : reply(request, "   2222");
    }));
    Taken taken(s.link());
    // Silo 1 is given up after its three tries, twice; silo 2 answers in between.
    QVERIFY(QTest::qWaitFor([&] { return requestsFor(s.polled(), 1) >= 6; }, WaitMs));
    QVERIFY(taken.atLeast(1, {2}));
    // Not a single weight event for silo 1, which is stricter than checking that its last weight
    // is empty.
    QVERIFY(!taken.fields.count(1));
    QCOMPARE(QString::fromStdString(s.link().LastWeightText[0]), QString());
    QCOMPARE(s.box(1), QString());
    QCOMPARE(s.box(2), QString("2222"));
}

void TestScaleFaults::pauseInsideAReplyKeepsItsTail_data() {
    QTest::addColumn<int>("pauseMs"); // between the frame and the rest of the reply
    QTest::newRow("120 ms") << 120;
    QTest::newRow("400 ms") << 400;
}

void TestScaleFaults::pauseInsideAReplyKeepsItsTail() {
    // The scale stops after the frame for longer than the quiet gap, then sends its tare
    // frame; the next silo's reply comes later still. The tare frame must not be taken for it.
    QFETCH(int, pauseMs);
    // The 0.1 s poll is shorter than even the 120 ms pause, so the timer ticks while silo 1's tail
    // is still to come.
    settings(program(), {1, 2}, 0.1);
    SiloLink s(*test_);
    // Owns the delayed sends. Declared after the link, it is destroyed first, and the timers still
    // pending are dropped with it instead of sending through a link that is gone.
    QObject context;
    // The bytes are copied into the timer's lambda because the script has returned long before
    // they are sent.
    auto later = [&](int ms, std::string bytes) {
        QTimer::singleShot(ms, &context, [&s, bytes] { s.scripted->send(bytes); });
    };
    QVERIFY(s.startScripted([&](const std::string& request) {
        if (request == "[01GPG?]") {
            later(pauseMs, "[01T      0 kg]\r\n");
            return std::string("[01N   1111 kg]\r\n");
        }
        // With a pause of 120 ms silo 2's reply comes 150 ms after its request, which leaves time
        // for silo 1's tare frame to arrive first. The empty return value leaves the timer as the
        // only source of the reply.
        later(pauseMs + 30, reply(request, "   2222"));
        return std::string();
    }));
    Taken taken(s.link());
    QVERIFY(QTest::qWaitFor([&] { return taken.atLeast(3, {1, 2}); }, WaitMs));
    QCOMPARE(taken.wrong(), QStringList());
}

void TestScaleFaults::slowScaleKeepsSilosApart_data() {
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<double>("interval");
    // In each row the scale needs longer than one poll interval: at 700 ms against 500 ms a tick
    // falls while the answer is outstanding, and in the last row about nine ticks do.
    QTest::newRow("700 ms against a 0.5 s poll") << 700 << 0.5;
    QTest::newRow("300 ms against a 0.2 s poll") << 300 << 0.2;
    QTest::newRow("900 ms against a 0.1 s poll, in pieces") << 900 << 0.1;
}

void TestScaleFaults::slowScaleKeepsSilosApart() {
    QFETCH(int, turnaroundMs);
    QFETCH(double, interval);
    settings(program(), {1, 2, 3}, interval);
    SiloLink s(*test_);
    QVERIFY(s.start(simSilos({1, 2, 3}) << "--turnaround" << QString::number(turnaroundMs)
                                        << "--pieces" << "2"));
    Taken taken(s.link());
    QVERIFY(QTest::qWaitFor([&] { return taken.atLeast(3, {1, 2, 3}); }, 3 * WaitMs));
    QCOMPARE(taken.wrong(), QStringList());
    // Each silo asked once per turn: a request is not repeated while it may be answered.
    const QStringList polled = s.polled();
    // All three silos answer, so the same number twice in a row could only be a request repeated
    // too early.
    for (int i = 1; i < polled.size(); ++i) {
        QVERIFY2(polled[i] != polled[i - 1], qPrintable(polled.join(',')));
    }
}

void TestScaleFaults::disabledSiloPassesThePoll_data() {
    QTest::addColumn<int>("disabled");
    QTest::newRow("the first") << 1;
    QTest::newRow("one in the middle") << 2;
    QTest::newRow("the last") << 3;
}

void TestScaleFaults::disabledSiloPassesThePoll() {
    QFETCH(int, disabled);
    settings(program(), {1, 2, 3});
    SiloLink s(*test_);
    QVERIFY(s.start(simSilos({1, 2, 3})));
    ScaleLink& link = s.link();
    // Its turn has come: a Setup save now disables it (the silo window stays open).
    QVERIFY(QTest::qWaitFor(
        [&] { return link.PollFlags[static_cast<std::size_t>(disabled - 1)]; }, WaitMs));
    // Changed directly in the running program's settings, with no restart of the link, so the poll
    // has to notice it by itself.
    program().AppSettings.Silo(disabled).Enabled = false;
    const int before = static_cast<int>(s.polled().size());
    QVERIFY(QTest::qWaitFor([&] { return s.polled().size() >= before + 6; }, WaitMs));
    // Of the six or more new requests the first is dropped, which leaves at least five. Shared in
    // turn by the two remaining silos that is three and two, hence the minimum of 2 below.
    const QStringList after = s.polled().mid(before + 1); // one may have been on its way
    QCOMPARE(requestsFor(after, disabled), 0);
    for (int other = 1; other <= 3; ++other) {
        if (other != disabled) {
            QVERIFY(requestsFor(after, other) >= 2);
        }
    }
}

void TestScaleFaults::nothingButTheDialWhileDialling_data() {
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("the first dial") << false;
    QTest::newRow("a dial after a cancelled one") << true;
}

void TestScaleFaults::nothingButTheDialWhileDialling() {
    QFETCH(bool, cancelFirst);
    settings(program(), {1, 2});
    program().AppSettings.RemoteDialIn = true;
    program().AppSettings.RemoteDialInPhoneNumber = "5551234";
    SiloLink s(*test_);
    if (cancelFirst) {
        // Cancelled after the poll timer has ticked many times.
        onDialog(s, [](TfmDialingStatus& dialog) {
            // 1200 ms is about six periods of the 0.2 s poll. With the dialog as context object
            // the click is dropped if the dialog goes away first.
            QTimer::singleShot(1200, &dialog,
                               [&dialog] { QTest::mouseClick(dialog.Button1, Qt::LeftButton); });
        });
    }
    QVERIFY(s.start(simSilos({1, 2}) << "--modem" << "connect" << "--connect-delay" << "2500",
                    false));
    if (cancelFirst) {
        // Wait for both: the dial command must have reached the modem and the dialling dialog must
        // be gone before the second attempt starts.
        QVERIFY(QTest::qWaitFor(
            [&] { return s.sim->requests().size() == 1 && !s.window->dialingStatus(); }, WaitMs));
        QVERIFY(s.waitTicksAfter(5));
        // Must come before FormActivate: an activation that follows no action of the operator may
        // be taken for the echo of a closing box and would not dial.
        s.link().userActed();
        s.window->FormActivate(); // the operator comes back to the silo window
    }
    QVERIFY(QTest::qWaitFor(
        [&] { return s.link().ConnectionState == ScaleLink::CONNECTED; }, WaitMs));
    // A weight from silo 2 proves that polling has resumed after the connection, so the trace
    // checked below also holds ordinary requests.
    QVERIFY(QTest::qWaitFor([&] { return !s.link().LastWeightText[1].empty(); }, WaitMs));
    // What the line carried, in order: from each dial command to the modem's connect report,
    // the program sent nothing else.
    bool dialling = false;
    int dials = 0;
    for (const QString& line : s.sim->trace()) {
        // The second word of a trace line gives the direction; "<" marks what the simulator
        // received from the program.
        const bool received = line.section(' ', 1, 1) == "<";
        // Tested before the general case, because the dial command is itself a received line and
        // would otherwise count as forbidden traffic.
        if (received && line.contains("ATDT5551234")) {
            dialling = true;
            ++dials;
        } else if (!received && line.contains("CONNECT")) {
            dialling = false;
        } else if (received) {
            // If a cancelled dial never gets its CONNECT, the state stays on until the next dial,
            // so anything sent between the two dials fails here too.
            QVERIFY2(!dialling, qPrintable(line));
        }
    }
    QCOMPARE(dials, cancelFirst ? 2 : 1);
}

void TestScaleFaults::lostModemLinkIsNoticed_data() {
    QTest::addColumn<bool>("quiet");
    QTest::newRow("the modem reports NO CARRIER") << false;
    QTest::newRow("the modem only echoes") << true;
}

void TestScaleFaults::lostModemLinkIsNoticed() {
    QFETCH(bool, quiet);
    settings(program(), {1, 2});
    program().AppSettings.RemoteDialIn = true;
    program().AppSettings.RemoteDialInPhoneNumber = "5551234";
    SiloLink s(*test_);
    // The line is up first and loses its carrier later, so the test sees working readings before
    // the loss.
    QStringList args = simSilos({1, 2}) << "--modem" << "connect" << "--connect-delay" << "200"
                                        << "--carrier-loss-after" << "2500";
    if (quiet) {
        args << "--quiet-carrier-loss";
    }
    QVERIFY(s.start(args, false));
    s.link().replyWindowMs = 300; // silent silos are given up sooner
    // Without a reading first, the checks on currency below would pass even if the link had never
    // worked.
    QVERIFY(QTest::qWaitFor([&] { return !s.link().LastWeightText[1].empty(); }, WaitMs));
    // An empty state means that the program has given the connection up. The limit is doubled
    // because with a modem that only echoes there is no report to act on.
    QVERIFY(QTest::qWaitFor([&] { return s.link().ConnectionState.empty(); }, 2 * WaitMs));
    // Readings taken before the loss must stop counting as current along with the connection.
    QVERIFY(!s.link().ReadingIsCurrent(1) && !s.link().ReadingIsCurrent(2));
    QTRY_COMPARE_WITH_TIMEOUT(s.dialogs.shown.size(), std::size_t(1), WaitMs);
    QVERIFY(s.dialogs.shown[0].text.find("lost") != std::string::npos);
    // No more requests on the lost line, and no second box.
    const int asked = static_cast<int>(s.polled().size());
    // Ten more ticks give a wrong request or a second box the chance to appear before the counts
    // are compared.
    QVERIFY(s.waitTicksAfter(10));
    QCOMPARE(static_cast<int>(s.polled().size()), asked);
    QCOMPARE(s.dialogs.shown.size(), std::size_t(1));
    // Closing the box hands the focus back to the silo window: that activation is the box's
    // echo and dials nothing.
    s.dialogs.closeNotice(ScaleLink::LineNoticeKey);
    s.window->FormActivate();
    QVERIFY(s.waitTicksAfter(3));
    // The recorded request shows its carriage return as a backslash and an r, hence the double
    // backslash. One match means that only the first dial was made.
    QCOMPARE(s.sim->requests().count("ATDT5551234\\r"), 1);
    QVERIFY(s.link().ConnectionState.empty());
    // The next activation of the silo window dials again.
    s.link().userActed();
    s.window->FormActivate();
    QVERIFY(QTest::qWaitFor(
        [&] { return s.link().ConnectionState == ScaleLink::CONNECTED; }, WaitMs));
    QCOMPARE(s.sim->requests().count("ATDT5551234\\r"), 2);
}

void TestScaleFaults::readingKeptWhenTheGaugeCannotBeDrawn_data() {
    QTest::addColumn<QString>("capacity");
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("not a number") << "lots";
}

void TestScaleFaults::readingKeptWhenTheGaugeCannotBeDrawn() {
    QFETCH(QString, capacity);
    settings(program(), {1, 2});
    program().AppSettings.Silo(2).Capacity = capacity.toStdString();
    program().AppSettings.Silo(2).AlarmEnabled = true;
    // The alarm level is above silo 2's 2222 kg, so the alarm is due even though no gauge can be
    // drawn.
    program().AppSettings.Silo(2).LowLevel = "5000";
    SiloLink s(*test_);
    QVERIFY(s.start(simSilos({1, 2})));
    // Two boxes are expected, the low level alarm and the notice about the gauge. Their order does
    // not matter, as each is looked up by its text.
    QVERIFY(QTest::qWaitFor([&] { return s.dialogs.shown.size() >= 2; }, WaitMs));
    QCOMPARE(QString::fromStdString(s.link().LastWeightText[1]), field7Of(2));
    QVERIFY(s.link().ReadingIsCurrent(2));
    QStringList texts;
    for (const auto& d : s.dialogs.shown) {
        texts << QString::fromStdString(d.text);
    }
    QVERIFY2(texts.filter("SILO 2 LOW LEVEL").size() == 1, qPrintable(texts.join('|')));
    // The notice quotes the capacity as it was entered, even when it is empty, so the expected
    // text is built from the row's value.
    const QStringList gauge = texts.filter("The gauge of silo 2 cannot be drawn from its Capacity '" +
                                           capacity + "'");
    QVERIFY2(gauge.size() == 1 && gauge[0].contains("Correct Capacity in Setup"),
             qPrintable(texts.join('|')));
    QCOMPARE(s.box(2), QString("2222"));
    const QImage image =
        s.window->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Silo 2's gauge must be empty while silo 1's is still drawn, here at 1111 of 30000, a little
    // under 4 percent: one bad capacity does not stop the other gauges.
    QVERIFY(levelMismatch(image, 2, LevelWindowBottom).isEmpty());
    QVERIFY(levelMismatch(image, 1, FillLine(LevelPercentage(1111, 30000))).isEmpty());
}

void TestScaleFaults::decimalPointWhateverTheLocale_data() {
    QTest::addColumn<QString>("weight");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("box");
    // The link keeps the field with its decimal point; the box shows whole kilograms, so 1234.5
    // becomes 1235 and 12.25 becomes 12.
    QTest::newRow("one decimal") << "1234.5" << 1 << " 1234.5"
                                 << "1235";
    QTest::newRow("two decimals") << "12.25" << 2 << "  12.25"
                                  << "12";
    QTest::newRow("a whole number") << "4321" << 0 << "   4321"
                                    << "4321";
}

void TestScaleFaults::decimalPointWhateverTheLocale() {
    QFETCH(QString, weight);
    QFETCH(int, decimals);
    QFETCH(QString, field);
    QFETCH(QString, box);
    // Without a comma as the system's separator the rest would pass and prove nothing, so the test
    // stops here.
    QCOMPARE(QLocale::system().decimalPoint(), QString(","));
    // One silo from each page: silo 2 is checked in its box and in the link, silo 7, which is not
    // on show, in the link only.
    settings(program(), {2, 7});
    SiloLink s(*test_);
    QVERIFY(s.start({"--silo", "02:" + weight, "--silo", "07:" + weight, "--decimals",
                     QString::number(decimals)}));
    QVERIFY(QTest::qWaitFor([&] { return !s.link().LastWeightText[6].empty() && !s.box(2).isEmpty(); },
                            WaitMs));
    QCOMPARE(QString::fromStdString(s.link().LastWeightText[1]), field);
    QCOMPARE(QString::fromStdString(s.link().LastWeightText[6]), field);
    QCOMPARE(s.box(2), box);
    QVERIFY(s.dialogs.shown.empty());
}

void TestScaleFaults::emptyOrNegativeEmptiesTheGauge_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("box");
    // The box drops the leading spaces but keeps the sign, even for minus zero.
    QTest::newRow("below zero") << "     -5"
                                << "-5";
    QTest::newRow("zero") << "      0"
                          << "0";
    QTest::newRow("minus zero") << "     -0"
                                << "-0";
}

void TestScaleFaults::emptyOrNegativeEmptiesTheGauge() {
    QFETCH(QString, field);
    QFETCH(QString, box);
    settings(program(), {1, 3});
    // Equal to the first weight sent, so the gauge starts full and a fill left over from that
    // reading would show in the picture.
    program().AppSettings.Silo(1).Capacity = "45000";
    // Counts the requests for silo 1 only. Declared before the link, because the script refers to
    // it for as long as the link lives.
    int asked = 0;
    SiloLink s(*test_);
    QVERIFY(s.startScripted([&](const std::string& request) {
        if (request == "[03GPG?]") {
            return reply(request, "  15000");
        }
        // The first request gets the full weight, all later ones the row's field.
        return reply(request, ++asked == 1 ? "  45000" : field.toStdString());
    }));
    QVERIFY(QTest::qWaitFor([&] { return asked >= 2 && s.box(1) == box; }, WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return !s.box(3).isEmpty(); }, WaitMs));
    const QImage image =
        s.window->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(levelMismatch(image, 1, LevelWindowBottom).isEmpty());
    // Silo 3 sends 15000 and must stand at 50 percent, so emptying silo 1's gauge leaves its
    // neighbour alone.
    QVERIFY(levelMismatch(image, 3, FillLine(50)).isEmpty());
}

void TestScaleFaults::gaugeDrawnOnceFromItsOwnSilo() {
    // On silos 5 to 8 a weight of silo 5 is drawn from silo 5's capacity, once: never from
    // the box's text read back as if it were silo 1's, whose capacity may be anything.
    settings(program(), {5});
    // If this capacity were used by mistake, the gauge could not be drawn and a notice would
    // appear, which the last check would catch.
    program().AppSettings.Silo(1).Capacity = "not a number";
    program().AppSettings.Silo(5).Capacity = "1000";
    SiloLink s(*test_);
    QVERIFY(s.startScripted([&](const std::string& request) { return reply(request, "    500"); }));
    // After the switch the first box on the page belongs to silo 5, so box and gauge 1 are the
    // ones checked: 500 of 1000 is 50 percent.
    s.window->Silos5to81Click();
    QVERIFY(QTest::qWaitFor([&] { return s.box(1) == "500"; }, WaitMs));
    // Leaves time for a second, wrong drawing to replace the right one.
    QVERIFY(s.waitTicksAfter(3));
    const QImage image =
        s.window->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(levelMismatch(image, 1, FillLine(50)).isEmpty());
    QCOMPARE(s.link().replyReport().quietCount(), 0);
    // The first box is read only if there is one, because the message may be evaluated even when
    // the check passes.
    QVERIFY2(s.dialogs.shown.empty(), s.dialogs.shown.empty() ? "" : s.dialogs.shown[0].text.c_str());
}

void TestScaleFaults::lowLevelAlarmOnEveryPage_data() {
    QTest::addColumn<bool>("page5to8");
    QTest::addColumn<QList<int>>("alarmed");
    QTest::newRow("silos 5 to 8 while 1 to 4 are shown") << false << QList<int>{5, 6, 7, 8};
    QTest::newRow("silos 1 to 4 while 5 to 8 are shown") << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("one of each page") << false << QList<int>{2, 7};
}

void TestScaleFaults::lowLevelAlarmOnEveryPage() {
    QFETCH(bool, page5to8);
    QFETCH(QList<int>, alarmed);
    settings(program(), {1, 2, 3, 4, 5, 6, 7, 8}, 0.1);
    for (int n : alarmed) {
        program().AppSettings.Silo(n).AlarmEnabled = true;
        // Above the heaviest silo, 8 * 1111 = 8888, so every reading of an armed silo is below its
        // level.
        program().AppSettings.Silo(n).LowLevel = "9999";
    }
    SiloLink s(*test_);
    QVERIFY(s.start(simSilos({1, 2, 3, 4, 5, 6, 7, 8})));
    if (page5to8) {
        s.window->Silos5to81Click();
    }
    Taken taken(s.link());
    // Two whole rounds: every silo has been read twice.
    QVERIFY(QTest::qWaitFor([&] { return taken.atLeast(2, {1, 2, 3, 4, 5, 6, 7, 8}); },
                            2 * WaitMs));
    // Lets events still queued after the last weight run, so that a late alarm is counted too.
    QApplication::processEvents();
    QStringList texts;
    for (const auto& d : s.dialogs.shown) {
        texts << QString::fromStdString(d.text);
    }
    QStringList expected;
    for (int n : alarmed) {
        expected << QString::fromStdString(LowLevelAlarmText(n));
        // Raising the alarm switches it off in the settings, which is why the second reading of
        // the silo adds no second box.
        QVERIFY(!program().AppSettings.Silo(n).AlarmEnabled);
    }
    // Alarms come in polling order, so both lists are sorted. Comparing them whole also fails on
    // an extra or foreign box.
    texts.sort();
    expected.sort();
    QCOMPARE(texts, expected); // once per silo, whatever the page
}

void TestScaleFaults::reopenAsksTheFirstSiloFirst_data() {
    QTest::addColumn<int>("unanswered");
    // The rows close the window at different points of silo 1's three tries. After the third the
    // next turn would be silo 4's, so only a real restart gives silo 1 again.
    QTest::newRow("closed after one request") << 1;
    QTest::newRow("after two") << 2;
    QTest::newRow("after all three") << 3;
}

void TestScaleFaults::reopenAsksTheFirstSiloFirst() {
    QFETCH(int, unanswered);
    settings(program(), {1, 4, 6});
    SiloLink s(*test_);
    // Silo 1 never answers, so each of its requests is followed by another try and the position in
    // the poll is known at closing time.
    QVERIFY(s.start(simSilos({4, 6}) << "--silent" << "01"));
    s.link().replyWindowMs = 300;
    QVERIFY(QTest::qWaitFor([&] { return requestsFor(s.polled(), 1) >= unanswered; }, WaitMs));
    s.window->close();
    // Taken after the close. The eight ticks that follow must add nothing: a closed silo window
    // does not poll.
    const int atClose = static_cast<int>(s.polled().size());
    QVERIFY(s.waitTicksAfter(8));
    QCOMPARE(static_cast<int>(s.polled().size()), atClose);
    s.window->show();
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    // Four requests are just enough to show three tries for silo 1 and the move to the next
    // enabled silo, 4.
    QVERIFY(QTest::qWaitFor([&] { return s.polled().size() >= atClose + 4; }, WaitMs));
    // Silo 1 first, with all its tries, then the next one.
    QCOMPARE(s.polled().mid(atClose, 4), (QStringList{"1", "1", "1", "4"}));
}

void TestScaleFaults::staleReadingsAreNotLogged_data() {
    QTest::addColumn<QStringList>("scale");
    QTest::addColumn<bool>("everRead");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("a silent scale") << QStringList{"--silent", "01", "--silent", "02"} << false
                                    << false;
    QTest::newRow("a scale that stops answering")
        << (simSilos({1, 2}) << "--mute-from" << "1500" << "--mute-for" << "600000") << true
        << false;
    QTest::newRow("a scale that comes back")
        << (simSilos({1, 2}) << "--mute-from" << "1500" << "--mute-for" << "5000") << true
        << true;
}

void TestScaleFaults::staleReadingsAreNotLogged() {
    QFETCH(QStringList, scale);
    QFETCH(bool, everRead);
    QFETCH(bool, comesBack);
    settings(program(), {1, 2});
    program().AppSettings.LoggingEnabled = true;
    program().AppSettings.LoggingInterval = 1;
    SiloLink s(*test_);
    QVERIFY(s.start(scale, false));
    LogTable log;
    QVERIFY(log.open(s.dir.path(), *s.monitor));
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    ScaleLink& link = s.link();
    // Shortened so that the readings become stale within the test's waiting time.
    link.staleAfterMs = 2500;
    if (!everRead) {
        // Four logging ticks without a record show that the timer ran and chose not to log, not
        // that it never fired.
        QVERIFY(QTest::qWaitFor([&] { return log.ticks >= 4; }, WaitMs));
        QCOMPARE(log.records(), 0);
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return log.records() >= 2; }, WaitMs));
    // The scale falls silent: once its readings are stale nothing more is logged, and the
    // boxes say since when.
    QVERIFY(QTest::qWaitFor([&] { return !link.ReadingIsCurrent(1) && !link.ReadingIsCurrent(2); },
                            WaitMs));
    // Counted only after both silos are stale, since a tick before that moment may still rightly
    // add a record.
    const int stale = log.records();
    const int ticks = log.ticks;
    QVERIFY(QTest::qWaitFor(
        [&] { return s.window->weightBox(1)->toolTip().startsWith("last reading "); }, WaitMs));
    // Two further logging ticks must pass first; otherwise an unchanged record count would say
    // nothing.
    QVERIFY(QTest::qWaitFor([&] { return log.ticks >= ticks + 2; }, WaitMs));
    if (!comesBack) {
        QCOMPARE(log.records(), stale);
        return;
    }
    // The first reading after the scale is back is logged again.
    QVERIFY(QTest::qWaitFor([&] { return log.records() > stale; }, 2 * WaitMs));
    // One current silo is enough here, as a record can be written before the other silo has had
    // its turn.
    QVERIFY(link.ReadingIsCurrent(1) || link.ReadingIsCurrent(2));
    QVERIFY(QTest::qWaitFor([&] { return s.window->weightBox(1)->toolTip().isEmpty(); }, WaitMs));
}

// Takes the place of Qt's ready-made test main so that the locale can be set first. The result of
// qExec becomes the exit code, which is 0 only if nothing failed.
int main(int argc, char** argv) {
    // The PC's number format uses a decimal comma; the scale's does not.
    qputenv("LC_ALL", "de_DE.UTF-8");
    // Created after the environment is changed, because on Unix Qt takes its locale from there
    // when the application starts.
    QApplication app(argc, argv);
    TestScaleFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scale_faults.moc"
