// The blocking wait: whole on a monotonic clock, deaf to messages and to signals.
#include "platform/base/Wait.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>

using namespace granolux;

namespace {

// Written in a signal handler and read by the test, hence atomic and nothing more than a flag.
std::atomic<bool> signalSeen{false};

void onSignal(int) {
    signalSeen = true;
}

} // namespace

class TestWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitMillisecondsWaitsTheFullCount();
    void waitMillisecondsServesNoMessages();
    void waitMillisecondsOutlastsASignal();
};

void TestWait::waitMillisecondsWaitsTheFullCount() {
    for (std::uint16_t count :
         {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{20}, std::uint16_t{75}}) {
        const auto start = std::chrono::steady_clock::now();
        WaitMilliseconds(count);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Only the lower bound is checked, since a busy machine may wake the thread later. A count
        // of 0 just has to return.
        QVERIFY(waited >= std::chrono::milliseconds(count));
    }
}

void TestWait::waitMillisecondsServesNoMessages() {
    bool delivered = false;
    // A queued call runs only when the main thread's events are processed, so it would be
    // delivered early if the wait pumped messages.
    QMetaObject::invokeMethod(
        qApp, [&] { delivered = true; }, Qt::QueuedConnection);
    WaitMilliseconds(30);
    QVERIFY(!delivered);
    // Shows that the call was really pending; without this the check above could pass for a call
    // that was never queued.
    QCoreApplication::processEvents();
    QVERIFY(delivered);
}

void TestWait::waitMillisecondsOutlastsASignal() {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the sleep is interrupted
    QCOMPARE(::sigaction(SIGUSR1, &action, &previous), 0);
    signalSeen = false;
    // Taken before the thread starts, so the signal is aimed at the waiting thread and not at the
    // interrupter itself.
    const pthread_t waiter = ::pthread_self();
    std::thread interrupter([waiter] {
        // The signal falls well inside the 120 ms. A wait that gave up at the interruption would
        // measure about 15 ms and fail below.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ::pthread_kill(waiter, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    WaitMilliseconds(120);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the old action is restored: a SIGUSR1 that arrived under the default action
    // would end the process.
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    QVERIFY(signalSeen);
    QVERIFY(waited >= std::chrono::milliseconds(120));
}

QTEST_GUILESS_MAIN(TestWait)
#include "tst_wait.moc"
