// The calendar and the ASCII case folding every format shares.
#include "platform/base/Ascii.h"
#include "platform/base/Calendar.h"

#include <QTest>

using namespace granolux;

// Checks ParseDate against a table of texts and the four ASCII helpers against literals. QTest
// runs dates once per row of dates_data. A row's expected day is one number, year * 10000 + month
// * 100 + day, so 2026-12-18 becomes 20261218 and a refusal can share the same comparison as -1.
class TestTextRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("expected"); // -1: refused
        QTest::newRow("a day") << "2026-12-18" << false << 20261218;
        QTest::newRow("leap day") << "2024-02-29" << false << 20240229;
        QTest::newRow("no leap day in a century") << "1900-02-29" << false << -1;
        QTest::newRow("leap day in 2000") << "2000-02-29" << false << 20000229;
        QTest::newRow("day 31 of a 30-day month") << "2026-04-31" << false << -1;
        QTest::newRow("month 13") << "2026-13-01" << false << -1;
        QTest::newRow("year 0") << "0000-01-01" << false << -1;
        // A general number parser would read "+1" as 1 and accept January; ten characters with
        // dashes in place are not enough, the rest must be digits.
        QTest::newRow("a sign in the digits") << "2026-+1-01" << false << -1;
        QTest::newRow("compact refused unless asked") << "20261218" << false << -1;
        QTest::newRow("compact") << "20261218" << true << 20261218;
        QTest::newRow("compact, not a day") << "20260230" << true << -1;
        QTest::newRow("too short") << "2026-1-18" << false << -1;
    }
    void dates() {
        QFETCH(QString, text);
        QFETCH(bool, compact);
        QFETCH(int, expected);
        // A refusal comes back without a value, and -1 cannot collide with a real day, whose
        // number is positive.
        const auto parsed = ParseDate(text.toStdString(), compact);
        QCOMPARE(parsed.value_or(-1), expected);
    }

    // Only A-Z and a-z fold: bytes of Windows-1252 texts stay as they are, whatever the locale.
    void asciiFolding() {
        QVERIFY(EqualsNoCase("weight", "WEIGHT"));
        QVERIFY(EqualsNoCase("Silo3Name", "silo3name"));
        // These two bytes differ by 0x20, just as 'a' and 'A' do, so folding by that bit alone
        // would wrongly match them.
        QVERIFY(!EqualsNoCase("Caf\xe9", "CAF\xc9"));
        QVERIFY(!EqualsNoCase("Date", "Dates"));
        QVERIFY(StartsWithNoCase("DWORD:0000000a", "dword:"));
        QVERIFY(!StartsWithNoCase("dwo", "dword:"));
        QCOMPARE(AsciiLower("TIME\xc9"), std::string("time\xc9"));
        QCOMPARE(AsciiUpper("i\xe9"), std::string("I\xe9"));
    }
};

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_text_rules.moc"
