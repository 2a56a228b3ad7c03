// The form timer: interval 0 never ticks, equal intervals don't restart the period, failures
// go to the exception box without stacking.
#include "platform/base/Exception.h"
#include "platform/base/Timer.h"
#include "support/RecordingDialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

using namespace granolux;

class TimerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void intervalZeroNeverTicks();
    void equalIntervalKeepsPeriod();
    void failureShownAndTimerGoesOn();
    void tickNeverRunsInsideItsOwnBox();
};

void TimerTest::intervalZeroNeverTicks() {
    test::RecordingDialogs dialogs;
    TTimer timer(ExceptionBox(dialogs, "granolux"));
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.setInterval(0);
    timer.setEnabled(true);
    QVERIFY(!timer.running());
    QTest::qWait(50);
    QCOMPARE(ticks, 0);
    timer.setInterval(10);
    QVERIFY(timer.running());
    QTRY_VERIFY(ticks > 0);
}

void TimerTest::equalIntervalKeepsPeriod() {
    test::RecordingDialogs dialogs;
    TTimer timer(ExceptionBox(dialogs, "granolux"));
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.setInterval(200);
    timer.setEnabled(true);
    // Setting the same interval again and again must not push the tick away.
    QElapsedTimer clock;
    clock.start();
    while (ticks == 0 && clock.elapsed() < 2000) {
        timer.setInterval(200);
        QTest::qWait(20);
    }
    QCOMPARE(ticks, 1);
}

void TimerTest::failureShownAndTimerGoesOn() {
    test::RecordingDialogs dialogs;
    TTimer timer(ExceptionBox(dialogs, "granolux"));
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        throw Exception("Disk full");
    };
    timer.setInterval(5);
    timer.setEnabled(true);
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(timer.running());
    QVERIFY(dialogs.shown.size() >= 3);
    QCOMPARE(dialogs.shown[0].text, std::string("Disk full."));
}

void TimerTest::tickNeverRunsInsideItsOwnBox() {
    test::RecordingDialogs dialogs;
    TTimer timer(ExceptionBox(dialogs, "granolux"));
    int ticks = 0;
    int nested = 0;
    // The box runs a modal loop, as a real one does, in which the timer keeps ticking.
    dialogs.onShow = [&](const DialogRequest&) {
        const int before = ticks;
        QTest::qWait(60);
        nested += ticks - before;
    };
    timer.OnTimer = [&] {
        ++ticks;
        throw Exception("Disk full");
    };
    timer.setInterval(5);
    timer.setEnabled(true);
    QTRY_VERIFY(dialogs.shown.size() >= 2);
    QCOMPARE(nested, 0);
}

QTEST_GUILESS_MAIN(TimerTest)
#include "tst_timer.moc"
