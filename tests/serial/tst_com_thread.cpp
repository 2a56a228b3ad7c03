// The event thread over a fake device: dispatch order and arguments under the three sync
// methods, one dispatch at a time, the message procedure, Close during and inside a dispatch,
// failures of handlers and of the wait.
#include "serial/ComPortTestSupport.h"

#include "support/RecordingDialogs.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

using namespace granolux;
using granolux::test::FakePortRig;
using granolux::test::processUntil;

// Registers the enumeration with Qt's meta-type system, which the sync columns need to pass
// through addColumn and QFETCH.
Q_DECLARE_METATYPE(granolux::TSyncMethod)

namespace {

// What the handlers saw, filled from whichever thread fires them.
struct Journal {
    // Guards the fields below: with smNone the handlers run on the event thread while the test
    // thread polls size().
    std::mutex mutex;
    std::vector<std::string> fired;
    // Runs parallel to fired: entry i tells whether the handler named in fired[i] ran on the
    // application's thread.
    std::vector<bool> onGui;
    std::int32_t count = -1;
    // The starting values are the opposite of what the dispatch test expects (true, false, true),
    // and count starts at -1 instead of 4, so a handler that stored nothing would be noticed.
    bool cts = false, dsr = true, rlsd = false;
    TComErrors errors;

    // Takes the mutex itself, and std::mutex is not recursive, so a handler must call this before
    // it locks the journal for its own value.
    void add(const std::string& name) {
        std::lock_guard lock(mutex);
        fired.push_back(name);
        onGui.push_back(QThread::currentThread() == qApp->thread());
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return fired.size();
    }
};

// The handlers keep a reference to the journal, so it must outlive the port. The tests declare the
// Journal before the rig, which destroys the rig first.
void wireAll(TSerialPort& port, Journal& j) {
    // The name and the value are stored under two separate locks, so size() can grow before count
    // is set. The dispatch test therefore reads the values after Close, not straight after its
    // wait.
    port.OnRxChar = [&j](QObject*, std::int32_t count) {
        j.add("RxChar");
        std::lock_guard lock(j.mutex);
        j.count = count;
    };
    port.OnTxEmpty = [&j](QObject*) { j.add("TxEmpty"); };
    port.OnBreak = [&j](QObject*) { j.add("Break"); };
    port.OnRing = [&j](QObject*) { j.add("Ring"); };
    port.OnCTSChange = [&j](QObject*, bool on) {
        j.add("CTS");
        std::lock_guard lock(j.mutex);
        j.cts = on;
    };
    port.OnDSRChange = [&j](QObject*, bool on) {
        j.add("DSR");
        std::lock_guard lock(j.mutex);
        j.dsr = on;
    };
    port.OnRxFlag = [&j](QObject*) { j.add("RxFlag"); };
    port.OnRLSDChange = [&j](QObject*, bool on) {
        j.add("RLSD");
        std::lock_guard lock(j.mutex);
        j.rlsd = on;
    };
    port.OnError = [&j](QObject*, TComErrors e) {
        j.add("Error");
        std::lock_guard lock(j.mutex);
        j.errors = e;
    };
    port.OnRx80Full = [&j](QObject*) { j.add("Rx80Full"); };
}

// This is not the order of the event bits: RxFlag has bit 0x0002, the second lowest, but comes
// seventh here, after DSR.
const std::vector<std::string> kDispatchOrder = {"RxChar", "TxEmpty", "Break", "Ring",  "CTS",
                                                 "DSR",    "RxFlag",  "RLSD",  "Error", "Rx80Full"};

} // namespace

// Each test arms the fake line, posts event bits and lets the port's thread pick them up. With
// smThreadSync and smWindowSync the handlers run on the test's own thread, so a test has to serve
// the event loop, mostly through processUntil, or let Close or the destructor run the waiting
// dispatch.
class ComThreadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handlersFireInDispatchOrderWithTheirArguments_data();
    void handlersFireInDispatchOrderWithTheirArguments();
    void unassignedHandlersComputeNothing();
    void oneDispatchAtATimeAndTheThreadWaitsForIt();
    void windowProcedureFiresByBit_data();
    void windowProcedureFiresByBit();
    void closeRunsAPendingDispatchWithThePortOpen_data();
    void closeRunsAPendingDispatchWithThePortOpen();
    void closeInsideAHandler_data();
    void closeInsideAHandler();
    void reopenInsideAHandler();
    void handlerFailureIsShownAndTheThreadGoesOn_data();
    void handlerFailureIsShownAndTheThreadGoesOn();
    void failureAfterClosingInTheHandlerIsShown_data();
    void failureAfterClosingInTheHandlerIsShown();
    void closeWhileTheFailureBoxIsUp();
    void failedWaitEndsTheThreadNotThePort();
    void destroyingWithAPendingDispatch();
};

// Also supplies the rows of three later tests, so a sync method added here is tried there too.
void ComThreadTest::handlersFireInDispatchOrderWithTheirArguments_data() {
    QTest::addColumn<TSyncMethod>("sync");
    QTest::newRow("thread sync") << smThreadSync;
    QTest::newRow("window sync") << smWindowSync;
    QTest::newRow("none") << smNone;
}

void ComThreadTest::handlersFireInDispatchOrderWithTheirArguments() {
    QFETCH(TSyncMethod, sync);
    Journal j;
    FakePortRig rig;
    wireAll(rig.port, j);
    rig.port.setSyncMethod(sync);
    rig.port.Open();
    rig.line->setInput("abcd");
    rig.line->setModemStatus(comm_modem::CtsOn | comm_modem::RlsdOn);
    rig.line->setErrors(comm_error::Frame | comm_error::Overrun);
    // One post carries all the event bits, so the ten handlers must each fire once from it. Input,
    // modem status and errors are set before it because the handlers' arguments are computed from
    // them.
    rig.line->post(comm_event::All);
    QVERIFY(processUntil([&] { return j.size() == 10; }));
    // InputCount of OnRxChar cleared the flags above; a line error on its own reaches OnError.
    rig.line->setErrors(comm_error::Frame | comm_error::Overrun);
    rig.line->post(comm_event::Err);
    // The eleventh entry is the second Error, fired by the Err bit alone.
    QVERIFY(processUntil([&] { return j.size() == 11; }));
    rig.port.Close();
    std::lock_guard lock(j.mutex);
    QCOMPARE(j.fired.back(), std::string("Error"));
    // Takes the second Error off so that the remaining ten names can be compared with the dispatch
    // order. onGui is left as it is, so the loop below checks all eleven calls.
    j.fired.pop_back();
    QCOMPARE(j.fired, kDispatchOrder);
    for (bool gui : j.onGui) {
        // With smNone the handlers must run off the application's thread, with the two other
        // methods on it.
        QCOMPARE(gui, sync != smNone);
    }
    QCOMPARE(j.count, 4);
    QVERIFY(j.cts);
    QVERIFY(!j.dsr);
    QVERIFY(j.rlsd);
    QVERIFY(j.errors == (TComErrors{ceFrame, ceOverrun}));
}

// Four event bits are posted but one handler is assigned. The arguments of the other three would
// cost device calls, and the fake line would have recorded those.
void ComThreadTest::unassignedHandlersComputeNothing() {
    FakePortRig rig;
    std::atomic<int> empties{0};
    rig.port.OnTxEmpty = [&](QObject*) { ++empties; };
    rig.port.Open();
    // Taking the calls also empties the record, so the check at the end does not see those of
    // Open.
    rig.line->takeCalls();
    rig.line->post(comm_event::RxChar | comm_event::Cts | comm_event::Err | comm_event::TxEmpty);
    QVERIFY(processUntil([&] { return empties == 1; }));
    QCOMPARE(rig.line->takeCalls(), std::vector<std::string>{}); // no InputCount, no status
}

void ComThreadTest::oneDispatchAtATimeAndTheThreadWaitsForIt() {
    // Plain variables suffice here: the port keeps its default smThreadSync, so the handler runs
    // on the same thread as the checks.
    int calls = 0;
    std::vector<std::int32_t> counts;
    int waitsDuringFirst = -1;
    FakePortRig rig;
    rig.port.OnRxChar = [&](QObject*, std::int32_t count) {
        ++calls;
        counts.push_back(count);
        if (calls == 1) {
            // More bytes arrive while the handler runs; the thread must not wait again (and
            // nothing may be dispatched) before this handler returns.
            rig.line->setInput("abcdef");
            rig.line->post(comm_event::RxChar);
            // qWait serves the event loop from inside the handler, which gives a second dispatch
            // 150 ms in which it could wrongly start.
            QTest::qWait(150);
            waitsDuringFirst = rig.line->waitsBegun();
        }
    };
    rig.port.Open();
    rig.line->setInput("ab");
    rig.line->post(comm_event::RxChar);
    QVERIFY(processUntil([&] { return calls == 2; }));
    // The one wait counted is the one that delivered the first event; the second began after the
    // handler returned.
    QCOMPARE(waitsDuringFirst, 1);
    // The second setInput replaced the waiting bytes, so the counts are 2 and then 6, not 8.
    QCOMPARE(counts, (std::vector<std::int32_t>{2, 6}));
}

// An empty name in the last column means that no handler may fire.
void ComThreadTest::windowProcedureFiresByBit_data() {
    QTest::addColumn<uint>("msg");
    QTest::addColumn<uint>("bit");
    QTest::addColumn<QString>("fired");
    const std::pair<uint, const char*> bits[] = {
        {0x0001, "RxChar"}, {0x0002, "RxFlag"},  {0x0004, "TxEmpty"}, {0x0008, "CTS"},
        {0x0010, "DSR"},    {0x0020, "RLSD"},    {0x0040, "Break"},   {0x0080, "Error"},
        {0x0100, "Ring"},   {0x0400, "Rx80Full"}};
    for (const auto& [bit, name] : bits) {
        QTest::newRow(name) << 1025u << bit << name;
    }
    QTest::newRow("unknown bit") << 1025u << 0x0200u << "";
    // The bit is compared as a whole value, not tested as a mask: 0x0003 holds the bits of RxChar
    // and RxFlag, yet fires neither.
    QTest::newRow("two bits") << 1025u << 0x0003u << "";
    QTest::newRow("other message") << 1024u << 0x0001u << "";
}

void ComThreadTest::windowProcedureFiresByBit() {
    QFETCH(uint, msg);
    QFETCH(uint, bit);
    QFETCH(QString, fired);
    Journal j;
    FakePortRig rig;
    wireAll(rig.port, j);
    // Without events Open starts no thread, so the journal fills from the direct WindowProc call
    // alone and can be read below without its lock.
    rig.port.setEvents({});
    rig.port.Open();
    // The result is 0 for handled and ignored messages alike.
    QCOMPARE(rig.port.WindowProc(msg, bit, 0), std::intptr_t{0});
    if (fired.isEmpty()) {
        QCOMPARE(j.fired, std::vector<std::string>{});
    } else {
        QCOMPARE(j.fired, std::vector<std::string>{fired.toStdString()});
    }
}

void ComThreadTest::closeRunsAPendingDispatchWithThePortOpen_data() {
    QTest::addColumn<TSyncMethod>("sync");
    QTest::newRow("thread sync") << smThreadSync;
    QTest::newRow("window sync") << smWindowSync;
}

// The dispatch is left waiting on purpose, since nothing here serves the event loop before Close.
// Close has to run it itself, while the device can still be read.
void ComThreadTest::closeRunsAPendingDispatchWithThePortOpen() {
    QFETCH(TSyncMethod, sync);
    bool closing = false;
    bool closed = false;
    int ran = 0;
    bool sawOpen = false;
    std::string text;
    FakePortRig rig;
    rig.port.setSyncMethod(sync);
    rig.port.OnRxChar = [&](QObject*, std::int32_t count) {
        ++ran;
        // True only if the handler runs between the start of Close and OnClose, with the port
        // still reporting itself connected.
        sawOpen = closing && !closed && rig.port.Connected();
        rig.port.ReadStr(text, count);
    };
    rig.port.OnClose = [&](QObject*) { closed = true; };
    rig.port.Open();
    rig.line->setInput("xyz");
    rig.line->post(comm_event::RxChar);
    // The thread has the event and hands it over; nobody serves the event loop meanwhile.
    QVERIFY(rig.line->awaitWaitsEnded(1));
    // A plain sleep, unlike qWait, does not serve the event loop. It gives the thread time to hand
    // over its event without letting the handler run early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.line->takeCalls();
    closing = true;
    rig.port.Close();
    QCOMPARE(ran, 1);
    QVERIFY(sawOpen);
    QCOMPARE(text, std::string("xyz"));
    const auto calls = rig.line->takeCalls();
    QCOMPARE(calls.back(), std::string("close")); // released after the dispatch
    // end() - 1 is the closing call, so the read of the 3 bytes of "xyz" must come before it. If
    // the read were absent, find would return end() and the comparison would fail.
    QVERIFY(std::find(calls.begin(), calls.end(), "beginRead 3") < calls.end() - 1);
}

void ComThreadTest::closeInsideAHandler_data() {
    handlersFireInDispatchOrderWithTheirArguments_data();
}

void ComThreadTest::closeInsideAHandler() {
    QFETCH(TSyncMethod, sync);
    // The counters are atomic because with smNone the handlers change them on the event thread
    // while this thread polls.
    std::atomic<int> received{0};
    std::atomic<int> closes{0};
    std::atomic<int> empties{0};
    FakePortRig rig;
    rig.port.setSyncMethod(sync);
    rig.port.OnRxChar = [&](QObject*, std::int32_t) {
        ++received;
        rig.port.Close();
    };
    rig.port.OnTxEmpty = [&](QObject*) { ++empties; };
    rig.port.OnClose = [&](QObject*) { ++closes; };
    // Three rounds show that a port closed from inside its own handler can be opened again. The
    // wait is on closes, not received, because received goes up before Close has done its work.
    for (int round = 1; round <= 3; ++round) {
        rig.port.Open();
        rig.line->post(comm_event::RxChar | comm_event::TxEmpty);
        QVERIFY(processUntil([&] { return closes == round; }));
        QCOMPARE(received.load(), round);
    }
    QVERIFY(!rig.port.Connected());
    QCOMPARE(empties.load(), 0); // the rest of a dispatch that closed the port is dropped
}

void ComThreadTest::reopenInsideAHandler() {
    int received = 0;
    FakePortRig rig;
    rig.port.OnRxChar = [&](QObject*, std::int32_t) {
        // Only the first event closes and reopens; the second must simply arrive.
        if (++received == 1) {
            rig.port.Close();
            rig.port.Open();
        }
    };
    rig.port.Open();
    rig.line->post(comm_event::RxChar);
    // The handler runs on this thread, so it has returned, and the port is open again, by the time
    // the condition is seen to hold.
    QVERIFY(processUntil([&] { return received == 1; }));
    QVERIFY(rig.port.Connected());
    rig.line->post(comm_event::RxChar); // the new thread delivers
    QVERIFY(processUntil([&] { return received == 2; }));
    rig.port.Close();
    QVERIFY(!rig.port.Connected());
}

void ComThreadTest::handlerFailureIsShownAndTheThreadGoesOn_data() {
    handlersFireInDispatchOrderWithTheirArguments_data();
}

void ComThreadTest::handlerFailureIsShownAndTheThreadGoesOn() {
    QFETCH(TSyncMethod, sync);
    granolux::test::RecordingDialogs dialogs;
    // Starts true and is cleared by a box shown on another thread. With smNone the exception is
    // thrown on the event thread, yet its box must still appear on the application's thread.
    std::atomic<bool> shownOnGui{true};
    dialogs.onShow = [&](const DialogRequest&) {
        if (QThread::currentThread() != qApp->thread()) {
            shownOnGui = false;
        }
    };
    std::atomic<int> calls{0};
    FakePortRig rig;
    rig.port.setExceptionBox(ExceptionBox(dialogs, "granolux"));
    rig.port.setSyncMethod(sync);
    rig.port.OnRxChar = [&](QObject*, std::int32_t) {
        ++calls;
        throw Exception("Reply could not be read");
    };
    rig.port.Open();
    rig.line->post(comm_event::RxChar);
    QVERIFY(processUntil([&] { return dialogs.shown.size() == 1; }));
    // The exception's text has no full stop; the box adds one.
    QCOMPARE(dialogs.shown[0].text, std::string("Reply could not be read."));
    rig.line->post(comm_event::RxChar); // the thread went on with its next wait
    QVERIFY(processUntil([&] { return dialogs.shown.size() == 2; }));
    QCOMPARE(calls.load(), 2);
    QVERIFY(shownOnGui);
    rig.port.Close();
}

void ComThreadTest::failureAfterClosingInTheHandlerIsShown_data() {
    handlersFireInDispatchOrderWithTheirArguments_data();
}

void ComThreadTest::failureAfterClosingInTheHandlerIsShown() {
    QFETCH(TSyncMethod, sync);
    granolux::test::RecordingDialogs dialogs;
    FakePortRig rig;
    rig.port.setExceptionBox(ExceptionBox(dialogs, "granolux"));
    rig.port.setSyncMethod(sync);
    rig.port.OnRxChar = [&](QObject*, std::int32_t) {
        // The exception leaves the handler when the port is already closed, and its box must still
        // be shown.
        rig.port.Close();
        throw Exception("Closed and failed");
    };
    rig.port.Open();
    rig.line->post(comm_event::RxChar);
    QVERIFY(processUntil([&] { return dialogs.shown.size() == 1; }));
    QCOMPARE(dialogs.shown[0].text, std::string("Closed and failed."));
    QVERIFY(!rig.port.Connected());
}

void ComThreadTest::closeWhileTheFailureBoxIsUp() {
    granolux::test::RecordingDialogs dialogs;
    int closes = 0;
    int received = 0;
    FakePortRig rig;
    rig.port.setExceptionBox(ExceptionBox(dialogs, "granolux"));
    rig.port.OnClose = [&](QObject*) { ++closes; };
    // Something the box's own event loop runs closes the port (an activation, a timer).
    dialogs.onShow = [&](const DialogRequest&) { rig.port.Close(); };
    rig.port.OnRxChar = [&](QObject*, std::int32_t) {
        ++received;
        throw Exception("bad");
    };
    rig.port.Open();
    rig.line->post(comm_event::RxChar);
    QVERIFY(processUntil([&] { return closes == 1; }));
    QVERIFY(!rig.port.Connected());
    // Without the hook the second failure leaves the port open, so the rest tests a plain delivery
    // after reopening.
    dialogs.onShow = nullptr;
    rig.port.Open();
    rig.line->post(comm_event::RxChar);
    QVERIFY(processUntil([&] { return received == 2; }));
}

void ComThreadTest::failedWaitEndsTheThreadNotThePort() {
    int received = 0;
    FakePortRig rig;
    rig.port.OnRxChar = [&](QObject*, std::int32_t) { ++received; };
    rig.port.Open();
    rig.line->failWait(EIO);
    QVERIFY(rig.line->awaitWaitsEnded(1));
    // The thread has ended with the failed wait, so nobody takes this event. It stays with the
    // line until the port is opened again.
    rig.line->post(comm_event::RxChar);
    QTest::qWait(100);
    QCOMPARE(received, 0);
    QCOMPARE(rig.line->waitsBegun(), 1); // the thread does not wait again
    QVERIFY(rig.port.Connected());
    rig.line->takeCalls();
    rig.port.Close();
    // A close with a running thread also records "purge 0xf"; here that step is missing because
    // the thread is already gone.
    QCOMPARE(rig.line->takeCalls(), (std::vector<std::string>{"purge 0x3", "close"}));
    rig.port.Open();
    QVERIFY(processUntil([&] { return received == 1; })); // the event posted earlier
}

void ComThreadTest::destroyingWithAPendingDispatch() {
    // The line is created outside the block so that it outlives the port. The port is a local of
    // the block, and its destructor must run the handler that is still waiting.
    auto line = std::make_shared<granolux::test::FakeLine>();
    int ran = 0;
    bool sawOpen = false;
    {
        TSerialPort port;
        port.setDeviceProvider(std::make_shared<granolux::test::FakeProvider>(line));
        port.OnRxChar = [&](QObject*, std::int32_t) {
            ++ran;
            sawOpen = port.Connected();
        };
        port.Open();
        line->post(comm_event::RxChar);
        // Waits for the thread to take the event without serving the event loop, so the handler
        // cannot have run before the block ends.
        QVERIFY(line->awaitWaitsEnded(1));
    }
    QCOMPARE(ran, 1);
    QVERIFY(sawOpen);
}

// Supplies a QCoreApplication without a GUI: qApp and an event loop exist, and no display is
// needed.
QTEST_GUILESS_MAIN(ComThreadTest)
#include "tst_com_thread.moc"
