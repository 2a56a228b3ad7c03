// The system-free half of the serial device: what the input queue makes of the bytes the
// driver delivers, the events behind changed counters and lines, and the read and write
// time-outs on a clock the test sets.
#include "platform/serialdevice/SerialDeviceCore.h"

#include <QTest>

using namespace granolux;
using namespace std::chrono_literals;

namespace {

// Takes hex text because a plain C string would end at the first 00, and many of the rows need NUL
// bytes in the middle.
QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Empties the queue in one take and cuts the buffer to the count take() returned, so a take that
// gives fewer bytes than size() promised shows up as a shorter result.
QByteArray takeAll(InputQueue& queue) {
    QByteArray out(static_cast<qsizetype>(queue.size()), '\0');
    bool wasFull = false;
    out.resize(static_cast<qsizetype>(queue.take(out.data(), queue.size(), wasFull)));
    return out;
}

// The first three values must be there. The two write values may be missing, and value() then
// gives 0, which is why the read rows list only interval, multiplier and constant.
CommTimeouts makeTimeouts(const QList<quint32>& v) {
    return {v[0], v[1], v[2], v.value(3), v.value(4)};
}

// As an interval it selects special read modes in the rows below; as a multiplier or constant it
// is the largest value for the overflow rows.
constexpr std::uint32_t Max = kTimeoutMaximum;

} // namespace

// Lets ModemLines be a column type of the test table. The macro has to stand at global scope,
// outside any namespace.
Q_DECLARE_METATYPE(ModemLines)

class TestSerialDeviceCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this first and then runs inputQueue() once per row. Each row must give its
    // values in the order of the columns.
    void inputQueue_data() {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<char>("eventChar");
        QTest::addColumn<bool>("markedIsError");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("queued");
        QTest::addColumn<quint32>("events");
        QTest::addColumn<quint32>("errors");
        const quint32 rx = comm_event::RxChar;
        const quint32 parity = dcb_flag::Parity;
        QTest::newRow("no parity: bytes as they come")
            << 0u << '~' << true << bytes("41ff0042") << bytes("41ff0042") << rx << 0u;
        // With parity on, 0xFF starts an escape in the received bytes, so a data byte 0xFF comes
        // as ff ff and must be queued once.
        QTest::newRow("parity: a real 0xFF arrives doubled")
            << parity << '~' << true << bytes("41ffff42") << bytes("41ff42") << rx << 0u;
        // ff 00 58 marks 58 as received with a parity error. The two prefix bytes go, 58 stays,
        // and the error is told through both the event and the error flag.
        QTest::newRow("parity: a marked byte is kept and told")
            << parity << '~' << true << bytes("41ff005842") << bytes("415842")
            << (rx | comm_event::Err) << quint32(comm_error::RxParity);
        // The same bytes are unpacked the same way, but append() reports no error. counterEvents()
        // can raise the same RxParity flag from the parity counter.
        QTest::newRow("parity: the driver's counters tell instead")
            << parity << '~' << false << bytes("41ff005842") << bytes("415842") << rx << 0u;
        // Here 58 itself is lost: the queue holds 3f, the '?' that the test sets as ErrorChar.
        QTest::newRow("parity: a marked byte replaced by the error character")
            << (parity | dcb_flag::ErrorChar) << '~' << true << bytes("41ff005842")
            << bytes("413f42") << (rx | comm_event::Err) << quint32(comm_error::RxParity);
        // ff 41 is neither a doubled 0xFF nor the start of a mark, so nothing may be swallowed.
        QTest::newRow("parity: 0xFF before another byte keeps both")
            << parity << '~' << true << bytes("ff41") << bytes("ff41") << rx << 0u;
        // NUL is also the event character here, yet RxFlag is not expected: a dropped byte must
        // not count as a match.
        QTest::newRow("NUL bytes dropped, the event character or not")
            << quint32(dcb_flag::Null) << '\0' << true << bytes("00410000") << bytes("41") << rx
            << 0u;
        // RxChar stands for bytes queued, not bytes delivered, so a delivery that is dropped whole
        // raises no event.
        QTest::newRow("only NUL bytes: nothing arrived")
            << quint32(dcb_flag::Null) << '\0' << true << bytes("0000") << QByteArray() << 0u << 0u;
        QTest::newRow("the event character")
            << 0u << '\n'
            << true << bytes("410a") << bytes("410a") << (rx | comm_event::RxFlag) << 0u;
        // An event character of zero does not switch the check off. Without the Null flag the NUL
        // is queued and also raises RxFlag.
        QTest::newRow("NUL is the event character when none is set")
            << 0u << '\0' << true << bytes("4100") << bytes("4100") << (rx | comm_event::RxFlag)
            << 0u;
        QTest::newRow("no event character in the bytes")
            << 0u << '\n'
            << true << bytes("4142") << bytes("4142") << rx << 0u;
    }

    // The same outcome wherever the driver's deliveries are cut, a mark sequence included.
    void inputQueue() {
        QFETCH(quint32, flags);
        QFETCH(char, eventChar);
        QFETCH(bool, markedIsError);
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, queued);
        QFETCH(quint32, events);
        QFETCH(quint32, errors);
        DeviceControlBlock dcb;
        dcb.Flags = flags;
        dcb.ErrorChar = '?';
        dcb.EvtChar = eventChar;
        // Both ends are included, so one of the two deliveries may be empty. For 41ff005842, cut 2
        // leaves ff at the end of the first delivery and 00 58 in the second, so the queue has to
        // remember a half-read mark between calls.
        for (qsizetype cut = 0; cut <= received.size(); ++cut) {
            // A fresh queue for each cut, so that neither bytes nor a half-read mark carry over
            // from the cut before.
            InputQueue queue;
            queue.configure(dcb);
            // Both appends share this variable. An error found in the first must survive the
            // second, even when that one is empty, so append() may only add flags.
            std::uint32_t gotErrors = 0;
            const auto* data = reinterpret_cast<const unsigned char*>(received.constData());
            std::uint32_t gotEvents =
                queue.append(data, static_cast<std::size_t>(cut), markedIsError, gotErrors);
            gotEvents |= queue.append(data + cut, static_cast<std::size_t>(received.size() - cut),
                                      markedIsError, gotErrors);
            QCOMPARE(takeAll(queue).toHex(), queued.toHex());
            QCOMPARE(gotEvents, events);
            QCOMPARE(gotErrors, errors);
        }
    }

    // Rx80Full once per crossing of 80 % of the queue, again after it fell below.
    void eightyPercentMark() {
        // With a capacity of 10 the mark lies at 8 bytes. The steps build on each other: the fill
        // goes 7, 8, 10, then down to 8 and 7, and up to 8 again.
        InputQueue queue;
        queue.setCapacity(10);
        std::uint32_t errors = 0;
        const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
        QCOMPARE(queue.append(seven, 7, true, errors), quint32(comm_event::RxChar));
        // From 7 to 8: reaching the mark exactly already counts as crossing it.
        QCOMPARE(queue.append(seven, 1, true, errors),
                 quint32(comm_event::RxChar | comm_event::Rx80Full));
        // From 8 to 10 the queue is above the mark the whole time, so the event is not repeated.
        QCOMPARE(queue.append(seven, 2, true, errors), quint32(comm_event::RxChar));
        QVERIFY(queue.full());
        QCOMPARE(queue.room(), std::size_t(0));
        char out[4];
        bool wasFull = false;
        // wasFull tells the state before the take: true when leaving 10, false for the next take,
        // which starts from 8.
        QCOMPARE(queue.take(out, 2, wasFull), std::size_t(2));
        QVERIFY(wasFull);
        QCOMPARE(queue.take(out, 1, wasFull), std::size_t(1));
        QVERIFY(!wasFull);
        QCOMPARE(queue.size(), std::size_t(7));
        // The take down to 7 armed the event again, so the eighth byte raises it a second time.
        QCOMPARE(queue.append(seven, 1, true, errors),
                 quint32(comm_event::RxChar | comm_event::Rx80Full));
        // A larger queue puts the mark higher: eight bytes are below 80 % of 20.
        queue.setCapacity(20);
        // Changing the capacity kept the 8 queued bytes. Seven more make 15, one short of the new
        // mark at 16, and the next append reaches it.
        QCOMPARE(queue.append(seven, 7, true, errors), quint32(comm_event::RxChar));
        QCOMPARE(queue.append(seven, 1, true, errors),
                 quint32(comm_event::RxChar | comm_event::Rx80Full));
        queue.clear();
        QVERIFY(queue.empty());
        QCOMPARE(queue.append(seven, 7, true, errors), quint32(comm_event::RxChar));
        QCOMPARE(errors, 0u);
    }

    void counterEvents_data() {
        QTest::addColumn<int>("field"); // index into the counters, in declaration order
        QTest::addColumn<bool>("parityChecked");
        QTest::addColumn<quint32>("events");
        QTest::addColumn<quint32>("errors");
        QTest::newRow("cts") << 0 << false << quint32(comm_event::Cts) << 0u;
        QTest::newRow("dsr") << 1 << false << quint32(comm_event::Dsr) << 0u;
        QTest::newRow("ring") << 2 << false << quint32(comm_event::Ring) << 0u;
        QTest::newRow("carrier") << 3 << false << quint32(comm_event::Rlsd) << 0u;
        QTest::newRow("framing") << 4 << false << quint32(comm_event::Err)
                                 << quint32(comm_error::Frame);
        QTest::newRow("overrun") << 5 << false << quint32(comm_event::Err)
                                 << quint32(comm_error::Overrun);
        QTest::newRow("parity, checked")
            << 6 << true << quint32(comm_event::Err) << quint32(comm_error::RxParity);
        // Nothing is reported although the counter rose, because the caller says that parity is
        // not being checked.
        QTest::newRow("parity, not checked") << 6 << false << 0u << 0u;
        QTest::newRow("break") << 7 << false << quint32(comm_event::Break)
                               << quint32(comm_error::Break);
        QTest::newRow("buffer overrun: a flag, no event")
            << 8 << false << 0u << quint32(comm_error::RxOver);
    }

    void counterEvents() {
        QFETCH(int, field);
        QFETCH(bool, parityChecked);
        QFETCH(quint32, events);
        QFETCH(quint32, errors);
        // All counters start at 3 and one rises by 2, so a result can only come from the
        // difference. A rise of more than one still gives a single flag.
        LineCounters was{3, 3, 3, 3, 3, 3, 3, 3, 3};
        LineCounters now = was;
        // The order here gives the row's field index its meaning; it must stay in step with the
        // numbers in counterEvents_data().
        int* fields[] = {&now.cts,     &now.dsr,    &now.rng, &now.dcd,       &now.frame,
                         &now.overrun, &now.parity, &now.brk, &now.bufOverrun};
        *fields[field] += 2;
        std::uint32_t gotErrors = comm_error::TxFull; // flags already pending stay
        // The namespace has to be written out, since the test method of the same name hides the
        // free function inside the class.
        QCOMPARE(granolux::counterEvents(was, now, parityChecked, gotErrors), events);
        QCOMPARE(gotErrors, errors | comm_error::TxFull);
        std::uint32_t none = 0;
        // Equal counters must give neither events nor errors, even though none of them is zero.
        QCOMPARE(granolux::counterEvents(now, now, parityChecked, none), 0u);
        QCOMPARE(none, 0u);
    }

    void modemLines_data() {
        QTest::addColumn<ModemLines>("was");
        QTest::addColumn<ModemLines>("now");
        QTest::addColumn<quint32>("events");
        QTest::newRow("nothing changed")
            << ModemLines{true, true, true, true} << ModemLines{true, true, true, true} << 0u;
        QTest::newRow("cts rises")
            << ModemLines{} << ModemLines{true, false, false, false} << quint32(comm_event::Cts);
        QTest::newRow("dsr falls")
            << ModemLines{false, true, false, false} << ModemLines{} << quint32(comm_event::Dsr);
        QTest::newRow("carrier lost")
            << ModemLines{false, false, true, false} << ModemLines{} << quint32(comm_event::Rlsd);
        // Ring is told on the falling edge only, unlike the other lines, where the rows expect an
        // event for a rise as well as for a fall.
        QTest::newRow("ring indicator falls: a ring")
            << ModemLines{false, false, false, true} << ModemLines{} << quint32(comm_event::Ring);
        QTest::newRow("ring indicator rises: not yet")
            << ModemLines{} << ModemLines{false, false, false, true} << 0u;
    }

    void modemLines() {
        QFETCH(ModemLines, was);
        QFETCH(ModemLines, now);
        QFETCH(quint32, events);
        QCOMPARE(modemLineEvents(was, now), events);
    }

    // These bits show the present level of each line, with no earlier state to compare, so a ring
    // indicator that is on counts here.
    void modemStatus() {
        QCOMPARE(modemStatusBits({}), 0u);
        QCOMPARE(modemStatusBits({true, true, true, true}),
                 quint32(comm_modem::CtsOn | comm_modem::DsrOn | comm_modem::RlsdOn |
                         comm_modem::RingOn));
        QCOMPARE(modemStatusBits({false, false, true, false}), quint32(comm_modem::RlsdOn));
    }

    void readTimer_data() {
        QTest::addColumn<QList<quint32>>("timeouts"); // interval, multiplier, constant
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("takenAtOnce");
        QTest::addColumn<bool>("doneAtStart");
        // One step of the read loop: at nowUs with got bytes, the last one at lastUs.
        QTest::addColumn<int>("nowUs");
        QTest::addColumn<int>("got");
        QTest::addColumn<int>("lastUs");
        // readTimer() passes 10 as the longest single wait, so a 10 in this column often means the
        // cap and not the time left.
        QTest::addColumn<int>("waitMs"); // 0: the read is over
        const QList<quint32> immediate{Max, 0, 0};
        QTest::newRow("immediate: never waits") << immediate << 10 << 0 << true << 0 << 0 << 0 << 0;
        // With this interval and multiplier the read ends at the first byte or after the constant,
        // 100 ms. The multiplier is not multiplied by the size.
        const QList<quint32> first{Max, Max, 100};
        QTest::newRow("first byte: waits while nothing came")
            << first << 10 << 0 << false << 0 << 0 << 0 << 10;
        QTest::newRow("first byte: at most the constant")
            << first << 10 << 0 << false << 95'000 << 0 << 0 << 5;
        QTest::newRow("first byte: the constant is up")
            << first << 10 << 0 << false << 100'000 << 0 << 0 << 0;
        QTest::newRow("first byte: one byte ends it")
            << first << 10 << 1 << true << 0 << 1 << 0 << 0;
        QTest::newRow("first byte: the size does not stretch it")
            << first << 1000 << 0 << false << 100'000 << 0 << 0 << 0;
        // For 10 bytes the limit is 10 * 2 + 50 = 70 ms from the start, so at 65 ms there are 5 ms
        // left.
        const QList<quint32> total{0, 2, 50};
        QTest::newRow("total: constant plus size times multiplier")
            << total << 10 << 3 << false << 65'000 << 3 << 60'000 << 5;
        // 0.8 ms are left. Rounding down would give 0, which means that the read is over.
        QTest::newRow("total: rounded up, never early")
            << total << 10 << 3 << false << 69'200 << 3 << 60'000 << 1;
        QTest::newRow("total: up") << total << 10 << 3 << false << 70'000 << 3 << 60'000 << 0;
        QTest::newRow("total: all bytes there")
            << total << 10 << 10 << true << 1'000 << 10 << 1'000 << 0;
        const QList<quint32> interval{20, 0, 0};
        // The gap is timed only once a byte has come, so even after 5 s the read goes on waiting.
        QTest::newRow("interval: no limit before the first byte")
            << interval << 10 << 0 << false << 5'000'000 << 0 << 0 << 10;
        QTest::newRow("interval: the gap so far")
            << interval << 10 << 0 << false << 15'000 << 1 << 0 << 5;
        QTest::newRow("interval: the gap passed")
            << interval << 10 << 0 << false << 20'000 << 1 << 0 << 0;
        // The last byte came at 25 ms, so the gap runs until 45 ms. The 15 ms left at 30 ms are
        // capped to 10.
        QTest::newRow("interval: timed from the last byte")
            << interval << 10 << 0 << false << 30'000 << 2 << 25'000 << 10;
        const QList<quint32> both{20, 0, 30};
        // The gap would last until 40 ms, but the total of 30 ms leaves only 5 ms; the earlier
        // limit wins.
        QTest::newRow("interval and total: the total ends first")
            << both << 10 << 0 << false << 25'000 << 2 << 20'000 << 5;
        const QList<quint32> none{0, 0, 0};
        QTest::newRow("no time-outs: waits for every byte")
            << none << 10 << 4 << false << 5'000'000 << 4 << 0 << 10;
        const QList<quint32> huge{0, Max, Max};
        // A sum that wrapped round could fall before the 5 s already passed and end the read. The
        // interval is 0 here, so the multiplier does count as a factor.
        QTest::newRow("largest values do not overflow")
            << huge << 100000 << 0 << false << 5'000'000 << 0 << 0 << 10;
    }

    void readTimer() {
        QFETCH(QList<quint32>, timeouts);
        QFETCH(int, size);
        QFETCH(int, takenAtOnce);
        QFETCH(bool, doneAtStart);
        QFETCH(int, nowUs);
        QFETCH(int, got);
        QFETCH(int, lastUs);
        QFETCH(int, waitMs);
        // An arbitrary fixed start. The times in the rows are offsets from it, so the test never
        // sleeps or reads a real clock.
        const SerialClock::time_point start{1h};
        const ReadTimer timer(makeTimeouts(timeouts), static_cast<std::size_t>(size), start);
        QCOMPARE(timer.doneAtStart(static_cast<std::size_t>(takenAtOnce)), doneAtStart);
        QCOMPARE(timer.nextWaitMs(start + std::chrono::microseconds(nowUs),
                                  static_cast<std::size_t>(got),
                                  start + std::chrono::microseconds(lastUs), 10),
                 waitMs);
    }

    void writeTimer_data() {
        QTest::addColumn<quint32>("multiplier");
        QTest::addColumn<quint32>("constant");
        QTest::addColumn<int>("nowMs");
        QTest::addColumn<int>("waitMs"); // -1: no limit
        // Two zeros mean no limit at all, not a limit of 0 ms, which would end the write at once.
        QTest::newRow("no limit") << 0u << 0u << 100000 << -1;
        // writeTimer() always writes 5 bytes: 5 * 2 + 10 = 20 ms, less the 5 ms passed, leaves 15.
        QTest::newRow("size times multiplier plus constant") << 2u << 10u << 5 << 15;
        QTest::newRow("up") << 2u << 10u << 20 << 0;
        QTest::newRow("constant only") << 0u << 10u << 4 << 6;
        // The wait is held at 2^30 ms, so it fits an int and cannot turn negative, where -1 would
        // mean no limit.
        QTest::newRow("largest values do not overflow") << Max << Max << 0 << (1 << 30);
    }

    void writeTimer() {
        QFETCH(quint32, multiplier);
        QFETCH(quint32, constant);
        QFETCH(int, nowMs);
        QFETCH(int, waitMs);
        const SerialClock::time_point start{1h};
        const WriteTimer timer({0, 0, 0, multiplier, constant}, 5, start);
        QCOMPARE(timer.waitMs(start + std::chrono::milliseconds(nowMs)), waitMs);
    }
};

// Runs without an application object, which suits these tests, as they use no event loop.
QTEST_APPLESS_MAIN(TestSerialDeviceCore)
#include "tst_serial_device_core.moc"
