// The silo window, shown offscreen, talking over a real pseudo-terminal to the scale
// simulator: requests, weights in boxes, gauges and LastWeightText, the modem dial, and a
// port that cannot be opened.
#include "ScaleFakes.h"
#include "SiloLink.h"
#include "SimProcess.h"

#include "gui/scale/DialingStatus.h"
#include "serial/SerialPort.h"
#include "gui/silos/GaugeGeometry.h"
#include "gui/silos/SiloWindowFixture.h"
#include "gui/silos/ViewSilos.h"
#include "support/TestProgram.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>

#include <memory>

using namespace granolux;
using namespace granolux::test;

namespace {

// The silo window over the simulator, as the program runs it.
using Link = SiloLink;

// The interval is set after gedgeSettings so that 0.2 is the value that stands. Tests change
// model, dialling and further silos after this call and before link.start, so the window comes up
// with the final settings.
void settings(TAppSettings& AppSettings, std::initializer_list<int> enabled) {
    gedgeSettings(AppSettings, enabled);
    AppSettings.ScaleInterval = Real48::fromDouble(0.2);
}

} // namespace

class TestScaleEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before every test and every data row, so settings changed by one row do
    // not reach the next. The Link is built on *program_ and is a local of each test, hence
    // already gone when the old program is replaced here.
    void init() { program_ = std::make_unique<TestProgram>(); }

    void requestsInOrder_data();
    void requestsInOrder();
    void weightsReachBoxesGaugesAndLog();
    void replyShapes_data();
    void replyShapes();
    void garbledFieldRecovers();
    void kubotaStreamCutAnywhere();
    void dialConnects();
    void dialCancelled();
    void dialTimesOut();
    void dialResultCodeEndsTheDial_data();
    void dialResultCodeEndsTheDial();
    void connectNeedsElevenCharacters_data();
    void connectNeedsElevenCharacters();
    void portMissingTellsOnce();

private:
    std::unique_ptr<TestProgram> program_; // a fresh one for each test
};

void TestScaleEndToEnd::requestsInOrder_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("expected"); // empty: nothing is ever sent
    const QString gedge = "GEDGE GS1650";
    QTest::newRow("silos 2 and 5 alternate")
        << gedge << "2,5" << QStringList{"--silo", "02:1000", "--silo", "05:2000"} << "2,5,2,5,2,5";
    // A silo that answers is asked once per round. Silo 4 does not answer and is asked three times
    // before its turn passes to 6, and the next round asks it three times again.
    QTest::newRow("1, 4 and 6 with 4 silent")
        << gedge << "1,4,6" << QStringList{"--silo", "01:100", "--silo", "06:600"}
        << "1,4,4,4,6,1,4,4,4,6";
    QTest::newRow("a single silent silo") << gedge << "3" << QStringList{} << "3,3,3,3,3,3,3";
    // The simulator would answer for silo 1, but the settings enable none, so no request may go
    // out.
    QTest::newRow("no silo enabled") << gedge << "" << QStringList{"--silo", "01:100"} << "";
    QTest::newRow("KUBOTA KL-D1000") << "KUBOTA KL-D1000"
                                     << "1" << QStringList{"--silo", "01:1"} << "";
    // The trailing blank is the point of this row: the model name has to match exactly, and a near
    // match is not polled.
    QTest::newRow("another model") << "GEDGE GS1650 "
                                   << "1" << QStringList{"--silo", "01:1"} << "";
}

void TestScaleEndToEnd::requestsInOrder() {
    QFETCH(QString, model);
    QFETCH(QString, enabled);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, expected);
    settings(program_->context.AppSettings, {});
    program_->context.AppSettings.ScaleMakeModel = model.toStdString();
    for (const QString& n : enabled.split(',', Qt::SkipEmptyParts)) {
        program_->context.AppSettings.Silo(n.toInt()).Enabled = true;
    }
    Link link(*program_);
    QVERIFY(link.start(simArgs));
    // Silence cannot be waited for, so the test lets seven timer ticks pass and then looks. The
    // timer must still be running afterwards, or the silence would only show that it had stopped.
    if (expected.isEmpty()) {
        link.countTicks();
        QVERIFY(link.waitTicks(7));
        QCOMPARE(link.sim->requests(), QStringList());
        QVERIFY(link.monitor->tmScale->running());
        return;
    }
    const QStringList want = expected.split(',');
    QVERIFY(QTest::qWaitFor([&] { return link.polled().size() >= want.size(); }, WaitMs));
    // Polling goes on while the test waits, so more requests than wanted may be there by now; only
    // the first ones are compared.
    QCOMPARE(link.polled().mid(0, want.size()), want);
    // polled() gives silo numbers. This compares the text of the first request itself with the one
    // built from the ID in the settings.
    QCOMPARE(link.sim->requests().first(),
             QString::fromStdString(
                 ScaleLink::WeightRequest(program_->context.AppSettings.Silo(want[0].toInt()).ID)));
    QVERIFY(link.dialogs.shown.empty());
}

void TestScaleEndToEnd::weightsReachBoxesGaugesAndLog() {
    settings(program_->context.AppSettings, {1, 2, 3, 4, 6});
    // Against the 30000 passed to LevelPercentage below, these are a tenth, a half, the whole and
    // one and a half times the capacity, so the last one tests a gauge beyond full.
    const double weights[] = {3000, 15000, 30000, 45000};
    Link link(*program_);
    QStringList mirrored;
    QVERIFY(link.start({"--silo", "01:3000", "--silo", "02:15000", "--silo", "03:30000", "--silo",
                        "04:45000:0:99999", "--silo", "06:1234"}));
    QObject::connect(link.window->ebTest, &QLineEdit::textChanged,
                     [&](const QString& text) { mirrored << text; });
    // Silos are asked in the order 1, 2, 3, 4, 6. Once 4 is shown and 6 is logged, 2 and 3 have
    // had their turn as well, so their boxes can be compared without a wait of their own.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !link.box(4).isEmpty() && !link.link().LastWeightText[5].empty() &&
                   !link.box(1).isEmpty();
        },
        WaitMs));
    // One picture serves all four gauges. RGB32 gives the pixel comparison a fixed format,
    // whatever the platform grabs.
    const QImage image =
        link.window->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int silo = 1; silo <= 4; ++silo) {
        const double w = weights[silo - 1];
        QCOMPARE(link.box(silo), QString::number(w, 'f', 0));
        // LastWeightText counts from 0 and keeps the seven-character field with its blanks, so
        // 3000 is '   3000' here while the box shows '3000'.
        QCOMPARE(QString::fromStdString(
                     link.link().LastWeightText[static_cast<std::size_t>(silo - 1)]),
                 QString("%1").arg(w, 7, 'f', 0));
        const int fill = FillLine(LevelPercentage(w, 30000));
        QVERIFY2(levelMismatch(image, silo, fill).isEmpty(),
                 qPrintable(levelMismatch(image, silo, fill)));
    }
    // Silo 6 is not on the page: logged, not shown.
    QCOMPARE(QString::fromStdString(link.link().LastWeightText[5]), QString("   1234"));
    // ebTest (hidden) mirrors what arrived since the last reply was taken: whole replies too.
    QVERIFY(link.window->ebTest->isHidden());
    for (const char* reply : {"[04N  45000 kg]", "[06N   1234 kg]"}) {
        QVERIFY2(!mirrored.filter(reply).isEmpty(), reply);
    }
    QVERIFY(mirrored.filter("[05").isEmpty()); // nobody asked silo 5
    QVERIFY(link.dialogs.shown.empty());
}

void TestScaleEndToEnd::replyShapes_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("in five pieces") << QStringList{"--pieces", "5", "--piece-gap", "15"};
    QTest::newRow("cut at random places") << QStringList{"--random-cuts", "--pieces", "4"};
    // The doubled backslashes hand the simulator the escapes as text, a backslash and a letter,
    // not the control characters themselves.
    QTest::newRow("after other characters") << QStringList{"--prefix", "\\r\\nOK\\r\\n"};
    // The decoder counts 30 characters for a reply, so here one is still owed when the simulator
    // has finished. Polling has to go on all the same, which the wait for three more requests
    // checks.
    QTest::newRow("29 characters each") << QStringList{"--reply-length", "29"};
    QTest::newRow("line noise") << QStringList{"--noise-every", "700", "--noise-bytes", "6"};
}

void TestScaleEndToEnd::replyShapes() {
    QFETCH(QStringList, simArgs);
    settings(program_->context.AppSettings, {2});
    Link link(*program_);
    QVERIFY(link.start(QStringList{"--silo", "02:4321"} + simArgs));
    QVERIFY(QTest::qWaitFor([&] { return link.box(2) == "4321"; }, WaitMs));
    QCOMPARE(QString::fromStdString(link.link().LastWeightText[1]), QString("   4321"));
    // Still taken, reply after reply.
    const qsizetype requests = link.sim->requests().size();
    // The count is taken after the first weight was shown, so the three requests must be new ones;
    // a link that stalls after one good reply fails here.
    QVERIFY(QTest::qWaitFor([&] { return link.sim->requests().size() >= requests + 3; }, WaitMs));
    QCOMPARE(link.box(2), QString("4321"));
}

void TestScaleEndToEnd::garbledFieldRecovers() {
    settings(program_->context.AppSettings, {1});
    Link link(*program_);
    QVERIFY(link.start({"--silo", "01:2500:10", "--garble-every", "2"}));
    // With every second reply garbled, eight requests bring several bad fields, and still only one
    // message is allowed further down.
    QVERIFY(QTest::qWaitFor([&] { return link.sim->requests().size() >= 8; }, WaitMs));
    // Good replies are still taken, the weight moving on.
    const QString seen = link.box(1);
    // An emptied box also differs from the weight seen before, so the text must be both new and
    // not empty to prove that a good reply was taken.
    QVERIFY(QTest::qWaitFor([&] { return link.box(1) != seen && !link.box(1).isEmpty(); }, WaitMs));
    QCOMPARE(link.dialogs.shown.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(link.dialogs.shown[0].text),
             QString("'  ERR  ' is not a valid floating point value."));
}

void TestScaleEndToEnd::kubotaStreamCutAnywhere() {
    settings(program_->context.AppSettings, {1});
    program_->context.AppSettings.ScaleMakeModel = "KUBOTA KL-D1000";
    Link link(*program_);
    QVERIFY(link.start({"--model", "kubota", "--silo", "01:1000:100:99999", "--stream-interval",
                        "50", "--random-cuts", "--pieces", "4", "--piece-gap", "5"}));
    QSet<QString> shown;
    QTimer sample;
    // Sampling every 5 ms against a reading every 50 ms gives each one several chances to be seen.
    // The set keeps different texts only, so a weight that stays on screen counts once.
    QObject::connect(&sample, &QTimer::timeout, [&] { shown.insert(link.box(1)); });
    sample.start(5);
    // The readings that reached the line.
    const auto sent = [&] {
        QStringList readings;
        QString stream;
        // Lines with ' > ' hold what the simulator wrote. The text behind the mark is joined
        // across lines, since a reading may be cut into pieces, and the remark about a full line
        // is taken out so that it does not end up inside a reading.
        for (const QString& line : link.sim->trace()) {
            const qsizetype at = line.indexOf(" > ");
            if (at > 0) {
                stream += line.mid(at + 3).remove(" (line full)");
            }
        }
        // The trace spells the start character as the four characters \x02, hence the escaped
        // backslash.
        for (const QString& frame : stream.split("\\x02", Qt::SkipEmptyParts)) {
            // The split has removed the start character, so 15 left means the full 16 the decoder
            // waits for. In 'ST,GS,    4567k' the seven characters from index 7 are '   4567',
            // which gives 4567 once the blanks are gone.
            if (frame.size() >= 15) {
                readings << frame.mid(7, 7).remove(' ');
            }
        }
        return readings;
    };
    QVERIFY(QTest::qWaitFor([&] { return sent().size() >= 40; }, WaitMs));
    link.sim->stop();
    // Read again after the stop, so that the list no longer grows and its last three entries are
    // the last ones sent.
    const QStringList readings = sent();
    const auto frames = readings.size();
    // The last one shown is among the last sent (closing the line drops what was in flight).
    QVERIFY2(QTest::qWaitFor([&] { return readings.mid(frames - 3).contains(link.box(1)); }, WaitMs),
             qPrintable(link.box(1)));
    sample.stop();
    // Each reading has its own weight (the silo fills): most of them were on screen.
    QVERIFY2(shown.size() >= frames / 2,
             qPrintable(QString("%1 of %2").arg(shown.size()).arg(frames)));
    QVERIFY(link.sim->requests().isEmpty());
}

void TestScaleEndToEnd::dialConnects() {
    settings(program_->context.AppSettings, {1});
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "5551234";
    Link link(*program_);
    QString dialling;
    QString report;
    onDialog(link, [&](TfmDialingStatus& dialog) {
        // The dialog tells what it dials once it is activated, which may come after it shows.
        auto* poll = new QTimer(&dialog);
        // The timer is a child of the dialog and goes with it, so it cannot fire on a label that
        // no longer exists. Its pointer is captured by value because the variable ends with this
        // callback.
        QObject::connect(poll, &QTimer::timeout, [&dialling, &dialog, poll] {
            dialling = dialog.laStatus->text();
            if (!dialling.isEmpty()) {
                poll->stop();
            }
        });
        poll->start(5);
        // The text has to be read at finished, while the dialog still exists; the checks run after
        // it has gone.
        QObject::connect(&dialog, &QDialog::finished, [&] { report = dialog.laStatus->text(); });
    });
    QVERIFY(
        link.start({"--modem", "connect", "--connect-delay", "300", "--silo", "01:777"}, false));
    QVERIFY(QTest::qWaitFor([&] { return link.box(1) == "777"; }, WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return link.sim->requests().size() >= 3; }, WaitMs));
    QCOMPARE(dialling, QString("DIALLING 5551234"));
    // The label holds the received text unchanged: the echo with its own carriage return, then the
    // report between line ends.
    QCOMPARE(report, QString("ATDT5551234\r\r\nCONNECT 9600\r\n"));
    QCOMPARE(link.sim->requests().first(), QString("ATDT5551234\\r"));
    // The dial command is the first entry, so the polling of silo 1 starts at index 1.
    QCOMPARE(link.polled().mid(1, 2), (QStringList{"1", "1"}));
    QCOMPARE(QString::fromStdString(link.link().ConnectionState),
             QString("CONNECTED"));
    QVERIFY(link.dialogGone());
    // Shown again while connected: no second dial, polling goes on.
    link.window->close();
    link.window->show();
    link.window->FormActivate();
    const qsizetype requests = link.sim->requests().size();
    QVERIFY(QTest::qWaitFor([&] { return link.sim->requests().size() >= requests + 3; }, WaitMs));
    QCOMPARE(link.sim->requests().filter("ATDT").size(), 1);
    QVERIFY(link.link().PollFlags[0]);
}

void TestScaleEndToEnd::dialCancelled() {
    settings(program_->context.AppSettings, {2});
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "0800";
    Link link(*program_);
    bool wasOpen = false;
    onDialog(link, [&](TfmDialingStatus& dialog) {
        // With the dialog as context the click is dropped if the dialog closes earlier. wasOpen
        // then stays false and the wait below fails, so only a cancelled dial passes.
        QTimer::singleShot(1500, &dialog, [&link, &wasOpen, &dialog] {
            wasOpen = link.monitor->cmScale->Connected();
            QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        });
    });
    QVERIFY(link.start({"--modem", "silent", "--silo", "02:1"}, false));
    QVERIFY(QTest::qWaitFor([&] { return wasOpen && link.dialogGone(); }, WaitMs));
    ScaleLink& scale = link.link();
    QCOMPARE(QString::fromStdString(scale.ConnectionState), QString());
    QVERIFY(!link.monitor->cmScale->Connected());
    // Cancelling ends the connection but leaves silo 2 marked for polling; the flags count from 0.
    QVERIFY(scale.PollFlags[1]);
    link.countTicks();
    QVERIFY(link.waitTicks(3)); // ticks on the closed port: quiet
    QVERIFY(link.dialogs.shown.empty());
    // The dial is all that was ever sent: the ticks on the closed port asked silo 2 for nothing.
    QCOMPARE(link.sim->requests(), QStringList{"ATDT0800\\r"});
}

void TestScaleEndToEnd::dialResultCodeEndsTheDial_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");
    QTest::newRow("busy") << "busy" << "BUSY";
    QTest::newRow("no carrier") << "no-carrier" << "NO CARRIER";
    QTest::newRow("no dial tone") << "no-dialtone" << "NO DIALTONE";
    QTest::newRow("no answer") << "no-answer" << "NO ANSWER";
    QTest::newRow("error") << "error" << "ERROR";
}

void TestScaleEndToEnd::dialResultCodeEndsTheDial() {
    QFETCH(QString, mode);
    QFETCH(QString, code);
    settings(program_->context.AppSettings, {1});
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "5551234";
    Link link(*program_); // the 40 s time-out of the program
    std::int64_t shownAtUs = 0;
    bool openWhenShown = true;
    onDialog(link, [&](TfmDialingStatus& dialog) {
        auto* watch = new QTimer(&dialog);
        // watch and label are copied because they are needed after this callback has returned; the
        // results go by reference to the locals of the test, which outlast the dialog.
        QObject::connect(watch, &QTimer::timeout, [&, watch, label = dialog.laStatus] {
            if (label->text() == code) {
                shownAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
                openWhenShown = link.monitor->cmScale->Connected();
                watch->stop();
            }
        });
        watch->start(5);
    });
    QVERIFY(link.start({"--modem", mode, "--connect-delay", "200", "--silo", "01:1"}, false));
    // Well inside the time-out: the dialog shows the code and closes by itself.
    QVERIFY(QTest::qWaitFor([&] { return shownAtUs != 0 && link.dialogGone(); }, WaitMs));
    QVERIFY(!openWhenShown); // the attempt had ended when the code was on screen
    // The simulator's trace has the monotonic time the code left it.
    std::int64_t sentUs = 0;
    // Each trace line starts with its time in microseconds. The ' > ' limits the match to what the
    // simulator sent, and the last match counts.
    for (const QString& line : link.sim->trace()) {
        if (line.contains(" > ") && line.contains(code)) {
            sentUs = line.section(' ', 0, 0).toLongLong();
        }
    }
    QVERIFY(sentUs != 0);
    // One second, in microseconds, is far below the 40 s time-out, so a dialog that merely ran out
    // of time cannot pass.
    QVERIFY2(shownAtUs - sentUs < 1000000,
             qPrintable(QString("shown %1 ms after it was sent").arg((shownAtUs - sentUs) / 1000)));
    ScaleLink& scale = link.link();
    QCOMPARE(QString::fromStdString(scale.ConnectionState), QString());
    // ConnectionState is empty after a cancelled or timed-out dial too. The phase and its reason
    // are what tell a result code apart.
    QCOMPARE(int(scale.linkState().phase), int(ScaleLinkState::Phase::Failed));
    QCOMPARE(QString::fromStdString(scale.linkState().reason), code);
    QVERIFY(link.dialogs.shown.empty());
}

void TestScaleEndToEnd::dialTimesOut() {
    settings(program_->context.AppSettings, {1});
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "12";
    Link link(*program_);
    // Has to be set before start, as the dial begins there; it replaces the program's 40 s.
    link.dialTimeoutMs = 1500;
    bool shown = false;
    onDialog(link, [&](TfmDialingStatus&) { shown = true; });
    QVERIFY(link.start({"--modem", "silent", "--silo", "01:1"}, false));
    // dialogGone alone could hold before the dialog has appeared, so the test also needs to have
    // seen it.
    QVERIFY(QTest::qWaitFor([&] { return shown && link.dialogGone(); }, WaitMs));
    QCOMPARE(QString::fromStdString(link.link().ConnectionState), QString());
    QVERIFY(!link.monitor->cmScale->Connected());
    QCOMPARE(link.sim->requests(), QStringList{"ATDT12\\r"});
    QVERIFY(link.dialogs.shown.empty());
}

void TestScaleEndToEnd::connectNeedsElevenCharacters_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("connects");
    // This report stops one character short, so the dial ends by the time-out; the next row adds a
    // single character and connects.
    QTest::newRow("10 characters") << "CONNECT 96" << false;
    QTest::newRow("11 characters") << "CONNECT 960" << true;
}

void TestScaleEndToEnd::connectNeedsElevenCharacters() {
    QFETCH(QString, report);
    QFETCH(bool, connects);
    settings(program_->context.AppSettings, {1});
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "9";
    Link link(*program_);
    link.dialTimeoutMs = 2500;
    bool shown = false;
    onDialog(link, [&](TfmDialingStatus&) { shown = true; });
    // Without the echo the report is all that arrives, so its length alone decides. The 100 ms
    // delay leaves most of the 2500 ms time-out for it to be read.
    QVERIFY(link.start(
        {"--modem", "connect", "--no-echo", "--connect-text", report, "--connect-delay", "100"},
        false));
    QVERIFY(QTest::qWaitFor([&] { return shown && link.dialogGone(); }, WaitMs));
    // value(0) gives an empty string if nothing was sent, so the comparison fails where first()
    // would stop the program.
    QCOMPARE(link.sim->requests().value(0), QString("ATDT9\\r"));
    QCOMPARE(link.link().ConnectionState == "CONNECTED", connects);
    QCOMPARE(link.monitor->cmScale->Connected(), connects);
}

void TestScaleEndToEnd::portMissingTellsOnce() {
    settings(program_->context.AppSettings, {1});
    Link link(*program_);
    QVERIFY(link.dir.isValid());
    // The port is mapped to a name in the fresh temporary directory that nothing creates, so
    // opening it must fail. No simulator is started in this test.
    QVERIFY(usePortMap(link.dir.path(), link.dir.path() + "/no-such-tty"));
    // Closing a box activates the silo window again, as the window system does.
    link.dialogs.onShow = [&](const DialogRequest&) {
        // The zero timer puts the activation off until control is back in the event loop, so it
        // does not run inside the call that shows the box.
        QTimer::singleShot(0, [&] { link.window->FormActivate(); });
    };
    QVERIFY(link.showWindow(true));
    link.countTicks();
    QVERIFY(link.waitTicks(5)); // activations and ticks on the closed port
    QCOMPARE(link.dialogs.shown.size(), std::size_t(1));
    const QStringList lines = QString::fromStdString(link.dialogs.shown[0].text).split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("Unable To Connect to Scales"));
    // The second line carries the reason for the failure. Either the port's name or the system's
    // wording will do, in any case of letters.
    QVERIFY2(lines[1].contains("no-such-tty") || lines[1].contains("No such", Qt::CaseInsensitive),
             qPrintable(lines[1]));
    QVERIFY(!link.monitor->cmScale->Connected());
    // The next press of a key or button is a new action: one new try, one new message.
    link.link().userActed();
    link.window->FormActivate();
    QVERIFY(QTest::qWaitFor([&] { return link.dialogs.shown.size() >= 2; }, WaitMs));
    // Two more ticks give a repeated message time to appear before the count is compared.
    QVERIFY(link.waitTicks(2));
    QCOMPARE(link.dialogs.shown.size(), std::size_t(2));
    // The main window's activation reconnects twice in a row and still tells once.
    link.link().userActed();
    // Both calls fall under the one userActed above, so two failed tries may raise the count only
    // from two to three.
    link.link().Initscale();
    link.link().ConnectScale();
    QTRY_COMPARE(link.dialogs.shown.size(), std::size_t(3));
}

QTEST_MAIN(TestScaleEndToEnd)
#include "tst_scale_e2e.moc"
