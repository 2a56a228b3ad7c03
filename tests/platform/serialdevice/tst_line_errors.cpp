// The one table from system errors to what they mean for the scale's line: the open's reason,
// whether a failed transfer means the line is gone, and the lost line's words agree.
#include "platform/serialdevice/LineErrors.h"

#include <QTest>

#include <cerrno>

using namespace granolux;

class TestLineErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("openReason");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QString>("lost"); // a word of the lost line's text; empty: none
        QTest::newRow("EACCES") << EACCES << "permission denied: /dev/ttyUSB0; is the user in the dialout group?" << false << "";
        QTest::newRow("EBUSY") << EBUSY << "port busy: /dev/ttyUSB0 is in use by another program" << false << "";
        QTest::newRow("EIO") << EIO << "device gone or failing: /dev/ttyUSB0" << true << "input/output error";
        QTest::newRow("ENODEV") << ENODEV << "no such device: /dev/ttyUSB0" << true << "device is gone";
        QTest::newRow("ENXIO") << ENXIO << "no such device: /dev/ttyUSB0" << true << "device is gone";
        // The adapter's /dev/serial/by-id name vanishes with it.
        QTest::newRow("ENOENT") << ENOENT << "no such device: /dev/ttyUSB0" << true << "device is gone";
        QTest::newRow("EPIPE") << EPIPE << "Broken pipe: /dev/ttyUSB0" << true << "hang-up";
        QTest::newRow("ENOTTY") << ENOTTY << "not a serial device: /dev/ttyUSB0" << false << "";
        QTest::newRow("other") << EINVAL << "Invalid argument: /dev/ttyUSB0" << false << "";
    }
    void table() {
        QFETCH(int, error);
        QFETCH(QString, openReason);
        QFETCH(bool, gone);
        QFETCH(QString, lost);
        QCOMPARE(QString::fromStdString(LineOpenReason(error, "/dev/ttyUSB0")), openReason);
        QCOMPARE(LineGone(error), gone);
        const QString message = QString::fromStdString(LineLostMessage(error));
        QCOMPARE(message.isEmpty(), lost.isEmpty());
        QVERIFY2(message.contains(lost), qPrintable(message));
        // Every error that ends the line has words for it.
        QCOMPARE(!message.isEmpty(), gone);
    }
};

QTEST_GUILESS_MAIN(TestLineErrors)
#include "tst_line_errors.moc"
