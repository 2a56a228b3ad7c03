// The low-level check of the silo window.
#include "SiloWindowFixture.h"

#include "platform/base/Exception.h"

#include <QTest>

using namespace granolux;

// Checks that CheckLevel raises the low-level alarm when the weight in a silo's box is strictly
// below its low level, and that an alarm disarms that silo alone. Qt Test runs init before and
// cleanup after each data row, so a row starts with eight armed silos in a new program and window.
// Silos 5 to 8 share the four weight boxes with silos 1 to 4, so some rows check a silo through
// the box of another. The alarms are read back from the fixture's recorded dialogs, where an open
// notice is found by its silo's key.
class TestCheckLevel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void compares_data();
    void compares();
    void conversionFailureChangesNothing_data();
    void conversionFailureChangesNothing();
    void alarmTextForSilo8();
    void stormKeepsOneBoxPerSilo();

private:
    test::SiloWindowFixture f;
};

// With 500 in the boxes and low levels of 100 a check stays silent until a test changes one side.
// Four boxes are enough for eight silos, because silo 5 reads box 1 and so on up to silo 8 and box
// 4.
void TestCheckLevel::init() {
    QVERIFY(f.open());
    for (int silo = 1; silo <= 8; ++silo) {
        f.program->AppSettings.Silo(silo).AlarmEnabled = true;
        f.program->AppSettings.Silo(silo).LowLevel = "100";
    }
    for (int p = 1; p <= 4; ++p) {
        f.window->weightBox(p)->setText(QStringLiteral("500"));
    }
}

void TestCheckLevel::cleanup() {
    f.close();
}

// The box column follows (silo - 1) % 4 + 1, so silo 6 reads box 2. Equality is not an alarm: 100
// against 100 stays quiet, 99 against 100 fires.
void TestCheckLevel::compares_data() {
    QTest::addColumn<int>("silo");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QByteArray>("lowLevel");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("equal") << 1 << 1 << "100" << QByteArray("100") << false;
    QTest::newRow("one below") << 1 << 1 << "99" << QByteArray("100") << true;
    // The comparison keeps fractions: cut to whole numbers both sides would be 99 and no alarm
    // would come.
    QTest::newRow("a fraction below") << 3 << 3 << "99.5" << QByteArray("99.6") << true;
    QTest::newRow("above") << 4 << 4 << "101" << QByteArray("100") << false;
    QTest::newRow("negative against zero") << 2 << 2 << "-5" << QByteArray("0") << true;
    QTest::newRow("blanks around") << 1 << 1 << " 99 " << QByteArray(" 100 ") << true;
    QTest::newRow("silo 6 reads box 2") << 6 << 2 << "10" << QByteArray("50") << true;
    QTest::newRow("silo 5 reads box 1") << 5 << 1 << "60" << QByteArray("50") << false;
    QTest::newRow("silo 8 reads box 4") << 8 << 4 << "0" << QByteArray("1") << true;
}

void TestCheckLevel::compares() {
    QFETCH(int, silo);
    QFETCH(int, box);
    QFETCH(QString, weight);
    QFETCH(QByteArray, lowLevel);
    QFETCH(bool, alarm);
    // Neither flag is what the check looks at.
    f.program->AppSettings.Silo(silo).Enabled = false;
    f.program->AppSettings.Silo(silo).LowLevel = lowLevel.toStdString();
    f.window->weightBox(box)->setText(weight);
    // Setting the box runs its change handler, so the record is emptied here to leave the counts
    // below to CheckLevel alone.
    f.dialogs.shown.clear();
    f.window->CheckLevel(silo);
    // An alarm switches the silo's own flag off; a check that finds enough weight leaves it armed.
    QCOMPARE(f.program->AppSettings.Silo(silo).AlarmEnabled, !alarm);
    // Only the checked silo is disarmed.
    for (int other = 1; other <= 8; ++other) {
        if (other != silo) {
            QVERIFY(f.program->AppSettings.Silo(other).AlarmEnabled);
        }
    }
    QCOMPARE(f.dialogs.shown.size(), alarm ? std::size_t(1) : std::size_t(0));
    if (alarm) {
        QCOMPARE(f.dialogs.shown[0].text, LowLevelAlarmText(silo));
        QCOMPARE(f.dialogs.shown[0].kind, DialogKind::Error);
        QCOMPARE(f.dialogs.shown[0].caption, std::string("Error"));
        QVERIFY(f.dialogs.shown[0].when.find("Raised at ") == 0);
        // Already disarmed: it fires again, whatever AlarmEnabled says; while its box is
        // open that box says so, and no other opens.
        f.window->CheckLevel(silo);
        QCOMPARE(f.dialogs.shown.size(), std::size_t(1));
        QCOMPARE(f.dialogs.updates, 1);
        // A second alarm changes the request of the open notice, so the count is read from there
        // and not from the first record in shown.
        const std::string when = f.dialogs.open.at(LowLevelNoticeKey(silo)).request.when;
        QVERIFY2(when.find("(2 times in all)") != std::string::npos, when.c_str());
        // Closed, the next alarm opens a box again.
        f.dialogs.closeNotice(LowLevelNoticeKey(silo));
        f.window->CheckLevel(silo);
        QCOMPARE(f.dialogs.shown.size(), std::size_t(2));
        f.dialogs.closeNotice(LowLevelNoticeKey(silo));
    }
}

// 200 rounds over two silos make 400 alarms. The first of each silo opens a box and the other 398
// update one, so the two notices must not be mixed up although their silos read the same weight
// box.
void TestCheckLevel::stormKeepsOneBoxPerSilo() {
    // Re-arm on: the box says how the alarm arms itself again instead of pointing at Setup.
    f.program->Options.AlarmRearm = true;
    f.program->Options.AlarmRearmMarginPercent = 10;
    f.program->AppSettings.Silo(3).LowLevel = "1000";
    f.program->AppSettings.Silo(7).LowLevel = "1000";
    f.window->weightBox(3)->setText(QStringLiteral("900"));
    for (int round = 0; round < 200; ++round) {
        for (int silo : {3, 7}) {
            f.window->CheckLevel(silo);
        }
    }
    QCOMPARE(f.dialogs.shown.size(), std::size_t(2));
    QCOMPARE(f.dialogs.updates, 398);
    // With a low level of 1000 and a margin of 10 % the box names 1000 + 100 = 1100 as the weight
    // to rise above.
    QCOMPARE(f.dialogs.shown[0].text,
             std::string(12, ' ') + "SILO 3 LOW LEVEL\n\r\n\rThe alarm re-arms itself once the "
                                    "weight rises above 1100\n\r(the low level plus 10 %).");
    // Silo 7 reports the 900 typed into box 3, and its count of 200 leaves out the alarms of silo
    // 3.
    const std::string when = f.dialogs.open.at(LowLevelNoticeKey(7)).request.when;
    QVERIFY2(when.find("(200 times in all); weight 900.") != std::string::npos, when.c_str());
    f.program->Options = TOptions();
    f.dialogs.open.clear();
}

// One side is unreadable in each row, so the message shows which text failed to convert.
void TestCheckLevel::conversionFailureChangesNothing_data() {
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QByteArray>("lowLevel");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty box") << "" << QByteArray("100")
                               << "'' is not a valid floating point value";
    QTest::newRow("blank box") << "  " << QByteArray("100")
                               << "'  ' is not a valid floating point value";
    QTest::newRow("low level not a number")
        << "5" << QByteArray("low") << "'low' is not a valid floating point value";
    QTest::newRow("empty low level")
        << "5" << QByteArray("") << "'' is not a valid floating point value";
}

void TestCheckLevel::conversionFailureChangesNothing() {
    QFETCH(QString, weight);
    QFETCH(QByteArray, lowLevel);
    QFETCH(QString, message);
    f.program->AppSettings.Silo(7).LowLevel = lowLevel.toStdString();
    f.dialogs.shown.clear();
    // Cleared, as the window leaves its boxes after a page switch.
    f.window->ClearSilos();
    f.window->EBWeight3->setText(weight);
    // The change handler may already have reported the bad text; only what CheckLevel itself shows
    // must count below.
    f.dialogs.shown.clear();
    try {
        f.window->CheckLevel(7);
        QFAIL("no failure");
    } catch (const EConvertError& e) {
        QCOMPARE(QString::fromLatin1(e.what()), message);
    }
    // The error leaves before the silo is disarmed or a box opened, so the alarm is still armed
    // for the next readable weight.
    QVERIFY(f.program->AppSettings.Silo(7).AlarmEnabled);
    QVERIFY(f.dialogs.shown.empty());
}

void TestCheckLevel::alarmTextForSilo8() {
    const std::string expected = std::string(12, ' ') + "SILO 8 LOW LEVEL" + "\x0A\x0D\x0A\x0D" +
                                 "Alarm now will be disabled." + "\x0A\x0D" +
                                 "Re-enable by selecting " + '"' + "Enable Alarm" + '"' +
                                 " in Setup";
    QCOMPARE(LowLevelAlarmText(8), expected);
    // Twelve blanks and the eleven characters of "SILO 1 LOW " make the 23 compared here.
    QCOMPARE(LowLevelAlarmText(1).substr(0, 23), std::string("            SILO 1 LOW "));
    // Box 4 holds 500 from init, so raising the low level to 600 is enough to fire.
    f.program->AppSettings.Silo(8).LowLevel = "600";
    f.window->CheckLevel(8);
    QCOMPARE(f.dialogs.texts(), std::vector<std::string>{expected});
    f.dialogs.closeNotice(LowLevelNoticeKey(8));
    QVERIFY(!f.program->AppSettings.Silo(8).AlarmEnabled);
    // Silo 4 reads the same box as silo 8 but has its own flag and a low level of 100, so it stays
    // armed.
    QVERIFY(f.program->AppSettings.Silo(4).AlarmEnabled);
}

QTEST_MAIN(TestCheckLevel)
#include "tst_check_level.moc"
