// The termios device on real pseudo-terminals: opening and its refusals, exclusive use, line
// settings as the tty sees them, transfers and their time-outs, the event wait, hang-up.
#include "platform/serialdevice/LinuxSerialDevice.h"
#include "platform/serialdevice/PtyPair.h"
#include "platform/serialdevice/TtyLine.h"

#include <asm/termbits.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

using namespace granolux;
using granolux::test::PtyPair;

// Lets QTest keep the record in a data column and QFETCH take it out. The macro must stand outside
// every namespace, hence the full type name.
Q_DECLARE_METATYPE(granolux::DeviceControlBlock)

namespace {

// The base record of the tests: each changes just the fields it is about. Parity and StopBits keep
// their defaults, which translate to no parity and one stop bit.
DeviceControlBlock lineRecord() {
    DeviceControlBlock d;
    d.BaudRate = 9600;
    d.Flags = dcb_flag::Binary;
    d.XonLim = d.XoffLim = 256;
    d.ByteSize = 8;
    d.XonChar = 17;
    d.XoffChar = 19;
    return d;
}

// The time-outs of the program: reads take what is waiting, writes end after 1 s + 100 ms/byte.
CommTimeouts programTimeouts() {
    // The last two numbers are the write's: 100 ms for each byte and 1000 ms on top, so an 8-byte
    // command may take 1800 ms.
    return {kTimeoutMaximum, 0, 0, 100, 1000};
}

// The tty's settings as the far end sees them (the master end reports the slave's).
termios2 lineOf(const PtyPair& pty) {
    // Zeroed first, so that a failed ioctl shows as speed 0 and not as stray values. termios2
    // carries the speed as a plain number, which rates without a constant of their own, such as
    // 14400, need.
    termios2 t{};
    ::ioctl(pty.master(), TCGETS2, &t);
    return t;
}

// A refused open leaves device null and the reason in result.
struct Opened {
    std::unique_ptr<LinuxSerialDevice> device;
    DeviceResult result;
};

Opened openAt(const std::string& path) {
    Opened o;
    o.device = LinuxSerialDevice::open(path, o.result);
    return o;
}

// A device on the pty with the program's settings.
std::unique_ptr<LinuxSerialDevice> programLine(const PtyPair& pty, std::uint32_t mask = 0) {
    // A refused open comes back as null for the caller to check: QVERIFY returns without a value,
    // so it cannot be used in a function that returns one.
    auto d = openAt(pty.path()).device;
    if (d) {
        d->setState(lineRecord());
        d->setTimeouts(programTimeouts());
        d->setQueueSizes(1024, 1024);
        d->setEventMask(mask);
    }
    return d;
}

// Runs a write to its end and returns the bytes it counted. A write that could not start returns
// 0; outcome, if given, gets the reason for either kind of failure.
std::size_t writeBytes(SerialDevice& d, const std::string& bytes, DeviceResult* outcome = nullptr) {
    IoCompletion io;
    const DeviceResult started = d.beginWrite(bytes.data(), bytes.size(), io);
    if (!started.ok()) {
        if (outcome) {
            *outcome = started;
        }
        return 0;
    }
    // io lives in this frame, so the function must not return while a started transfer may still
    // use it.
    io.wait();
    std::size_t n = 0;
    const DeviceResult r = io.result(n);
    if (outcome) {
        *outcome = r;
    }
    return n;
}

// Runs a read to its end. The buffer is made count bytes long for the device to fill and then cut
// to what came: asked for 30 with 5 waiting, it returns 5 bytes. If the read cannot start, n stays
// 0 and the result is empty.
std::string readBytes(SerialDevice& d, std::size_t count, DeviceResult* outcome = nullptr) {
    std::string buffer(count, '\0');
    IoCompletion io;
    DeviceResult r = d.beginRead(buffer.data(), count, io);
    std::size_t n = 0;
    if (r.ok()) {
        io.wait();
        r = io.result(n);
    }
    if (outcome) {
        *outcome = r;
    }
    buffer.resize(n);
    return buffer;
}

// The number of bytes waiting, taken from clearError; the error bits it hands out are dropped.
// Tests poll this with QTRY_COMPARE, because a finished send() does not mean the device has the
// bytes yet.
std::uint32_t inputCount(SerialDevice& d) {
    std::uint32_t errors = 0, count = 0;
    d.clearError(errors, count);
    return count;
}

// Waits for an event with a stop that fires after stopAfterMs.
WaitResult waitWithin(SerialDevice& d, std::uint32_t& mask, int stopAfterMs = 2000) {
    StopSignal stop;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // Sleeps in steps of 1 ms and looks at done each time, so an early event does not cost the
        // full stopAfterMs.
        for (int i = 0; i < stopAfterMs && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.set();
    });
    const WaitResult r = d.waitEvent(mask, stop);
    done = true;
    // The thread refers to stop and done in this frame, so it has to end before the function
    // returns.
    stopper.join();
    return r;
}

// A wait on another thread that only the device can end.
std::future<WaitResult> waitWithoutStop(SerialDevice& d) {
    // launch::async is needed: a deferred call would not start until get(), and a timed wait on it
    // would never become ready. The device is held by reference and must outlive the call.
    return std::async(std::launch::async, [&d] {
        StopSignal never;
        std::uint32_t mask = 0;
        return d.waitEvent(mask, never);
    });
}

// Whether the call behind f ends within ten seconds. If not, the device is closed, which ends
// every call, so a lost wake-up fails the test instead of hanging it.
template <typename T>
bool endsWithin(std::future<T>& f, LinuxSerialDevice& d) {
    if (f.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        return true;
    }
    // The close has to come before the wait, which has no limit. Just returning would hang too,
    // since the destructor of a future from std::async waits for its call.
    d.close();
    f.wait();
    return false;
}

} // namespace

// The slots share no fields, and each one that needs a line makes its own PtyPair. The pair is
// declared before the device, so on leaving a slot the device goes first and the line after it.
class LinuxSerialDeviceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openRefusesWhatIsNoSerialDevice();
    void reasonTexts_data();
    void reasonTexts();
    void heldExclusively();
    void lineTranslation_data();
    void lineTranslation();
    void lineSettingsReachTheTty_data();
    void lineSettingsReachTheTty();
    void unsupportedSettingsFailAndKeepTheLine_data();
    void unsupportedSettingsFailAndKeepTheLine();
    void bytesPassUnchangedBothWays();
    void readTakesWhatIsWaiting();
    void writeEndsAtItsTimeout();
    void abortEndsABlockedWrite();
    void readWaitsForTheFirstByteWithinItsConstant();
    void eventsOfArrivingBytes();
    void eventsOfTheOutputAndTheQueue();
    void parityCheckKeepsTheData();
    void waitIsStoppedAndNeverRepeatsAnArrival();
    void fullQueueIsReadOnAfterRoomIsMade();
    void hangUpFailsTheWaitAndEveryLaterCall();
    void bytesBeforeAHangUpAreStillDelivered();
    void closeEndsAWaitInProgress();
    void pseudoTerminalHasNoModemLines();
    void providerUsesThePortMap();
};

void LinuxSerialDeviceTest::openRefusesWhatIsNoSerialDevice() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string missing = dir.filePath("ttyGone").toStdString();
    Opened o = openAt(missing);
    QVERIFY(!o.device);
    QCOMPARE(o.result.error, ENOENT);
    QCOMPARE(o.result.detail, "no such device: " + missing);
    QVERIFY(!QFile::exists(QString::fromStdString(missing))); // never created

    const QString plain = dir.filePath("plain");
    {
        // The inner scope closes the file, so "keep" is on disk before the device tries to open
        // it.
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    o = openAt(plain.toStdString());
    QVERIFY(!o.device);
    // The path can be opened but is no tty. Reading "keep" back below shows that the attempt
    // neither truncated the file nor wrote to it.
    QCOMPARE(o.result.error, ENOTTY);
    QCOMPARE(o.result.detail, "not a serial device: " + plain.toStdString());
    QFile f(plain);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));

    o = openAt("");
    QVERIFY(!o.device);
    QCOMPARE(o.result.error, ENOENT);
}

void LinuxSerialDeviceTest::reasonTexts_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    // EACCES and EPERM share one text, and so do ENOENT and ENODEV below.
    QTest::newRow("access") << EACCES
                            << "permission denied: /dev/ttyUSB0; is the user in the dialout group?";
    QTest::newRow("perm") << EPERM
                          << "permission denied: /dev/ttyUSB0; is the user in the dialout group?";
    QTest::newRow("missing") << ENOENT << "no such device: /dev/ttyUSB0";
    QTest::newRow("no device") << ENODEV << "no such device: /dev/ttyUSB0";
    QTest::newRow("busy") << EBUSY << "port busy: /dev/ttyUSB0 is in use by another program";
    QTest::newRow("not a tty") << ENOTTY << "not a serial device: /dev/ttyUSB0";
    QTest::newRow("gone") << EIO << "device gone or failing: /dev/ttyUSB0";
    // An error without a text of its own falls back to the system's. It is asked for here and not
    // written out, so the row holds in any locale.
    QTest::newRow("other") << EMFILE << QString::fromLocal8Bit(strerror(EMFILE)) + ": /dev/ttyUSB0";
}

void LinuxSerialDeviceTest::reasonTexts() {
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(deviceErrorDetail(error, "/dev/ttyUSB0")), text);
}

void LinuxSerialDeviceTest::heldExclusively() {
    PtyPair pty;
    QVERIFY(pty.valid());
    Opened first = openAt(pty.path());
    QVERIFY(first.device);
    // The refusal holds within one process too, not just between programs.
    Opened second = openAt(pty.path());
    QVERIFY(!second.device);
    QCOMPARE(second.result.error, EBUSY);
    QCOMPARE(second.result.detail, "port busy: " + pty.path() + " is in use by another program");

    // Another program that asks for the line's lock does not get it either.
    const std::string flock = QStandardPaths::findExecutable("flock").toStdString();
    // This part is skipped where the flock tool is not installed.
    if (!flock.empty()) {
        // posix_spawn takes pointers to non-const char, so the arguments live in strings of their
        // own that last until the call is over.
        std::string a0 = flock, a1 = "--nonblock", a2 = pty.path(), a3 = "true";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        pid_t child = 0;
        QCOMPARE(::posix_spawn(&child, flock.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // flock gives 1 when --nonblock finds the lock taken; 0 would mean it got the lock and ran
        // "true".
        QCOMPARE(WEXITSTATUS(status), 1);
    }

    // close() alone must free the line: the device object still exists when the next open is
    // tried.
    first.device->close();
    second = openAt(pty.path());
    QVERIFY(second.device); // free again
}

void LinuxSerialDeviceTest::lineTranslation_data() {
    QTest::addColumn<DeviceControlBlock>("dcb");
    QTest::addColumn<uint>("speed");
    QTest::addColumn<uint>("cflag"); // of CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS
    QTest::addColumn<uint>("iflag"); // of INPCK | PARMRK | IXON | IXOFF
    DeviceControlBlock d = lineRecord();
    // The row keeps a copy of d, so the same variable can be changed for the next row.
    QTest::newRow("scale line") << d << 9600u << uint(CS8) << 0u;
    d.BaudRate = 14400;
    d.ByteSize = 7;
    d.Parity = 1;
    // StopBits 2 means two stop bits; 1 means one and a half, which the table of unsupported
    // settings uses.
    d.StopBits = 2;
    QTest::newRow("14400 7O2") << d << 14400u << uint(CS7 | CSTOPB | PARENB | PARODD) << 0u;
    d = lineRecord();
    d.BaudRate = 56000;
    d.Parity = 2;
    d.ByteSize = 5;
    QTest::newRow("56000 5E1") << d << 56000u << uint(CS5 | PARENB) << 0u;
    d = lineRecord();
    d.Parity = 3;
    // CMSPAR makes the parity bit constant: 1 (mark) with PARODD, 0 (space) without it.
    QTest::newRow("mark") << d << 9600u << uint(CS8 | PARENB | PARODD | CMSPAR) << 0u;
    d.Parity = 4;
    QTest::newRow("space") << d << 9600u << uint(CS8 | PARENB | CMSPAR) << 0u;
    d = lineRecord();
    d.Flags |= dcb_flag::OutxCtsFlow;
    // Linux has one flag for hardware flow control in both directions, so the CTS side and the RTS
    // side each turn on CRTSCTS.
    QTest::newRow("cts flow") << d << 9600u << uint(CS8 | CRTSCTS) << 0u;
    d = lineRecord();
    d.Flags |= dcb_flag::RtsControlHandshake;
    QTest::newRow("rts handshake") << d << 9600u << uint(CS8 | CRTSCTS) << 0u;
    d = lineRecord();
    d.Flags |= dcb_flag::OutX | dcb_flag::InX;
    QTest::newRow("xon/xoff") << d << 9600u << uint(CS8) << uint(IXON | IXOFF);
    d = lineRecord();
    d.Flags |= dcb_flag::Parity;
    d.Parity = 2;
    // The Parity flag asks for checking, the Parity field picks the kind. The rows above set only
    // the field, so they get PARENB but expect no INPCK or PARMRK.
    QTest::newRow("parity check") << d << 9600u << uint(CS8 | PARENB) << uint(INPCK | PARMRK);
}

void LinuxSerialDeviceTest::lineTranslation() {
    QFETCH(DeviceControlBlock, dcb);
    QFETCH(uint, speed);
    QFETCH(uint, cflag);
    QFETCH(uint, iflag);
    TtyLine line;
    // An empty text means the record could be translated.
    QCOMPARE(ttyLineFor(dcb, line), std::string());
    QCOMPARE(line.speed, speed);
    QCOMPARE(line.cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS), cflag);
    QCOMPARE(line.iflag & (INPCK | PARMRK | IXON | IXOFF), iflag);
    // BOTHER says that the speed is the number in line.speed and not one of the fixed rates, which
    // is how 14400 and 56000 become possible.
    QCOMPARE(line.cflag & (CBAUD | CLOCAL | CREAD), uint(BOTHER | CLOCAL | CREAD));
}

void LinuxSerialDeviceTest::lineSettingsReachTheTty_data() {
    // The same table serves the pure translation and the real tty, so a new row is tested in both.
    lineTranslation_data();
}

void LinuxSerialDeviceTest::lineSettingsReachTheTty() {
    QFETCH(DeviceControlBlock, dcb);
    QFETCH(uint, speed);
    QFETCH(uint, cflag);
    QFETCH(uint, iflag);
    // A pseudo-terminal forces 8 data bits without parity whatever it is given; the rest of
    // the record shows on it.
    cflag &= ~uint(CSIZE | PARENB);
    PtyPair pty;
    auto d = openAt(pty.path()).device;
    QVERIFY(d);
    const DeviceResult r = d->setState(dcb);
    QVERIFY2(r.ok(), r.detail.c_str());
    const termios2 t = lineOf(pty);
    QCOMPARE(uint(t.c_ospeed), speed);
    // For "14400 7O2" the expected flags have shrunk to CSTOPB | PARODD by now.
    QCOMPARE(uint(t.c_cflag & (CSTOPB | PARODD | CMSPAR | CRTSCTS)), cflag);
    QCOMPARE(uint(t.c_iflag & (INPCK | PARMRK | IXON | IXOFF)), iflag);
    // Raw: no line editing, echo, signals or output processing; the modem lines ignored.
    QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    QCOMPARE(uint(t.c_iflag & (ICRNL | INLCR | ISTRIP | IXANY)), 0u);
    QVERIFY(t.c_cflag & CLOCAL);
    // The two characters are expected on the tty in every row, also where XON/XOFF flow control is
    // off.
    QCOMPARE(int(t.c_cc[VSTART]), int(dcb.XonChar));
    QCOMPARE(int(t.c_cc[VSTOP]), int(dcb.XoffChar));
}

void LinuxSerialDeviceTest::unsupportedSettingsFailAndKeepTheLine_data() {
    QTest::addColumn<DeviceControlBlock>("dcb");
    QTest::addColumn<QString>("detail");
    DeviceControlBlock d = lineRecord();
    // The value 1 stands for 1.5 stop bits, not for one.
    d.StopBits = 1;
    QTest::newRow("1.5 stop bits") << d << "1.5 stop bits";
    d = lineRecord();
    d.Flags |= dcb_flag::RtsControlToggle;
    QTest::newRow("rts toggle") << d << "RTS toggle";
    d = lineRecord();
    d.Flags |= dcb_flag::DtrControlHandshake;
    QTest::newRow("dtr handshake") << d << "DTR handshake";
    d = lineRecord();
    d.Flags |= dcb_flag::OutxDsrFlow;
    QTest::newRow("dsr flow") << d << "DSR output flow control";
    d = lineRecord();
    d.Flags |= dcb_flag::DsrSensitivity;
    QTest::newRow("dsr sensitivity") << d << "DSR sensitivity";
    d = lineRecord();
    // Output flow control is turned on here so that the two equal characters matter.
    d.Flags |= dcb_flag::OutX;
    d.XoffChar = d.XonChar;
    QTest::newRow("xon is xoff") << d << "XON equal to XOFF";
    d = lineRecord();
    d.ByteSize = 9;
    QTest::newRow("9 data bits") << d << "9 data bits";
    d = lineRecord();
    d.BaudRate = 0;
    QTest::newRow("baud 0") << d << "baud rate 0";
}

void LinuxSerialDeviceTest::unsupportedSettingsFailAndKeepTheLine() {
    QFETCH(DeviceControlBlock, dcb);
    QFETCH(QString, detail);
    PtyPair pty;
    auto d = openAt(pty.path()).device;
    QVERIFY(d);
    DeviceControlBlock before = lineRecord();
    // None of the refused records asks for 2400, so a record applied in part would show in the
    // speed read back at the end.
    before.BaudRate = 2400;
    QVERIFY(d->setState(before).ok());
    const DeviceResult r = d->setState(dcb);
    QCOMPARE(r.error, EINVAL);
    // For example "9 data bits not supported on /dev/pts/7".
    QCOMPARE(QString::fromStdString(r.detail),
             detail + " not supported on " + QString::fromStdString(pty.path()));
    QCOMPARE(uint(lineOf(pty).c_ospeed), 2400u);
}

void LinuxSerialDeviceTest::bytesPassUnchangedBothWays() {
    PtyPair pty;
    auto d = programLine(pty);
    QVERIFY(d);
    std::string all;
    // All 256 values include XON, XOFF, CR, NUL and 0xFF, which a line that is not fully raw would
    // swallow or change.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    DeviceResult r;
    QCOMPARE(writeBytes(*d, all, &r), all.size());
    QVERIFY(r.ok());
    QCOMPARE(pty.receive(all.size()), all);

    QVERIFY(pty.send(all));
    std::string got;
    // A read takes just what is waiting, so the bytes may come in several pieces; the count of
    // tries keeps lost bytes from looping forever.
    for (int i = 0; i < 200 && got.size() < all.size(); ++i) {
        got += readBytes(*d, 1024);
    }
    QCOMPARE(got, all);
    // An empty write is a success with 0 bytes, not an error.
    QCOMPARE(writeBytes(*d, "", &r), std::size_t{0});
    QVERIFY(r.ok());
}

void LinuxSerialDeviceTest::readTakesWhatIsWaiting() {
    PtyPair pty;
    auto d = programLine(pty);
    QVERIFY(d);
    DeviceResult r;
    QCOMPARE(readBytes(*d, 30, &r), std::string()); // nothing waiting: none, at once
    QVERIFY(r.ok());
    QVERIFY(pty.send("[01GPG?]"));
    // All 8 bytes must be in before the reads below, since a read does not wait for the rest.
    // Taking 3 leaves 5, and asking for 30 then gives those 5.
    QTRY_COMPARE(inputCount(*d), 8u);
    QCOMPARE(readBytes(*d, 3), std::string("[01"));
    QCOMPARE(inputCount(*d), 5u);
    QCOMPARE(readBytes(*d, 30), std::string("GPG?]"));
    QCOMPARE(readBytes(*d, 0, &r), std::string());
    QVERIFY(r.ok());
}

void LinuxSerialDeviceTest::writeEndsAtItsTimeout() {
    PtyPair pty; // the far end reads nothing: the line fills up
    auto d = programLine(pty);
    QVERIFY(d);
    // The time per byte has to be 0 here: at the program's 100 ms, the 4194304 bytes below would
    // be given almost five days. That leaves the constant 200 ms.
    QVERIFY(d->setTimeouts({kTimeoutMaximum, 0, 0, 0, 200}).ok());
    const std::string big(4 << 20, 'x');
    QElapsedTimer clock;
    clock.start();
    DeviceResult r;
    const std::size_t n = writeBytes(*d, big, &r);
    QVERIFY(r.ok()); // a time-out ends the write successfully
    QVERIFY(n > 0);
    // Fewer bytes than asked for is the only sign of the time-out, as the result itself is ok.
    QVERIFY(n < big.size());
    // 10 ms under the 200 leave room for rounding between the clocks.
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(pty.receive(n).size(), n); // what it counted did go out
}

void LinuxSerialDeviceTest::abortEndsABlockedWrite() {
    PtyPair pty;
    auto d = programLine(pty);
    QVERIFY(d);
    // With both write values 0 nothing but the purge can end the write.
    QVERIFY(d->setTimeouts({kTimeoutMaximum, 0, 0, 0, 0}).ok()); // no write time-out at all
    const std::string big(4 << 20, 'x');
    auto writer = std::async(std::launch::async, [&] {
        DeviceResult r;
        writeBytes(*d, big, &r);
        return r;
    });
    // The purge must find the write under way. Sent too early it would have nothing to abort, and
    // the write would then block without end.
    QVERIFY(QTest::qWaitFor([&] { return d->transferInProgress(); }, 10000));
    QVERIFY(d->purge(comm_purge::TxAbort | comm_purge::RxAbort).ok());
    QVERIFY(endsWithin(writer, *d));
    // ECANCELED tells an aborted write from one that timed out, which counts as a success.
    QCOMPARE(writer.get().error, ECANCELED);
}

void LinuxSerialDeviceTest::readWaitsForTheFirstByteWithinItsConstant() {
    PtyPair pty;
    auto d = programLine(pty);
    QVERIFY(d);
    // With both leading values at the maximum, a read waits up to the constant, 150 ms, for a
    // first byte, where the program's own settings return at once.
    QVERIFY(d->setTimeouts({kTimeoutMaximum, kTimeoutMaximum, 150, 0, 0}).ok());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readBytes(*d, 10), std::string());
    QVERIFY(clock.elapsed() >= 140);
    std::thread late([&] {
        // 30 ms falls well inside the 150 ms, so the read is normally waiting when the bytes come.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("ab");
    });
    QCOMPARE(readBytes(*d, 10), std::string("ab")); // returns with the first bytes
    late.join();
}

void LinuxSerialDeviceTest::eventsOfArrivingBytes() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::All);
    QVERIFY(d);
    DeviceControlBlock dcb = lineRecord();
    // The arrival of this character is what raises RxFlag, on top of RxChar.
    dcb.EvtChar = '\r';
    QVERIFY(d->setState(dcb).ok());

    std::uint32_t mask = 0;
    QVERIFY(pty.send("abc"));
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    // "abc" holds no '\r', so RxFlag is missing although the mask asks for all events.
    QCOMPARE(mask, comm_event::RxChar);
    QTRY_COMPARE(inputCount(*d), 3u);

    // An arrival seen by another call while nobody waits is reported by the next wait.
    QVERIFY(pty.send("12\r"));
    // Three unread bytes from before and three new ones.
    QTRY_COMPARE(inputCount(*d), 6u);
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    QCOMPARE(mask, comm_event::RxChar | comm_event::RxFlag);

    // Discarded NUL bytes never reach the queue.
    dcb.Flags |= dcb_flag::Null;
    QVERIFY(d->setState(dcb).ok());
    // Empties the queue of the six old bytes, so that the count below starts from 0.
    readBytes(*d, 100);
    // The length is given because the first NUL would otherwise end the text. Four bytes go out
    // and two are counted.
    QVERIFY(pty.send(std::string("a\0b\0", 4)));
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    QTRY_COMPARE(inputCount(*d), 2u);
    QCOMPARE(readBytes(*d, 10), std::string("ab"));

    // Events outside the mask are not reported.
    QVERIFY(d->setEventMask(comm_event::Err).ok());
    QVERIFY(pty.send("x"));
    // Here the test passes only by waiting the time out, so it is kept short.
    QCOMPARE(waitWithin(*d, mask, 200).outcome, WaitOutcome::Stopped);
}

void LinuxSerialDeviceTest::eventsOfTheOutputAndTheQueue() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::TxEmpty | comm_event::Rx80Full);
    QVERIFY(d);
    std::uint32_t mask = 0;
    QCOMPARE(writeBytes(*d, "[01GPG?]"), std::size_t{8});
    // The write is over before this wait begins, so its TxEmpty has to be kept for the next wait.
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    QCOMPARE(mask, comm_event::TxEmpty);

    // 80 % of 10 is 8 bytes: seven must stay quiet and the eighth raises the event.
    QVERIFY(d->setQueueSizes(10, 10).ok());
    QVERIFY(pty.send("1234567")); // below 80 %
    // Makes sure the seven have arrived, so that the silence below is not just a matter of late
    // bytes.
    QTRY_COMPARE(inputCount(*d), 7u);
    QCOMPARE(waitWithin(*d, mask, 200).outcome, WaitOutcome::Stopped);
    QVERIFY(pty.send("8"));
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    QCOMPARE(mask, comm_event::Rx80Full);
}

void LinuxSerialDeviceTest::parityCheckKeepsTheData() {
    // With checking on, the tty marks bad bytes and doubles 0xFF; none of that may reach the
    // program as data (a pseudo-terminal has no bad bytes, so what comes is what was sent).
    PtyPair pty;
    auto d = programLine(pty);
    QVERIFY(d);
    DeviceControlBlock dcb = lineRecord();
    dcb.Flags |= dcb_flag::Parity;
    dcb.Parity = 2;
    QVERIFY(d->setState(dcb).ok());
    // The bytes are FF 00 41 FF FF FF 42. With PARMRK the tty reports a bad byte X as FF 00 X and
    // a real FF as FF FF, so the start looks like a mark and the seven bytes reach the device as
    // eleven. The literal is split because A and B are hex digits and would join the escape before
    // them; the length is given because of the NUL.
    const std::string tricky("\xff\x00"
                             "A\xff\xff\xff"
                             "B",
                             7);
    QVERIFY(pty.send(tricky));
    std::string got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The condition itself reads, adding each piece to got until all seven bytes are
            // there.
            got += readBytes(*d, 100);
            return got.size() >= tricky.size();
        },
        5000));
    QCOMPARE(got, tricky);
    // Starts at 1, so the 0 checked below must have been written by the call.
    std::uint32_t errors = 1, count = 0;
    QVERIFY(d->clearError(errors, count).ok());
    QCOMPARE(errors, 0u);
}

void LinuxSerialDeviceTest::waitIsStoppedAndNeverRepeatsAnArrival() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::All);
    QVERIFY(d);
    std::uint32_t mask = 0;
    StopSignal stop;
    stop.set();
    QVERIFY(pty.send("a"));
    // The byte is in before the wait starts, so the stop and the event are both ready and the
    // order between them is really tested.
    QTRY_COMPARE(inputCount(*d), 1u);
    QCOMPARE(d->waitEvent(mask, stop).outcome, WaitOutcome::Stopped); // stop wins
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);      // the arrival stays
    QCOMPARE(mask, comm_event::RxChar);
    // Reported once: the unread byte does not wake the wait again.
    QCOMPARE(waitWithin(*d, mask, 300).outcome, WaitOutcome::Stopped);
}

void LinuxSerialDeviceTest::fullQueueIsReadOnAfterRoomIsMade() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::RxChar);
    QVERIFY(d);
    QVERIFY(d->setQueueSizes(4, 4).ok());
    QVERIFY(pty.send("0123456789"));
    std::uint32_t mask = 0;
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    // Only 4 of the 10 bytes fit the queue; the other six must be kept back, not dropped.
    QCOMPARE(inputCount(*d), 4u);
    QCOMPARE(waitWithin(*d, mask, 200).outcome, WaitOutcome::Stopped); // full: quiet, no spin
    std::string got = readBytes(*d, 4);
    while (got.size() < 10) {
        // Each read makes room, and the bytes that move up must count as a new arrival. Without
        // that event the program would never learn of the last six.
        QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
        got += readBytes(*d, 4);
    }
    QCOMPARE(got, std::string("0123456789"));
}

void LinuxSerialDeviceTest::hangUpFailsTheWaitAndEveryLaterCall() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::All);
    QVERIFY(d);
    auto waiter = waitWithoutStop(*d);
    // The hang-up has to hit a wait in progress; the case of a line already gone follows below.
    QVERIFY(QTest::qWaitFor([&] { return d->eventWaitInProgress(); }, 10000));
    pty.hangUp();
    QVERIFY(endsWithin(waiter, *d));
    const WaitResult r = waiter.get();
    QCOMPARE(r.outcome, WaitOutcome::Failed);
    // EIO stands for a line that went away, while a device closed by its own side reports EBADF.
    QCOMPARE(r.failure.error, EIO);

    StopSignal never;
    std::uint32_t mask = 0;
    // This stop is never set, so the wait must come back because the device remembers the failure.
    QCOMPARE(d->waitEvent(mask, never).outcome, WaitOutcome::Failed); // at once, again
    DeviceResult failure;
    writeBytes(*d, "x", &failure);
    QCOMPARE(failure.error, EIO);
    readBytes(*d, 5, &failure);
    QCOMPARE(failure.error, EIO);
    std::uint32_t errors = 0, count = 0;
    QCOMPARE(d->clearError(errors, count).error, EIO);
    QCOMPARE(d->setState(lineRecord()).error, EIO);
    QVERIFY(d->purge(comm_purge::TxAbort | comm_purge::RxAbort).ok()); // Close gets through
    d->close();
}

void LinuxSerialDeviceTest::bytesBeforeAHangUpAreStillDelivered() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::RxChar);
    QVERIFY(d);
    QVERIFY(pty.send("bye"));
    QTRY_COMPARE(inputCount(*d), 3u); // received, not yet reported
    pty.hangUp();
    std::uint32_t mask = 0;
    // What was received before the hang-up comes first: the event, the count and the bytes are all
    // still given out.
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Events);
    QCOMPARE(mask, comm_event::RxChar);
    QCOMPARE(inputCount(*d), 3u);
    QCOMPARE(readBytes(*d, 10), std::string("bye"));
    // The queue is now empty, and from here the same calls that just worked fail with EIO.
    QCOMPARE(waitWithin(*d, mask).outcome, WaitOutcome::Failed);
    std::uint32_t errors = 0, count = 0;
    QCOMPARE(d->clearError(errors, count).error, EIO);
    DeviceResult r;
    readBytes(*d, 10, &r);
    QCOMPARE(r.error, EIO);
}

void LinuxSerialDeviceTest::closeEndsAWaitInProgress() {
    PtyPair pty;
    auto d = programLine(pty, comm_event::All);
    QVERIFY(d);
    auto waiter = waitWithoutStop(*d);
    QVERIFY(QTest::qWaitFor([&] { return d->eventWaitInProgress(); }, 10000));
    d->close();
    // The limit is checked directly and not with endsWithin(), whose remedy, closing the device,
    // has already been used.
    QCOMPARE(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(waiter.get().failure.error, EBADF);
    DeviceResult r;
    writeBytes(*d, "x", &r);
    QCOMPARE(r.error, EBADF);
    // The device object still exists, so this shows that close() itself gave up the hold on the
    // line.
    QVERIFY(openAt(pty.path()).device); // released
}

void LinuxSerialDeviceTest::pseudoTerminalHasNoModemLines() {
    PtyPair pty;
    auto d = openAt(pty.path()).device;
    QVERIFY(d);
    QVERIFY(!d->hasModemLines());
    QVERIFY(!d->hasLineCounters());
    DeviceControlBlock dcb = lineRecord();
    dcb.Flags |= dcb_flag::DtrControlEnable | dcb_flag::RtsControlEnable;
    QVERIFY(d->setState(dcb).ok()); // the levels have nowhere to go, and that is fine
    // Starts with bits set, so the 0 checked below must have been written by the call.
    std::uint32_t status = 0xFF;
    QVERIFY(d->modemStatus(status).ok());
    QCOMPARE(status, 0u);
}

void LinuxSerialDeviceTest::providerUsesThePortMap() {
    PtyPair pty;
    std::vector<int> asked;
    // The map has three answers: a path, an empty string for a port that is not mapped, or an
    // exception. COM3, COM4 and COM5 go through them in turn.
    LinuxSerialDeviceProvider provider([&](int n) -> std::string {
        asked.push_back(n);
        if (n == 5) {
            // The exception must not leave open(); its text is expected in the detail, with EINVAL
            // as the error.
            throw std::runtime_error("store unreadable");
        }
        return n == 3 ? pty.path() : std::string();
    });
    DeviceResult r;
    auto d = provider.open("COM3", r);
    QVERIFY(d);
    QCOMPARE(d->path(), pty.path());
    QVERIFY(!provider.open("COM4", r));
    QCOMPARE(r.error, ENOENT);
    QVERIFY(!provider.open("COM5", r));
    QCOMPARE(r.error, EINVAL);
    QCOMPARE(r.detail, std::string("port map for COM5: store unreadable"));
    // LPT1 fails with the same ENOENT as an unmapped port, but the list below shows that the map
    // was never asked about it.
    QVERIFY(!provider.open("LPT1", r));
    QCOMPARE(r.error, ENOENT);
    QCOMPARE(asked, (std::vector<int>{3, 4, 5}));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(LinuxSerialDeviceTest)
#include "tst_linux_serial_device.moc"
