// Alarms that reach people: the list with acknowledgement and re-arming after a refill, over
// the silo window's own low-level check, and the site's alarm command, which gets the right
// arguments without a shell and never holds the program when it hangs or fails.
#include "alarms/SiteAlarms.h"

#include "gui/silos/SiloWindowFixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace granolux;
using granolux::test::SiloWindowFixture;

namespace {

// A script that writes each argument on a line of its own, then the four variables.
QString recordingScript(const QTemporaryDir& dir, const QString& body) {
    const QString path = dir.filePath(QStringLiteral("alarm-command"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    // Closed before the script is used: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A file that is missing reads as empty text, so the polling checks can call this before a script
// has written its record.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_Alarms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // for each row.
    void rearmLevel_data();
    void rearmLevel();
    void firesAcknowledgedRearmsFiresAgain();
    void commandGetsTheAlarmAsArguments();
    void commandThatHangsOrFailsNeverHolds_data();
    void commandThatHangsOrFailsNeverHolds();
    void timeLimitEndsTheWholeGroup_data();
    void timeLimitEndsTheWholeGroup();
    void outputIsBoundedAndDrained();
    void oneMessageAMinutePerSilo();
    void kindsSentAsChosen_data();
    void kindsSentAsChosen();
};

// The weight has to exceed the low level plus the margin: 500 with 5 % gives 525, so 526 re-arms
// the silo and 525 does not.
void tst_Alarms::rearmLevel_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<QString>("lowLevel");
    QTest::addColumn<double>("margin");
    QTest::addColumn<double>("weight");
    QTest::addColumn<bool>("rearmed");
    QTest::newRow("option off") << false << "500" << 5.0 << 900.0 << false;
    QTest::newRow("above margin") << true << "500" << 5.0 << 526.0 << true;
    QTest::newRow("at margin") << true << "500" << 5.0 << 525.0 << false;
    QTest::newRow("above low, inside margin") << true << "500" << 5.0 << 510.0 << false;
    QTest::newRow("no margin") << true << "500" << 0.0 << 500.5 << true;
    // The margin is a share of the low level's size, without its sign: 10 % of -100 puts the
    // threshold at -90, so -89 re-arms and -91 does not. Adding a signed 10 % would give -110 and
    // let -91 through.
    QTest::newRow("negative low level") << true << "-100" << 10.0 << -89.0 << true;
    QTest::newRow("negative, inside margin") << true << "-100" << 10.0 << -91.0 << false;
    // Text that is no number gives no threshold, so even a weight of 9999 must not re-arm.
    QTest::newRow("low level not a number") << true << "lots" << 5.0 << 9999.0 << false;
}

void tst_Alarms::rearmLevel() {
    QFETCH(bool, option);
    QFETCH(QString, lowLevel);
    QFETCH(double, margin);
    QFETCH(double, weight);
    QFETCH(bool, rearmed);
    TAppSettings settings;
    settings.Silo(3).LowLevel = lowLevel.toStdString();
    AlarmList list(settings);
    list.rearm = option;
    list.rearmMarginPercent = margin;
    // Only a silo that an alarm disarmed is re-armed.
    QVERIFY(!list.reading(3, weight + 1e6));
    // The reading before this was a million above the row's weight, so it was the missing alarm
    // that held it back. From here the silo waits for a refill, and the next reading tells whether
    // the row's weight ends the wait.
    list.fired(3, "1", QDateTime::currentDateTime());
    QCOMPARE(list.reading(3, weight), rearmed);
    QCOMPARE(settings.Silo(3).AlarmEnabled, rearmed);
    QCOMPARE(list.waitingForRefill(3), !rearmed);
}

void tst_Alarms::firesAcknowledgedRearmsFiresAgain() {
    SiloWindowFixture fixture;
    QVERIFY(fixture.open());
    TSiloSettings& silo = fixture.program->AppSettings.Silo(2);
    silo.Enabled = true;
    silo.AlarmEnabled = true;
    silo.LowLevel = "500";
    silo.Name = "Wheat";
    TOptions options;
    options.AlarmRearm = true;
    options.AlarmRearmMarginPercent = 10;
    // The list works on the same AppSettings that the window uses, so silo, a reference into them,
    // shows both the disarming and the re-arming.
    SiteAlarms alarms(fixture.program->AppSettings, options);
    // Joins the window's check to the list: CheckLevel hands over the silo number and the weight
    // as text, and fired makes the entry.
    fixture.window->onAlarm = [&](int n, const std::string& weight) { alarms.fired(n, weight); };

    fixture.window->EBWeight2->setText(QStringLiteral("120"));
    fixture.window->CheckLevel(2);
    QCOMPARE(fixture.dialogs.shown.size(), std::size_t(1));
    QCOMPARE(fixture.dialogs.shown[0].text, LowLevelAlarmText(2));
    QCOMPARE(alarms.list().entries().size(), std::size_t(1));
    // Refers to an entry inside the list, so it is used just until the next alarm adds another.
    const AlarmEntry& first = alarms.list().entries().front();
    QCOMPARE(first.silo, 2);
    QCOMPARE(first.name, std::string("Wheat"));
    QCOMPARE(first.weight, std::string("120"));
    QCOMPARE(first.lowLevel, std::string("500"));
    QCOMPARE(alarms.list().state(2), std::string("ALARM"));
    QVERIFY(!silo.AlarmEnabled);

    // Acknowledging takes the alarm off the open count but does not arm the silo again; that is
    // left to the refill below.
    alarms.list().acknowledge(0);
    QCOMPARE(alarms.list().unacknowledged(), std::size_t(0));
    QCOMPARE(alarms.list().state(2), std::string("acknowledged"));

    // Filling: not yet above the low level plus 10 %, then above it.
    alarms.reading(2, 540);
    QVERIFY(!silo.AlarmEnabled);
    // The threshold is 500 plus 10 %, so 550: the reading of 540 left the silo disarmed, and 551
    // arms it.
    alarms.reading(2, 551);
    QVERIFY(silo.AlarmEnabled);
    QCOMPARE(alarms.list().state(2), std::string("armed"));

    // The first alarm's notice is closed under its key before the second alarm of the same silo
    // puts up its own.
    fixture.dialogs.closeNotice(LowLevelNoticeKey(2));
    fixture.window->EBWeight2->setText(QStringLiteral("80"));
    fixture.window->CheckLevel(2);
    QCOMPARE(fixture.dialogs.shown.size(), std::size_t(2));
    QCOMPARE(fixture.dialogs.shown[1].text, LowLevelAlarmText(2));
    QCOMPARE(alarms.list().entries().size(), std::size_t(2));
    // New entries go to the front, so the weight of 80 is found here and the acknowledged alarm of
    // 120 has moved to the back.
    QCOMPARE(alarms.list().entries().front().weight, std::string("80"));
    QCOMPARE(alarms.list().unacknowledged(), std::size_t(1));
    QVERIFY(alarms.list().entries().back().acknowledged);

    // A Setup save is the user's word: no re-arm after it.
    alarms.list().setupSaved();
    // 900 is far above 550 and the second alarm had left the silo disarmed, so without setupSaved
    // this reading would arm it.
    alarms.reading(2, 900);
    QVERIFY(!silo.AlarmEnabled);
    // The window is closed while alarms, which onAlarm refers to, still exists. Locals are
    // destroyed in reverse order, so alarms goes before fixture.
    fixture.close();
}

void tst_Alarms::commandGetsTheAlarmAsArguments() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    // The script writes under a temporary name and renames the file at the end, so a record that
    // exists is also complete. The variables go on one last line, after the arguments.
    const QString script = recordingScript(
        dir, QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                            "printf '%s|%s|%s|%s\\n' \"$GRANOLUX_SILO\" \"$GRANOLUX_SILO_NAME\" "
                            "\"$GRANOLUX_WEIGHT\" \"$GRANOLUX_LOW_LEVEL\" >> '%1.tmp'\n"
                            "mv '%1.tmp' '%1'\necho sent\n")
                 .arg(record));
    QVERIFY(!script.isEmpty());

    TAppSettings settings;
    // The name holds a shell substitution and a placeholder, and both must arrive as plain text.
    // The first shows that no shell expands the argument, the second that text put in for %NAME%
    // is not searched for placeholders again.
    settings.Silo(7).Name = "Barley $(touch pwned) %WEIGHT%";
    settings.Silo(7).LowLevel = "250";
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = script.toStdString();
    // Placeholders also count inside a longer argument: "w=%WEIGHT%/%LOWLEVEL%" becomes
    // "w=12/250". The empty last argument must be passed on too; it makes the blank line in the
    // record.
    options.AlarmArguments = {"--silo", "%SILO%", "%NAME%", "w=%WEIGHT%/%LOWLEVEL%", "; rm -rf x",
                              ""};
    SiteAlarms alarms(settings, options);
    alarms.fired(7, "12");

    QTRY_VERIFY(QFile::exists(record));
    QCOMPARE(readAll(record), QStringLiteral("--silo\n7\nBarley $(touch pwned) %WEIGHT%\n"
                                             "w=12/250\n; rm -rf x\n\n"
                                             "7|Barley $(touch pwned) %WEIGHT%|12|250\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    // The record appears before the script prints "sent" and ends, so the status is read once
    // nothing is running.
    QTRY_COMPARE(alarms.runner().running(), 0);
    QVERIFY2(QString::fromStdString(alarms.commandStatus()).endsWith("silo 7: exit code 0: sent"),
             alarms.commandStatus().c_str());
}

void tst_Alarms::commandThatHangsOrFailsNeverHolds_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("summary");
    // exec puts sleep in the shell's place, so the process that hangs is the one that was started.
    // The line printed before the kill must still reach the status.
    QTest::newRow("hangs") << "echo waiting\nexec sleep 60\n" << false
                           << "killed: still running at its time limit: waiting";
    // The message goes to standard error, so this row shows that the summary takes in that stream
    // as well.
    QTest::newRow("fails") << "echo 'no modem' >&2\nexit 3\n" << false << "exit code 3: no modem";
    // read comes back with an empty line when standard input is at its end, so "got []" shows that
    // the command is not left waiting for input.
    QTest::newRow("reads its input") << "read line\necho \"got [$line]\"\n" << false
                                     << "exit code 0: got []";
    QTest::newRow("missing program") << "" << true << "could not start: ";
}

void tst_Alarms::commandThatHangsOrFailsNeverHolds() {
    QFETCH(QString, body);
    QFETCH(bool, missing);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = missing ? dir.filePath(QStringLiteral("no-such-program"))
                                   : recordingScript(dir, body);
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = script.toStdString();
    SiteAlarms alarms(settings, options);
    // Short beside the script's sleep of 60 seconds, so the hanging row ends by the limit, and
    // well within the 5 seconds that QTRY_VERIFY waits by default.
    alarms.runner().timeLimitMs = 300;

    bool loopRan = false;
    bool finishedBeforeLoop = false;
    // A timer of 0 ms fires when the event loop next runs, so loopRan would also reveal a fired
    // that waited in a loop of its own.
    QTimer::singleShot(0, [&] { loopRan = true; });
    // Notes whether a status was there before the loop had run. A program that cannot be started
    // may be reported from within fired, which is why the check below lets the missing row
    // through.
    alarms.changed = [&] {
        finishedBeforeLoop = finishedBeforeLoop || (!loopRan && !alarms.commandStatus().empty());
    };
    alarms.fired(1, "5");
    // Back at once, with the command still to end: the event loop runs meanwhile.
    QVERIFY(!loopRan);
    // QTRY_VERIFY handles events while it polls, so the timer and the end of the command are
    // delivered here.
    QTRY_VERIFY(!alarms.commandStatus().empty());
    QVERIFY(loopRan);
    QVERIFY(!finishedBeforeLoop || missing);
    QVERIFY2(QString::fromStdString(alarms.commandStatus()).contains(summary),
             alarms.commandStatus().c_str());
    QCOMPARE(alarms.runner().running(), 0);
}

// In both rows touch comes straight after sleep, so killing sleep alone would let the shell go on
// and make the file. Its absence at the end shows that the shell around it was stopped too.
void tst_Alarms::timeLimitEndsTheWholeGroup_data() {
    QTest::addColumn<QString>("body");
    // The shell waits for its child; or it leaves the child behind and ends at once.
    QTest::newRow("child in the foreground") << "sleep 60; touch '%1/made'";
    // The shell exits at once and the subshell stays behind, so the end of the started process is
    // not the end of the command.
    QTest::newRow("child left in the background") << "(sleep 60; touch '%1/made') & exit 0";
}

void tst_Alarms::timeLimitEndsTheWholeGroup() {
    QFETCH(QString, body);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = "/bin/sh";
    // $$ is the shell's own process id, and as the command leads its group it is the group's id as
    // well. It is written first, before the row's body can block or exit.
    options.AlarmArguments = {"-c", "echo $$ > '" + dir.path().toStdString() + "/pid'; " +
                                        body.arg(dir.path()).toStdString()};
    SiteAlarms alarms(settings, options);
    alarms.runner().timeLimitMs = 500;
    alarms.fired(1, "5");
    QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("pid"))));
    // The file exists as soon as the shell opens it; the newline at its end shows that the whole
    // number has been written.
    QTRY_VERIFY(readAll(dir.filePath(QStringLiteral("pid"))).endsWith(QLatin1Char('\n')));
    const auto group = static_cast<pid_t>(readAll(dir.filePath(QStringLiteral("pid"))).trimmed().toLongLong());
    // Guards the calls to kill below, where an id of 0 would address the test's own group. In the
    // background row the shell may already be gone and getpgid fail; the probe of the group then
    // decides.
    QVERIFY(group > 0);
    // Its own group, led by the command.
    QCOMPARE(::getpgid(group) == group || ::kill(-group, 0) == 0, true);
    QCOMPARE(alarms.runner().running(), 1); // counted while anything of it runs
    QTRY_COMPARE_WITH_TIMEOUT(alarms.runner().running(), 0, 10000);
    // Signal 0 delivers nothing and just asks whether the target exists; the minus sign makes that
    // target the group.
    QCOMPARE(::kill(-group, 0), -1); // nothing of the group is left
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("made"))));
}

void tst_Alarms::outputIsBoundedAndDrained() {
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = "/bin/sh";
    // A 4 KB line without spaces, then 50 MB more: the command must not block on a full
    // pipe, and only the first bytes are kept.
    options.AlarmArguments = {"-c", "head -c 4096 /dev/zero | tr '\\0' x; echo; "
                                    "head -c 50000000 /dev/zero | tr '\\0' y; echo done"};
    SiteAlarms alarms(settings, options);
    // Generous, so that the time limit is not what ends a command that has 50 MB to write.
    alarms.runner().timeLimitMs = 20000;
    AlarmCommandOutcome outcome;
    // A loop of its own: the test's polling would sleep between the pipe's reads.
    QEventLoop loop;
    // Set before fired, so that the end of the command cannot be missed. The outcome is copied
    // because the checks run after the callback has returned.
    alarms.commandFinished = [&](const AlarmCommandOutcome& o) {
        outcome = o;
        loop.quit();
    };
    // Ends the loop should the command not report back, so the test cannot wait for ever.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    alarms.fired(1, "5");
    loop.exec();
    QVERIFY(outcome.started);
    QVERIFY(!outcome.timedOut);
    QCOMPARE(outcome.exitCode, 0);
    // The output stops exactly at the limit although exit code 0 shows that the command ran to its
    // end: the surplus was read and dropped.
    QCOMPARE(outcome.output.size(), std::size_t(AlarmCommandRunner::OutputLimit));
    QVERIFY(outcome.outputCut);
    // The first line has 4096 times x; it is cut at FirstLineLimit and the dots mark the cut.
    QCOMPARE(outcome.firstLine(), std::string(AlarmCommandRunner::FirstLineLimit, 'x') + "...");
    // One line in the status, however much came.
    QVERIFY(alarms.commandStatus().find('\n') == std::string::npos);
    QVERIFY(alarms.commandStatus().size() < 300);
}

void tst_Alarms::oneMessageAMinutePerSilo() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    // Each run appends one line: silo, weight, then the number held back twice, once from the
    // variable and once from the third argument, so the last two fields must agree.
    const QString script = recordingScript(
        dir, QStringLiteral("echo \"$GRANOLUX_SILO $GRANOLUX_WEIGHT $GRANOLUX_HELD_BACK $3\" >> '%1'\n")
                 .arg(record));
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = script.toStdString();
    options.AlarmArguments = {"%EVENT%", "%SILO%", "%HELDBACK%"};
    SiteAlarms alarms(settings, options);
    // A gap of 1.5 seconds lets the message that is held back go out within the test's time.
    alarms.gate().gapMs = 1500;
    // A level swinging round its low level: ten alarms of silo 2, one of silo 5.
    for (int i = 0; i < 10; ++i) {
        // The weights run from 900 to 909. The first goes out at once and the other nine fall into
        // the gap; silo 5 has a gap of its own, so its alarm is not held back by those of silo 2.
        alarms.fired(2, std::to_string(900 + i));
    }
    alarms.fired(5, "10");
    QTRY_COMPARE(readAll(record).count(QLatin1Char('\n')), 2);
    QVERIFY2(QString::fromStdString(alarms.heldStatus()).startsWith("silo-2: 9 held back since "),
             alarms.heldStatus().c_str());
    // Once the gap is over the newest held back goes, telling of the eight before it.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(record).count(QLatin1Char('\n')), 3, 5000);
    QStringList lines = readAll(record).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.at(2), QStringLiteral("2 909 8 8"));
    // The first two ran side by side: either may have written first.
    lines.removeLast();
    lines.sort();
    QCOMPARE(lines, (QStringList{QStringLiteral("2 900 0 0"), QStringLiteral("5 10 0 0")}));
    // Sending the newest clears the whole count for the silo, the eight it stands for included.
    QCOMPARE(alarms.heldStatus(), std::string());
    QCOMPARE(alarms.list().entries().size(), std::size_t(11)); // the list keeps every one
}

void tst_Alarms::kindsSentAsChosen_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("sent");
    QTest::newRow("line lost, by default") << "line-lost" << false << false;
    QTest::newRow("line lost, chosen") << "line-lost" << true << true;
    // Three switches are set below, and none is named for the line coming back, yet this kind must
    // go out when they are on.
    QTest::newRow("line back, chosen") << "line-back" << true << true;
    QTest::newRow("scale silent, chosen") << "scale-silent" << true << true;
    QTest::newRow("log failing, chosen") << "log-write-failed" << true << true;
    // Even with the three switches on this kind stays unsent, so chosen and sent differ here.
    QTest::newRow("silo stale is never sent") << "silo-stale" << true << false;
}

void tst_Alarms::kindsSentAsChosen() {
    QFETCH(QString, kind);
    QFETCH(bool, chosen);
    QFETCH(bool, sent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    const QString script = recordingScript(
        dir, QStringLiteral("echo \"$1|$GRANOLUX_EVENT|$GRANOLUX_EVENT_TEXT\" >> '%1'\n").arg(record));
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = script.toStdString();
    options.AlarmArguments = {"%EVENT%"};
    options.SendLineLost = options.SendScaleSilent = options.SendLogFailing = chosen;
    SiteAlarms alarms(settings, options);
    alarms.event(kind.toStdString(), 0, "what happened");
    // The low level goes by default, whatever else is chosen.
    alarms.fired(3, "1");
    // A kind that is not sent leaves nothing to wait for. The alarm's own line serves as the mark
    // instead, and once no command is running the record is final and can be searched for the
    // kind.
    QTRY_VERIFY(readAll(record).contains(QStringLiteral("alarm|alarm|")));
    QTRY_COMPARE(alarms.runner().running(), 0);
    // The kind must arrive both as the argument and in the variable, followed by the text:
    // "line-lost|line-lost|what happened".
    QCOMPARE(readAll(record).contains(kind + QLatin1Char('|') + kind + QStringLiteral("|what happened")), sent);
}

// The silo window consists of widgets, so the tests need the full application object that
// QTEST_MAIN creates.
QTEST_MAIN(tst_Alarms)
#include "tst_alarms.moc"
