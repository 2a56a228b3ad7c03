// The 48-bit real of the poll interval: rounding to nearest with ties away from zero, the
// range of the format, and its bytes.
#include "core/Real48.h"
#include "platform/base/Exception.h"

#include <QTest>

#include <cmath>
#include <limits>

using granolux::Real48;

// Feeds doubles into the format and looks at what comes back: the rounded value, the error, or the
// raw bits.
class TestReal48 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromDouble_data();
    void fromDouble();
    void outOfRange_data();
    void outOfRange();
    void bits_data();
    void bits();
};

void TestReal48::fromDouble_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("held");
    // Nearest 40-bit significands, worked out with exact fractions.
    QTest::newRow("0.3") << 0.3 << 0.3000000000001819;
    QTest::newRow("0.1") << 0.1 << 0.10000000000002274;
    QTest::newRow("0.7") << 0.7 << 0.6999999999998181;
    QTest::newRow("a third") << 1.0 / 3 << 0.3333333333334849;
    QTest::newRow("123.456") << 123.456 << 123.45600000000559;
    QTest::newRow("-0.3") << -0.3 << -0.3000000000001819;
    QTest::newRow("0.5") << 0.5 << 0.5;
    QTest::newRow("1") << 1.0 << 1.0;
    QTest::newRow("1.5") << 1.5 << 1.5;
    QTest::newRow("2.5") << 2.5 << 2.5;
    QTest::newRow("0") << 0.0 << 0.0;
    // Halfway between two neighbours: away from zero, where ties to even would go down.
    QTest::newRow("tie") << 1 + std::ldexp(1.0, -40) << 1 + std::ldexp(1.0, -39);
    // Rounding works on the magnitude, so a negative tie moves down, away from zero.
    QTest::newRow("negative tie") << -(1 + std::ldexp(1.0, -40)) << -(1 + std::ldexp(1.0, -39));
    // Between 1 and 2 the format has steps of 2^-39. This value lies a quarter step above 1 and
    // goes down; the next row lies three quarters above and goes up.
    QTest::newRow("below the tie") << 1 + std::ldexp(1.0, -41) << 1.0;
    QTest::newRow("above the tie") << 1 + 3 * std::ldexp(1.0, -41) << 1 + std::ldexp(1.0, -39);
    // A quarter step below 2: the significand overflows on rounding, and the carry has to raise
    // the exponent.
    QTest::newRow("rounds up into the next power of two") << 2 - std::ldexp(1.0, -41) << 2.0;
    QTest::newRow("largest") << std::ldexp(2 - std::ldexp(1.0, -39), 126)
                             << std::ldexp(2 - std::ldexp(1.0, -39), 126);
    QTest::newRow("smallest") << std::ldexp(1.0, -128) << std::ldexp(1.0, -128);
    // Below the smallest value the result is zero and not an error, unlike at the upper end.
    QTest::newRow("too small") << std::ldexp(1.0, -130) << 0.0;
}

void TestReal48::fromDouble() {
    QFETCH(double, value);
    QFETCH(double, held);
    QCOMPARE(Real48::fromDouble(value).toDouble(), held);
    // What the format holds goes through unchanged.
    QCOMPARE(Real48::fromDouble(held).toDouble(), held);
}

void TestReal48::outOfRange_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("1e39") << 1e39 << "Floating point overflow";
    // Lies halfway between the largest value and 2^127. The tie goes away from zero and leaves the
    // range, so the check must follow the rounding.
    QTest::newRow("rounds up beyond the largest")
        << std::ldexp(2 - std::ldexp(1.0, -40), 126) << "Floating point overflow";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity()
                              << "Floating point overflow";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN()
                         << "Invalid floating point operation";
}

void TestReal48::outOfRange() {
    QFETCH(double, value);
    QFETCH(QString, message);
    try {
        Real48::fromDouble(value);
        // Reached if nothing was thrown. Both kinds of failure are caught as EMathError, and the
        // message tells them apart.
        QFAIL("no failure");
    } catch (const granolux::EMathError& e) {
        QCOMPARE(QString(e.what()), message);
    }
}

// The low byte holds the exponent plus 129, the top bit the sign, and the 39 bits between them the
// fraction without its leading 1. For 2.5, which is 1.25 * 2^1, that gives 0x82 and a fraction of
// a quarter, bit 45.
void TestReal48::bits_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<quint64>("bits");
    QTest::newRow("0") << 0.0 << quint64(0);
    QTest::newRow("1") << 1.0 << quint64(0x81);
    QTest::newRow("0.5") << 0.5 << quint64(0x80);
    QTest::newRow("-1") << -1.0 << quint64(0x800000000081);
    QTest::newRow("2.5") << 2.5 << quint64(0x200000000082);
    QTest::newRow("largest") << std::ldexp(2 - std::ldexp(1.0, -39), 126)
                             << quint64(0x7FFFFFFFFFFF);
}

void TestReal48::bits() {
    QFETCH(double, value);
    QFETCH(quint64, bits);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(static_cast<quint64>(Real48::fromDouble(value).bits()), bits);
}

QTEST_GUILESS_MAIN(TestReal48)
#include "test_real48.moc"
