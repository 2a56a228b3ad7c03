// Which activations count: from another window of the program, not from another application.
#include "platform/base/Activation.h"

#include <QTest>

using namespace granolux;

class TestActivation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void activationsFromOutsideAreTold_data();
    void activationsFromOutsideAreTold();
    void theMarkTravelsWithTheWindow();
};

void TestActivation::activationsFromOutsideAreTold_data() {
    // Steps: "L" the application left while its last active window is still shown (the user
    // went elsewhere), "l" it left because that window closed, "A" a window of ours becomes
    // active. Expected: per "A", 1 when it comes from outside.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("outside");
    QTest::newRow("between windows of the program") << "AAA" << "000";
    QTest::newRow("a box of ours closes") << "AlA" << "00";
    QTest::newRow("another application and back") << "ALAA" << "010";
    QTest::newRow("away twice") << "ALALA" << "011";
    QTest::newRow("away, then a box of ours closed") << "ALlA" << "00";
}

void TestActivation::activationsFromOutsideAreTold() {
    QFETCH(QString, steps);
    QFETCH(QString, outside);
    ActivationRule rule;
    QString seen;
    for (QChar step : steps) {
        if (step == 'L' || step == 'l') {
            rule.applicationLeft(step == 'L');
        } else {
            seen += rule.windowActivated() ? '1' : '0';
        }
    }
    QCOMPARE(seen, outside);
}

void TestActivation::theMarkTravelsWithTheWindow() {
    QObject window;
    QVERIFY(!ActivatedFromOutside(&window));
    markActivation(&window, true);
    QVERIFY(ActivatedFromOutside(&window));
    markActivation(&window, false);
    QVERIFY(!ActivatedFromOutside(&window));
    QVERIFY(!ActivatedFromOutside(nullptr));
}

QTEST_GUILESS_MAIN(TestActivation)
#include "tst_activation.moc"
