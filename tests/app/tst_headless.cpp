// granolux-monitor's parts that run beside the site monitor: the journal lines, the stop
// signals through the event loop, and what systemd is told.
#include "app/EventLines.h"
#include "app/StopSignals.h"
#include "app/SystemdNotify.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace granolux;

namespace {

// The socket systemd listens on for sd_notify, with its messages as they come.
class NotifySocket {
public:
    // Binding in the constructor means messages sent before the first messages() call wait in the
    // kernel's queue and are not lost. The path has to fit in sun_path, which is about a hundred
    // bytes, since snprintf cuts off the rest.
    explicit NotifySocket(const QString& path) : path_(path.toStdString()) {
        // A datagram socket keeps message borders, so one notification arrives as one string.
        // Non-blocking lets messages() drain the queue and return; a blocking recv would hang the
        // test once the queue is empty.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // A constructor cannot fail a QTest function, so the result is kept for the test to check
        // through bound().
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Every message received so far, in order.
    QStringList messages() {
        // A datagram longer than the buffer would be cut, because recv drops what does not fit.
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // An empty queue shows as a negative result on a non-blocking socket. Zero is no end
            // mark here: it is an empty datagram and is kept as an empty message.
            if (n < 0) {
                break;
            }
            received_.append(QString::fromUtf8(buffer, static_cast<int>(n)));
        }
        // The list grows over the object's life, so polling again with QTRY_VERIFY still sees
        // earlier messages, and first(), last() and count() speak of the whole test.
        return received_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList received_;
};

// Sets variables for one test and removes them at the end of the scope, also when a failed check
// returns early. They are removed, not restored: a value that was there before the test is gone
// afterwards.
class Environment {
public:
    void set(const char* name, const QByteArray& value) {
        // The pointer is stored, not the text, so the name must outlive this object, as a string
        // literal does.
        names_.push_back(name);
        qputenv(name, value);
    }
    ~Environment() {
        for (const char* name : names_) {
            qunsetenv(name);
        }
    }

private:
    std::vector<const char*> names_;
};

// The time is the moment of the call, so a test can check the shape of the printed time but not
// its value.
SiteEvent makeEvent(SiteEvent::Kind kind, const std::string& text, bool trouble = false) {
    SiteEvent e;
    e.kind = kind;
    e.text = text;
    e.trouble = trouble;
    e.time = QDateTime::currentDateTime();
    return e;
}

} // namespace

// Lets QTest carry the enum in a data column and QFETCH read it back. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SiteEvent::Kind)

class tst_Headless : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void journalStream_data();
    void journalStream();
    void journalPriorities_data();
    void journalPriorities();
    void boxTextsBecomeOneLine_data();
    void boxTextsBecomeOneLine();
    void lineOutsideTheJournal();
    void stopSignalsReachTheLoop();
    void systemdHearsReadinessPingsAndStop();
    void outsideSystemdNothingIsSent();
};

void tst_Headless::journalStream_data() {
    QTest::addColumn<QString>("variable"); // %1 device, %2 inode of the stream
    QTest::addColumn<bool>("journal");
    // With device 2049 and inode 77 the rows become "2049:77", "2049:78" (%3 is the inode plus
    // one), "78:77", "2049:" and "2049:77x". The first alone names the stream; both numbers must
    // match and nothing may follow them.
    QTest::newRow("the stream itself") << "%1:%2" << true;
    QTest::newRow("another inode") << "%1:%3" << false;
    QTest::newRow("another device") << "%3:%2" << false;
    QTest::newRow("no inode") << "%1:" << false;
    QTest::newRow("trailing text") << "%1:%2x" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Headless::journalStream() {
    QFETCH(QString, variable);
    QFETCH(bool, journal);
    QTemporaryDir dir;
    QFile file(dir.filePath("stream"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    struct stat st {};
    // The expected numbers come from the open file itself, since they differ on every run and
    // machine.
    QCOMPARE(::fstat(file.handle(), &st), 0);
    const QString value =
        QString(variable)
            .replace("%1", QString::number(static_cast<qulonglong>(st.st_dev)))
            .replace("%2", QString::number(static_cast<qulonglong>(st.st_ino)))
            .replace("%3", QString::number(static_cast<qulonglong>(st.st_ino) + 1));
    QCOMPARE(IsJournalStream(file.handle(), value.toUtf8().constData()), journal);
    // Null is what getenv gives for an unset variable, and it must count as no journal.
    QVERIFY(!IsJournalStream(file.handle(), nullptr));
}

void tst_Headless::journalPriorities_data() {
    QTest::addColumn<SiteEvent::Kind>("kind");
    QTest::addColumn<bool>("trouble");
    QTest::addColumn<QString>("prefix");
    using K = SiteEvent::Kind;
    // The prefixes are syslog levels as the journal reads them: 3 error, 4 warning, 5 notice, 6
    // information. The kind decides first, so an alarm is a warning without the trouble flag,
    // while the flag lifts a plain note from 6 to 4.
    QTest::newRow("log write failed") << K::LogWriteFailed << true << "<3>";
    QTest::newRow("log cannot be written") << K::LogProblem << true << "<3>";
    QTest::newRow("line lost") << K::LineLost << true << "<4>";
    QTest::newRow("scale silent") << K::ScaleSilent << true << "<4>";
    QTest::newRow("silo stale") << K::SiloStale << true << "<4>";
    QTest::newRow("alarm") << K::Alarm << false << "<4>";
    QTest::newRow("count corrected") << K::CountCorrected << false << "<5>";
    QTest::newRow("line back") << K::LineBack << false << "<5>";
    QTest::newRow("silo current") << K::SiloCurrent << false << "<6>";
    QTest::newRow("a note") << K::Note << false << "<6>";
    QTest::newRow("a note of trouble") << K::Note << true << "<4>";
}

void tst_Headless::journalPriorities() {
    QFETCH(SiteEvent::Kind, kind);
    QFETCH(bool, trouble);
    QFETCH(QString, prefix);
    const EventLines lines(stderr, true);
    const QString line = QString::fromStdString(
        lines.format(makeEvent(kind, "port busy:\n/dev/ttyUSB0 is in use", trouble)));
    // The text's line break must not survive: the journal would take the second half as an entry
    // of its own, without the prefix.
    QCOMPARE(line, prefix + SiteEventKindName(kind) + ": port busy: /dev/ttyUSB0 is in use\n");
}

void tst_Headless::boxTextsBecomeOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("after a colon") << "port busy:\n/dev/ttyUSB0"
                                   << "port busy: /dev/ttyUSB0";
    QTest::newRow("between parts") << "The scale's line was lost\ndevice gone"
                                   << "The scale's line was lost; device gone";
    // Leading blanks go and a run of breaks counts as one. What joins the parts depends on the
    // character before the break: a blank after a colon or a full stop, otherwise a semicolon and
    // a blank.
    QTest::newRow("a box's layout") << "            SILO 1 LOW LEVEL\n\r\n\rAlarm now will be "
                                       "disabled.\n\rRe-enable by selecting \"Enable Alarm\""
                                    << "SILO 1 LOW LEVEL; Alarm now will be disabled. Re-enable by "
                                       "selecting \"Enable Alarm\"";
    QTest::newRow("trailing break") << "done\r\n"
                                    << "done";
}

void tst_Headless::boxTextsBecomeOneLine() {
    QFETCH(QString, text);
    QFETCH(QString, line);
    const EventLines lines(stderr, true);
    QCOMPARE(QString::fromStdString(lines.format(LinePriority::Error, text.toStdString())),
             "<3>" + line + "\n");
}

void tst_Headless::lineOutsideTheJournal() {
    const EventLines lines(stderr, false);
    const QString line =
        QString::fromStdString(lines.format(makeEvent(SiteEvent::Kind::Alarm, "silo 2 low")));
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d alarm: silo 2 low\\n$")
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
    QCOMPARE(QString::fromStdString(lines.format(LinePriority::Error, "x")).right(2), "x\n");
    QVERIFY(!QString::fromStdString(lines.format(LinePriority::Error, "x")).startsWith("<"));
}

void tst_Headless::stopSignalsReachTheLoop() {
    for (int number : {SIGTERM, SIGINT}) {
        StopSignals stops;
        QSignalSpy spy(&stops, &StopSignals::stopRequested);
        // raise() returns after the handler has run in this thread. Without a handler the signal's
        // default action would end the test program here.
        QCOMPARE(::raise(number), 0);
        // Twice before the loop reads: one request, and no harm.
        QCOMPARE(::raise(number), 0);
        // Waiting this way runs the event loop, which the request needs in order to arrive.
        QTRY_VERIFY(!spy.isEmpty());
        QCOMPARE(spy.first().first().toInt(), number);
    }
    // The pipe is gone with its reader; a late signal must not kill the process or write
    // into whatever took the descriptor's number.
    QCOMPARE(::raise(SIGTERM), 0);
    // SIGPIPE ends a process by default, so getting past this line shows that it still does no
    // harm once the StopSignals objects are gone.
    QCOMPARE(::raise(SIGPIPE), 0);
}

void tst_Headless::systemdHearsReadinessPingsAndStop() {
    QTemporaryDir dir;
    NotifySocket socket(dir.filePath("notify"));
    QVERIFY(socket.bound());
    // The variables must be in place before notify is constructed. Being declared earlier, env
    // also outlives it.
    Environment env;
    env.set("NOTIFY_SOCKET", dir.filePath("notify").toUtf8());
    env.set("WATCHDOG_USEC", "200000");
    env.set("WATCHDOG_PID", QByteArray::number(::getpid()));
    SystemdNotify notify;
    QCOMPARE(notify.watchdogInterval(), std::chrono::microseconds(200000));
    notify.ready("monitoring 8 silos");
    QTRY_VERIFY(!socket.messages().isEmpty());
    QCOMPARE(socket.messages().first(), "READY=1\nSTATUS=monitoring 8 silos");
    // The pings come from the event loop, at half the interval.
    QTRY_VERIFY_WITH_TIMEOUT(socket.messages().count("WATCHDOG=1") >= 3, 5000);
    notify.stopping("stopping");
    // The stop message must be the newest one when polled, not merely present among the pings.
    QTRY_VERIFY(socket.messages().last() == "STOPPING=1\nSTATUS=stopping");
}

void tst_Headless::outsideSystemdNothingIsSent() {
    Environment env;
    env.set("WATCHDOG_USEC", "200000");
    env.set("WATCHDOG_PID", QByteArray::number(::getpid() + 1)); // meant for another process
    // The variable may come from whatever started the test, so it is cleared before notify is
    // constructed; otherwise the calls below could reach a real service manager.
    qunsetenv("NOTIFY_SOCKET");
    SystemdNotify notify;
    QCOMPARE(notify.watchdogInterval(), std::chrono::microseconds(0));
    // With no socket there is nothing to compare: the calls simply have to return.
    notify.ready("x");
    notify.stopping("y");
}

// The guiless main makes a QCoreApplication, which gives the signal and watchdog tests their event
// loop without needing a display.
QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_headless.moc"
