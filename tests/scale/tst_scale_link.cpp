// The scale link and reply parser against a fake line and a fake silo window.
#include "ScaleFakes.h"

#include "support/TestProgram.h"

#include <QtTest>

#include <random>
#include <set>

using namespace granolux;
using namespace granolux::test;

namespace {

// Blank parts are skipped, so an empty text gives an empty set, which is how a row says that no
// silo is enabled or none answers. The set sorts and drops duplicates: "8,1" comes out as 1, 8, so
// the order written in a row cannot influence the order of polling.
std::set<int> parseSet(const QString& text) {
    std::set<int> out;
    for (const QString& s : text.split(',', Qt::SkipEmptyParts)) {
        out.insert(s.toInt());
    }
    return out;
}

// Which silo a request asks for ("[03GPG?]" gives 3).
int siloOf(const std::string& request) {
    return std::stoi(request.substr(1, 2));
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot with a partner ending in _data runs
// once for each row of that partner, and init runs before each row, so no row sees settings, boxes
// or timers left by another. The class lives in a .cpp file, so the generated .moc at the end must
// be included for its Q_OBJECT part to link.
class TestScaleLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds a new program before the old one is deleted by the assignment. Tests change the
    // settings after this and then make their own LinkFixture on the context; as a local of the
    // test it is gone before the next init replaces the program it refers to.
    void init() {
        program_ = std::make_unique<TestProgram>();
        gedgeSettings(program_->context.AppSettings, {});
    }

    void pollOrder_data();
    void pollOrder();
    void intervals_data();
    void intervals();
    void loggingTimer();
    void lineSettings_data();
    void lineSettings();
    void failedOpenBoxWaitsForNothing();
    void failedOpenGivesOneMessagePerUserAction();
    void mainWindowActivationOpensTwiceButTellsOnce();
    void noSiloEnabledLeavesThePortClosed_data();
    void noSiloEnabledLeavesThePortClosed();
    void writeFailuresReportedOncePerStreak();
    void reply_data();
    void reply();
    void replyWaitsForWholeFrame();
    void noFrameStartNoWeight();
    void replyForSiloOffThePage();
    void replyOnlyForARequest();
    void staleReplyNotGivenToNextPoll();
    void garbledFieldRecovers();
    void drawingFailureKeepsWeight();
    void readFailureLeavesBuffer();
    void bufferKeepsNewestCharacters();
    void otherModelsKeepEverything();
    void kubotaReading_data();
    void kubotaReading();
    void kubotaStreamCutAnywhere();
    void checkLevelAfterWeight_data();
    void checkLevelAfterWeight();
    void connectReport_data();
    void connectReport();
    void dialConnects();
    void dialCancelledClearsPollFlags();
    void connectedModemActivationResumesPolling();
    void nestedActivationDuringDialDoesNothing();
    void stopPollingSendsNothing();

private:
    std::unique_ptr<TestProgram> program_; // a fresh one for each test
};

// Each tick either sends a request (its silo's number) or is silent ("-"); silos in
// `answering` reply at once.
void TestScaleLink::pollOrder_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("answering");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("expected");
    const QString gedge = "GEDGE GS1650";
    // Both silos answer at once, so the turn passes after one request and no tick is silent.
    QTest::newRow("silos 2 and 5 alternate") << gedge << "2,5"
                                             << "2,5" << 6 << "2,5,2,5,2,5";
    // Silo 4 gets three requests, then the tick that would be its fourth try stays silent and
    // hands the turn on. One round is therefore 1, three times 4, a silent tick and 6, which is
    // six ticks; twelve ticks show it twice.
    QTest::newRow("1,4,6 with 4 silent") << gedge << "1,4,6"
                                         << "1,6" << 12 << "1,4,4,4,-,6,1,4,4,4,-,6";
    // With nobody to hand over to, the silo starts afresh after its silent tick: three requests
    // and a pause, a cycle of four ticks. The ninth tick is the first of the third cycle.
    QTest::newRow("single silent silo") << gedge << "3"
                                        << "" << 9 << "3,3,3,-,3,3,3,-,3";
    QTest::newRow("single answering silo") << gedge << "7"
                                           << "7" << 4 << "7,7,7,7";
    // After 8 no higher silo is enabled, so the search goes on from the lowest and finds 1.
    QTest::newRow("wraps from the highest") << gedge << "8,1"
                                            << "1,8" << 4 << "1,8,1,8";
    QTest::newRow("none enabled") << gedge << ""
                                  << "" << 5 << "-,-,-,-,-";
    QTest::newRow("KUBOTA sends nothing") << "KUBOTA KL-D1000"
                                          << "1,2"
                                          << "1,2" << 4 << "-,-,-,-";
    QTest::newRow("other model sends nothing") << "GEDGE GS1651"
                                               << "1"
                                               << "1" << 3 << "-,-,-";
    // The spelling differs from the polled model in letter case only, and that is enough for
    // nothing to be sent.
    QTest::newRow("model compared exactly") << "gedge gs1650"
                                            << "1"
                                            << "1" << 3 << "-,-,-";
}

void TestScaleLink::pollOrder() {
    QFETCH(QString, model);
    QFETCH(QString, enabled);
    QFETCH(QString, answering);
    QFETCH(int, ticks);
    QFETCH(QString, expected);
    for (int n : parseSet(enabled)) {
        program_->context.AppSettings.Silo(n).Enabled = true;
    }
    program_->context.AppSettings.ScaleMakeModel = model.toStdString();
    const std::set<int> answers = parseSet(answering);
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.FormCreate();
    link.StartSequence();
    // The fake line answers from inside the write, but the reply only lies in the input here. The
    // link sees it when the loop below raises the receive event, so a tick and its reply stay two
    // separate steps.
    line.onWrite = [&](const std::string& request) {
        if (answers.count(siloOf(request))) {
            line.input += gedgeReply(request.substr(1, 2), "   1000");
        }
    };
    QStringList seen;
    for (int t = 0; t < ticks; ++t) {
        // A tick is judged by whether the list of writes grew. Looking at the last write alone
        // would not do, since after a silent tick it is still the request of an earlier one.
        const std::size_t before = line.writes.size();
        f.tick();
        if (line.writes.size() == before) {
            seen << "-";
            continue;
        }
        seen << QString::number(siloOf(line.writes.back()));
        // The reply arrives in the serial component's events before the next tick.
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    }
    QCOMPARE(seen.join(','), expected);
    for (const std::string& w : line.writes) {
        // Rebuilds the whole request from the silo number, padded to two digits with zeros: silo 5
        // must have been asked with "[05GPG?]" to the letter.
        QCOMPARE(QString::fromStdString(w), QString("[%1GPG?]").arg(siloOf(w), 2, 10, QChar('0')));
    }
}

void TestScaleLink::intervals_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<bool>("ticks");
    QTest::newRow("2.5 s") << 2.5 << qint64(2500) << true;
    QTest::newRow("1 s") << 1.0 << qint64(1000) << true;
    // The product 0.5 lies halfway between 0 and 1 and goes to the even neighbour, 0. In the next
    // row 1.5 lies between 1 and 2 and goes to 2. Rounding halves upwards would give 1 in this row
    // and fail it.
    QTest::newRow("half a millisecond rounds to even 0") << 0.0005 << qint64(0) << false;
    QTest::newRow("1.5 ms rounds to even 2") << 0.0015 << qint64(2) << true;
    QTest::newRow("0 s") << 0.0 << qint64(0) << false;
}

void TestScaleLink::intervals() {
    QFETCH(double, seconds);
    QFETCH(qint64, milliseconds);
    QFETCH(bool, ticks);
    // The scale interval is a Real48 in seconds and may have a fraction, while the logging
    // interval is set in seconds as 90 and must arrive at its timer as 90000 ms.
    program_->context.AppSettings.ScaleInterval = Real48::fromDouble(seconds);
    program_->context.AppSettings.LoggingInterval = 90;
    LinkFixture f(program_->context);
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    QCOMPARE(view.scale.Interval(), milliseconds);
    // Enabled and running are two things: with an interval of 0 the timer is still switched on by
    // the start sequence but does not tick, so the rows of 0 ms expect Enabled true and running
    // false.
    QVERIFY(view.scale.Enabled());
    QCOMPARE(view.scale.running(), ticks);
    QCOMPARE(view.logging.Interval(), qint64(90000));
}

void TestScaleLink::loggingTimer() {
    LinkFixture f(program_->context);
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    // Logging is off in the settings so far, and the start sequence must not switch the timer on
    // by itself.
    QVERIFY(!view.logging.Enabled());
    program_->context.AppSettings.LoggingEnabled = true;
    link.StartSequence();
    QVERIFY(view.logging.Enabled());
    // Turned off in the settings, an activation leaves the running timer alone.
    program_->context.AppSettings.LoggingEnabled = false;
    link.StartSequence();
    QVERIFY(view.logging.Enabled());
}

void TestScaleLink::lineSettings_data() {
    // ScalePort|ScaleBaudRate|ScaleParity|ScaleDataBits, then the component's port, rate,
    // parity (0 none, 1 odd, 2 even) and data bits.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("applied");
    QTest::newRow("COM2 1200 EVEN 7") << "2|1200|EVEN|7"
                                      << "2|1200|2|7";
    QTest::newRow("COM4 19200 ODD 8") << "4|19200|ODD|8"
                                      << "4|19200|1|8";
    QTest::newRow("COM3 4800 NONE") << "3|4800|NONE|8"
                                    << "3|4800|0|8";
    // From here on the rows hold texts the link does not know. Such a setting leaves the
    // component's value as it was, which on a fresh line is port 1, 9600 baud, no parity and 8
    // data bits; the settings beside it are still applied, here the 2400 baud.
    QTest::newRow("port 5 keeps COM1") << "5|2400|NONE|8"
                                       << "1|2400|0|8";
    QTest::newRow("14400 is not offered") << "1|14400|NONE|8"
                                          << "1|9600|0|8";
    // Parity is matched with its letter case, so "even" leaves 0, none, while the 7 data bits next
    // to it are taken.
    QTest::newRow("lower case even") << "1|9600|even|7"
                                     << "1|9600|0|7";
    // Texts are not trimmed: " 2" leaves port 1 and "9600 " leaves the rate alone. ODD is known
    // and gives 1, and 6 data bits are not offered, so 8 stays.
    QTest::newRow("blanks around") << " 2|9600 |ODD|6"
                                   << "1|9600|1|8";
}

void TestScaleLink::lineSettings() {
    QFETCH(QString, settings);
    QFETCH(QString, applied);
    const QStringList in = settings.split('|');
    const QStringList want = applied.split('|');
    // Initscale opens the port only if some silo is enabled, so without this line the expected
    // "Open" at the end of the calls would be missing.
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    // Starts with an open port, so that Initscale has something to close before it changes the
    // settings.
    line.open = true;
    // The settings change after the fixture is built, so Initscale has to read them when it is
    // called rather than rely on what was set at construction.
    program_->context.AppSettings.ScalePort = in[0].toStdString();
    program_->context.AppSettings.ScaleBaudRate = in[1].toStdString();
    program_->context.AppSettings.ScaleParity = in[2].toStdString();
    program_->context.AppSettings.ScaleDataBits = in[3].toStdString();
    link.Initscale();
    QCOMPARE(line.port, want[0].toInt());
    QCOMPARE(line.baud, want[1].toInt());
    QCOMPARE(static_cast<int>(line.parity), want[2].toInt());
    QCOMPARE(line.dataBits, want[3].toInt());
    // Closed before anything is set, opened after.
    QCOMPARE(QString::fromStdString(line.calls.front()), QString("Close"));
    QCOMPARE(QString::fromStdString(line.calls.back()), QString("Open"));
    QVERIFY(line.open);

    // A text that matches nothing keeps the value applied last, not the first one.
    program_->context.AppSettings.ScalePort = "3";
    link.Initscale();
    program_->context.AppSettings.ScalePort = "COM1";
    link.Initscale();
    QCOMPARE(line.port, 3);
}

void TestScaleLink::failedOpenBoxWaitsForNothing() {
    // The box of a port that does not open comes once the start sequence has run: polling
    // and logging run (and the link retries) while it waits for the operator.
    program_->context.AppSettings.Silo(1).Enabled = true;
    program_->context.AppSettings.LoggingEnabled = true;
    LinkFixture f(program_->context);
    f.line.openFailure = "Unable to open com port (win error code: 2)";
    // Stays false if the box is never shown, so the last check also fails when the callback does
    // not run.
    bool pollingAtBox = false;
    program_->dialogs.onShow = [&](const DialogRequest&) {
        // Read at the moment the box is shown. Both timers and the flag of silo 1 must already be
        // set then; if the box came from inside the open, they would still be off.
        pollingAtBox = f.view.scale.Enabled() && f.view.logging.Enabled() && f.link.PollFlags[0];
    };
    f.link.StartSequence();
    // The box comes through the event loop, so the test has to let events run until it is there.
    QTRY_COMPARE(program_->dialogs.shown.size(), std::size_t(1));
    QVERIFY(pollingAtBox);
}

void TestScaleLink::failedOpenGivesOneMessagePerUserAction() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    // The test spins for under a second in all, so with pauses of a minute none of the openings
    // counted at the end can come from the link's own retry.
    link.policy().setPauses(std::chrono::minutes(1), std::chrono::minutes(1)); // no retry here
    line.openFailure = "Unable to open com port (win error code: 2)";
    // The requests fail as well, as they would on a closed port. These failures must not add boxes
    // of their own to the one about the opening.
    line.writeFailure = "WriteFile function failed (win error code: 9)";
    RecordingDialogs& dialogs = program_->dialogs;
    // Closing a box activates the silo window again, as the window system does.
    dialogs.onShow = [&](const DialogRequest&) {
        // Queued, so the activation runs after the box has returned and not from within it. It
        // captures link by reference, so the events must be run out before the test ends; the
        // calls of spin see to that.
        QMetaObject::invokeMethod(
            qApp, [&] { link.StartSequence(); }, Qt::QueuedConnection);
    };
    view.scale.OnTimer = [&] { link.tmScaleTimer(); };

    link.StartSequence(); // the user opens the silo window
    spin(200);            // the activations that closing the box causes
    // Ten ticks are more than two cycles of three requests and a silent tick, so repeated failures
    // have their chance to show a second box.
    for (int i = 0; i < 10; ++i) {
        view.scale.fire();
        spin(5);
    }
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(dialogs.shown[0].text),
             QString("Unable To Connect to Scales\nreason: Unable to open com port (win error "
                     "code: 2)"));
    QCOMPARE(dialogs.shown[0].kind, DialogKind::Error);
    QCOMPARE(QString::fromStdString(dialogs.shown[0].caption), QString("Error"));
    // On a direct line polling still starts.
    QCOMPARE(QString::fromStdString(link.ConnectionState), QString("CONNECTED"));
    QVERIFY(link.PollFlags[0]);

    // The next deliberate action (a key or mouse press) tries again and tells again, once.
    link.userActed();
    link.StartSequence();
    spin(200);
    QCOMPARE(dialogs.shown.size(), std::size_t(2));
    // Two user actions, two openings. Every further "Open" would come from an activation that
    // closing a box caused.
    const int opens = static_cast<int>(std::count(line.calls.begin(), line.calls.end(), "Open"));
    QCOMPARE(opens, 2);
}

void TestScaleLink::mainWindowActivationOpensTwiceButTellsOnce() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    line.openFailure = "Unable to open com port (win error code: 13)";
    RecordingDialogs& dialogs = program_->dialogs;
    // The main window's activation: Initscale, then ConnectScale again.
    link.Initscale();
    link.ConnectScale();
    QTRY_COMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(std::count(line.calls.begin(), line.calls.end(), "Open"), 2);
    // The activation that closing the box causes does not open again.
    const auto opens = std::count(line.calls.begin(), line.calls.end(), "Open");
    // No userActed came before this call, so it stands for the activation after the box, and the
    // number of openings must stay as it is.
    link.MainWindowActivation();
    QCOMPARE(std::count(line.calls.begin(), line.calls.end(), "Open"), opens);
    // A success shows nothing, and the link reads connected.
    line.openFailure.reset();
    // Makes the next activation a deliberate one; otherwise it would not try the port again even
    // though the port can now be opened.
    link.userActed();
    link.MainWindowActivation();
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Connected));
}

void TestScaleLink::noSiloEnabledLeavesThePortClosed_data() {
    QTest::addColumn<bool>("modem");
    QTest::newRow("direct line") << false;
    QTest::newRow("modem") << true;
}

void TestScaleLink::noSiloEnabledLeavesThePortClosed() {
    QFETCH(bool, modem);
    program_->context.AppSettings.RemoteDialIn = modem;
    LinkFixture f(program_->context);
    // An ordinary user's first run: the port could not be opened anyway.
    f.line.openFailure = "Unable to open com port (win error code: 5)";
    // All the ways to the port are tried in turn: the silo window's start, a deliberate activation
    // of the main window and a direct Initscale. The missing silo has to stop each of them.
    f.link.StartSequence();
    f.link.userActed();
    f.link.MainWindowActivation();
    f.link.Initscale(); // a Setup save that enabled none
    QCOMPARE(std::count(f.line.calls.begin(), f.line.calls.end(), "Open"), 0);
    QVERIFY(program_->dialogs.shown.empty());
    // Counts the dialling dialogs, not the message boxes: in the modem row no dial may begin
    // either.
    QCOMPARE(f.view.dialogsShown, 0);
    QCOMPARE(QString::fromStdString(f.link.linkState().text()),
             QString("not connected: no silo is enabled; choose \"Setup\" to set up the scale "
                     "and the silos"));
    // Once Setup enables one, the next activation opens the line.
    program_->context.AppSettings.Silo(3).Enabled = true;
    f.line.openFailure.reset();
    f.link.userActed();
    f.link.MainWindowActivation();
    // At least one and not an exact number, because one activation of the main window may open the
    // port twice, in Initscale and again in ConnectScale.
    QVERIFY(std::count(f.line.calls.begin(), f.line.calls.end(), "Open") >= 1);
    QVERIFY(!f.link.linkState().noSiloEnabled);
}

void TestScaleLink::writeFailuresReportedOncePerStreak() {
    program_->context.AppSettings.Silo(2).Enabled = true;
    program_->context.AppSettings.Silo(4).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    RecordingDialogs& dialogs = program_->dialogs;
    link.StartSequence();
    line.writeFailure = "WriteFile function failed (win error code: 5)";
    std::set<int> polled;
    // Eight ticks are a full round of two silos that do not answer: 2, 2, 2, silent, 4, 4, 4,
    // silent. That makes six failing writes, of which the first gives the box and five are only
    // counted.
    for (int i = 0; i < 8; ++i) {
        f.tick();
        for (int silo = 1; silo <= 8; ++silo) {
            // Flags count from 0 and silos from 1, so silo 4 is flag 3. The set collects who had
            // the turn after each tick.
            if (link.PollFlags[static_cast<std::size_t>(silo - 1)]) {
                polled.insert(silo);
            }
        }
    }
    spin();
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(dialogs.shown[0].text),
             QString("WriteFile function failed (win error code: 5)"));
    QCOMPARE(link.writeReport().quietCount(), 5); // 6 writes tried, 2 silent ticks
    QVERIFY(view.linkStatus.find("5 more") != std::string::npos);
    // The poll still moves on as for a silo that does not answer: each silo has its turn.
    QCOMPARE(polled, (std::set<int>{2, 4}));
    line.writeFailure.reset();
    // One write that goes through ends the streak and clears the status text.
    f.tick();
    QCOMPARE(QString::fromStdString(view.linkStatus), QString());
    // A new failure soon after the box is only counted.
    line.writeFailure = "WriteFile function failed (win error code: 5)";
    // Makes sure that the next tick sends. Left as it is, the count of tries could make that tick
    // the silent one, with no write to fail.
    link.RetryCount = 0;
    f.tick();
    spin();
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    // The count begins again with the new streak: 1, and not the 5 from before plus 1.
    QCOMPARE(link.writeReport().quietCount(), 1);
}

void TestScaleLink::reply_data() {
    QTest::addColumn<QString>("received"); // pieces separated by |
    QTest::addColumn<int>("silo");
    QTest::addColumn<QString>("box");
    QTest::addColumn<double>("level");
    QTest::addColumn<QString>("lastWeight");
    // The second frame of a reply, with T in place of N and a weight of 0. It must not be taken
    // for a reading, whatever silo number it carries; the row for silo 4 uses it unchanged with
    // its 02.
    const QString tail = "\r\n[02T      0 kg]\r\n";
    // The weight is the seven characters after "[02N", here "  1234 ". They are kept as they came
    // in the last weight, while the box gets the number without blanks.
    QTest::newRow("two blanks, 1234, a blank")
        << "[02N  1234  kg]" + tail << 2 << "1234" << 1234.0 << "  1234 ";
    // The third piece closes the first frame, and the reading is taken there. The last piece
    // arrives when the poll has already moved on to silo 6 and must give that silo nothing.
    QTest::newRow("in pieces") << "[02N|    98|7 kg]\r\n[02T |     0 kg]\r\n"
                               << 2 << "987" << 987.0 << "    987";
    // Two characters stand before the bracket, so the weight has to be found from the bracket and
    // not from the start of the buffer.
    QTest::newRow("first [ at position 3")
        << "\r\n[02N   4321 kg]\r\n[02T      0 kg]" << 2 << "4321" << 4321.0 << "   4321";
    // Only the box is rounded: it shows 13 while the level gets 12.5. Rounding to even would show
    // 12 here, and -12 in place of -13 for the negative half below.
    QTest::newRow("halves away from zero")
        << "[02N   12.5 kg]" + tail << 2 << "13" << 12.5 << "   12.5";
    QTest::newRow("12.4 shows 12") << "[02N   12.4 kg]" + tail << 2 << "12" << 12.4 << "   12.4";
    QTest::newRow("negative half") << "[02N  -12.5 kg]" + tail << 2 << "-13" << -12.5 << "  -12.5";
    QTest::newRow("two replies, the first counts")
        << "[02N    111 kg][02N    222 kg]" << 2 << "111" << 111.0 << "    111";
    QTest::newRow("silo 4 at position 4")
        << "[04N   7000 kg]" + tail << 4 << "7000" << 7000.0 << "   7000";
}

void TestScaleLink::reply() {
    QFETCH(QString, received);
    QFETCH(int, silo);
    QFETCH(QString, box);
    QFETCH(double, level);
    QFETCH(QString, lastWeight);
    program_->context.AppSettings.Silo(silo).Enabled = true;
    // A second silo above the one tested, so that the poll has somewhere to go. Silo 2 or 4 is
    // lower and is asked first, and afterwards the flag of silo 6 shows that the turn has passed.
    program_->context.AppSettings.Silo(6).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    f.tick(); // the request the reply answers
    for (const QString& piece : received.split('|')) {
        line.input += piece.toStdString();
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    }
    QCOMPARE(QString::fromStdString(view.boxes[static_cast<std::size_t>(silo - 1)]), box);
    // Exactly one level for the whole text, so neither the second frame nor a second reply in the
    // same text was taken as a reading.
    QCOMPARE(view.levels.size(), std::size_t(1));
    QCOMPARE(view.levels[0].first, silo);
    QCOMPARE(view.levels[0].second, level);
    QCOMPARE(QString::fromStdString(link.LastWeightText[static_cast<std::size_t>(silo - 1)]),
             lastWeight);
    QCOMPARE(link.RetryCount, 0);
    QVERIFY(!link.PollFlags[static_cast<std::size_t>(silo - 1)]);
    QVERIFY(link.PollFlags[5]); // moved on to silo 6
}

void TestScaleLink::replyWaitsForWholeFrame() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    program_->context.AppSettings.Silo(2).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    f.tick();
    // Two characters of noise, then the frame of 15: "[01N", seven of weight and " kg]". The frame
    // therefore ends at character 17.
    const std::string reply = "xy" + gedgeReply("01", "   2500");
    const std::size_t frameEnd = 2 + 15;
    // Feeds 16 characters, one for each event, and stops just before the closing bracket. The
    // digits of the weight are all there by then, but nothing may be taken yet.
    for (std::size_t i = 0; i + 1 < frameEnd; ++i) {
        line.input += reply[i];
        link.cmScaleRxChar(1);
        QVERIFY(view.levels.empty());
    }
    // The noise "xy" has gone from the buffer and 14 of the 15 characters of the frame are left in
    // it.
    QCOMPARE(QString::fromStdString(view.testText), QString::fromStdString(reply.substr(2, 14)));
    link.cmScaleRxChar(0); // an event with Count 0 runs on the unchanged buffer
    QVERIFY(view.levels.empty());
    // Brings the missing bracket together with everything after it, so the second frame arrives in
    // the same event that completes the first.
    line.input += reply.substr(frameEnd - 1);
    link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    QCOMPARE(QString::fromStdString(view.boxes[0]), QString("2500"));
    // The tare frame after it is the same reply's: silo 2 gets nothing from it.
    QCOMPARE(view.levels.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(link.LastWeightText[1]), QString());
}

void TestScaleLink::noFrameStartNoWeight() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    f.tick();
    // Each line of noise is 15 characters, as long as a frame, and has "   4711" just where a
    // frame has its weight. Cutting by position without looking for the bracket would yield 4711.
    line.input = "ERR:   4711 Z\r\nERR:   4711 Z\r\n";
    link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    QVERIFY(view.levels.empty());
    QCOMPARE(QString::fromStdString(view.boxes[0]), QString());
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString());
    // Still waiting: the real reply after the noise is taken.
    line.input = gedgeReply("01", "    321");
    link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString("    321"));
}

void TestScaleLink::replyForSiloOffThePage() {
    program_->context.AppSettings.Silo(6).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    f.tick();
    line.input = gedgeReply("06", "  1234 ");
    // 34 is the length of a whole reply: two frames of 15, each followed by a carriage return and
    // a line feed.
    link.cmScaleRxChar(34);
    for (const auto& b : view.boxes) {
        QCOMPARE(QString::fromStdString(b), QString());
    }
    QCOMPARE(view.levels.size(), std::size_t(1)); // the view draws nothing off its page
    // Kept although no box shows it, in the form received, with its blanks.
    QCOMPARE(QString::fromStdString(link.LastWeightText[5]), QString("  1234 "));
    QVERIFY(link.PollFlags[5]); // the only silo: the poll stays on it
    QCOMPARE(link.RetryCount, 0);
}

void TestScaleLink::replyOnlyForARequest() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    // Not connected yet: kept.
    line.input = gedgeReply("01", "    100");
    // The link was not started, so the reply is stored but not read; all 34 characters must still
    // be there.
    link.cmScaleRxChar(34);
    QCOMPARE(link.ReplyBuffer.size(), std::size_t(34));
    // Set by hand, so the link counts as connected without a start sequence, which would have
    // emptied the buffer and prepared a poll.
    link.ConnectionState = "CONNECTED";
    // Connected, but no request was sent: owed to nobody.
    line.input = "x";
    link.cmScaleRxChar(1);
    QVERIFY(view.levels.empty());
    // Starting empties the buffer, so the old 100 cannot stand in front of the reply to the
    // request that follows.
    link.StartSequence();
    f.tick();
    line.input = gedgeReply("01", "    200");
    link.cmScaleRxChar(34);
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString("    200"));
}

void TestScaleLink::staleReplyNotGivenToNextPoll() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    program_->context.AppSettings.Silo(2).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    f.tick();
    // The window is closed before silo 1's reply arrives; the reply waits in the buffer.
    link.StopPolling();
    line.input = gedgeReply("01", "    111");
    link.cmScaleRxChar(34);
    QVERIFY(view.levels.empty());
    // Shown again: the first silo is asked afresh and only its new reply counts.
    link.StartSequence();
    // If the 111 were still in the buffer, it would be the first frame found after the new request
    // and would be taken as its answer.
    QCOMPARE(QString::fromStdString(link.ReplyBuffer), QString());
    f.tick();
    line.input = gedgeReply("01", "    222");
    link.cmScaleRxChar(34);
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString("    222"));
    QCOMPARE(QString::fromStdString(view.boxes[0]), QString("222"));
}

void TestScaleLink::garbledFieldRecovers() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    RecordingDialogs& dialogs = program_->dialogs;
    link.StartSequence();
    // Sends one reply with the given field and does so only after a request, since a reply nobody
    // asked for is ignored. The field must have seven characters, or the reply would not be the 34
    // passed below.
    auto feed = [&](const std::string& field) {
        // Up to the tick that asks (after three tries one tick is silent).
        const std::size_t asked = line.writes.size();
        while (line.writes.size() == asked) {
            f.tick();
        }
        line.input = gedgeReply("01", field);
        link.cmScaleRxChar(34);
    };
    feed("  ERR  ");
    // The request counts as a try that brought nothing. A good reply would have set this back to
    // 0.
    QCOMPARE(link.RetryCount, 1); // the poll did not move on
    QVERIFY(view.levels.empty());
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString());
    // With these two the three tries are used up, so the good reply further down comes after one
    // silent tick, which the loop in feed passes over.
    feed("       ");
    feed("  1x3  ");
    spin();
    // One box for the streak, with the conversion's own text; the rest only counted.
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(dialogs.shown[0].text),
             QString("'  ERR  ' is not a valid floating point value."));
    // Three bad fields: the first gave the box, the other two were counted.
    QCOMPARE(link.replyReport().quietCount(), 2);
    QVERIFY(!view.linkStatus.empty());
    // The next good reply is taken and ends the streak.
    feed("   3300");
    QCOMPARE(QString::fromStdString(view.boxes[0]), QString("3300"));
    QCOMPARE(QString::fromStdString(view.linkStatus), QString());
    // Failures that come and go do not pile up boxes: counted, shown in the status.
    for (int i = 0; i < 3; ++i) {
        feed("  ERR  ");
        feed("   3300");
    }
    feed("  ERR  ");
    spin();
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    // The count starts again after each good reply, so the last bad field reads as 1 more and not
    // as 4.
    QVERIFY(view.linkStatus.find("Replies not taken: 1 more") != std::string::npos);
}

void TestScaleLink::drawingFailureKeepsWeight() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    RecordingDialogs& dialogs = program_->dialogs;
    link.StartSequence();
    // Both the gauge and the box fail, so the weight has to be kept no matter which of the two is
    // drawn first.
    view.levelFailure = "Floating point division by zero";
    view.boxFailure = "Floating point division by zero";
    for (int i = 0; i < 3; ++i) {
        f.tick();
        // The weights 500, 501 and 502 differ, so each pass proves that its own reading was stored
        // and not the one before.
        line.input = gedgeReply("01", "    50" + std::to_string(i));
        link.cmScaleRxChar(34);
        // Kept and logged although the gauge cannot be drawn.
        QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString::fromStdString("    50" + std::to_string(i)));
    }
    spin();
    // Three replies with failing drawing make one box, as with failed writes and bad fields.
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    view.levelFailure.reset();
    view.boxFailure.reset();
    f.tick();
    line.input = gedgeReply("01", "    600");
    link.cmScaleRxChar(34);
    QCOMPARE(QString::fromStdString(link.LastWeightText[0]), QString("    600"));
    QCOMPARE(QString::fromStdString(view.boxes[0]), QString("600"));
}

void TestScaleLink::readFailureLeavesBuffer() {
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    RecordingDialogs& dialogs = program_->dialogs;
    // Put in by hand, as the start of a reply would be. A failed read must neither clear it nor
    // add to it.
    link.ReplyBuffer = "abc";
    line.readFailure = "ReadFile function failed (win error code: 6)";
    for (int i = 0; i < 4; ++i) {
        link.cmScaleRxChar(3);
    }
    spin();
    QCOMPARE(QString::fromStdString(link.ReplyBuffer), QString("abc"));
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
}

void TestScaleLink::bufferKeepsNewestCharacters() {
    // A model the link does not know, so no reading takes characters out of the buffer and only
    // the limit shortens it.
    program_->context.AppSettings.ScaleMakeModel = "ACME 1";
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    std::string sent;
    for (int i = 0; i < 10000; ++i) {
        // The alphabet repeats every 26 characters. The newest 4096 begin at character 5904, which
        // is a "c", while the oldest begin with "a", so keeping the wrong end would show.
        sent += static_cast<char>('a' + i % 26);
    }
    // Fifteen pieces, the last of only 200 characters though the event still says 700. The limit
    // is passed in the sixth, at 4200, and has to hold from there on.
    for (std::size_t at = 0; at < sent.size(); at += 700) {
        line.input = sent.substr(at, 700);
        link.cmScaleRxChar(700);
    }
    QCOMPARE(link.ReplyBuffer.size(), std::size_t(4096));
    QVERIFY(link.ReplyBuffer == sent.substr(sent.size() - 4096));
    QCOMPARE(view.testText.size(), std::size_t(4096));
}

void TestScaleLink::otherModelsKeepEverything() {
    program_->context.AppSettings.ScaleMakeModel = "SOMETHING ELSE";
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.StartSequence();
    // Complete readings in both known formats, 34 and 19 characters. An unknown model must take
    // neither, so all 53 stay in the buffer.
    line.input = gedgeReply("01", "    100") + "\x02" + "ST,GS,    1234kg\r\n";
    link.cmScaleRxChar(100);
    QCOMPARE(link.ReplyBuffer.size(), std::size_t(34 + 19));
    QVERIFY(view.boxWrites.empty());
    QVERIFY(view.levels.empty());
}

void TestScaleLink::kubotaReading_data() {
    QTest::addColumn<QString>("received"); // pieces separated by |, \x02 as ^
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("left");
    // A reading is the start character, "ST,GS," and eight characters of weight, 15 in all. The
    // blanks are removed from the weight, inner ones too, so "   12 50" is shown as 1250. The "kg"
    // and the line end behind it are dropped.
    QTest::newRow("blanks removed") << "^ST,GS,   12 50kg\r\n" << QStringList{"1250"} << "";
    // The weight is complete with the first piece, but it is shown only when one more character
    // follows.
    QTest::newRow("waits for the 16th character")
        << "^ST,GS,    4567|k" << QStringList{"4567"} << "";
    QTest::newRow("15 characters are not enough")
        << "^ST,GS,    4567" << QStringList{} << "^ST,GS,    4567";
    QTest::newRow("tail of a lost reading dropped") << "67kg\r\n^ST,GS,      89kg\r\n"
                                                    << QStringList{"89"} << "";
    QTest::newRow("next reading kept")
        << "^ST,GS,      10kg\r\n^ST,GS" << QStringList{"10"} << "^ST,GS";
    // The start of the next reading serves as the 16th character of the one before. It must stay
    // in the buffer, or every second reading would be lost; the last one is left over as "^".
    QTest::newRow("back to back, no trailer")
        << "^ST,GS,      11^ST,GS,      22^ST,GS,      33^" << QStringList{"11", "22", "33"} << "^";
    // A new start within the first 16 characters means that the earlier reading was broken off.
    // Counting on from the first start would show a piece of the second as a weight.
    QTest::newRow("reading cut short by the next") << "^ST,GS^ST,GS,    4567kg\r\n"
                                                   << QStringList{"4567"} << "";
    QTest::newRow("noise only") << "garbage without a start" << QStringList{} << "";
    // The text is not converted to a number, so what the scale sends instead of a weight still
    // reaches the box, without its blanks.
    QTest::newRow("not a number shown as it is") << "^ST,GS,  -OL- -kg\r\n"
                                                 << QStringList{"-OL--"} << "";
}

void TestScaleLink::kubotaReading() {
    QFETCH(QString, received);
    QFETCH(QStringList, shown);
    QFETCH(QString, left);
    program_->context.AppSettings.ScaleMakeModel = "KUBOTA KL-D1000";
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    // Readings come without being asked for, so they must be shown even though the link is not
    // connected.
    link.ConnectionState = ""; // any state
    // The piece is a copy because replace changes it in place.
    for (QString piece : received.split('|')) {
        line.input += piece.replace('^', '\x02').toStdString();
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
    }
    QStringList got;
    // Goes through every write to the box rather than its final text, so a reading shown twice or
    // left out would be noticed.
    for (const auto& [position, text] : view.boxWrites) {
        QCOMPARE(position, 1);
        got << QString::fromStdString(text);
    }
    QCOMPARE(got, shown);
    QCOMPARE(QString::fromStdString(link.ReplyBuffer).replace('\x02', '^'), left);
    QVERIFY(view.levels.empty());
    QVERIFY(line.writes.empty());
}

void TestScaleLink::kubotaStreamCutAnywhere() {
    program_->context.AppSettings.ScaleMakeModel = "KUBOTA KL-D1000";
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    std::string stream;
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        char frame[32];
        // The blank and the number padded to seven make up the eight characters of weight. A frame
        // is 19 characters with its line end, which fits in the 32 with the closing zero.
        std::snprintf(frame, sizeof frame, "\x02ST,GS, %7dkg\r\n", 1000 + 7 * i);
        stream += frame;
        expected << QString::number(1000 + 7 * i);
    }
    stream += "\x02"; // the start of the next one ends the last
    std::mt19937 random(20240601);
    // Pieces of 1 to 40 characters. The short ones cut a reading several times, and one of 40 can
    // hold two whole readings of 19, so one event must be able to show more than one.
    std::uniform_int_distribution<std::size_t> length(1, 40);
    for (std::size_t at = 0; at < stream.size();) {
        // Shortens the last piece to what is left, so that the count given to the link is right.
        std::size_t n = std::min(length(random), stream.size() - at);
        line.input += stream.substr(at, n);
        at += n;
        link.cmScaleRxChar(static_cast<std::int32_t>(n));
    }
    QStringList got;
    for (const auto& write : view.boxWrites) {
        got << QString::fromStdString(write.second);
    }
    // The values rise by 7 and do not repeat, so a lost, doubled or swapped reading makes the
    // lists differ.
    QCOMPARE(got, expected);
}

void TestScaleLink::checkLevelAfterWeight_data() {
    QTest::addColumn<int>("silo");
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<bool>("page5to8");
    QTest::addColumn<bool>("checked");
    QTest::newRow("armed, shown") << 2 << true << false << true;
    QTest::newRow("disarmed") << 2 << false << false << false;
    // The alarm alone decides. Silo 6 is checked in this row, where its page is not shown, just as
    // in the next, where it is.
    QTest::newRow("armed, other page") << 6 << true << false << true;
    QTest::newRow("armed, its page") << 6 << true << true << true;
}

void TestScaleLink::checkLevelAfterWeight() {
    QFETCH(int, silo);
    QFETCH(bool, alarm);
    QFETCH(bool, page5to8);
    QFETCH(bool, checked);
    program_->context.AppSettings.Silo(silo).Enabled = true;
    program_->context.AppSettings.Silo(silo).AlarmEnabled = alarm;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    view.page1to4 = !page5to8;
    view.page5to8 = page5to8;
    link.StartSequence();
    f.tick();
    // One digit after a zero is enough for silos 1 to 8.
    line.input = gedgeReply("0" + std::to_string(silo), "    900");
    link.cmScaleRxChar(34);
    // The check is only queued by the receive event. It must not have run when the event returns,
    // and the spin below lets it happen.
    QVERIFY(view.checks.empty()); // not inside the serial hand-over
    spin();
    QCOMPARE(view.checks.size(), std::size_t(checked ? 1 : 0));
    if (checked) {
        QCOMPARE(view.checks[0], silo);
        QCOMPARE(view.checkedWeights[0], 900.0); // the reading itself, not a box
    }
}

void TestScaleLink::connectReport_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("received"); // pieces separated by |
    QTest::addColumn<bool>("connects");
    // The modem's echo of the dial command comes first and does not count as the report. It is
    // still part of the text the dialog shows at the end.
    QTest::newRow("echo and report") << "GEDGE GS1650"
                                     << "ATDT555\r|\r\nCONNECT 9600\r\n"
                                     << true;
    // "CONNECT 96" is 10 characters and the dial goes on. The next row adds a "0" as the 11th and
    // is connected, although the speed and the line end are not complete.
    QTest::newRow("10 characters are not enough") << "GEDGE GS1650"
                                                  << "CONNECT 96" << false;
    QTest::newRow("the 11th ends the dial") << "GEDGE GS1650"
                                            << "CONNECT 96|0" << true;
    QTest::newRow("lower case") << "GEDGE GS1650"
                                << "\r\nconnect 9600\r\n"
                                << false;
    QTest::newRow("busy") << "GEDGE GS1650"
                          << "ATDT555\r\r\nBUSY\r\n"
                          << false;
    QTest::newRow("KUBOTA recognises nothing") << "KUBOTA KL-D1000"
                                               << "\r\nCONNECT 9600\r\n"
                                               << false;
}

void TestScaleLink::connectReport() {
    QFETCH(QString, model);
    QFETCH(QString, received);
    QFETCH(bool, connects);
    program_->context.AppSettings.ScaleMakeModel = model.toStdString();
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.connectReportMs = 0;
    // Puts the link into the middle of a dial by hand, so the reports can be tested without the
    // dialog.
    link.ConnectionState = "CONNECTING";
    link.ReplyBuffer = "";
    QStringList pieces = received.split('|');
    for (int i = 0; i < pieces.size(); ++i) {
        line.input += pieces[i].toStdString();
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
        // Before the last piece the link must still be dialling, so a row with "|" also fixes the
        // character at which the connection is made.
        if (i + 1 < pieces.size()) {
            QCOMPARE(QString::fromStdString(link.ConnectionState), QString("CONNECTING"));
        }
    }
    QCOMPARE(link.ConnectionState == "CONNECTED", connects);
    if (connects) {
        QCOMPARE(view.dialogTexts.size(), std::size_t(1));
        // The bars only divide the pieces and were not sent, so they are taken out before the
        // comparison.
        QCOMPARE(QString::fromStdString(view.dialogTexts[0]), received.remove('|'));
        QCOMPARE(view.repaints, 1);
        // Emptied on connecting, so the modem's text cannot end up in front of the first reply of
        // the scale.
        QCOMPARE(QString::fromStdString(link.ReplyBuffer), QString());
    } else {
        QVERIFY(view.dialogTexts.empty());
    }
}

void TestScaleLink::dialConnects() {
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "0123 456";
    program_->context.AppSettings.Silo(3).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.connectReportMs = 0;
    // Runs while the dialog is open, within the StartSequence below. A failing check in here
    // returns from the lambda only, and the test itself goes on.
    view.whileDialling = [&] {
        QCOMPARE(QString::fromStdString(link.ConnectionState), QString("CONNECTING"));
        QCOMPARE(QString::fromStdString(link.DialingStatusText()), QString("DIALLING 0123 456"));
        link.SendDialCommand();
        line.input = "ATDT0123 456\r\r\nCONNECT 9600\r\n";
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
        // The report itself must have closed the dialog; nothing here does it.
        QVERIFY(!view.dialogOpen);
    };
    link.StartSequence();
    QCOMPARE(view.dialogsShown, 1);
    // The number is sent as it is set, with its blank. Nothing else has been written: the start
    // sequence only prepares the poll, and the first request waits for the tick below.
    QCOMPARE(line.writes, std::vector<std::string>{"ATDT0123 456\r"});
    QCOMPARE(QString::fromStdString(link.ConnectionState), QString("CONNECTED"));
    QVERIFY(link.PollFlags[2]);
    QVERIFY(view.scale.Enabled());
    f.tick();
    QCOMPARE(QString::fromStdString(line.writes.back()), QString("[03GPG?]"));
}

void TestScaleLink::dialCancelledClearsPollFlags() {
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.Silo(2).Enabled = true;
    program_->context.AppSettings.Silo(5).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    RecordingDialogs& dialogs = program_->dialogs;
    // Set by hand on a silo that is not the first enabled one. If the cancelled dial did not clear
    // the flags, silo 5 would stay flagged beside silo 2.
    link.PollFlags[4] = true; // silo 5 was being polled before
    view.whileDialling = [&] { link.CancelDial(); };
    link.StartSequence();
    QCOMPARE(QString::fromStdString(link.ConnectionState), QString());
    QVERIFY(!line.open);
    QCOMPARE(QString::fromStdString(line.calls.back()), QString("Close"));
    // Cleared, then the first enabled silo flagged by the rest of the sequence.
    QVERIFY(!link.PollFlags[4]);
    QVERIFY(link.PollFlags[1]);
    // The timer runs even without a connection, which is why the requests on the closed port
    // further down have to fail quietly.
    QVERIFY(view.scale.Enabled());
    // The activation that the dialog's closing causes does not dial again...
    link.StartSequence();
    QCOMPARE(view.dialogsShown, 1);
    // ... and the requests failing on the closed port tell nothing new.
    line.writeFailure = "WriteFile function failed (win error code: 6)";
    f.tick();
    spin();
    QVERIFY(dialogs.shown.empty());
    // The user's next action dials again.
    link.userActed();
    link.StartSequence();
    // The callback is still in place, so the second dial is cancelled too and the sequence
    // returns.
    QCOMPARE(view.dialogsShown, 2);
}

void TestScaleLink::connectedModemActivationResumesPolling() {
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.LoggingEnabled = true;
    program_->context.AppSettings.Silo(4).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    // Set by hand for a line already dialled. StartSequence must then leave the port alone, since
    // closing it would drop the call.
    link.ConnectionState = "CONNECTED";
    link.StopPolling();
    view.logging.setEnabled(false);
    // Forgets the calls made so far, so that whatever is recorded from here on comes from the
    // activation.
    line.calls.clear();
    link.ReplyBuffer = "old";
    link.StartSequence();
    QVERIFY(line.calls.empty()); // no Initscale
    QCOMPARE(view.dialogsShown, 0);
    QCOMPARE(QString::fromStdString(link.ConnectionState), QString("CONNECTED"));
    QVERIFY(link.PollFlags[3]);
    QVERIFY(view.scale.Enabled());
    QVERIFY(view.logging.Enabled());
    QCOMPARE(QString::fromStdString(link.ReplyBuffer), QString());
}

void TestScaleLink::nestedActivationDuringDialDoesNothing() {
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.Silo(1).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    view.whileDialling = [&] {
        // Comes while the outer StartSequence is still waiting for the dialog. If it were not
        // turned away, it would open a second dialog, which would run this callback again, and so
        // on without end.
        link.StartSequence(); // the silo window activated behind the dialog
        link.CancelDial();
    };
    link.StartSequence();
    QCOMPARE(view.dialogsShown, 1);
    QCOMPARE(std::count(line.calls.begin(), line.calls.end(), "Open"), 1);
}

void TestScaleLink::stopPollingSendsNothing() {
    program_->context.AppSettings.Silo(1).Enabled = true;
    program_->context.AppSettings.Silo(2).Enabled = true;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.StartSequence();
    // Two flags at once, so that clearing only the silo whose turn it is would leave one set and
    // the ticks would still send.
    link.PollFlags[1] = true; // two flags: an activation while silo 2 was polled
    link.StopPolling();
    // Five ticks are more than one cycle of three requests and a silent tick, so a poll still
    // alive could not hide in its pause.
    for (int i = 0; i < 5; ++i) {
        f.tick();
    }
    QVERIFY(line.writes.empty());
    link.StartSequence();
    f.tick();
    // The flag set by hand is gone for good: after the restart the poll begins with silo 1, and
    // one tick sends one request.
    QCOMPARE(line.writes, std::vector<std::string>{"[01GPG?]"});
}

// Makes a core application without a display. Its event loop is what delivers the queued boxes,
// activations and level checks while the tests spin.
QTEST_GUILESS_MAIN(TestScaleLink)
#include "tst_scale_link.moc"
