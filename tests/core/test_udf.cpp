// The shared routines: number conversions and their messages, the two roundings, the general
// floating-point text and the error box.
#include "core/UDF.h"
#include "platform/base/Exception.h"

#include "support/RecordingDialogs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <limits>

using namespace granolux;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestUdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removeSpaces_data();
    void removeSpaces();
    void strToFloat_data();
    void strToFloat();
    void strToFloatMessage();
    void localeSeparatorFollowsTheSystem_data();
    void localeSeparatorFollowsTheSystem();
    void weightField_data();
    void weightField();
    void strToInt_data();
    void strToInt();
    void roundHalfEven_data();
    void roundHalfEven();
    void formatFloat0_data();
    void formatFloat0();
    void floatToStrGeneral_data();
    void floatToStrGeneral();
    void showErrorMessage();
};

void TestUdf::removeSpaces_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("around and inside") << QByteArray("  12 34  ") << QByteArray("1234");
    // The space character alone is removed. A tab stays, even between spaces.
    QTest::newRow("tab stays") << QByteArray("\t1 \t") << QByteArray("\t1\t");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("only spaces") << QByteArray("   ") << QByteArray();
}

void TestUdf::removeSpaces() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, result);
    QCOMPARE(QByteArray::fromStdString(RemoveSpaces(text.toStdString())), result);
}

void TestUdf::strToFloat_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<char>("separator");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    const auto ok = [](const char* tag, const char* text, char sep, double value) {
        QTest::newRow(tag) << QByteArray(text) << sep << true << value;
    };
    // The 0.0 just fills the column; strToFloat() does not compare it when the row is invalid.
    const auto bad = [](const char* tag, const char* text, char sep) {
        QTest::newRow(tag) << QByteArray(text) << sep << false << 0.0;
    };
    ok("integer", "1500", '.', 1500);
    ok("decimal", "12.5", '.', 12.5);
    ok("blanks around", "  12.5  ", '.', 12.5);
    ok("plus", "+3", '.', 3);
    ok("minus", "-0.25", '.', -0.25);
    // Digits may be missing on one side of the separator but not on both, as the "lone separator"
    // row shows.
    ok("no fraction digits", "1.", '.', 1);
    ok("no integer digits", ".5", '.', 0.5);
    ok("exponent", "1e3", '.', 1000);
    ok("exponent upper case, sign", "1.5E+3", '.', 1500);
    ok("negative exponent", "25e-2", '.', 0.25);
    ok("comma separator", "12,5", ',', 12.5);
    ok("leading zeros", "007", '.', 7);
    // Too small for a double, whose least positive value is about 4.9e-324, so it becomes zero and
    // is accepted. Too large is an error instead, as in the overflow rows.
    ok("underflow is zero", "1e-400", '.', 0);
    ok("largest double", "1.7976931348623157e308", '.', std::numeric_limits<double>::max());
    bad("empty", "", '.');
    // Blanks around a number are skipped, but blanks with no number between them are no zero.
    bad("blanks only", "   ", '.');
    bad("lone minus", "-", '.');
    bad("lone separator", ".", '.');
    bad("letters after", "12a", '.');
    bad("blank inside", "1 2", '.');
    bad("two separators", "1.2.3", '.');
    // The separator passed in is the one that counts: a point is not taken as a second choice, so
    // "12.5" cannot be misread under a comma locale.
    bad("point when the locale has a comma", "12.5", ',');
    bad("thousands separator", "1,000", '.');
    bad("exponent without digits", "1e", '.');
    bad("exponent sign without digits", "1e+", '.');
    bad("exponent only", "e5", '.');
    bad("two signs", "+-1", '.');
    bad("tab before", "\t1", '.');
    // The C library's strtod takes hexadecimal, "inf" and "nan", so handing the text straight to
    // it would let these three rows through.
    bad("hexadecimal", "0x10", '.');
    bad("infinity", "inf", '.');
    bad("not a number", "nan", '.');
    bad("overflow", "1e400", '.');
    bad("negative overflow", "-2e308", '.');
    // The value is 1e393, still above the largest double of about 1.8e308. Range has to be judged
    // on the whole number, not on the exponent or the leading digits alone.
    bad("overflow by digits", "0.0000001e400", '.');
}

void TestUdf::strToFloat() {
    QFETCH(QByteArray, text);
    QFETCH(char, separator);
    QFETCH(bool, valid);
    QFETCH(double, value);

    // No valid row expects -1, so a conversion that reports success without storing a value is
    // caught.
    double got = -1;
    QCOMPARE(TryStrToFloat(text.toStdString(), got, separator), valid);
    if (valid) {
        // QCOMPARE allows a tiny relative difference between doubles, so this does not prove the
        // last bit.
        QCOMPARE(got, value);
        QCOMPARE(StrToFloat(text.toStdString(), separator), value);
    } else {
        // Both forms must agree: where TryStrToFloat returns false, StrToFloat throws.
        QVERIFY_THROWS_EXCEPTION(EConvertError, StrToFloat(text.toStdString(), separator));
    }
}

void TestUdf::strToFloatMessage() {
    try {
        StrToFloat(" 12a", '.');
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        QFAIL("no failure");
    } catch (const EConvertError& e) {
        // The message quotes the text as it was given, with its leading blank, not the trimmed
        // form.
        QCOMPARE(std::string(e.what()), std::string("' 12a' is not a valid floating point value"));
    }
}

void TestUdf::localeSeparatorFollowsTheSystem_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("separator");
    QTest::newRow("German") << "de_DE.UTF-8"
                            << ",";
    QTest::newRow("English") << "en_US.UTF-8"
                             << ".";
}

// Runs in two roles. The parent starts this same program again under the row's locale; the child
// finds the expected separator in its environment, checks itself and returns. A new process is
// used because the locale comes from the environment a program starts with. The variable also
// stops the child from starting children of its own.
void TestUdf::localeSeparatorFollowsTheSystem() {
    QFETCH(QString, locale);
    QFETCH(QString, separator);
    const QByteArray expected = qgetenv("GRANOLUX_EXPECTED_SEPARATOR");
    if (!expected.isEmpty()) {
        // The child: started in that locale.
        QCOMPARE(QByteArray(1, LocaleDecimalSeparator()), expected);
        const std::string number = "1" + expected.toStdString() + "5";
        // No separator is passed, so the locale's own is used in both directions: under the German
        // row "1,5" reads as 1.5 and 1.5 prints as "1,5".
        QCOMPARE(StrToFloat(number), 1.5);
        QCOMPARE(FloatToStrGeneral(1.5), number);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and the other LC_ variables, so the machine's own settings do not
    // matter.
    environment.insert("LC_ALL", locale);
    environment.insert("GRANOLUX_EXPECTED_SEPARATOR", separator);
    child.setProcessEnvironment(environment);
    // QTest takes "function:tag" as an argument, for example
    // "localeSeparatorFollowsTheSystem:German", so the child runs this one row.
    child.start(QCoreApplication::applicationFilePath(),
                {"localeSeparatorFollowsTheSystem:" + QString(QTest::currentDataTag())});
    // Also false when the program could not be started.
    QVERIFY(child.waitForFinished(60000));
    // A QTest program exits with its number of failures, so 0 means passed. The child's output
    // becomes the failure message, as it would otherwise be lost.
    QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
}

void TestUdf::strToInt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    const auto ok = [](const char* text, int value) {
        QTest::newRow(text) << QByteArray(text) << true << value;
    };
    const auto bad = [](const char* tag, const char* text) {
        QTest::newRow(tag) << QByteArray(text) << false << 0;
    };
    ok("0", 0);
    ok("60", 60);
    // Blanks are allowed in front but not behind: "12 " is refused below, while strToFloat_data()
    // accepts both.
    ok("  60", 60);
    ok("+60", 60);
    ok("-5", -5);
    ok("-0", 0);
    // Leading zeros do not count towards the range, so the length of the text says nothing about
    // its validity.
    ok("0000000000000000000042", 42);
    ok("2147483647", 2147483647);
    ok("-2147483648", std::numeric_limits<int>::min());
    ok("$FF", 255);
    ok("$ff", 255);
    ok("$7FFFFFFF", 2147483647);
    // Hexadecimal is read as a 32-bit pattern: $FFFFFFFF is 4294967295, minus 4294967296 gives -1,
    // and $80000000 becomes the lowest int. Decimal text gets no such wrap, so 2147483648 is
    // refused although it is the same number as $80000000.
    ok("$FFFFFFFF", -1);
    ok("$80000000", std::numeric_limits<int>::min());
    // The sign stands before the dollar: minus 16.
    ok("-$10", -16);
    bad("empty", "");
    bad("blanks", "   ");
    bad("trailing blank", "12 ");
    bad("decimal", "1.0");
    bad("letters", "abc");
    bad("lone sign", "-");
    bad("lone dollar", "$");
    bad("not hex", "$G");
    bad("C hexadecimal", "0x10");
    bad("two signs", "--1");
    bad("above the range", "2147483648");
    bad("below the range", "-2147483649");
    bad("hex above 32 bits", "$100000000");
    bad("far above the range", "99999999999999999999999");
}

void TestUdf::strToInt() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    try {
        QCOMPARE(StrToInt(text.toStdString()), value);
        // An invalid row that converts after all fails at the comparison above, or here if the
        // result happens to be 0.
        QVERIFY(valid);
    } catch (const EConvertError& e) {
        QVERIFY(!valid);
        QCOMPARE(std::string(e.what()),
                 "'" + text.toStdString() + "' is not a valid integer value");
    }
}

void TestUdf::roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("result");
    const auto ok = [](const char* tag, double value, qint64 result) {
        QTest::newRow(tag) << value << true << result;
    };
    // A half goes to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2. Negative values mirror
    // this, so -1.5 and -2.5 both give -2.
    ok("0.5", 0.5, 0);
    ok("1.5", 1.5, 2);
    ok("2.5", 2.5, 2);
    ok("12.5", 12.5, 12);
    ok("66.5", 66.5, 66);
    ok("199.5", 199.5, 200);
    ok("-0.5", -0.5, 0);
    ok("-1.5", -1.5, -2);
    ok("-2.5", -2.5, -2);
    // This and the next row are the doubles right beside 2.5, where the tie rule must no longer
    // apply.
    ok("just below a half", 2.4999999999999996, 2);
    ok("just above a half", 2.5000000000000004, 3);
    // This is 2^52 - 0.5, the largest double that still has a half. Its lower neighbour ends in 5
    // and is odd, so it goes up.
    ok("large half", 4503599627370495.5, 4503599627370496);
    // -2^63 fits a 64-bit integer exactly, but 2^63 in the next row is one more than the largest.
    // The two limits are not alike.
    ok("lowest", -9223372036854775808.0, std::numeric_limits<qint64>::min());
    QTest::newRow("2^63") << 9223372036854775808.0 << false << qint64(0);
    QTest::newRow("1e19") << 1e19 << false << qint64(0);
    QTest::newRow("NaN") << notANumber << false << qint64(0);
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false << qint64(0);
}

void TestUdf::roundHalfEven() {
    QFETCH(double, value);
    QFETCH(bool, valid);
    QFETCH(qint64, result);
    if (valid) {
        QCOMPARE(static_cast<qint64>(RoundHalfEven(value)), result);
    } else {
        // What has no 64-bit result must throw, and not come back as some clamped or wrapped
        // number.
        QVERIFY_THROWS_EXCEPTION(EInvalidOp, RoundHalfEven(value));
    }
}

void TestUdf::formatFloat0_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Halves go away from zero here, unlike RoundHalfEven: 12.5 gives 13 where that gives 12, and
    // -2.5 gives -3. Exchanging the two routines would change results.
    QTest::newRow("12.5") << 12.5 << "13";
    QTest::newRow("12.4") << 12.4 << "12";
    QTest::newRow("0.5") << 0.5 << "1";
    QTest::newRow("1.5") << 1.5 << "2";
    QTest::newRow("2.5") << 2.5 << "3";
    QTest::newRow("-2.5") << -2.5 << "-3";
    QTest::newRow("-12.4") << -12.4 << "-12";
    QTest::newRow("0") << 0.0 << "0";
    // Adding 0.5 to this value gives exactly 1 in double arithmetic, so rounding by adding a half
    // and cutting off would print "1".
    QTest::newRow("largest below a half") << 0.49999999999999994 << "0";
    QTest::newRow("1500") << 1500.0 << "1500";
    QTest::newRow("no thousands separator") << 1234567.5 << "1234568";
    // Above the 64-bit integer range of about 9.2e18, so the text cannot be made through such an
    // integer.
    QTest::newRow("1e20") << 1e20 << "100000000000000000000";
}

void TestUdf::formatFloat0() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatFloat0(value)), text);
}

void TestUdf::floatToStrGeneral_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("text");
    // Fifteen significant digits are kept and trailing zeros dropped: ...1819 becomes ...182. The
    // same rule hides the error in 0.1 + 0.2, whose sum is 0.30000000000000004.
    QTest::newRow("48-bit 0.3") << 0.3000000000001819 << '.' << "0.300000000000182";
    QTest::newRow("0.3") << 0.3 << '.' << "0.3";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << '.' << "0.3";
    QTest::newRow("0") << 0.0 << '.' << "0";
    QTest::newRow("1") << 1.0 << '.' << "1";
    QTest::newRow("2.5") << 2.5 << '.' << "2.5";
    QTest::newRow("-2.5") << -2.5 << '.' << "-2.5";
    QTest::newRow("100") << 100.0 << '.' << "100";
    QTest::newRow("a third") << 1.0 / 3 << '.' << "0.333333333333333";
    QTest::newRow("two thirds") << 2.0 / 3 << '.' << "0.666666666666667";
    // The lower limit of fixed notation is 0.00001 itself. Anything smaller, such as 0.0000099999,
    // is written with an exponent, which has neither a plus sign nor padding zeros.
    QTest::newRow("0.00001 fixed") << 0.00001 << '.' << "0.00001";
    QTest::newRow("-0.00001 fixed") << -0.00001 << '.' << "-0.00001";
    QTest::newRow("0.000001 scientific") << 0.000001 << '.' << "1E-6";
    QTest::newRow("0.0000123 fixed") << 0.0000123 << '.' << "0.0000123";
    QTest::newRow("0.0000099999 scientific") << 0.0000099999 << '.' << "9.9999E-6";
    QTest::newRow("15 digits fixed") << 123456789012345.0 << '.' << "123456789012345";
    QTest::newRow("1e14") << 1e14 << '.' << "100000000000000";
    QTest::newRow("1e15 scientific") << 1e15 << '.' << "1E15";
    QTest::newRow("16 digits") << 1234567890123456.0 << '.' << "1.23456789012346E15";
    // The form is chosen after rounding: the value is below 1e15, but at fifteen digits it becomes
    // 1e15 and so gets the exponent.
    QTest::newRow("rounds up to 1e15") << 999999999999999.9 << '.' << "1E15";
    QTest::newRow("1.5e300") << 1.5e300 << '.' << "1.5E300";
    QTest::newRow("comma") << 123.456 << ',' << "123,456";
    QTest::newRow("comma scientific") << 1.5e-7 << ',' << "1,5E-7";
}

void TestUdf::floatToStrGeneral() {
    QFETCH(double, value);
    QFETCH(char, separator);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FloatToStrGeneral(value, separator)), text);
}

void TestUdf::showErrorMessage() {
    test::RecordingDialogs dialogs;
    ShowErrorMessage(dialogs, "Silo 3 is below its low level");
    // Checked before front() is called, which is undefined on an empty list.
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    const DialogRequest& box = dialogs.shown.front();
    QCOMPARE(box.kind, DialogKind::Error);
    QCOMPARE(box.caption, std::string("Error"));
    QCOMPARE(box.text, std::string("Silo 3 is below its low level"));
    QCOMPARE(box.buttons, std::vector<DialogButton>{DialogButton::OK});
}

void TestUdf::weightField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("plain");
    // Each row checks two readings of the same field: the number, and the text with its blanks
    // removed. A field that is no number gives an empty text.
    QTest::newRow("right-aligned") << "   1234" << true << 1234.0 << "1234";
    // Blanks may stand between the sign and the digits, but not between digits, as "  12 34"
    // shows.
    QTest::newRow("sign apart from the digits") << "-   3.5" << true << -3.5 << "-3.5";
    QTest::newRow("sign at the digits") << "   -3.5" << true << -3.5 << "-3.5";
    QTest::newRow("plus") << "+  12  " << true << 12.0 << "+12";
    QTest::newRow("point first") << "    .25" << true << 0.25 << ".25";
    QTest::newRow("point last") << "    12." << true << 12.0 << "12.";
    // Doubles of this size are 2 apart, so the value is stored as 12345678901234568. The text
    // keeps all digits, since it is taken from the field and not printed from the number.
    QTest::newRow("many digits") << "12345678901234567.5" << true << 12345678901234567.5
                                 << "12345678901234567.5";
    QTest::newRow("decimal comma") << "  12,5" << false << 0.0 << "";
    // Stricter than StrToFloat, which takes "1e3" as 1000.
    QTest::newRow("exponent") << "    1e3" << false << 0.0 << "";
    QTest::newRow("two points") << "  1.2.3" << false << 0.0 << "";
    QTest::newRow("blank inside") << "  12 34" << false << 0.0 << "";
    QTest::newRow("sign alone") << "  -    " << false << 0.0 << "";
    QTest::newRow("blanks") << "       " << false << 0.0 << "";
    QTest::newRow("letters") << "  ERR  " << false << 0.0 << "";
    QTest::newRow("two signs") << " --3   " << false << 0.0 << "";
    QTest::newRow("tab") << "\t   12" << false << 0.0 << "";
}

void TestUdf::weightField() {
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(double, value);
    QFETCH(QString, plain);
    double read = 0;
    QCOMPARE(WeightFieldValue(text.toStdString(), read), number);
    if (number) {
        // For a field that is no number the test leaves open what is in read, so callers must go
        // by the return value.
        QCOMPARE(read, value);
    }
    QCOMPARE(QString::fromStdString(WeightFieldText(text.toStdString())), plain);
}

QTEST_GUILESS_MAIN(TestUdf)
#include "test_udf.moc"
