// The port component over a fake device: open and close order, apply steps and their codes,
// the re-apply rules of the properties, transfers, status calls, the exception's messages and
// the option groups.
#include "serial/ComPortTestSupport.h"

#include "platform/base/Exception.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>

using namespace granolux;
using granolux::test::comPortFailure;
using granolux::test::FakePortRig;

using Calls = std::vector<std::string>;
// Registers the types used as data columns below, as addColumn and QFETCH require.
Q_DECLARE_METATYPE(Calls)
Q_DECLARE_METATYPE(std::function<void(TSerialPort&)>)
Q_DECLARE_METATYPE(granolux::DeviceControlBlock)

namespace {

using Setter = std::function<void(TSerialPort&)>;

// What the fake line records when a port with default settings opens. The mask 0x5ff is the sum of
// the ten event bits; the setEventMask entry is missing when no events are chosen.
const Calls kOpenCalls = {"open COM1", "setState", "setTimeouts", "setQueueSizes 1024 1024",
                          "setEventMask 0x5ff"};
// The middle purge belongs to a close with a running event thread; a port opened without events
// records just the first purge and the close.
const Calls kCloseCalls = {"purge 0x3", "purge 0xf", "close"};

// A port whose CompleteIo can be reached without a PendingIo.
class ProbePort : public TSerialPort {
public:
    using TSerialPort::CompleteIo;
};

} // namespace

// Most tests set up the fake line, act on the port and compare the calls the line recorded, in
// order. Taking the calls empties the record, so a test drops the ones of Open before it looks at
// a later step.
class SerialPortTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsMatchTheScaleLine();
    void valuesGivenToTheDevice();
    void lineRecordFollowsEachSetting_data();
    void lineRecordFollowsEachSetting();
    void openAppliesEverythingInOrderOnce();
    void closeAbortsStopsReleasesInOrderOnce();
    void openWithoutEventsStartsNoThread();
    void openFailureKeepsPortClosedAndCarriesTheReason();
    void applyFailureClosesTheDeviceAgain_data();
    void applyFailureClosesTheDeviceAgain();
    void settingsWhileClosedReachTheDeviceAtOpen();
    void settersWhileOpenReapplyTheirPart_data();
    void settersWhileOpenReapplyTheirPart();
    void reapplyFailureKeepsTheValueAndThePort();
    void portChangeWhileOpenReopens();
    void eventsChangeWaitsForTheNextOpen();
    void syncMethodCannotChangeWhileOpen();
    void writeSendsTheBytesAndCounts();
    void writeFailuresRaiseCodeTwo_data();
    void writeFailuresRaiseCodeTwo();
    void readTakesWhatIsWaiting_data();
    void readTakesWhatIsWaiting();
    void readFailuresRaiseCodeThree();
    void completeIoWithoutPendingIo();
    void lineErrorsMapTheDeviceFlags_data();
    void lineErrorsMapTheDeviceFlags();
    void statusFailuresRaiseTheirCodes();
    void closeFailingToAbortStaysOpen();
    void messagesOfEveryCode();
    void groupsCopyOnlyFromTheirOwnClass();
    void wholeGroupAssignmentCopiesAndReapplies();
    void destructorClosesTheOpenPort();
};

// The port has no fake provider here: BuildDcb and BuildTimeouts work from the properties alone
// and need no open device.
void SerialPortTest::defaultsMatchTheScaleLine() {
    TSerialPort port;
    QCOMPARE(port.BaudRate(), br9600);
    QCOMPARE(port.Port(), COM1);
    QCOMPARE(port.StopBits(), sbOneStopBit);
    QCOMPARE(port.DataBits(), dbEight);
    QVERIFY(port.Events() == TEvents::all());
    QCOMPARE(port.SyncMethod(), smThreadSync);
    QVERIFY(!port.Connected());

    const DeviceControlBlock dcb = port.BuildDcb();
    QCOMPARE(dcb.DCBlength, 28u);
    QCOMPARE(dcb.BaudRate, 9600u);
    QCOMPARE(dcb.Flags, dcb_flag::Binary); // no checking, no flow control, DTR and RTS off
    // Both limits are a quarter of the input buffer size: 1024 / 4 = 256.
    QCOMPARE(dcb.XonLim, 256);
    QCOMPARE(dcb.XoffLim, 256);
    QCOMPARE(dcb.ByteSize, 8);
    QCOMPARE(dcb.Parity, 0);
    QCOMPARE(dcb.StopBits, 0);
    QCOMPARE(int(dcb.XonChar), 17);
    QCOMPARE(int(dcb.XoffChar), 19);
    QCOMPARE(int(dcb.ErrorChar), 0);
    QCOMPARE(int(dcb.EvtChar), 0);

    const CommTimeouts t = port.BuildTimeouts();
    // In the Win32 time-out rules this value, together with two zero totals, makes a read return
    // at once with the bytes already received.
    QCOMPARE(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    QCOMPARE(t.ReadTotalTimeoutMultiplier, 0u);
    QCOMPARE(t.ReadTotalTimeoutConstant, 0u);
    // By the same rules a write may take 100 ms for each byte plus 1000 ms, so 9 bytes get 1900
    // ms.
    QCOMPARE(t.WriteTotalTimeoutMultiplier, 100u);
    QCOMPARE(t.WriteTotalTimeoutConstant, 1000u);
    QCOMPARE(port.Buffer().InputSize(), 1024);
    QCOMPARE(port.Buffer().OutputSize(), 1024);
}

void SerialPortTest::valuesGivenToTheDevice() {
    // Indexed by the enumerator's value, so the order of TBaudRate is part of what is checked:
    // br110 is 0 and br115200 is 12.
    const std::uint32_t rates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                   14400, 19200, 38400, 56000, 57600, 115200};
    for (int r = br110; r <= br115200; ++r) {
        QCOMPARE(BaudRateValue(static_cast<TBaudRate>(r)), rates[r]);
    }
    for (int p = COM1; p <= COM8; ++p) {
        // The enumeration counts from 0 and the names from 1, so COM1 with value 0 gives "COM1".
        QCOMPARE(std::string(PortName(static_cast<TPortType>(p))), "COM" + std::to_string(p + 1));
    }
    // The bits in the order of TEvent, which is not ascending: value 1 has bit 0x0004 and value 2
    // has bit 0x0002. The bit therefore cannot be had by shifting 1 by the enumerator.
    const std::uint32_t bits[] = {0x0001, 0x0004, 0x0002, 0x0100, 0x0040,
                                  0x0008, 0x0010, 0x0080, 0x0020, 0x0400};
    for (int e = evRxChar; e <= evRx80Full; ++e) {
        QCOMPARE(EventMaskBit(static_cast<TEvent>(e)), bits[e]);
    }
    QCOMPARE(EventMask(TEvents::all()), 0x05FFu);
    // 0x0001 for evRxChar and 0x0100 for evRing together give 0x0101.
    QCOMPARE(EventMask({evRxChar, evRing}), 0x0101u);
    // A value outside an enumeration gives nothing a device takes.
    QCOMPARE(BaudRateValue(static_cast<TBaudRate>(13)), 0u);
    // The name must be an empty string and not a null pointer, from which std::string may not be
    // built.
    QCOMPARE(std::string(PortName(static_cast<TPortType>(8))), std::string());
    QCOMPARE(EventMaskBit(static_cast<TEvent>(10)), 0u);
}

// Each row pairs a change to a closed port with the whole record the device should then receive.
// Starting from the default record means that a setting which disturbs a field it should not touch
// is caught too.
void SerialPortTest::lineRecordFollowsEachSetting_data() {
    QTest::addColumn<Setter>("set");
    QTest::addColumn<DeviceControlBlock>("expected");
    auto base = [] { return TSerialPort().BuildDcb(); };
    // Adds flags to the default ones, so the Binary flag stays set in each expected record.
    auto with = [&](std::uint32_t flags) {
        DeviceControlBlock d = base();
        d.Flags |= flags;
        return d;
    };
    QTest::newRow("parity check") << Setter([](TSerialPort& p) { p.Parity().setCheck(true); })
                                  << with(dcb_flag::Parity);
    {
        // The error character reaches the record only together with parity checking; the row after
        // this one sets the replacement without the check and expects the default record.
        DeviceControlBlock d = with(dcb_flag::Parity | dcb_flag::ErrorChar);
        d.ErrorChar = '?';
        QTest::newRow("check and replace") << Setter([](TSerialPort& p) {
            p.Parity().setCheck(true);
            p.Parity().setReplace(true);
            p.Parity().setReplaceChar('?');
        }) << d;
    }
    QTest::newRow("replace alone does nothing") << Setter([](TSerialPort& p) {
        p.Parity().setReplace(true);
        p.Parity().setReplaceChar('?');
    }) << base();
    QTest::newRow("cts flow") << Setter([](TSerialPort& p) { p.FlowControl().setOutCTSFlow(true); })
                              << with(dcb_flag::OutxCtsFlow);
    QTest::newRow("dsr flow") << Setter([](TSerialPort& p) { p.FlowControl().setOutDSRFlow(true); })
                              << with(dcb_flag::OutxDsrFlow);
    // DTR control is a two-bit field starting at 0x0010: enable puts 1 in it, handshake puts 2 and
    // so gives 0x0020.
    QTest::newRow("dtr enable") << Setter([](TSerialPort& p) {
        p.FlowControl().setControlDTR(dtrEnable);
    }) << with(0x0010);
    QTest::newRow("dtr handshake")
        << Setter([](TSerialPort& p) { p.FlowControl().setControlDTR(dtrHandshake); })
        << with(0x0020);
    QTest::newRow("dsr sensitivity")
        << Setter([](TSerialPort& p) { p.FlowControl().setDSRSensitivity(true); }) << with(0x0040);
    QTest::newRow("tx continue") << Setter([](TSerialPort& p) {
        p.FlowControl().setTxContinueOnXoff(true);
    }) << with(0x0080);
    QTest::newRow("xon out") << Setter([](TSerialPort& p) { p.FlowControl().setXonXoffOut(true); })
                             << with(0x0100);
    QTest::newRow("xon in") << Setter([](TSerialPort& p) { p.FlowControl().setXonXoffIn(true); })
                            << with(0x0200);
    QTest::newRow("discard null") << Setter([](TSerialPort& p) { p.setDiscardNull(true); })
                                  << with(0x0800);
    // RTS control is likewise a two-bit field, starting at 0x1000. Enable is 1, handshake 2 and
    // toggle 3, so toggle sets both bits, 0x3000.
    QTest::newRow("rts enable") << Setter([](TSerialPort& p) {
        p.FlowControl().setControlRTS(rtsEnable);
    }) << with(0x1000);
    QTest::newRow("rts handshake")
        << Setter([](TSerialPort& p) { p.FlowControl().setControlRTS(rtsHandshake); })
        << with(0x2000);
    QTest::newRow("rts toggle") << Setter([](TSerialPort& p) {
        p.FlowControl().setControlRTS(rtsToggle);
    }) << with(0x3000);
    {
        DeviceControlBlock d = base();
        // Both limits come from the input size, 1000 / 4 = 250, and the output size plays no part.
        d.XonLim = d.XoffLim = 250;
        QTest::newRow("limits follow input size")
            << Setter([](TSerialPort& p) { p.Buffer().setInputSize(1000); }) << d;
        d.XonLim = d.XoffLim = 0x4000; // 0x50000 / 4 = 0x14000, low 16 bits
        QTest::newRow("limits keep 16 bits")
            << Setter([](TSerialPort& p) { p.Buffer().setInputSize(0x50000); }) << d;
    }
    {
        // Changes several values at once. Parity bits without setCheck fill the Parity field but
        // leave the flags alone, so Flags keeps its default here.
        DeviceControlBlock d = base();
        d.BaudRate = 19200;
        d.ByteSize = 7;
        d.Parity = 2;
        d.StopBits = 2;
        d.EvtChar = '\r';
        d.XonChar = 1;
        d.XoffChar = 2;
        QTest::newRow("line values") << Setter([](TSerialPort& p) {
            p.setBaudRate(br19200);
            p.setDataBits(dbSeven);
            p.Parity().setBits(prEven);
            p.setStopBits(sbTwoStopBits);
            p.setEventChar('\r');
            p.FlowControl().setXonChar(1);
            p.FlowControl().setXoffChar(2);
        }) << d;
    }
}

void SerialPortTest::lineRecordFollowsEachSetting() {
    QFETCH(Setter, set);
    QFETCH(DeviceControlBlock, expected);
    FakePortRig rig;
    set(rig.port);
    rig.port.Open();
    // Compared on its own first because QCOMPARE prints both values when they differ, while the
    // check of the whole record can merely say that it failed.
    QCOMPARE(rig.line->dcb().Flags, expected.Flags);
    QVERIFY(rig.line->dcb() == expected);
}

void SerialPortTest::openAppliesEverythingInOrderOnce() {
    int opened = 0;
    FakePortRig rig;
    rig.port.OnOpen = [&](QObject* sender) {
        // When a check fails inside a handler, the macro returns from the lambda and not from the
        // test. The count then stays at 0 and the check after Open fails as well.
        QCOMPARE(sender, &rig.port);
        ++opened;
    };
    rig.port.Open();
    QVERIFY(rig.port.Connected());
    QCOMPARE(opened, 1);
    QCOMPARE(rig.line->takeCalls(), kOpenCalls);
    // The event thread starts its wait in its own time, possibly after Open has returned, so the
    // test waits for it and does not read the count directly.
    QVERIFY(rig.line->awaitWaitsBegun(1)); // the event thread waits

    // Opening an open port does nothing: no event, no device call, no second thread.
    rig.port.Open();
    QCOMPARE(opened, 1);
    QCOMPARE(rig.line->takeCalls(), Calls{});
    QCOMPARE(rig.line->waitsBegun(), 1); // no second thread
}

void SerialPortTest::closeAbortsStopsReleasesInOrderOnce() {
    int closed = 0;
    FakePortRig rig;
    rig.port.OnClose = [&](QObject*) {
        // By the time OnClose fires the port already reports itself closed.
        QVERIFY(!rig.port.Connected());
        ++closed;
    };
    rig.port.Open();
    rig.line->takeCalls();
    rig.port.Close();
    QVERIFY(!rig.port.Connected());
    QCOMPARE(closed, 1);
    QCOMPARE(rig.line->takeCalls(), kCloseCalls);
    // Read without waiting: the thread's wait must be over when Close returns.
    QCOMPARE(rig.line->waitsEnded(), 1);

    // A second Close is silent as well, so OnClose fires once for each time the port was open.
    rig.port.Close();
    QCOMPARE(closed, 1);
    QCOMPARE(rig.line->takeCalls(), Calls{});
}

void SerialPortTest::openWithoutEventsStartsNoThread() {
    bool opened = false;
    FakePortRig rig;
    rig.port.OnOpen = [&](QObject*) { opened = true; };
    // With an empty set Open skips the event mask and the thread, and Close in turn has no thread
    // to stop, which leaves out "purge 0xf". OnOpen fires all the same.
    rig.port.setEvents({});
    rig.port.Open();
    QVERIFY(opened);
    QCOMPARE(rig.line->takeCalls(),
             (Calls{"open COM1", "setState", "setTimeouts", "setQueueSizes 1024 1024"}));
    rig.port.Close();
    QCOMPARE(rig.line->takeCalls(), (Calls{"purge 0x3", "close"}));
    QCOMPARE(rig.line->waitsBegun(), 0);
}

void SerialPortTest::openFailureKeepsPortClosedAndCarriesTheReason() {
    bool opened = false;
    FakePortRig rig;
    rig.port.OnOpen = [&](QObject*) { opened = true; };
    // Arms a failure of the named operation with a system error number. It stays armed until it is
    // set to 0, as further down.
    rig.line->fail("open", EBUSY);
    const auto e = comPortFailure([&] { rig.port.Open(); });
    QVERIFY(e);
    // Code is the port's own number for the failed step and WinCode the system's error. The
    // message is built from both, while the device's own words are kept apart in detail.
    QCOMPARE(e->Code(), 1);
    QCOMPARE(e->WinCode(), EBUSY);
    QCOMPARE(std::string(e->what()), "Unable to open com port (win error code: 16)");
    QCOMPARE(e->detail(), std::string("fake open failure"));
    QVERIFY(!rig.port.Connected());
    QVERIFY(!opened);
    // There is no "close" after a failed open, since no device was obtained.
    QCOMPARE(rig.line->takeCalls(), Calls{"open COM1"});

    rig.line->fail("open", 0);
    rig.port.Open(); // tries again
    QVERIFY(rig.port.Connected());
    QVERIFY(opened);
}

// Each row fails one step of Open. The calls stop at that step and end with "close", so later
// steps are skipped and the device is released. 22 is EINVAL on the platform used.
void SerialPortTest::applyFailureClosesTheDeviceAgain_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Calls>("calls");
    QTest::newRow("line settings")
        << "setState" << 7 << "SetCommState function failed (win error code: 22)"
        << Calls{"open COM1", "setState", "close"};
    QTest::newRow("time-outs") << "setTimeouts" << 8
                               << "SetCommTimeouts failed (win error code: 22)"
                               << Calls{"open COM1", "setState", "setTimeouts", "close"};
    QTest::newRow("queue sizes") << "setQueueSizes" << 9
                                 << "SetupComm function failed (win error code: 22)"
                                 << Calls{"open COM1", "setState", "setTimeouts",
                                          "setQueueSizes 1024 1024", "close"};
}

void SerialPortTest::applyFailureClosesTheDeviceAgain() {
    QFETCH(QString, operation);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(Calls, calls);
    bool opened = false;
    FakePortRig rig;
    rig.port.OnOpen = [&](QObject*) { opened = true; };
    // A rate other than the default, so that the last check can tell a kept value from a reset
    // one.
    rig.port.setBaudRate(br2400);
    rig.line->fail(operation.toStdString(), EINVAL);
    const auto e = comPortFailure([&] { rig.port.Open(); });
    QVERIFY(e);
    QCOMPARE(e->Code(), code);
    QCOMPARE(e->WinCode(), EINVAL);
    QCOMPARE(QString::fromLocal8Bit(e->what()), message);
    QVERIFY(!rig.port.Connected());
    QVERIFY(!opened);
    QCOMPARE(rig.line->takeCalls(), calls); // no event mask: no thread
    QCOMPARE(rig.port.BaudRate(), br2400);  // the values stay as set
}

// Setters on a closed port just store their value. Open then carries all of them to the device in
// its usual order.
void SerialPortTest::settingsWhileClosedReachTheDeviceAtOpen() {
    FakePortRig rig;
    rig.port.setPort(COM3);
    rig.port.setBaudRate(br1200);
    rig.port.Parity().setBits(prOdd);
    rig.port.setDataBits(dbSeven);
    rig.port.Timeouts().setWriteTotalConstant(50);
    rig.port.Buffer().setInputSize(2048);
    rig.port.setSyncMethod(smNone);
    rig.port.setEvents({evRxChar});
    QCOMPARE(rig.line->takeCalls(), Calls{}); // nothing touched a device

    rig.port.Open();
    // The output size was not set and stays at 1024, and evRxChar alone gives the mask 0x1.
    QCOMPARE(rig.line->takeCalls(), (Calls{"open COM3", "setState", "setTimeouts",
                                           "setQueueSizes 2048 1024", "setEventMask 0x1"}));
    const DeviceControlBlock dcb = rig.line->dcb();
    QCOMPARE(dcb.BaudRate, 1200u);
    QCOMPARE(dcb.Parity, 1);
    QCOMPARE(dcb.ByteSize, 7);
    // 2048 / 4 = 512: the limit follows the new input size.
    QCOMPARE(dcb.XonLim, 512);
    QCOMPARE(rig.line->timeouts().WriteTotalTimeoutConstant, 50u);
}

// Each row names the device call a setter causes on an open port. A single value that does not
// change causes none, while assigning a whole group applies it again even when the group is equal
// to the old one.
void SerialPortTest::settersWhileOpenReapplyTheirPart_data() {
    QTest::addColumn<Setter>("set");
    QTest::addColumn<Calls>("calls");
    const Calls line{"setState"};
    const Calls times{"setTimeouts"};
    QTest::newRow("baud") << Setter([](TSerialPort& p) { p.setBaudRate(br4800); }) << line;
    QTest::newRow("baud unchanged")
        << Setter([](TSerialPort& p) { p.setBaudRate(br9600); }) << Calls{};
    QTest::newRow("stop bits") << Setter([](TSerialPort& p) { p.setStopBits(sbTwoStopBits); })
                               << line;
    QTest::newRow("data bits unchanged")
        << Setter([](TSerialPort& p) { p.setDataBits(dbEight); }) << Calls{};
    QTest::newRow("discard null") << Setter([](TSerialPort& p) { p.setDiscardNull(true); }) << line;
    QTest::newRow("event char") << Setter([](TSerialPort& p) { p.setEventChar(3); }) << line;
    QTest::newRow("parity member")
        << Setter([](TSerialPort& p) { p.Parity().setBits(prEven); }) << line;
    QTest::newRow("parity member unchanged")
        << Setter([](TSerialPort& p) { p.Parity().setBits(prNone); }) << Calls{};
    QTest::newRow("flow member") << Setter([](TSerialPort& p) { p.FlowControl().setXonChar(5); })
                                 << line;
    QTest::newRow("time-out member")
        << Setter([](TSerialPort& p) { p.Timeouts().setReadTotalConstant(10); }) << times;
    // One call carries both sizes, so the unchanged input size of 1024 is sent along.
    QTest::newRow("buffer member") << Setter([](TSerialPort& p) { p.Buffer().setOutputSize(64); })
                                   << Calls{"setQueueSizes 1024 64"};
    QTest::newRow("port unchanged") << Setter([](TSerialPort& p) { p.setPort(COM1); }) << Calls{};
    QTest::newRow("sync method unchanged")
        << Setter([](TSerialPort& p) { p.setSyncMethod(smThreadSync); }) << Calls{};
    // No call although the value changes: the event mask is set by Open alone.
    QTest::newRow("events") << Setter([](TSerialPort& p) { p.setEvents({evRing}); }) << Calls{};
    QTest::newRow("whole time-outs, equal") << Setter([](TSerialPort& p) {
        TComTimeouts same;
        p.setTimeouts(same);
    }) << times;
    QTest::newRow("whole flow control, equal") << Setter([](TSerialPort& p) {
        TComFlowControl same;
        p.setFlowControl(same);
    }) << line;
    QTest::newRow("whole parity, equal") << Setter([](TSerialPort& p) {
        TComParity same;
        p.setParity(same);
    }) << line;
}

void SerialPortTest::settersWhileOpenReapplyTheirPart() {
    QFETCH(Setter, set);
    QFETCH(Calls, calls);
    FakePortRig rig;
    rig.port.Open();
    // Drops the calls of Open, so that what remains was caused by the setter under test.
    rig.line->takeCalls();
    set(rig.port);
    QCOMPARE(rig.line->takeCalls(), calls);
    QVERIFY(rig.port.Connected());
}

void SerialPortTest::reapplyFailureKeepsTheValueAndThePort() {
    FakePortRig rig;
    rig.port.Open();
    rig.line->fail("setState", EIO);
    const auto e = comPortFailure([&] { rig.port.setBaudRate(br1200); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 7);
    QCOMPARE(e->WinCode(), EIO);
    // The property is stored before the device is asked and is not taken back on failure. Port and
    // device then disagree, 1200 against 9600, until the line settings are next applied.
    QCOMPARE(rig.port.BaudRate(), br1200);
    QVERIFY(rig.port.Connected());
    QCOMPARE(rig.line->dcb().BaudRate, 9600u); // the device kept its settings
}

void SerialPortTest::portChangeWhileOpenReopens() {
    Calls events;
    FakePortRig rig;
    rig.port.OnOpen = [&](QObject*) { events.push_back("OnOpen"); };
    rig.port.OnClose = [&](QObject*) { events.push_back("OnClose"); };
    // Set before the first open, to show at the end that the second device gets the port's
    // settings and not the defaults.
    rig.port.setBaudRate(br19200);
    rig.port.Open();
    rig.line->takeCalls();
    events.clear();
    // On an open port this is a full Close followed by a full Open, including both events, in that
    // order.
    rig.port.setPort(COM2);
    QCOMPARE(events, (Calls{"OnClose", "OnOpen"}));
    Calls expected = kCloseCalls;
    expected.push_back("open COM2");
    // Skips the first entry, "open COM1", whose place is taken by the opening of COM2 above; the
    // remaining steps are the same for both ports.
    expected.insert(expected.end(), kOpenCalls.begin() + 1, kOpenCalls.end());
    QCOMPARE(rig.line->takeCalls(), expected);
    QCOMPARE(rig.line->dcb().BaudRate, 19200u); // the new device got all settings
}

void SerialPortTest::eventsChangeWaitsForTheNextOpen() {
    FakePortRig rig;
    rig.port.Open();
    QCOMPARE(rig.line->eventMask(), 0x5FFu);
    rig.port.setEvents({evRxChar, evError, evRx80Full});
    // Changing the set does not reach the running thread's mask; it takes effect after the port is
    // closed and opened.
    QCOMPARE(rig.line->eventMask(), 0x5FFu);
    rig.port.Close();
    rig.port.Open();
    // evRxChar 0x0001, evError 0x0080 and evRx80Full 0x0400 add up to 0x0481.
    QCOMPARE(rig.line->eventMask(), 0x0481u);
}

void SerialPortTest::syncMethodCannotChangeWhileOpen() {
    FakePortRig rig;
    rig.port.setSyncMethod(smWindowSync); // closed: stored
    QCOMPARE(rig.port.SyncMethod(), smWindowSync);
    rig.port.Open();
    // Equality is checked before the connection, so setting the current value on an open port is
    // not refused.
    rig.port.setSyncMethod(smWindowSync); // same value: nothing
    const auto e = comPortFailure([&] { rig.port.setSyncMethod(smNone); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 14);
    // -1 stands for no system error, and the message then has no error number in brackets.
    QCOMPARE(e->WinCode(), -1);
    QCOMPARE(std::string(e->what()), "Cannot set SyncMethod while connected");
    QCOMPARE(rig.port.SyncMethod(), smWindowSync);
    QVERIFY(rig.port.Connected());
}

void SerialPortTest::writeSendsTheBytesAndCounts() {
    FakePortRig rig;
    rig.port.Open();
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 7 characters, the zero and 0xff make 9. WriteStr must send bytes and not a C string.
    const std::string request("[1GPG?]\0\xff", 9);
    QCOMPARE(rig.port.WriteStr(request), 9);
    QCOMPARE(rig.line->written(), request);
    QCOMPARE(rig.port.WriteStr(""), 0);
    rig.line->setWriteLimit(3); // the time-out ended the write
    // A write cut short by its time-out is not a failure. The caller gets the smaller count, 3 of
    // 6, and has to compare it with the length.
    QCOMPARE(rig.port.WriteStr("abcdef"), 3);
    // The fake line collects the bytes of successive writes, so the first request is still in
    // front.
    QCOMPARE(rig.line->written(), request + "abc");
}

// Whether the write finds no open device, cannot be started or fails while completing, the caller
// sees the same code 2 and tells the cases apart by WinCode. The first row arms no failure, so its
// operation is empty.
void SerialPortTest::writeFailuresRaiseCodeTwo_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("winCode");
    QTest::newRow("closed port") << false << "" << EBADF;
    QTest::newRow("start refused") << true << "beginWrite" << EIO;
    QTest::newRow("transfer failed") << true << "completeWrite" << ECANCELED;
}

void SerialPortTest::writeFailuresRaiseCodeTwo() {
    QFETCH(bool, open);
    QFETCH(QString, operation);
    QFETCH(int, winCode);
    FakePortRig rig;
    if (open) {
        rig.port.Open();
        rig.line->fail(operation.toStdString(), winCode);
    }
    const auto e = comPortFailure([&] { rig.port.WriteStr("x"); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 2);
    QCOMPARE(e->WinCode(), winCode);
    QCOMPARE(std::string(e->what()),
             "WriteFile function failed (win error code: " + std::to_string(winCode) + ")");
    QCOMPARE(rig.port.Connected(), open); // the port stays open
}

// A read takes at most count bytes and does not wait for more to arrive. The zero byte in the
// second row must survive, and a negative count reads nothing, just like 0.
void SerialPortTest::readTakesWhatIsWaiting_data() {
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("count 0") << QByteArray("abc") << 0 << QByteArray();
    QTest::newRow("fewer waiting") << QByteArray("ab\0c", 4) << 10 << QByteArray("ab\0c", 4);
    QTest::newRow("nothing waiting") << QByteArray() << 30 << QByteArray();
    QTest::newRow("more waiting") << QByteArray("abcdef") << 4 << QByteArray("abcd");
    QTest::newRow("negative count") << QByteArray("abc") << -5 << QByteArray();
}

void SerialPortTest::readTakesWhatIsWaiting() {
    QFETCH(QByteArray, waiting);
    QFETCH(int, count);
    QFETCH(QByteArray, text);
    FakePortRig rig;
    rig.port.Open();
    rig.line->setInput(waiting.toStdString());
    // Old content that the read must replace, also in the rows where nothing is read.
    std::string got = "stale";
    QElapsedTimer clock;
    clock.start();
    // The result is the number of bytes actually read: with 2 letters, a zero and another letter
    // waiting and a count of 10, it is 4.
    QCOMPARE(rig.port.ReadStr(got, count), text.size());
    QVERIFY(clock.elapsed() >= 20); // the read always waits its 20 ms
    QCOMPARE(got, text.toStdString());
}

void SerialPortTest::readFailuresRaiseCodeThree() {
    FakePortRig rig;
    std::string text = "old";
    auto e = comPortFailure([&] { rig.port.ReadStr(text, 5); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 3);
    QCOMPARE(e->WinCode(), EBADF);
    QCOMPARE(std::string(e->what()), "ReadFile function failed (win error code: 9)");
    // The caller's string is emptied even though the read failed, so old text cannot pass for a
    // reply.
    QVERIFY(text.empty());

    rig.port.Open();
    rig.line->setInput("abc");
    // Here the read starts normally and fails while completing, which gives the same code 3 as the
    // closed port above but another WinCode.
    rig.line->fail("completeRead", EIO);
    e = comPortFailure([&] { rig.port.ReadStr(text, 5); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 3);
    QCOMPARE(e->WinCode(), EIO);
    QVERIFY(rig.port.Connected());
}

void SerialPortTest::completeIoWithoutPendingIo() {
    ProbePort port;
    // The null argument is rejected before a device is needed: the port was never opened, and
    // WinCode is -1, so no system call is blamed.
    const auto e = comPortFailure([&] { port.CompleteIo(nullptr); });
    QVERIFY(e);
    QCOMPARE(e->Code(), 4);
    QCOMPARE(e->WinCode(), -1);
    QCOMPARE(std::string(e->what()), "Invalid Async parameter");
}

// The flags are the device's bits, the errors those of the port's own set, and their order
// differs: device flag 0x0001 becomes 0x40. A parity error is reported only while parity checking
// is on.
void SerialPortTest::lineErrorsMapTheDeviceFlags_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<bool>("check");
    QTest::addColumn<uint>("errors");
    QTest::newRow("frame") << 0x0008u << false << 0x01u;
    QTest::newRow("parity unchecked") << 0x0004u << false << 0x00u;
    QTest::newRow("parity checked") << 0x0004u << true << 0x02u;
    QTest::newRow("overrun") << 0x0002u << false << 0x04u;
    QTest::newRow("break") << 0x0010u << false << 0x08u;
    QTest::newRow("io") << 0x0400u << false << 0x10u;
    QTest::newRow("mode") << 0x8000u << false << 0x20u;
    QTest::newRow("rx overflow") << 0x0001u << false << 0x40u;
    QTest::newRow("tx full") << 0x0100u << false << 0x80u;
    // 0x851F is the sum of the eight device flags above, and with the parity check on it gives all
    // eight errors.
    QTest::newRow("all") << 0x851Fu << true << 0xFFu;
}

void SerialPortTest::lineErrorsMapTheDeviceFlags() {
    QFETCH(uint, flags);
    QFETCH(bool, check);
    QFETCH(uint, errors);
    FakePortRig rig;
    rig.port.Parity().setCheck(check);
    rig.port.Open();
    rig.line->setErrors(flags);
    QCOMPARE(rig.port.LineErrors().bits(), errors);
    // Reading the errors clears them in the device, so a caller has to keep the result if it needs
    // it twice.
    QCOMPARE(rig.port.LineErrors().bits(), 0u); // reading cleared them
}

void SerialPortTest::statusFailuresRaiseTheirCodes() {
    FakePortRig rig;
    rig.port.Open();
    rig.line->setInput("12345");
    rig.line->setModemStatus(comm_modem::CtsOn | comm_modem::RlsdOn);
    QCOMPARE(rig.port.InputCount(), 5);
    QVERIFY(rig.port.ModemSignals() == (TModemSignals{msCTS, msRLSD}));
    rig.line->setModemStatus(comm_modem::DsrOn | comm_modem::RingOn);
    QVERIFY(rig.port.ModemSignals() == (TModemSignals{msDSR, msRing}));

    // InputCount and LineErrors both go through this one device call. Arming it once therefore
    // makes both fail with code 10, and it is also why InputCount clears pending line errors.
    rig.line->fail("clearError", EIO);
    auto e = comPortFailure([&] { rig.port.InputCount(); });
    QVERIFY(e && e->Code() == 10 && e->WinCode() == EIO);
    QCOMPARE(std::string(e->what()), "ClearCommError function failed (win error code: 5)");
    e = comPortFailure([&] { rig.port.LineErrors(); });
    QVERIFY(e && e->Code() == 10);
    rig.line->fail("modemStatus", EIO);
    e = comPortFailure([&] { rig.port.ModemSignals(); });
    QVERIFY(e && e->Code() == 11);
    QCOMPARE(std::string(e->what()), "GetCommModemStatus function failed (win error code: 5)");
    rig.line->fail("purge", EIO);
    e = comPortFailure([&] { rig.port.AbortIo(); });
    QVERIFY(e && e->Code() == 5);
    QCOMPARE(std::string(e->what()), "PurgeComm function failed (win error code: 5)");
    // Close begins with this purge and stops if it fails, so the failure is taken away before the
    // rig closes its port.
    rig.line->fail("purge", 0);
}

void SerialPortTest::closeFailingToAbortStaysOpen() {
    bool closed = false;
    int received = 0;
    FakePortRig rig;
    rig.port.OnClose = [&](QObject*) { closed = true; };
    rig.port.OnRxChar = [&](QObject*, std::int32_t) { ++received; };
    rig.port.Open();
    // The abort is the first step of Close. When it fails, nothing after it may have happened: no
    // OnClose, no stopped thread, no released device.
    rig.line->fail("purge", EIO);
    const auto e = comPortFailure([&] { rig.port.Close(); });
    QVERIFY(e && e->Code() == 5);
    QVERIFY(rig.port.Connected());
    QVERIFY(!closed);
    // The thread still runs.
    rig.line->post(comm_event::RxChar);
    QVERIFY(granolux::test::processUntil([&] { return received == 1; }));
    // Once the purge works again, a further Close must go through.
    rig.line->fail("purge", 0);
    rig.port.Close();
    QVERIFY(closed);
}

void SerialPortTest::messagesOfEveryCode() {
    // The text for a code stands at index code - 1, because codes start at 1.
    const char* texts[] = {"Unable to open com port",
                           "WriteFile function failed",
                           "ReadFile function failed",
                           "Invalid Async parameter",
                           "PurgeComm function failed",
                           "Unable to get async status",
                           "SetCommState function failed",
                           "SetCommTimeouts failed",
                           "SetupComm function failed",
                           "ClearCommError function failed",
                           "GetCommModemStatus function failed",
                           "EscapeCommFunction function failed",
                           "TransmitCommChar function failed",
                           "Cannot set SyncMethod while connected"};
    for (int code = 1; code <= 14; ++code) {
        const EComPort plain(code);
        QCOMPARE(std::string(plain.what()), std::string(texts[code - 1]));
        QCOMPARE(plain.WinCode(), -1);
        QCOMPARE(plain.Code(), code);
        // The third argument is kept in detail and must not show up in what().
        const EComPort withOs(code, 1234, "why");
        QCOMPARE(std::string(withOs.what()),
                 std::string(texts[code - 1]) + " (win error code: 1234)");
        QCOMPARE(withOs.WinCode(), 1234);
        QCOMPARE(withOs.detail(), std::string("why"));
    }
    // An error number given as -1 is still printed. The bracketed part depends on a number having
    // been passed, not on its value, although WinCode is -1 in both cases.
    QCOMPARE(std::string(EComPort(3, -1).what()), "ReadFile function failed (win error code: -1)");
    // An EComPort is one of the program's failures.
    const Exception& base = EComPort(1, 2);
    QVERIFY(dynamic_cast<const EComPort*>(&base));
}

void SerialPortTest::groupsCopyOnlyFromTheirOwnClass() {
    TComTimeouts a;
    a.setReadInterval(5);
    a.setWriteTotalConstant(7);
    TComTimeouts b;
    a.AssignTo(b);
    QCOMPARE(b.ReadInterval(), 5);
    QCOMPARE(b.WriteTotalConstant(), 7);
    // A group created on its own belongs to no port, and being assigned to does not give it one.
    QCOMPARE(b.ComPort(), nullptr);

    TComParity parity;
    parity.setBits(prOdd);
    // Both ways of assigning must fail with the same message, which names the source first and the
    // target second, whichever of the two objects was asked.
    try {
        a.AssignTo(parity);
        QFAIL("no assignment error");
    } catch (const EConvertError& e) {
        QCOMPARE(std::string(e.what()), "Cannot assign a TComTimeouts to a TComParity");
    }
    try {
        parity.Assign(a);
        QFAIL("no assignment error");
    } catch (const EConvertError& e) {
        QCOMPARE(std::string(e.what()), "Cannot assign a TComTimeouts to a TComParity");
    }
    // Bits was set to a value other than the default, so a partial copy or a reset would show.
    QCOMPARE(parity.Bits(), prOdd); // nothing changed

    // The owner reference is not copied.
    TSerialPort port;
    TComFlowControl flow;
    flow.setXonChar(1);
    flow.setControlRTS(rtsEnable);
    flow.AssignTo(port.FlowControl());
    // The values were copied from a group without a port, yet the target still refers to its own
    // port. Losing that reference would cut its setters off from the device.
    QCOMPARE(port.FlowControl().ComPort(), &port);
    QCOMPARE(port.FlowControl().XonChar(), 1);
    QCOMPARE(port.FlowControl().ControlRTS(), rtsEnable);
    TComBuffer copy;
    port.Buffer().setInputSize(99);
    port.Buffer().AssignTo(copy);
    QCOMPARE(copy.InputSize(), 99);
    QCOMPARE(copy.ComPort(), nullptr);
}

void SerialPortTest::wholeGroupAssignmentCopiesAndReapplies() {
    FakePortRig rig;
    rig.port.Open();
    rig.line->takeCalls();
    TComBuffer sizes;
    sizes.setInputSize(4096);
    sizes.setOutputSize(512);
    // On an open port the copied sizes are applied in one call, not one call for each size.
    rig.port.setBuffer(sizes);
    QCOMPARE(rig.line->takeCalls(), Calls{"setQueueSizes 4096 512"});
    QCOMPARE(rig.port.Buffer().InputSize(), 4096);
    QCOMPARE(rig.port.Buffer().ComPort(), &rig.port);
    QCOMPARE(sizes.InputSize(), 4096); // the given group is unchanged
    QCOMPARE(sizes.ComPort(), nullptr);
    // XON/XOFF limits follow at the next line apply only.
    QCOMPARE(rig.line->dcb().XonLim, 256);
    // A line setter sends the whole record again, which also brings in the limit from the new
    // input size: 4096 / 4 = 1024 in place of 1024 / 4 = 256.
    rig.port.setBaudRate(br1200);
    QCOMPARE(rig.line->dcb().XonLim, 1024);
}

void SerialPortTest::destructorClosesTheOpenPort() {
    auto line = std::make_shared<granolux::test::FakeLine>();
    bool closed = false;
    {
        QObject owner;
        // The port belongs to owner, which deletes it at the end of the block, so there must be no
        // delete here.
        auto* port = new TSerialPort(&owner);
        port->setDeviceProvider(std::make_shared<granolux::test::FakeProvider>(line));
        // Refers to a variable outside the block, because the handler is called from the port's
        // destructor.
        port->OnClose = [&](QObject*) { closed = true; };
        port->Open();
        line->takeCalls();
    }
    QVERIFY(closed);
    // The line is shared and outlives the port, so the calls made by the destructor can still be
    // read. They must be the same as those of an explicit Close.
    QCOMPARE(line->takeCalls(), kCloseCalls);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SerialPortTest)
#include "tst_serial_port.moc"
