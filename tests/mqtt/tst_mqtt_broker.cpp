// The publisher against a real Mosquitto broker (with a password file, once over TLS from a
// test CA), subscribed to with mosquitto_sub: the retained states and discovery configs, the
// alarm messages, offline when it stops, every log record in order across a broker outage
// and a restart of the publisher, and a clear status for each refusal, told once.
#include "mqtt/MqttPublisher.h"

#include "mqtt/MqttBroker.h"
#include "mqtt/MqttTestLog.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace granolux;
using namespace granolux::mqtt;
using granolux::test::TestBroker;
using granolux::test::TestLog;
using granolux::test::TestSubscriber;

namespace {

// Gathers what the publisher reports through its callback. The mutex lets that callback come from
// another thread than the one running the checks, so lines should be read through all() or count()
// and not directly.
struct Notices {
    std::mutex lock;
    std::vector<std::string> lines;
    // The returned function holds a bare pointer to this object, so the Notices must outlive
    // whatever keeps the function. The tests declare it ahead of the publisher, which is then
    // destroyed first.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        };
    }
    // Hands out a copy made under the lock, so a caller can loop over it while more lines arrive.
    std::vector<std::string> all() {
        std::lock_guard guard(lock);
        return lines;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. It must not take the
    // lock itself, because all() does and std::mutex cannot be locked twice by one thread.
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& l : all()) {
            n += l.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

// Builds a snapshot of eight silos in which only those named in weights are enabled; the others
// keep the alarm "off" and get no weight or time. Silo n sits at index n - 1 and the index is not
// checked, so n has to be 1 to 8.
SiteSnapshotPtr site(const std::vector<std::pair<int, double>>& weights, bool current = true) {
    auto s = std::make_shared<SiteSnapshot>();
    for (int n = 1; n <= 8; ++n) {
        SiloSnapshot& silo = s->silos[static_cast<std::size_t>(n - 1)];
        silo.silo = n;
        silo.name = "Silo " + std::to_string(n);
        silo.alarm = "off";
    }
    for (const auto& [n, w] : weights) {
        SiloSnapshot& silo = s->silos[static_cast<std::size_t>(n - 1)];
        silo.enabled = true;
        silo.weight = w;
        // The text drops any fraction, so a weight of 1500.7 would read "1500" here while the
        // number keeps it. The percentage takes 10000 as full: 1500 gives 15.
        silo.weightText = std::to_string(static_cast<int>(w));
        silo.percent = w / 100.0;
        silo.time = QDateTime::currentDateTime();
        silo.current = current;
        silo.alarm = "armed";
    }
    return s;
}

QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The records of the log stream with duplicates (QoS 1 sends again what was not
// acknowledged) dropped; false when a record came before one it follows.
bool inOrder(const std::vector<QByteArray>& messages, std::vector<long long>& records) {
    long long highest = 0;
    std::set<long long> seen;
    // Emptied on every call, because the QTRY macros call this again and again with the same
    // vector while messages are still coming in.
    records.clear();
    for (const QByteArray& m : messages) {
        const long long r = json(m).value("record").toInteger();
        // A record may be at most one above the highest seen. 1, 2, 3, 2, 3, 4 passes and yields 1
        // to 4, while 1, 2, 4 fails at 4 because 4 > 2 + 1. A message without a record number
        // reads as 0: it passes here but ends up in records, where the comparison with upTo()
        // fails.
        if (r > highest + 1) {
            qWarning("record %lld after %lld", r, highest);
            return false;
        }
        highest = std::max(highest, r);
        if (seen.insert(r).second) {
            records.push_back(r);
        }
    }
    return true;
}

// The numbers 1 to n, the expected content of a complete log stream; empty when n is 0.
std::vector<long long> upTo(long long n) {
    std::vector<long long> v;
    for (long long i = 1; i <= n; ++i) {
        v.push_back(i);
    }
    return v;
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every run gets a fresh
// folder for its log, password file and send position. The broker, subscriber and publisher are
// locals of the tests.
class tst_MqttBroker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void siteOnTheBroker_data();
    void siteOnTheBroker();
    void noneLostAcrossOutageAndRestart();
    void stopSendsWhatWasWritten();
    void refusals_data();
    void refusals();
    void tls();

private:
    // The client id and state directory are the same on every call within a test. A second
    // publisher made from this config therefore takes up the position the first one saved, which
    // the restart test depends on.
    MqttConfig config(const TestBroker& broker, const TestLog& log) {
        MqttConfig c;
        c.broker = {"127.0.0.1", broker.port};
        c.clientId = "granolux-test";
        c.site = "testsite";
        c.user = TestBroker::User;
        c.passwordFile = password_;
        c.logPath = log.path();
        c.stateDirectory = dir_->filePath("cache").toStdString();
        c.scaleModel = "GEDGE GS1650";
        return c;
    }
    void subscribe(TestSubscriber& sub, const TestBroker& broker) {
        // A retained marker, published until the subscriber shows it: its subscription is
        // then in place, however long the machine took to start it.
        QDeadlineTimer deadline(30000);
        // Published anew in rounds of up to 2 s until the marker shows up or 30 s have passed.
        // Being retained, it also reaches a subscription that is made only after the publishing.
        while (sub.on("granolux/probe").empty() && !deadline.hasExpired()) {
            QVERIFY(test::Run("mosquitto_pub",
                              {"-h", "127.0.0.1", "-p", QString::number(broker.port), "-u",
                               TestBroker::User, "-P", TestBroker::Password, "-t",
                               "granolux/probe", "-m", "here", "-q", "1", "-r"}));
            if (QTest::qWaitFor([&] { return !sub.on("granolux/probe").empty(); }, 2000)) {
                break;
            }
        }
        QVERIFY(!sub.on("granolux/probe").empty());
    }

    // The broker started and a subscriber to topics whose subscription is in place; null
    // (the test failed) otherwise.
    std::unique_ptr<TestSubscriber> started(TestBroker& broker, QStringList topics, const QString& id) {
        if (!broker.valid() || !broker.start()) {
            return nullptr;
        }
        // The marker's topic is added here because a narrow list such as granolux/testsite/log
        // would not match it, and subscribe() would then wait in vain.
        auto sub = std::make_unique<TestSubscriber>(broker, topics << "granolux/probe", id);
        subscribe(*sub, broker);
        // A failing QVERIFY in subscribe() only returns from subscribe(), so the failure has to be
        // asked for here. The callers check the null pointer for the same reason.
        if (QTest::currentTestFailed()) {
            return nullptr;
        }
        return sub;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::string password_;
};

void tst_MqttBroker::init() {
    // Replacing the old QTemporaryDir removes its folder with the saved send position in it, so no
    // row starts from records another row had acknowledged.
    dir_ = std::make_unique<QTemporaryDir>();
    password_ = dir_->filePath("mqtt.pw").toStdString();
    QFile f(QString::fromStdString(password_));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(TestBroker::Password) + "\n");
    f.close();
    // A new file's mode depends on the umask and is often readable by others, which the publisher
    // refuses, as the "mode" row of refusals() shows.
    QVERIFY(::chmod(password_.c_str(), 0600) == 0);
}

void tst_MqttBroker::siteOnTheBroker_data() {
    QTest::addColumn<int>("protocol");
    // 4 is the protocol level that MQTT 3.1.1 sends on the wire; 5 is that of MQTT 5.
    QTest::newRow("MQTT 3.1.1") << 4;
    QTest::newRow("MQTT 5") << 5;
}

void tst_MqttBroker::siteOnTheBroker() {
    QFETCH(int, protocol);
    TestBroker broker;
    const auto subscriber = started(broker, {"granolux/#", "homeassistant/#"}, "sub-site");
    QVERIFY(subscriber);
    TestSubscriber& sub = *subscriber;
    TestLog log(dir_->path().toStdString());
    // Written before the publisher exists, and recordWritten() is not called in this test, so the
    // publisher has to find these five in LOG.DBF by itself.
    log.append(5);

    MqttConfig c = config(broker, log);
    c.protocol = protocol;
    Notices notices;
    MqttPublisher publisher(c, notices.sink());
    // Given before start(), when there is no connection yet: the publisher has to keep the
    // snapshot and publish it once connected.
    publisher.siteChanged(site({{1, 1500}, {2, 2750}}));
    publisher.start();

    QTRY_COMPARE_WITH_TIMEOUT(sub.last("granolux/testsite/status"), QByteArray("online"), 10000);
    // Only silo 2 is waited for. Silo 1 is then read at once, which relies on its state arriving
    // no later than silo 2's.
    QTRY_VERIFY(sub.last("granolux/testsite/silo/2/state").contains("2750"));
    QJsonObject state = json(sub.last("granolux/testsite/silo/1/state"));
    QCOMPARE(state.value("weight").toDouble(), 1500.0);
    QCOMPARE(state.value("weight_text").toString(), QString("1500"));
    QCOMPARE(state.value("state").toString(), QString("current"));
    QCOMPARE(state.value("percent").toDouble(), 15.0);

    // Waits for a message of silo 3, since the configs below are read without waiting. on() lists
    // messages, so one with an empty payload ends the wait too.
    QTRY_VERIFY(!sub.on("homeassistant/binary_sensor/granolux_testsite_silo3/config").empty());
    const QJsonObject config = json(sub.last("homeassistant/sensor/granolux_testsite_silo1/config"));
    QCOMPARE(config.value("device_class").toString(), QString("weight"));
    QCOMPARE(config.value("unit_of_measurement").toString(), QString("kg"));
    QCOMPARE(config.value("state_class").toString(), QString("measurement"));
    QCOMPARE(config.value("unique_id").toString(), QString("granolux_testsite_silo1"));
    QCOMPARE(config.value("availability_topic").toString(), QString("granolux/testsite/status"));
    QCOMPARE(config.value("device").toObject().value("model").toString(), QString("GEDGE GS1650"));
    QCOMPARE(json(sub.last("homeassistant/binary_sensor/granolux_testsite_silo2/config"))
                 .value("device_class")
                 .toString(),
             QString("problem"));
    // A disabled silo's config is removed: an empty retained message.
    QCOMPARE(sub.last("homeassistant/sensor/granolux_testsite_silo3/config"), QByteArray());

    std::vector<long long> records;
    QTRY_COMPARE(sub.on("granolux/testsite/log").size(), std::size_t(5));
    QVERIFY(inOrder(sub.on("granolux/testsite/log"), records));
    QCOMPARE(records, upTo(5));
    // Exactly five messages holding records 1 to 5 in order means index 2 is record 3. TestLog
    // gave it silo 3 % 8 + 1 = 4 and weight 3.
    const QJsonObject third = json(sub.on("granolux/testsite/log")[2]);
    QCOMPARE(third.value("silo").toInt(), 4);
    QCOMPARE(third.value("weight").toString(), QString("3"));
    QCOMPARE(third.value("time").toString(), QString::fromStdString(TestLog::time(3)));

    // Stale, a silo disabled, an alarm and its acknowledgement.
    publisher.siteChanged(site({{1, 1500}}, false));
    QTRY_COMPARE(json(sub.last("granolux/testsite/silo/1/state")).value("state").toString(),
                 QString("stale"));
    QTRY_COMPARE(sub.last("homeassistant/sensor/granolux_testsite_silo2/config"), QByteArray());
    // The retained state has to go as well as the config, or a later subscriber would still be
    // handed the 2750 of a silo that is now disabled.
    QCOMPARE(sub.last("granolux/testsite/silo/2/state"), QByteArray());
    AlarmEntry alarm;
    alarm.time = QDateTime::currentDateTime();
    alarm.silo = 1;
    alarm.name = "Silo 1";
    // Padded text, as a scale may give it; the payload must carry the number 90.
    alarm.weight = "  90";
    alarm.lowLevel = "100";
    publisher.alarmRaised(alarm);
    publisher.alarmAcknowledged(alarm);
    QTRY_COMPARE(sub.on("granolux/testsite/alarm").size(), std::size_t(2));
    QCOMPARE(json(sub.on("granolux/testsite/alarm")[0]).value("event").toString(), QString("alarm"));
    QCOMPARE(json(sub.on("granolux/testsite/alarm")[0]).value("weight").toDouble(), 90.0);
    QCOMPARE(json(sub.on("granolux/testsite/alarm")[1]).value("event").toString(),
             QString("acknowledged"));

    // The broker passes a record to the subscriber and acknowledges it to the publisher
    // separately, so having seen five records does not yet mean that five are acknowledged.
    QTRY_COMPARE(publisher.status().acked, 5LL);
    QVERIFY(publisher.status().connected);
    // The publisher object is still alive when "offline" is checked, so the message comes from
    // stop() and not from the destructor.
    publisher.stop();
    QTRY_COMPARE(sub.last("granolux/testsite/status"), QByteArray("offline"));
    QCOMPARE(notices.count("connected to 127.0.0.1"), 1);
    // The password is nowhere in what it told.
    for (const std::string& line : notices.all()) {
        QVERIFY(line.find(TestBroker::Password) == std::string::npos);
    }
}

void tst_MqttBroker::noneLostAcrossOutageAndRestart() {
    TestBroker broker;
    const auto subscriber = started(broker, {"granolux/testsite/log"}, "sub-log");
    QVERIFY(subscriber);
    TestSubscriber& sub = *subscriber;
    TestLog log(dir_->path().toStdString());
    Notices notices;
    auto publisher = std::make_unique<MqttPublisher>(config(broker, log), notices.sink());
    publisher->start();

    // Logging goes on every 50 ms throughout, as the log writer would.
    QTimer writer;
    // Runs in the test's own event loop, during the QTRY and qWait calls, so it needs no lock
    // around publisher. The null check covers the time between reset() and the new publisher, when
    // records are written but not announced. recordWritten() takes the number of records so far,
    // not an increment.
    QObject::connect(&writer, &QTimer::timeout, [&] {
        log.append(1);
        if (publisher) {
            publisher->recordWritten(log.written());
        }
    });
    writer.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(publisher->status().acked >= 10, 10000);

    broker.stop();
    // Without waiting for the loss to be noticed, the later wait for connected could pass on the
    // old connection's flag.
    QTRY_VERIFY_WITH_TIMEOUT(!publisher->status().connected, 10000);
    QTest::qWait(2000); // the outage: records go on being written
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(publisher->status().connected, 15000);
    // Writing goes on during the wait, so the goal is fixed here instead of chasing a total that
    // grows every 50 ms.
    const int before = log.written();
    QTRY_VERIFY_WITH_TIMEOUT(publisher->status().acked >= before, 10000);
    QCOMPARE(notices.count("lost the connection"), 1);

    // The publisher goes while the broker is down; records are written meanwhile; both come
    // back.
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!publisher->status().connected, 10000);
    // Destroyed while the broker cannot be reached, so records still unacknowledged cannot go out
    // now. They and the roughly 20 written in the next second are left to the next publisher.
    publisher.reset();
    QTest::qWait(1000);
    QVERIFY(broker.start());
    publisher = std::make_unique<MqttPublisher>(config(broker, log), notices.sink());
    publisher->start();
    QTest::qWait(500);
    // The total has to stand still before the exact comparison with acked below.
    writer.stop();
    publisher->recordWritten(log.written());
    QTRY_COMPARE_WITH_TIMEOUT(publisher->status().acked, static_cast<long long>(log.written()), 15000);

    std::vector<long long> records;
    // inOrder() must come first in the condition, as it fills records. The size is compared after
    // duplicates are dropped, so records sent again do not upset it.
    QTRY_VERIFY_WITH_TIMEOUT(inOrder(sub.on("granolux/testsite/log"), records) &&
                                 records.size() == static_cast<std::size_t>(log.written()),
                             10000);
    QCOMPARE(records, upTo(log.written()));
}

void tst_MqttBroker::stopSendsWhatWasWritten() {
    TestBroker broker;
    const auto subscriber = started(broker, {"granolux/testsite/log"}, "sub-stop");
    QVERIFY(subscriber);
    TestSubscriber& sub = *subscriber;
    TestLog log(dir_->path().toStdString());
    log.append(1);
    MqttPublisher publisher(config(broker, log));
    publisher.start();
    // The connection is up and idle after this, so what follows tests stop() alone and not a slow
    // start.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.status().acked, 1LL, 10000);
    // Written just before the program stops: they still go out, acknowledged.
    log.append(40);
    publisher.recordWritten(41);
    publisher.stop();
    // Compared without waiting: stop() may return only when the 1 + 40 records are acknowledged.
    QCOMPARE(publisher.status().acked, 41LL);
    std::vector<long long> records;
    QTRY_VERIFY(inOrder(sub.on("granolux/testsite/log"), records) && records.size() == 41);
    QCOMPARE(records, upTo(41));
}

// The first column picks the fault that refusals() sets up; the second is a part of the text
// expected both in the status and in the single notice.
void tst_MqttBroker::refusals_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("told");
    QTest::newRow("wrong password") << "password" << "refused the connection: Connection Refused: not authorised";
    QTest::newRow("no broker") << "absent" << "cannot connect to 127.0.0.1";
    QTest::newRow("password file others may read") << "mode" << "may be read by other users";
    QTest::newRow("unknown host") << "host" << "cannot be resolved";
}

void tst_MqttBroker::refusals() {
    QFETCH(QString, what);
    QFETCH(QString, told);
    TestBroker broker;
    // Needed for "absent" too, since the config uses the broker's port. The broker is then not
    // started, so the connection attempt fails.
    QVERIFY(broker.valid());
    if (what != "absent") {
        QVERIFY(broker.start());
    }
    TestLog log(dir_->path().toStdString());
    log.append(3);
    MqttConfig c = config(broker, log);
    if (what == "password") {
        QFile f(QString::fromStdString(password_));
        // Truncating keeps the mode 0600, so the file passes the permission check and only the
        // password is wrong. Leaving the block closes the file before the publisher reads it.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("wrong\n");
    } else if (what == "mode") {
        QVERIFY(::chmod(password_.c_str(), 0644) == 0);
    } else if (what == "host") {
        // The top-level domain .invalid is reserved and does not resolve in any proper DNS.
        c.broker.host = "no-such-host.invalid";
    }
    Notices notices;
    MqttPublisher publisher(c, notices.sink());
    publisher.start();
    // Tried at least three times (after 1 s and 2 s), told once.
    QTRY_VERIFY_WITH_TIMEOUT(publisher.status().text.find("trying again in 4 s") != std::string::npos,
                             15000);
    QVERIFY2(publisher.status().text.find(told.toStdString()) != std::string::npos,
             publisher.status().text.c_str());
    // The status text changes with each pause, but a repeated failure of the same kind must not
    // add a notice.
    QCOMPARE(notices.all().size(), std::size_t(1));
    QVERIFY(notices.all().front().find(told.toStdString()) != std::string::npos);
    QVERIFY(!publisher.status().connected);
    QCOMPARE(publisher.status().acked, 0LL);
    for (const std::string& line : notices.all()) {
        QVERIFY(line.find(TestBroker::Password) == std::string::npos);
    }
}

void tst_MqttBroker::tls() {
    TestBroker broker(true);
    QVERIFY(broker.valid());
    QVERIFY(broker.start());
    TestLog log(dir_->path().toStdString());
    log.append(2);
    MqttConfig c = config(broker, log);
    c.broker = {"localhost", broker.tlsPort};
    c.tls = true;
    // The first attempt is given a CA that did not sign the broker's certificate, to show that the
    // certificate really is checked.
    c.caFile = broker.otherCa().toStdString();
    {
        Notices notices;
        MqttPublisher wrong(c, notices.sink());
        wrong.start();
        // The 2 s pause follows the second failure, so two attempts have been made by now and
        // still only one notice is allowed.
        QTRY_VERIFY_WITH_TIMEOUT(wrong.status().text.find("trying again in 2 s") != std::string::npos,
                                 15000);
        QVERIFY2(wrong.status().text.find("TLS failed: certificate verify failed") != std::string::npos,
                 wrong.status().text.c_str());
        QCOMPARE(notices.all().size(), std::size_t(1));
    }
    // The first publisher is gone by now, which matters because both use the same client id and
    // state directory. It had nothing acknowledged, so this one starts at record 1 and must reach
    // 2.
    c.caFile = broker.ca().toStdString();
    MqttPublisher publisher(c);
    publisher.start();
    QTRY_COMPARE_WITH_TIMEOUT(publisher.status().acked, 2LL, 10000);
    QVERIFY(publisher.status().connected);
}

// Supplies main() with a QCoreApplication, whose event loop the timers need, but no display. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_MqttBroker)
#include "tst_mqtt_broker.moc"
