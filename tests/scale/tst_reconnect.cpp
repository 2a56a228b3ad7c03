// The scale link connecting again by itself: when an activation connects, when a failure is
// told in a box, the pauses between retries, a device that comes back, and the modem's result
// codes that end a dial.
#include "ScaleFakes.h"

#include "scale/ReconnectPolicy.h"
#include "scale/ScaleLink.h"
#include "support/TestProgram.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>

using namespace granolux;
using namespace granolux::test;
using namespace std::chrono_literals;

namespace {

using Clock = ReconnectPolicy::Clock;

// A clock that moves only when told to.
struct FakeClock {
    Clock::time_point now{std::chrono::hours(1)};
    ReconnectPolicy::Now function() {
        return [this] { return now; };
    }
};

long opens(const FakeLine& line) {
    return static_cast<long>(std::count(line.calls.begin(), line.calls.end(), "Open"));
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        program_ = std::make_unique<TestProgram>();
        gedgeSettings(program_->context.AppSettings, {2});
    }

    void activationAfterPrompt_data();
    void activationAfterPrompt();
    void oneBoxPerOutage();
    void pausesDoubleToThirtySeconds();
    void stateTexts_data();
    void stateTexts();
    void failedOpenRetriedQuietlyUntilItOpens();
    void lostLineToldOnceAndPollingResumes();
    void activationLongAfterTheBoxConnectsWithoutABox();
    void deviceComingBackEndsThePause();
    void dialResultCode_data();
    void dialResultCode();
    void resultCodeEndsTheDialAtOnce();
    void silentScaleSaysSinceWhen();

private:
    std::unique_ptr<TestProgram> program_; // a fresh one for each test
};

void TestReconnect::activationAfterPrompt_data() {
    QTest::addColumn<bool>("prompt");      // a prompt of the link was shown and closed
    QTest::addColumn<bool>("pressWhileOpen"); // the press that closes it
    QTest::addColumn<bool>("pressAfter");  // a key or mouse press after it closed
    QTest::addColumn<int>("afterMs");      // when the activation comes
    QTest::addColumn<bool>("connects");
    QTest::newRow("no prompt ever") << false << false << false << 0 << true;
    QTest::newRow("echo of the closing") << true << true << false << 50 << false;
    QTest::newRow("a press after the closing") << true << true << true << 50 << true;
    QTest::newRow("Alt+Tab a while later") << true << false << false << 2500 << true;
    QTest::newRow("just inside the echo window") << true << false << false << 1999 << false;
}

void TestReconnect::activationAfterPrompt() {
    QFETCH(bool, prompt);
    QFETCH(bool, pressWhileOpen);
    QFETCH(bool, pressAfter);
    QFETCH(int, afterMs);
    QFETCH(bool, connects);
    FakeClock clock;
    ReconnectPolicy policy(clock.function());
    if (prompt) {
        policy.promptOpened();
        QVERIFY(!policy.activationMayConnect()); // nothing connects under an open box
        if (pressWhileOpen) {
            policy.userActed();
        }
        policy.promptClosed();
    }
    if (pressAfter) {
        policy.userActed();
    }
    clock.now += std::chrono::milliseconds(afterMs);
    QCOMPARE(policy.activationMayConnect(), connects);
}

void TestReconnect::oneBoxPerOutage() {
    ReconnectPolicy policy;
    QVERIFY(policy.failed(true)); // the first failure is told
    policy.told();
    QVERIFY(!policy.failed(false)); // the link's own retries never tell more
    QVERIFY(!policy.failed(true));  // nor does a new attempt without an action of the user
    policy.userActed();
    QVERIFY(!policy.failed(false));
    QVERIFY(policy.failed(true)); // an attempt the user made
    policy.told();
    QVERIFY(!policy.failed(true));
    policy.connected();
    QVERIFY(!policy.inOutage());
    // A new outage; while a box is open nothing else is told.
    policy.promptOpened();
    QVERIFY(!policy.failed(false));
    policy.promptClosed();
    QVERIFY(policy.failed(false)); // not told yet: this outage still gets its box
}

void TestReconnect::pausesDoubleToThirtySeconds() {
    ReconnectPolicy policy;
    std::vector<long> seconds;
    for (int i = 0; i < 7; ++i) {
        seconds.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(policy.nextPause()).count()));
    }
    QCOMPARE(seconds, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
    policy.connected();
    QCOMPARE(policy.nextPause(), std::chrono::milliseconds(1000));
}

void TestReconnect::stateTexts_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << int(ScaleLinkState::Phase::Closed) << "not connected";
    QTest::newRow("connected") << int(ScaleLinkState::Phase::Connected)
                               << "connected on /dev/ttyUSB0";
    QTest::newRow("dialling") << int(ScaleLinkState::Phase::Dialling) << "dialling 5551234";
    QTest::newRow("reconnecting") << int(ScaleLinkState::Phase::Reconnecting)
                                  << "reconnecting in 4 s: input/output error";
    QTest::newRow("failed") << int(ScaleLinkState::Phase::Failed)
                            << "failed: input/output error";
    QTest::newRow("silent") << int(ScaleLinkState::Phase::Connected) + 100
                            << "no answer since 01:02:03 on /dev/ttyUSB0";
}

void TestReconnect::stateTexts() {
    QFETCH(int, phase);
    QFETCH(QString, text);
    ScaleLinkState state;
    if (phase >= 100) {
        state.silentSince = "01:02:03";
        phase -= 100;
    }
    state.phase = static_cast<ScaleLinkState::Phase>(phase);
    state.device = "/dev/ttyUSB0";
    state.number = "5551234";
    state.reason = "input/output error";
    state.retryInSeconds = 4;
    QCOMPARE(QString::fromStdString(state.text()), text);
}

void TestReconnect::failedOpenRetriedQuietlyUntilItOpens() {
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.policy().setPauses(10ms, 40ms);
    std::vector<ScaleLinkState::Phase> phases;
    link.addLinkStateListener([&](const ScaleLinkState& s) {
        if (phases.empty() || phases.back() != s.phase) {
            phases.push_back(s.phase);
        }
    });
    RecordingDialogs& dialogs = program_->dialogs;
    line.openFailure = "Unable to open com port (win error code: 2)";
    link.StartSequence();
    QTRY_COMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Reconnecting));
    QCOMPARE(QString::fromStdString(link.linkState().reason),
             QString("reason: Unable to open com port (win error code: 2)"));
    // Retried by itself, and quietly.
    QTRY_VERIFY(opens(line) >= 5);
    link.tmScaleTimer();
    QVERIFY(line.writes.empty()); // nothing is sent into a line that is not there
    line.openFailure.reset();
    QTRY_COMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Connected));
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    QCOMPARE(phases, (std::vector<ScaleLinkState::Phase>{ScaleLinkState::Phase::Reconnecting,
                                                         ScaleLinkState::Phase::Connected}));
    // Polling resumes where it was, without any activation.
    link.tmScaleTimer();
    QCOMPARE(line.writes, (std::vector<std::string>{"[02GPG?]"}));
    // No retry once connected.
    const long after = opens(line);
    spin(100);
    QCOMPARE(opens(line), after);
}

void TestReconnect::lostLineToldOnceAndPollingResumes() {
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.policy().setPauses(10ms, 40ms);
    line.failuresMeanLineGone = true;
    RecordingDialogs& dialogs = program_->dialogs;
    link.StartSequence();
    for (int outage = 1; outage <= 3; ++outage) {
        line.writes.clear();
        f.tick();
        QCOMPARE(line.writes.size(), std::size_t(1));
        link.LastWeightText[1] = "   1234";
        // The adapter is pulled: the next request fails, and so does every open.
        line.writeFailure = "WriteFile function failed (win error code: 5)";
        line.openFailure = "Unable to open com port (win error code: 2)";
        f.tick();
        QTRY_COMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Reconnecting));
        QTRY_COMPARE(dialogs.shown.size(), std::size_t(outage));
        QCOMPARE(QString::fromStdString(dialogs.shown.back().text),
                 QString("The scale's line was lost\nreason: WriteFile function failed (win "
                         "error code: 5)"));
        QVERIFY(!line.open);
        // What was read before the loss is not logged as if it were current.
        QCOMPARE(QString::fromStdString(link.LastWeightText[1]), QString());
        const long before = opens(line);
        QTRY_VERIFY(opens(line) >= before + 3);
        const int tries = link.RetryCount;
        for (int i = 0; i < 5; ++i) {
            f.tick();
        }
        // Nothing sent, and the poll is not moved on while the line is down.
        QCOMPARE(link.RetryCount, tries);
        QVERIFY(line.writes.size() == 1);
        // Plugged in again.
        line.writeFailure.reset();
        line.openFailure.reset();
        QTRY_COMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Connected));
        QCOMPARE(dialogs.shown.size(), std::size_t(outage)); // recovery is no box
        // The box left open says when the line was lost and that it is past now.
        QVERIFY(dialogs.noticeOpen(ScaleLink::LineNoticeKey));
        const std::string when = dialogs.open.at(ScaleLink::LineNoticeKey).request.when;
        QVERIFY2(when.find("Lost at ") == 0 && when.find("the line is back since") != std::string::npos,
                 when.c_str());
        dialogs.closeNotice(ScaleLink::LineNoticeKey);
    }
}

void TestReconnect::activationLongAfterTheBoxConnectsWithoutABox() {
    FakeClock clock;
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.policy() = ReconnectPolicy(clock.function());
    link.policy().setPauses(1h, 1h); // only activations connect here
    RecordingDialogs& dialogs = program_->dialogs;
    line.openFailure = "Unable to open com port (win error code: 2)";
    link.StartSequence();
    QTRY_COMPARE(dialogs.shown.size(), std::size_t(1));
    const long first = opens(line);
    link.StartSequence(); // the echo of the box closing
    QCOMPARE(opens(line), first);
    // Back by Alt+Tab: no key or mouse press reaches the program, the open is tried, and
    // its failure is not told again.
    clock.now += 5s;
    link.StartSequence();
    QCOMPARE(opens(line), first + 1);
    link.MainWindowActivation();
    QCOMPARE(opens(line), first + 3);
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
    line.openFailure.reset();
    link.StartSequence();
    QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Connected));
}

void TestReconnect::deviceComingBackEndsThePause() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& link = f.link;
    link.policy().setPauses(1h, 1h); // the pause alone would never end within the test
    line.device = (dir.path() + "/by-id/usb-scale-if00").toStdString();
    RecordingDialogs& dialogs = program_->dialogs;
    line.openFailure = "Unable to open com port (win error code: 2)";
    link.StartSequence();
    QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Reconnecting));
    QCOMPARE(link.linkState().retryInSeconds, 3600);
    const long before = opens(line);
    // udev makes the folder, then the link in it.
    QVERIFY(QDir(dir.path()).mkdir("by-id"));
    spin(50);
    QCOMPARE(opens(line), before); // nothing there yet
    line.openFailure.reset();
    QVERIFY(QFile::link("/dev/null", QString::fromStdString(line.device)));
    QTRY_COMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Connected));
    QCOMPARE(dialogs.shown.size(), std::size_t(1));
}

void TestReconnect::dialResultCode_data() {
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("code"); // empty: none
    QTest::newRow("busy") << "\r\nBUSY\r\n" << "BUSY";
    QTest::newRow("after the echo") << "ATDT5551234\r\r\nNO CARRIER\r\n" << "NO CARRIER";
    QTest::newRow("no dial tone") << "\r\nNO DIALTONE\r\n" << "NO DIALTONE";
    QTest::newRow("no answer") << "\r\nNO ANSWER\r\n" << "NO ANSWER";
    QTest::newRow("error") << "\r\nERROR\r\n" << "ERROR";
    QTest::newRow("line not ended yet") << "\r\nBUSY" << "";
    QTest::newRow("connect") << "\r\nCONNECT 9600\r\n" << "";
    QTest::newRow("lower case") << "\r\nbusy\r\n" << "";
    QTest::newRow("inside other text") << "\r\nNOT BUSY\r\n" << "";
    QTest::newRow("ok") << "\r\nOK\r\n" << "";
}

void TestReconnect::dialResultCode() {
    QFETCH(QString, received);
    QFETCH(QString, code);
    const auto found = ScaleLink::DialResultCode(received.toStdString());
    QCOMPARE(found ? QString::fromStdString(*found) : QString(), code);
}

void TestReconnect::resultCodeEndsTheDialAtOnce() {
    program_->context.AppSettings.RemoteDialIn = true;
    program_->context.AppSettings.RemoteDialInPhoneNumber = "5551234";
    LinkFixture f(program_->context);
    auto& line = f.line;
    auto& view = f.view;
    auto& link = f.link;
    link.dialResultShowMs = 30;
    RecordingDialogs& dialogs = program_->dialogs;
    bool openAfterCode = true;
    view.whileDialling = [&] {
        QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Dialling));
        link.SendDialCommand();
        line.input = "ATDT5551234\r\r\nBUSY\r\n";
        link.cmScaleRxChar(static_cast<std::int32_t>(line.input.size()));
        openAfterCode = line.open;
        QVERIFY(view.dialogOpen); // the code stays on screen a moment
        QTRY_VERIFY(!view.dialogOpen);
    };
    link.StartSequence();
    QVERIFY(!openAfterCode);
    QCOMPARE(view.dialogTexts, (std::vector<std::string>{"BUSY"}));
    QCOMPARE(QString::fromStdString(link.ConnectionState), QString());
    QCOMPARE(int(link.linkState().phase), int(ScaleLinkState::Phase::Failed));
    QVERIFY(dialogs.shown.empty());
}

void TestReconnect::silentScaleSaysSinceWhen() {
    gedgeSettings(program_->context.AppSettings, {2, 5});
    LinkFixture f(program_->context);
    std::string wall = "01:00:00";
    f.link.wallClock = [&] { return wall; };
    f.line.device = "/dev/ttyUSB0";
    f.link.StartSequence();
    QCOMPARE(QString::fromStdString(f.link.linkState().text()), QString("connected on /dev/ttyUSB0"));
    std::vector<std::string> texts;
    f.link.addLinkStateListener([&](const ScaleLinkState& s) { texts.push_back(s.text()); });
    // Silo 2 answers at 01:00:05; then nobody does.
    wall = "01:00:05";
    f.tick();
    f.line.input = "[02N  1234  kg]\r\n";
    f.link.cmScaleRxChar(static_cast<std::int32_t>(f.line.input.size()));
    wall = "01:00:30";
    // Four tries of silo 5, then of silo 2: one whole round unanswered.
    for (int i = 0; i < 4; ++i) {
        f.tick();
    }
    QCOMPARE(QString::fromStdString(f.link.linkState().text()), QString("connected on /dev/ttyUSB0"));
    for (int i = 0; i < 4; ++i) {
        f.tick();
    }
    QCOMPARE(QString::fromStdString(f.link.linkState().text()),
             QString("no answer since 01:00:05 on /dev/ttyUSB0"));
    QCOMPARE(texts.back(), std::string("no answer since 01:00:05 on /dev/ttyUSB0"));
    // An answer ends it.
    f.tick();
    f.line.input = "[05N   500  kg]\r\n";
    f.link.cmScaleRxChar(static_cast<std::int32_t>(f.line.input.size()));
    QCOMPARE(QString::fromStdString(f.link.linkState().text()), QString("connected on /dev/ttyUSB0"));
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
