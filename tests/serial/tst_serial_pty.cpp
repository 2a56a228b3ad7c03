// The port component over real pseudo-terminals, named through the settings store's port
// map: exact bytes out, received bytes to OnRxChar on the GUI thread, a busy port, a peer
// that hangs up, Close during a dispatch, and Close/Open while bytes stream in.
#include "serial/ComPortTestSupport.h"

#include "platform/registry/Registry.h"
#include "platform/serialdevice/LinuxSerialDevice.h"
#include "platform/serialdevice/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace granolux;
using granolux::test::comPortFailure;
using granolux::test::processUntil;
using granolux::test::PtyPair;

// Lets a TSyncMethod travel in a QVariant, which is how QTest::addColumn and QFETCH carry the sync
// column below. Qt wants the macro outside any namespace.
Q_DECLARE_METATYPE(granolux::TSyncMethod)

namespace {

// Points the port map at devices: {COM number, path}.
bool writePortMap(const QString& file, const std::vector<std::pair<int, std::string>>& ports) {
    // Truncate makes a second call replace the whole map; the hang-up test uses this to point COM1
    // at a new pseudo-terminal.
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\r\n";
    for (const auto& [n, path] : ports) {
        // {2, "/dev/pts/5"} becomes the line "COM2"="/dev/pts/5". The path goes in unescaped, so
        // it must hold no quote or backslash.
        text +=
            "\"COM" + QByteArray::number(n) + "\"=\"" + QByteArray::fromStdString(path) + "\"\r\n";
    }
    // write() returns -1 on failure, so a failed and a short write both give false.
    return f.write(text) == text.size();
}

// A port over the Linux ttys that the settings file's port map names, as the program's.
struct MappedPort : TSerialPort {
    MappedPort() {
        // The provider gets a lookup function and no fixed path, so one port object can open
        // another device after the map is rewritten.
        setDeviceProvider(std::make_shared<LinuxSerialDeviceProvider>(
            [](int comNumber) { return PortDevicePath(comNumber); }));
    }
};

int threadCount() {
    // Linux lists each thread of the process as a folder here. Threads of Qt count too, so callers
    // compare with a number taken earlier.
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Adds user and system time of the whole process, so a spinning background thread shows up
// whichever thread asks. 1 s 250000 us user and 50000 us system give 1.3.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Everything the receive handler saw.
struct Received {
    std::string bytes;
    // counts[i] and reads[i] belong to the same call: what the handler was told and what ReadStr
    // then returned.
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> reads;
    // One call from a wrong thread or sender turns this false for good.
    bool allOnGui = true;
};

// The handler keeps references to port and r. The tests declare Received before the port, so the
// port is destroyed first and cannot call into a dead r.
void readOnRxChar(TSerialPort& port, Received& r) {
    port.OnRxChar = [&port, &r](QObject* sender, std::int32_t count) {
        r.allOnGui = r.allOnGui && QThread::currentThread() == qApp->thread() && sender == &port;
        std::string text;
        // Recorded before the read: if ReadStr throws, the two lists differ in length and the
        // later comparison fails.
        r.counts.push_back(count);
        r.reads.push_back(port.ReadStr(text, count));
        r.bytes += text;
    };
}

} // namespace

class SerialPtyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensTheMappedDeviceAndWritesExactly();
    void receivedBytesReachOnRxCharOnTheGuiThread();
    void secondOpenOfTheDeviceIsRefused();
    void missingDeviceCarriesTheReason();
    void peerHangingUpEndsTheThreadWithoutSpinning();
    void closeDuringADispatch();
    void closeAndOpenWhileBytesStreamIn_data();
    void closeAndOpenWhileBytesStreamIn();

private:
    // One folder serves the whole run. The map file stays between tests, so each test writes its
    // own map before it opens a port.
    QTemporaryDir dir_;
    QString map_;
};

// Qt Test runs init and cleanup around every test function and every data row.
void SerialPtyTest::init() {
    QVERIFY(dir_.isValid());
    map_ = dir_.filePath("registry.reg");
    qputenv("GRANOLUX_REGISTRY", map_.toLocal8Bit());
}

void SerialPtyTest::cleanup() {
    qunsetenv("GRANOLUX_REGISTRY");
}

void SerialPtyTest::opensTheMappedDeviceAndWritesExactly() {
    PtyPair pty;
    QVERIFY(pty.valid());
    QVERIFY(writePortMap(map_, {{2, pty.path()}}));
    MappedPort port;
    port.setPort(COM2);
    port.setBaudRate(br1200);
    port.Open();
    QVERIFY(port.Connected());
    // The length is given because of the NUL inside: 8 characters, CR, LF, NUL and 0xFF make 12.
    // Without it the string would end after 10.
    const std::string request("[01GPG?]\r\n\0\xff", 12);
    QCOMPARE(port.WriteStr(request), 12);
    QCOMPARE(pty.receive(request.size()), request);
    QCOMPARE(port.WriteStr(""), 0);
    port.Close();
}

void SerialPtyTest::receivedBytesReachOnRxCharOnTheGuiThread() {
    PtyPair pty;
    QVERIFY(writePortMap(map_, {{1, pty.path()}}));
    Received r;
    MappedPort port;
    readOnRxChar(port, r);
    // No setPort before this: the map names COM1, and the test relies on that being the port's
    // default.
    port.Open();
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        const std::string reply = "[0" + std::to_string(i % 8 + 1) + "  +0012345kg  ]\r\n";
        QVERIFY(pty.send(reply));
        sent += reply;
        // Runs the event loop between sends, so that replies can arrive in several dispatches.
        QTest::qWait(5);
    }
    // Not ==, so that surplus bytes end the wait and then show in the comparison.
    QVERIFY(processUntil([&] { return r.bytes.size() >= sent.size(); }));
    QCOMPARE(r.bytes, sent);
    QVERIFY(r.allOnGui);
    // Count is what was waiting when the handler fired: nobody else reads, so the handler
    // gets exactly that many.
    QCOMPARE(r.reads, r.counts);
    for (std::int32_t c : r.counts) {
        QVERIFY(c > 0);
    }
    port.Close();
}

void SerialPtyTest::secondOpenOfTheDeviceIsRefused() {
    PtyPair pty;
    QVERIFY(writePortMap(map_, {{1, pty.path()}, {4, pty.path()}}));
    MappedPort first;
    first.Open();
    MappedPort second;
    second.setPort(COM4); // the same device under another name
    const auto e = comPortFailure([&] { second.Open(); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 1);
    // EBUSY is 16 on Linux, the number the message below carries.
    QCOMPARE(e->WinCode(), EBUSY);
    QCOMPARE(std::string(e->what()), "Unable to open com port (win error code: 16)");
    QCOMPARE(e->detail(), "port busy: " + pty.path() + " is in use by another program");
    QVERIFY(!second.Connected());
    QCOMPARE(first.WriteStr("ok"), 2); // the first is untouched
    QCOMPARE(pty.receive(2), std::string("ok"));
    first.Close();
    // A refused Open leaves the object usable: it opens once the first port has let go of the
    // device.
    second.Open();
    QVERIFY(second.Connected());
}

void SerialPtyTest::missingDeviceCarriesTheReason() {
    // The map names this path but nothing creates it, so the failure comes from the device and not
    // from the lookup.
    const std::string gone = dir_.filePath("ttyUSB9").toStdString();
    QVERIFY(writePortMap(map_, {{3, gone}}));
    MappedPort port;
    port.setPort(COM3);
    const auto e = comPortFailure([&] { port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 1);
    QCOMPARE(e->WinCode(), ENOENT);
    QCOMPARE(std::string(e->what()), "Unable to open com port (win error code: 2)");
    QCOMPARE(e->detail(), "no such device: " + gone);
    QVERIFY(!port.Connected());
}

void SerialPtyTest::peerHangingUpEndsTheThreadWithoutSpinning() {
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(writePortMap(map_, {{1, pty->path()}}));
    Received r;
    int closes = 0;
    MappedPort port;
    readOnRxChar(port, r);
    port.OnClose = [&](QObject*) { ++closes; };
    // Taken before Open, so that the port's one thread is the whole difference.
    const int before = threadCount();
    port.Open();
    QCOMPARE(threadCount(), before + 1);
    pty->hangUp();
    // The failed wait ends the thread; nothing keeps polling the hung-up line.
    QVERIFY(processUntil([&] { return threadCount() == before; }));
    const double cpu = cpuSeconds();
    QTest::qWait(300);
    // A spinning thread would burn about 0.3 s of CPU in these 300 ms; the limit is half of that.
    QVERIFY(cpuSeconds() - cpu < 0.15);

    QVERIFY(port.Connected()); // open until Close
    auto e = comPortFailure([&] { port.WriteStr("x"); });
    QVERIFY(e && e->Code() == 2 && e->WinCode() == EIO);
    std::string text;
    e = comPortFailure([&] { port.ReadStr(text, 5); });
    QVERIFY(e && e->Code() == 3 && e->WinCode() == EIO);
    e = comPortFailure([&] { port.InputCount(); });
    QVERIFY(e && e->Code() == 10);
    port.Close();
    // One OnClose for the hang-up and the Close together.
    QCOMPARE(closes, 1);

    // The device is back (as a new line): Open works again.
    pty = std::make_unique<PtyPair>();
    QVERIFY(writePortMap(map_, {{1, pty->path()}}));
    port.Open();
    QVERIFY(pty->send("back"));
    QVERIFY(processUntil([&] { return r.bytes == "back"; }));
    port.Close();
}

void SerialPtyTest::closeDuringADispatch() {
    PtyPair pty;
    QVERIFY(writePortMap(map_, {{1, pty.path()}}));
    bool closing = false;
    bool closed = false;
    bool sawOpen = false;
    std::string text;
    MappedPort port;
    port.OnRxChar = [&](QObject*, std::int32_t count) {
        // True when the handler runs inside Close, before OnClose, with the port still connected.
        sawOpen = closing && !closed && port.Connected();
        port.ReadStr(text, count);
    };
    port.OnClose = [&](QObject*) { closed = true; };
    port.Open();
    QVERIFY(pty.send("[01GPG?]"));
    // No event loop runs: the thread has seen the bytes and waits for the GUI thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    closing = true;
    // The handler has had no event loop to run in, so the pending bytes must be delivered by Close
    // itself.
    port.Close();
    QVERIFY(sawOpen);
    QCOMPARE(text, std::string("[01GPG?]"));
}

void SerialPtyTest::closeAndOpenWhileBytesStreamIn_data() {
    QTest::addColumn<TSyncMethod>("sync");
    QTest::newRow("thread sync") << smThreadSync;
    QTest::newRow("window sync") << smWindowSync;
}

void SerialPtyTest::closeAndOpenWhileBytesStreamIn() {
    QFETCH(TSyncMethod, sync);
    PtyPair pty;
    QVERIFY(writePortMap(map_, {{1, pty.path()}}));
    // Both counters are shared between the writer thread and the test's thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer([&] {
        const std::string chunk = "[01  +0012345kg  ]";
        while (!stop) {
            // The far end writes whether or not the program has the line open.
            const ssize_t n = ::write(pty.master(), chunk.data(), chunk.size());
            if (n > 0) {
                written += n;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    Received r;
    int opens = 0;
    int closes = 0;
    MappedPort port;
    port.setSyncMethod(sync);
    readOnRxChar(port, r);
    port.OnOpen = [&](QObject*) { ++opens; };
    port.OnClose = [&](QObject*) { ++closes; };
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        port.Open();
        // Sometimes the loop runs a little, sometimes Close comes with a dispatch pending.
        if (round % 3 != 0) {
            QTest::qWait(15 + round % 7);
        } else {
            // Sleeping runs no event loop, so bytes that came in are still undelivered when Close
            // is called. Rounds 0, 3, 6 and so on take this way.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        port.Close();
    }
    // Stop and join come before the first check: a failing check returns at once, and destroying a
    // std::thread that can still be joined ends the program.
    stop = true;
    writer.join();
    QCOMPARE(opens, kRounds);
    QCOMPARE(closes, kRounds);
    QVERIFY(written > 0);
    QVERIFY(!r.bytes.empty());
    QCOMPARE(r.reads, r.counts);
    QVERIFY(r.allOnGui);
}

// Gives a QCoreApplication, so no display is needed; its thread is the one that allOnGui compares
// with.
QTEST_GUILESS_MAIN(SerialPtyTest)
#include "tst_serial_pty.moc"
