// The site's event list: kept across restarts in its file, never more than its limit, its
// CSV read back as written; what is sent of the events (a scale silent for longer than the
// option says), and the daily heartbeat with its summary.
#include "monitor/EventDispatch.h"
#include "monitor/EventLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace granolux;

namespace {

// Only a LineLost event is marked as trouble, so the CSV's last column reads "yes" for that kind.
// A silo left at 0 stands for no silo and is written as an empty field.
SiteEvent makeEvent(SiteEvent::Kind kind, const std::string& text, const QDateTime& time, int silo = 0) {
    SiteEvent e;
    e.kind = kind;
    e.text = text;
    e.time = time;
    e.silo = silo;
    e.trouble = kind == SiteEvent::Kind::LineLost;
    return e;
}

// Times in the expected texts are worked out from this moment: two seconds before it is 07:59:58,
// and its 08:00 is also the heartbeat's hour.
const QDateTime T0(QDate(2027, 1, 1), QTime(8, 0, 0));

} // namespace

class tst_EventLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keptAcrossRestarts();
    void boundedAndNewestFirst();
    void aFolderInItsPlaceIsNeverWritten();
    void silentScaleSentOnlyAfterItsMinutes();
    void heartbeatOnceADayWithItsSummary();
};

void tst_EventLog::keptAcrossRestarts() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The cache folder does not exist yet in the fresh temporary folder, so the log has to make it
    // before it can write.
    const std::string path = dir.filePath(QStringLiteral("cache/events.csv")).toStdString();
    // Comma, quotes and line break each need care in a CSV. The line break becomes a blank when
    // the event is kept, so one event stays on one line.
    const std::string awkward = "lost: \"BUSY\", again\nand a second line";
    {
        EventLog log(path);
        log.add(makeEvent(SiteEvent::Kind::LineLost, awkward, T0));
        log.add(makeEvent(SiteEvent::Kind::Alarm, " silo 3 low ", T0.addSecs(5), 3));
        // Written within its delay, without waiting for the end.
        QTRY_VERIFY(QFile::exists(QString::fromStdString(path)));
    }
    // The first log is destroyed by now, so these events can only come from the file. They are
    // held newest first: index 0 is the alarm, added last.
    EventLog again(path);
    QCOMPARE(again.problem(), std::string());
    QCOMPARE(again.events().size(), std::size_t(2));
    QCOMPARE(int(again.events()[0].kind), int(SiteEvent::Kind::Alarm));
    QCOMPARE(again.events()[0].silo, 3);
    QCOMPARE(again.events()[0].text, std::string(" silo 3 low "));
    QCOMPARE(again.events()[0].time, T0.addSecs(5));
    QCOMPARE(again.events()[1].text, std::string("lost: \"BUSY\", again and a second line"));
    QVERIFY(again.events()[1].trouble);
    // The file is what Copy and Save give: a spreadsheet's CSV, oldest first.
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file runs the other way round from events(): the lost line, added first, follows the
    // header. Its silo 0 gives the empty field between two commas, and inner quotes are doubled.
    QVERIFY(bytes.startsWith("time,kind,silo,text,trouble\r\n2027-01-01T08:00:00,line-lost,,"
                             "\"lost: \"\"BUSY\"\", again and a second line\",yes\r\n"));
    QCOMPARE(QString::fromStdString(again.csv()), QString::fromUtf8(bytes));
}

void tst_EventLog::boundedAndNewestFirst() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("events.csv")).toStdString();
    {
        EventLog log(path);
        // Of the events numbered 0 to 1499 the oldest 500 are dropped, which leaves 500 to 1499.
        for (int i = 0; i < 1500; ++i) {
            log.add(makeEvent(SiteEvent::Kind::SiloStale, "event " + std::to_string(i), T0.addSecs(i), 1));
        }
        QCOMPARE(log.events().size(), EventLog::Limit);
        QCOMPARE(log.events().front().text, std::string("event 1499"));
        QCOMPARE(log.events().back().text, std::string("event 500"));
    }
    // Nothing waited for the delayed write here, so the last events must be in the file once the
    // first log is gone.
    EventLog again(path);
    QCOMPARE(again.events().size(), EventLog::Limit);
    QCOMPARE(again.events().front().text, std::string("event 1499"));
    QCOMPARE(again.events().back().text, std::string("event 500"));
}

void tst_EventLog::aFolderInItsPlaceIsNeverWritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder under the file's own name cannot be opened for writing as a file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("events.csv")));
    const std::string path = dir.filePath(QStringLiteral("events.csv")).toStdString();
    EventLog log(path);
    QVERIFY(!log.problem().empty());
    log.add(makeEvent(SiteEvent::Kind::Note, "kept in memory", T0));
    // save() reports success although nothing goes to disk: the event stays in memory and the
    // folder is left as it was.
    QVERIFY(log.save());
    QCOMPARE(log.events().size(), std::size_t(1));
    QVERIFY(QFileInfo(QString::fromStdString(path)).isDir());
}

void tst_EventLog::silentScaleSentOnlyAfterItsMinutes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record"));
    TAppSettings settings;
    TOptions options;
    options.AlarmCommandEnabled = true;
    options.AlarmCommand = "/bin/sh";
    // The shell appends one line for each event sent, taking kind and text from its environment,
    // so the record file shows what went out and in which order.
    options.AlarmArguments = {"-c", "echo \"$GRANOLUX_EVENT|$GRANOLUX_EVENT_TEXT\" >> '" +
                                        record.toStdString() + "'"};
    options.SendScaleSilent = true;
    SiteAlarms alarms(settings, options);
    // With no gap asked for between sendings, the silence and the answer that follows it closely
    // can both go out.
    alarms.gate().gapMs = 0;
    EventDispatch dispatch(alarms, options);
    // Shortens the wait to 300 ms. The minutes in the sent text do not follow this value: it still
    // says 10 min.
    dispatch.silenceMs = 300;
    // Silent for less than its time: nothing is sent, not even the answer.
    dispatch.event(makeEvent(SiteEvent::Kind::ScaleSilent, "no answer since 08:00:00", T0));
    // The answer comes well within the 300 ms and ends the pending silence; the wait of 600 ms
    // then outlasts the time at which it would have been sent.
    dispatch.event(makeEvent(SiteEvent::Kind::ScaleAnswering, "answers again", T0));
    QTest::qWait(600);
    QVERIFY(!QFile::exists(record));
    // Longer: sent, and so is its end.
    dispatch.event(makeEvent(SiteEvent::Kind::ScaleSilent, "no answer since 08:01:00", T0));
    // The answer may be given only once the silence has been sent, or it would cancel it as above.
    QTRY_VERIFY(QFile::exists(record));
    dispatch.event(makeEvent(SiteEvent::Kind::ScaleAnswering, "answers again", T0));
    QTRY_COMPARE(alarms.runner().running(), 0);
    // The file can exist before its lines are complete, so it is opened afresh at each try until
    // both line ends are there.
    QTRY_VERIFY(QFile(record).size() > 0 && [&] {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 2;
    }());
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QStringLiteral("scale-silent|no answer since 08:01:00 (silent for more than 10 min)\n"
                            "scale-answering|answers again\n"));
}

void tst_EventLog::heartbeatOnceADayWithItsSummary() {
    std::deque<SiteEvent> events;
    // 25 hours old, so outside the summary's 24 hours: three of the four events count. Pushed to
    // the front, as the list is newest first.
    events.push_front(makeEvent(SiteEvent::Kind::LineLost, "old", T0.addSecs(-25 * 3600)));
    events.push_front(makeEvent(SiteEvent::Kind::LineLost, "lost", T0.addSecs(-3600)));
    events.push_front(makeEvent(SiteEvent::Kind::LineBack, "back", T0.addSecs(-3500)));
    events.push_front(makeEvent(SiteEvent::Kind::LineLost, "lost", T0.addSecs(-60)));
    RecordCounter records;
    records.written(T0.addSecs(-30 * 3600)); // more than a day ago
    // Five records, from T0 back to 40 minutes before it.
    for (int i = 0; i < 5; ++i) {
        records.written(T0.addSecs(-600 * i));
    }
    QCOMPARE(records.lastDay(T0), 5);
    // The second silo has no name, weight or time: the summary leaves out the brackets and says
    // "no reading".
    const std::vector<HeartbeatSilo> silos{{1, "Wheat", "5000", T0.addSecs(-2)},
                                           {2, "", "", QDateTime()}};
    QCOMPARE(HeartbeatSummary(events, records.lastDay(T0), silos, T0),
             std::string("Daily summary at 2027-01-01 08:00: in the last 24 h 3 events "
                         "(line-back 1, line-lost 2), 5 records written; silo 1 (Wheat) 5000 at "
                         "07:59:58; silo 2 no reading"));

    TOptions options;
    options.Heartbeat = true;
    options.HeartbeatTime = "08:00";
    QDateTime now = T0.addSecs(-3600);
    int sent = 0;
    // The clock is read through a reference, so setting now moves the heartbeat's time without
    // waiting.
    Heartbeat heartbeat(options, [&] { return now; }, [&] { ++sent; });
    heartbeat.start(3600 * 1000); // looked at by hand here
    heartbeat.look();
    QCOMPARE(sent, 0); // before its time
    now = T0.addSecs(30);
    heartbeat.look();
    heartbeat.look();
    QCOMPARE(sent, 1); // once that day
    // 07:59 on the next day: a new date alone is not enough, the hour must have come too.
    now = T0.addDays(1).addSecs(-60);
    heartbeat.look();
    QCOMPARE(sent, 1);
    // 08:02, two minutes late, still sends: the look need not fall on the exact minute.
    now = T0.addDays(1).addSecs(120);
    heartbeat.look();
    QCOMPARE(sent, 2);
    // Switched off after the heartbeat was made, and it still takes effect: at 08:00 on the third
    // day one would otherwise be due.
    options.Heartbeat = false;
    now = T0.addDays(2);
    heartbeat.look();
    QCOMPARE(sent, 2);
}

QTEST_MAIN(tst_EventLog)
#include "tst_event_log.moc"
