// The gauge arithmetic and the silo picture on their own.
#include "platform/base/Exception.h"
#include "gui/silos/GaugeGeometry.h"
#include "gui/silos/SiloPicture.h"

#include <QTest>

#include <limits>

using namespace granolux;

// Checks the gauge arithmetic and the silo picture without opening a window. LevelPercentage turns
// weight and capacity into a whole percentage, and FillLine turns that into the last silver row of
// the level window, between 82 (full) and 348 (empty). The picture is then read pixel by pixel,
// because its drawn level window must lie where the arithmetic puts the bars.
class TestLevelGauge : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void percentageAndFillLine_data();
    void percentageAndFillLine();
    void percentageFailures_data();
    void percentageFailures();
    void positions();
    void pictureLevelWindow();
};

// Both steps round halves to the even number. 125 of 1000 is 12.5 %, which becomes 12; the silver
// part is then 88 % of 266 rows, 234.08, so the line is 82 + 234 = 316. At 75 % the silver part is
// 66.5 rows, rounded to 66, which gives 148.
void TestLevelGauge::percentageAndFillLine_data() {
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<qint64>("percentage");
    QTest::addColumn<int>("fillLine");
    QTest::newRow("full") << 1000.0 << 1000.0 << qint64(100) << 82;
    // The percentage itself is capped at 100 from above, so 200 % gives the same line as a full
    // silo.
    QTest::newRow("double the capacity") << 2000.0 << 1000.0 << qint64(100) << 82;
    QTest::newRow("75 %, 66.5 to even") << 750.0 << 1000.0 << qint64(75) << 148;
    QTest::newRow("half") << 500.0 << 1000.0 << qint64(50) << 215;
    QTest::newRow("25 %, 199.5 to even") << 250.0 << 1000.0 << qint64(25) << 282;
    QTest::newRow("12.5 % to even") << 125.0 << 1000.0 << qint64(12) << 316;
    QTest::newRow("13.5 % to even") << 135.0 << 1000.0 << qint64(14) << 311;
    QTest::newRow("1 %") << 10.0 << 1000.0 << qint64(1) << 345;
    QTest::newRow("tiny") << 0.001 << 1000.0 << qint64(0) << 348;
    QTest::newRow("nothing") << 0.0 << 1000.0 << qint64(0) << 348;
    // Below zero the percentage is kept as it is, and FillLine holds the line at 348, the bottom
    // row.
    QTest::newRow("negative weight") << -500.0 << 1000.0 << qint64(-50) << 348;
    QTest::newRow("negative capacity") << 500.0 << -1000.0 << qint64(-50) << 348;
    QTest::newRow("huge negative percentage") << 1e15 << -0.5 << qint64(-200000000000000000) << 348;
}

void TestLevelGauge::percentageAndFillLine() {
    QFETCH(double, weight);
    QFETCH(double, capacity);
    QFETCH(qint64, percentage);
    QFETCH(int, fillLine);
    const std::int64_t p = LevelPercentage(weight, capacity);
    QCOMPARE(p, percentage);
    QCOMPARE(FillLine(p), fillLine);
}

// A zero capacity gives a different message for 0 / 0 than for any other weight shown here.
void TestLevelGauge::percentageFailures_data() {
    QTest::addColumn<double>("weight");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<QString>("message");
    QTest::newRow("zero capacity") << 5.0 << 0.0 << "Floating point division by zero";
    QTest::newRow("zero capacity, negative weight")
        << -5.0 << 0.0 << "Floating point division by zero";
    // The cap at 100 does not rescue a quotient too large for the integer: 1e300 / 1e-10 raises an
    // error instead of showing a full silo.
    QTest::newRow("zero over zero") << 0.0 << 0.0 << "Invalid floating point operation";
    QTest::newRow("beyond the integer range")
        << 1e300 << 1e-10 << "Invalid floating point operation";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1000.0
                                  << "Invalid floating point operation";
}

void TestLevelGauge::percentageFailures() {
    QFETCH(double, weight);
    QFETCH(double, capacity);
    QFETCH(QString, message);
    try {
        LevelPercentage(weight, capacity);
        // Reached only when nothing was thrown; an exception of another type than EMathError would
        // escape the catch and fail the test too.
        QFAIL("no failure");
    } catch (const EMathError& e) {
        QCOMPARE(QString::fromLatin1(e.what()), message);
    }
}

// The four level windows stand 157 pixels apart and serve both pages: silo 6 has position (6 - 1)
// % 4 + 1 = 2 and so starts at column 200.
void TestLevelGauge::positions() {
    const int lefts[] = {43, 200, 357, 514};
    for (int silo = 1; silo <= 8; ++silo) {
        const int position = (silo - 1) % 4 + 1;
        QCOMPARE(SiloPosition(silo), position);
        QCOMPARE(LevelWindowLeft(position), lefts[position - 1]);
    }
}

// Coordinates here are the picture's own. Placed at (-4, 6), as the window does for position 1,
// silver column 47 lands on 43 and rows 76 to 342 land on 82 to 348.
void TestLevelGauge::pictureLevelWindow() {
    const QImage& picture = SiloPicture();
    QCOMPARE(picture.size(), QSize(184, 402));
    QCOMPARE(picture.depth(), 24);
    int silver = 0;
    int black = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            const bool inSilver = x >= 47 && x <= 72 && y >= 76 && y <= 342;
            const bool inFrame = !inSilver && x >= 45 && x <= 74 && y >= 74 && y <= 344;
            if (inSilver) {
                QVERIFY2(c == qRgb(192, 192, 192),
                         qPrintable(QStringLiteral("silver at %1,%2").arg(x).arg(y)));
                ++silver;
            } else if (inFrame) {
                QVERIFY2(c == qRgb(0, 0, 0),
                         qPrintable(QStringLiteral("frame at %1,%2").arg(x).arg(y)));
                ++black;
            }
        }
    }
    // The silver area is 26 by 267 pixels inside a frame two pixels wide, 30 by 271 outside, which
    // leaves 1188 black ones.
    QCOMPARE(silver, 26 * 267);
    QCOMPARE(black, 30 * 271 - 26 * 267);
    // Around the frame the silo's body shows, not more of the frame or the window.
    for (int y = 74; y <= 344; ++y) {
        QVERIFY(picture.pixel(44, y) != qRgb(0, 0, 0));
        QVERIFY(picture.pixel(75, y) != qRgb(0, 0, 0));
        QVERIFY(picture.pixel(75, y) != qRgb(255, 255, 255));
    }
    // The rest of the picture is a drawing, not a blank: white around it, shades on the body.
    QCOMPARE(picture.pixel(0, 0), qRgb(255, 255, 255));
    // Column 86 must be lighter than column 17, which a body filled with one flat colour would not
    // give.
    QVERIFY(qGray(picture.pixel(86, 200)) > qGray(picture.pixel(17, 200)));
    // Nothing of the silo beyond the narrowest picture component.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 162; x < picture.width(); ++x) {
            QCOMPARE(picture.pixel(x, y), qRgb(255, 255, 255));
        }
    }
}

QTEST_MAIN(TestLevelGauge)
#include "tst_level_gauge.moc"
