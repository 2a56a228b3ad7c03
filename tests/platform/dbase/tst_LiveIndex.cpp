// The index of live records against a plain list, across block boundaries and deletions.
#include "platform/dbase/LiveIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using granolux::dbf::LiveIndex;

// Builds an index of live and deleted records from random flags and compares its answers with a
// plain list counted from scratch. The same check runs after the appends and again after 200
// random changes in place, so both ways of filling the index are held to the same answers.
class TestLiveIndex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matchesAPlainList_data();
    void matchesAPlainList();
};

void TestLiveIndex::matchesAPlainList_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("deletedPercent");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one block, none deleted") << 300 << 0;
    QTest::newRow("several blocks, some deleted") << 5000 << 10;
    QTest::newRow("mostly deleted") << 3000 << 95;
    QTest::newRow("all deleted") << 1100 << 100;
}

void TestLiveIndex::matchesAPlainList() {
    QFETCH(int, records);
    QFETCH(int, deletedPercent);
    QRandomGenerator random(static_cast<quint32>(records * 31 + deletedPercent));
    LiveIndex index;
    std::vector<bool> live;
    for (int i = 0; i < records; ++i) {
        // bounded(100) gives 0 to 99, so 0 percent keeps every record live and 100 percent deletes
        // them all.
        const bool l = static_cast<int>(random.bounded(100)) >= deletedPercent;
        live.push_back(l);
        index.append(l);
    }
    auto check = [&] {
        std::vector<std::int64_t> rows;
        for (int i = 0; i < records; ++i) {
            // A deleted record is expected to answer with the number of live records before it.
            // With flags live, deleted, live the rows are 0, 1, 1.
            QCOMPARE(index.rowOfRecord(i), static_cast<std::int64_t>(rows.size()));
            QCOMPARE(index.isLive(i), static_cast<bool>(live[static_cast<std::size_t>(i)]));
            if (live[static_cast<std::size_t>(i)]) {
                rows.push_back(i);
            }
        }
        QCOMPARE(index.liveCount(), static_cast<std::int64_t>(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            QCOMPARE(index.recordOfRow(static_cast<std::int64_t>(r)), rows[r]);
        }
        QCOMPARE(index.recordOfRow(static_cast<std::int64_t>(rows.size())), std::int64_t{-1});
        QCOMPARE(index.recordOfRow(-1), std::int64_t{-1});
    };
    check();
    // Deleting and undeleting keeps every answer right.
    for (int k = 0; k < 200 && records > 0; ++k) {
        const auto r = static_cast<int>(random.bounded(records));
        const bool l = random.bounded(2) == 0;
        live[static_cast<std::size_t>(r)] = l;
        index.setLive(r, l);
    }
    check();
    // One bit per record plus a fixed 1024 bytes: 5000 records may take 625 + 1024 = 1649 bytes.
    QVERIFY(index.bytes() <= static_cast<std::size_t>(records) / 8 + 1024);
}

QTEST_GUILESS_MAIN(TestLiveIndex)
#include "tst_LiveIndex.moc"
