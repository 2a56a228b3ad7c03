// What the publisher puts on the broker and what it keeps, checked without a broker: topics
// and ids from any site name, the JSON of states, alarms, log records and discovery configs,
// the broker address, the password file's checks, the reconnect pauses, the state file and
// the log stream's window over LOG.DBF.
#include "mqtt/LogStream.h"
#include "mqtt/MqttConfig.h"
#include "mqtt/MqttMessages.h"

#include "mqtt/MqttTestLog.h"
#include "platform/dbase/DatabaseError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace granolux;
using namespace granolux::mqtt;

namespace {

// Text that is not a JSON object only gives a warning and an empty object; the test then fails at
// the caller's checks of the values.
QJsonObject json(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning("not a JSON object: %s", text.c_str());
    }
    return doc.object();
}

// An enabled, current silo with every field used by the payloads set. The fixed offset of 3600 s
// makes the expected times independent of the machine's time zone.
SiloSnapshot silo(int n) {
    SiloSnapshot s;
    s.silo = n;
    s.enabled = true;
    // The escape \xA9 ends at the t only because t is no hex digit; a letter from a to f there
    // would be read as part of it.
    s.name = "Wheat \xC3\xA9t\xC3\xA9"; // UTF-8 in the locale's encoding
    s.weight = 1234.5;
    s.weightText = " 1234.5";
    s.percent = 61.7;
    s.time = QDateTime(QDate(2027, 1, 1), QTime(1, 40, 5), QTimeZone(3600));
    s.current = true;
    s.alarm = "armed";
    return s;
}

} // namespace

// There is no init(): each test builds its own objects, and those that need files make their own
// temporary folder, so they can run singly or in any order.
class tst_MqttMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void topics_data();
    void topics();
    void siloState();
    void alarmAndLog();
    void discovery();
    void broker_data();
    void broker();
    void backoff();
    void passwordFile();
    void stateFile();
    void logReader();
    void logWindow();
};

void tst_MqttMessages::topics_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain") << "farm-7" << "granolux/farm-7" << "farm-7";
    // The topic keeps case and space and turns only / # + into underscores, since these have a
    // meaning in MQTT topics. The id is also lower-cased and loses the space, so " #" becomes two
    // underscores: north_farm__1_.
    QTest::newRow("wildcards and levels") << "North/Farm #1+" << "granolux/North_Farm _1_"
                                          << "north_farm__1_";
    QTest::newRow("control") << QString("a\tb") << "granolux/a_b" << "a_b";
    // An empty name falls back to "site", which avoids an empty topic level.
    QTest::newRow("empty") << "" << "granolux/site" << "site";
}

void tst_MqttMessages::topics() {
    QFETCH(QString, site);
    QFETCH(QString, base);
    QFETCH(QString, id);
    // The second argument is the first level of the discovery topics only; the topics under base
    // must not contain it.
    const Topics t(site.toStdString(), "ha");
    QCOMPARE(QString::fromStdString(t.base), base);
    QCOMPARE(QString::fromStdString(t.status), base + "/status");
    QCOMPARE(QString::fromStdString(t.siloState(3)), base + "/silo/3/state");
    QCOMPARE(QString::fromStdString(t.log), base + "/log");
    QCOMPARE(QString::fromStdString(t.alarm), base + "/alarm");
    QCOMPARE(QString::fromStdString(t.sensorConfig(8)), "ha/sensor/granolux_" + id + "_silo8/config");
    QCOMPARE(QString::fromStdString(t.alarmSensorConfig(1)),
             "ha/binary_sensor/granolux_" + id + "_silo1/config");
}

void tst_MqttMessages::siloState() {
    SiloSnapshot s = silo(2);
    QJsonObject o = json(SiloStatePayload(s));
    QCOMPARE(o.value("silo").toInt(), 2);
    QCOMPARE(o.value("name").toString(), QString::fromUtf8("Wheat \xC3\xA9t\xC3\xA9"));
    QCOMPARE(o.value("weight").toDouble(), 1234.5);
    QCOMPARE(o.value("weight_text").toString(), QString(" 1234.5"));
    QCOMPARE(o.value("percent").toDouble(), 61.7);
    // The time keeps the snapshot's own offset and is not converted to UTC.
    QCOMPARE(o.value("time").toString(), QString("2027-01-01T01:40:05+01:00"));
    QCOMPARE(o.value("state").toString(), QString("current"));
    QCOMPARE(o.value("alarm").toString(), QString("armed"));

    s.current = false;
    s.percent.reset();
    // Minus 19800 s, that is -05:30: the sign has to cover the half hour as well as the hours.
    s.time = QDateTime(QDate(2027, 7, 1), QTime(23, 0), QTimeZone(-(5 * 3600 + 1800)));
    o = json(SiloStatePayload(s));
    QCOMPARE(o.value("state").toString(), QString("stale"));
    // isNull() is false for a missing key, so this demands that "percent" is present with the
    // value null.
    QVERIFY(o.value("percent").isNull());
    QCOMPARE(o.value("time").toString(), QString("2027-07-01T23:00:00-05:30"));
    // Qt's own ISO format would end in Z for UTC; the payload is expected to write +00:00 like any
    // other offset.
    s.time = QDateTime(QDate(2027, 7, 1), QTime(23, 0), QTimeZone::utc());
    QCOMPARE(json(SiloStatePayload(s)).value("time").toString(), QString("2027-07-01T23:00:00+00:00"));
}

void tst_MqttMessages::alarmAndLog() {
    AlarmEntry entry;
    entry.time = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5), QTimeZone(0));
    entry.silo = 4;
    entry.name = "Barley";
    // The sign stands apart from the digits, so an ordinary number parser would stop after the
    // minus. The payload must still give -3.5.
    entry.weight = "-   3.5";
    entry.lowLevel = "500";
    QJsonObject o = json(AlarmPayload(entry, false));
    QCOMPARE(o.value("event").toString(), QString("alarm"));
    QCOMPARE(o.value("silo").toInt(), 4);
    QCOMPARE(o.value("name").toString(), QString("Barley"));
    QCOMPARE(o.value("weight").toDouble(), -3.5);
    QCOMPARE(o.value("low_level").toDouble(), 500.0);
    QCOMPARE(o.value("time").toString(), QString("2027-01-02T03:04:05+00:00"));
    QCOMPARE(json(AlarmPayload(entry, true)).value("event").toString(), QString("acknowledged"));

    LogRecord r{17, false, "2027-01-02", "03:04:05", 6, "  812.0"};
    o = json(LogPayload(r));
    QCOMPARE(o.value("record").toInteger(), 17);
    QCOMPARE(o.value("date").toString(), QString("2027-01-02"));
    QCOMPARE(o.value("time").toString(), QString("03:04:05"));
    QCOMPARE(o.value("silo").toInt(), 6);
    // "weight" is the logged text with its padding untouched, and "weight_kg" is the number read
    // from it.
    QCOMPARE(o.value("weight").toString(), QString("  812.0"));
    QCOMPARE(o.value("weight_kg").toDouble(), 812.0);
    // Text that is no number leaves "weight_kg" present but null. The date is changed to eight
    // digits at the same time and must come out with dashes, just as the dashed form above did.
    r.weightText = "ERR";
    r.date = "20270102";
    o = json(LogPayload(r));
    QVERIFY(o.value("weight_kg").isNull());
    QCOMPARE(o.value("date").toString(), QString("2027-01-02"));
}

void tst_MqttMessages::discovery() {
    // The space stays in the topics but becomes an underscore in the ids, so both forms of the
    // name are expected below.
    const Topics t("North Farm");
    const DeviceInfo device{"North Farm", "GEDGE GS1650", "1.04D"};
    const SiloSnapshot s = silo(5);
    QJsonObject o = json(SensorConfig(t, s, device));
    QCOMPARE(o.value("device_class").toString(), QString("weight"));
    QCOMPARE(o.value("unit_of_measurement").toString(), QString("kg"));
    QCOMPARE(o.value("state_class").toString(), QString("measurement"));
    QCOMPARE(o.value("unique_id").toString(), QString("granolux_north_farm_silo5"));
    QCOMPARE(o.value("state_topic").toString(), QString("granolux/North Farm/silo/5/state"));
    QCOMPARE(o.value("availability_topic").toString(), QString("granolux/North Farm/status"));
    QCOMPARE(o.value("value_template").toString(), QString("{{ value_json.weight }}"));
    QJsonObject dev = o.value("device").toObject();
    QCOMPARE(dev.value("name").toString(), QString("North Farm"));
    QCOMPARE(dev.value("manufacturer").toString(), QString("Granolux"));
    QCOMPARE(dev.value("model").toString(), QString("GEDGE GS1650"));
    QCOMPARE(dev.value("identifiers").toArray().first().toString(), QString("granolux_north_farm"));

    o = json(AlarmSensorConfig(t, s, device));
    QCOMPARE(o.value("device_class").toString(), QString("problem"));
    // The suffix keeps this id apart from that of the same silo's weight sensor; Home Assistant
    // requires unique ids.
    QCOMPARE(o.value("unique_id").toString(), QString("granolux_north_farm_silo5_alarm"));
    // Both sensors read the same state message and differ in the template that picks their value
    // from it.
    QCOMPARE(o.value("state_topic").toString(), QString("granolux/North Farm/silo/5/state"));
    QVERIFY(o.value("value_template").toString().contains("ALARM"));
    // The same device object in both configs lets Home Assistant show the two sensors under one
    // device.
    QCOMPARE(o.value("device").toObject(), dev);
}

void tst_MqttMessages::broker_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "broker.example:1884" << false << "broker.example" << 1884;
    // Without a port the choice depends on the TLS flag: 1883 for plain MQTT, 8883 with TLS.
    QTest::newRow("default port") << "10.0.0.5" << false << "10.0.0.5" << 1883;
    QTest::newRow("default TLS port") << "broker.example" << true << "broker.example" << 8883;
    // The brackets only separate the address from the port and are not part of the host.
    QTest::newRow("IPv6") << "[fd00::5]:1883" << false << "fd00::5" << 1883;
    QTest::newRow("IPv6 default port") << "[::1]" << true << "::1" << 8883;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("no host") << ":1883" << false << "" << 0;
    QTest::newRow("port zero") << "b:0" << false << "" << 0;
    // One above 65535, the highest port number.
    QTest::newRow("port too large") << "b:65536" << false << "" << 0;
    QTest::newRow("port not a number") << "b:mqtt" << false << "" << 0;
    // Without brackets the last colon is ambiguous: this could also mean a host "fd00:" with port
    // 5. It is refused instead of guessed.
    QTest::newRow("bare IPv6") << "fd00::5" << false << "" << 0;
    QTest::newRow("blank") << "b :1883" << false << "" << 0;
    QTest::newRow("unclosed") << "[::1:1883" << false << "" << 0;
}

void tst_MqttMessages::broker() {
    QFETCH(QString, text);
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    BrokerAddress address;
    std::string error;
    const bool ok = ParseBroker(text.toStdString(), tls, address, error);
    // An empty host column stands for a refusal, and the port of such a row is not looked at.
    QCOMPARE(ok, !host.isEmpty());
    if (ok) {
        QCOMPARE(QString::fromStdString(address.host), host);
        QCOMPARE(address.port, port);
    } else {
        QVERIFY(!error.empty());
    }
}

void tst_MqttMessages::backoff() {
    Backoff b;
    std::vector<int> pauses;
    for (int i = 0; i < 9; ++i) {
        pauses.push_back(b.next());
    }
    // The pause doubles from 1 s and is capped: after 32 comes 60, not 64, and it stays there
    // until reset().
    QCOMPARE(pauses, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    b.reset();
    QCOMPARE(b.next(), 1);
}

void tst_MqttMessages::passwordFile() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("pw").toStdString();
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("s3cret word\nsecond line\n");
    f.close();
    std::string password;
    std::string error;
    struct Case {
        mode_t mode;
        bool ok;
    };
    // Group read, others' read and even group write alone must each lead to a refusal, while
    // read-only for the owner is fine. 0620 being last matters: the owner can still open the file
    // for writing further down, which 0400 would prevent.
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                         Case{0620, false}}) {
        QVERIFY(::chmod(path.c_str(), c.mode) == 0);
        // Cleared so that a password or an error left by the previous case cannot satisfy the
        // checks of this one.
        password.clear();
        error.clear();
        QCOMPARE(ReadPasswordFile(path, password, error), c.ok);
        if (c.ok) {
            // Only the first line counts, without its line break but with the space inside it.
            QCOMPARE(password, std::string("s3cret word"));
        } else {
            QVERIFY(error.find("chmod 600") != std::string::npos);
            // The error text may be shown to users, so it must not contain the password.
            QVERIFY(error.find("s3cret") == std::string::npos);
        }
    }
    QVERIFY(!ReadPasswordFile(path + ".missing", password, error));
    QVERIFY(error.find("cannot be read") != std::string::npos);
    QVERIFY(!ReadPasswordFile(dir.path().toStdString(), password, error));
    QVERIFY(error.find("not a regular file") != std::string::npos);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    // The loop left the mode at 0620. Without this the file would be refused for its mode and the
    // check for an empty file would not be reached.
    QVERIFY(::chmod(path.c_str(), 0600) == 0);
    QVERIFY(!ReadPasswordFile(path, password, error));
    QVERIFY(error.find("empty") != std::string::npos);
}

void tst_MqttMessages::stateFile() {
    QTemporaryDir dir;
    // filePath() only builds the name, so this nested folder does not exist yet and WriteState()
    // has to create it.
    const std::string folder = dir.filePath("cache/granolux").toStdString();
    const std::string log = dir.filePath("LOG.DBF").toStdString();
    const std::string path = StateFilePath(folder, log, "b:1883", "farm");
    QCOMPARE(ReadState(path, log), 0LL);
    // Broker and site both enter the file name, so each combination keeps its own position in the
    // same log.
    QVERIFY(path != StateFilePath(folder, log, "b:1884", "farm"));
    QVERIFY(path != StateFilePath(folder, log, "b:1883", "farm2"));
    // Returns 0 on success. The second write below replaces the first one's value.
    QCOMPARE(WriteState(path, log, 4711), 0);
    QCOMPARE(ReadState(path, log), 4711LL);
    QCOMPARE(WriteState(path, log, 4712), 0);
    QCOMPARE(ReadState(path, log), 4712LL);
    // Kept for another log, or damaged: read as nothing sent.
    QCOMPARE(ReadState(path, log + "2"), 0LL);
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The header and the log line are right and only the number has a stray character. It must not
    // be read as 12, since a wrong position could skip records.
    f.write("granolux-mqtt-log 1\nlog " + QByteArray::fromStdString(log) + "\nacked 12x\n");
    f.close();
    QCOMPARE(ReadState(path, log), 0LL);
}

void tst_MqttMessages::logReader() {
    QTemporaryDir dir;
    test::TestLog log(dir.path().toStdString());
    log.append(5);
    // Rows count from 0 here, so this marks record 3, seen below as records[1]. A dBASE deletion
    // only sets a flag: the record keeps its place and the count stays 5.
    log.table().MoveToRow(2);
    log.table().Delete();
    LogReader reader(log.path());
    QCOMPARE(reader.count(), 5LL);
    // Asks beyond the end of the table and gets records 2 to 5. A start past the last record gives
    // an empty result, not an error.
    std::vector<LogRecord> records = reader.read(2, 9);
    QCOMPARE(records.size(), std::size_t(4));
    QCOMPARE(records[0].record, 2LL);
    QCOMPARE(records[0].date, std::string("2027-01-01"));
    QCOMPARE(records[0].time, test::TestLog::time(2));
    // 2 % 8 + 1 = 3, by the rule TestLog uses for the silo.
    QCOMPARE(records[0].silo, 3);
    QCOMPARE(records[0].weightText, std::string("2"));
    QVERIFY(!records[0].deleted);
    QVERIFY(records[1].deleted);
    QCOMPARE(records[3].record, 5LL);
    QVERIFY(reader.read(6, 9).empty());

    // Appended after the reader opened it, then replaced by a new, shorter table.
    log.append(2);
    QCOMPARE(reader.count(), 7LL);
    const std::string moved = dir.filePath("old.dbf").toStdString();
    // The open table follows the renamed file, so the reader has to notice that the path now leads
    // to another file; otherwise it would go on reporting 7.
    QVERIFY(::rename(log.path().c_str(), moved.c_str()) == 0);
    QTemporaryDir other;
    test::TestLog fresh(other.path().toStdString());
    fresh.append(1);
    // rename() works only within one file system, which holds here as both folders are made in the
    // same temporary location.
    QVERIFY(::rename(fresh.path().c_str(), log.path().c_str()) == 0);
    QCOMPARE(reader.count(), 1LL);

    // A FIFO in the log's place is refused at once instead of holding the publisher up.
    const std::string fifo = dir.filePath("FIFO.DBF").toStdString();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The constructor accepts the path; the error comes from count().
    QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
    LogReader pipe(fifo);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, pipe.count());
}

void tst_MqttMessages::logWindow() {
    // Ten records are already acknowledged and three may be pending, so sending starts at 11.
    LogWindow w(10, 3);
    QCOMPARE(w.next(), 11LL);
    w.sent(11, 100);
    w.sent(12, 101);
    // A skipped record has no message id to wait for, but it takes a place in the window: 11, 12
    // and 13 fill it.
    w.skipped(13);
    QVERIFY(w.full());
    // Out of order: nothing counts until the first is acknowledged.
    QVERIFY(!w.acknowledged(101));
    QCOMPARE(w.acked(), 10LL);
    // An id that was not sent is ignored.
    QVERIFY(!w.acknowledged(555));
    // True means that the acknowledged position moved. With 11 done, 12 (acknowledged earlier) and
    // 13 (skipped) follow at once, so it goes from 10 to 13.
    QVERIFY(w.acknowledged(100));
    QCOMPARE(w.acked(), 13LL);
    QCOMPARE(w.inFlight(), std::size_t(0));
    w.sent(14, 102);
    w.sent(15, 103);
    QVERIFY(w.acknowledged(102));
    // The connection is lost before 15 is acknowledged: it is sent again.
    w.restart();
    QCOMPARE(w.acked(), 14LL);
    QCOMPARE(w.next(), 15LL);
    // Message ids from before the restart no longer count, so a late 103 must not mark 15 as done.
    QVERIFY(!w.acknowledged(103));
    // Unlike restart(), this also gives up the acknowledged position, so the log is sent from
    // record 1 again.
    w.rewind();
    QCOMPARE(w.acked(), 0LL);
    QCOMPARE(w.next(), 1LL);
}

QTEST_GUILESS_MAIN(tst_MqttMessages)
#include "tst_mqtt_messages.moc"
