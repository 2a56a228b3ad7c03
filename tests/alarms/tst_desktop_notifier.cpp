// The desktop notification of an alarm over a private session bus: what a notification
// server receives, and a bus without one, which is told and never holds the program.
#include "alarms/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

using namespace granolux;

namespace {

// The freedesktop notification server's one method that is called.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Three strings are added per call, so comparing the whole list also shows that Notify was
    // called exactly once.
    QStringList received;
    QVariantMap hints;

public Q_SLOTS:
    // QtDBus finds the slot by its parameter types, which must match the interface's signature
    // susssasa{sv}i. The unused parameters therefore have to stay, in this order.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hintsIn,
                int timeout) {
        (void)replaces;
        (void)icon;
        (void)actions;
        (void)timeout;
        received << app << summary << body;
        hints = hintsIn;
        return 7;
    }
};

} // namespace

class tst_DesktopNotifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void serverGetsTheAlarm();
    void noServerIsTold();

private:
    QProcess bus_;
    QString address_;
};

void tst_DesktopNotifier::initTestCase() {
    // With --nofork the daemon stays the direct child, so killing bus_ ends it. With
    // --print-address=1 it writes its address to standard output, where the first line is read
    // below.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(10000)) {
        QSKIP("dbus-daemon is not installed");
    }
    QVERIFY(bus_.waitForReadyRead(10000));
    address_ = QString::fromLatin1(bus_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
    // Before the first use of the session bus, which reads it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLatin1());
}

void tst_DesktopNotifier::cleanupTestCase() {
    // The named connection is closed before the bus under it is killed.
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    bus_.kill();
    bus_.waitForFinished(5000);
}

void tst_DesktopNotifier::serverGetsTheAlarm() {
    // The server side gets a named connection of its own, apart from the shared session bus
    // connection.
    QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("server"));
    QVERIFY(server.isConnected());
    FakeNotifications notifications;
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                  &notifications, QDBusConnection::ExportAllSlots));
    // The name is taken after the object is in place, so a call that finds the name also finds
    // Notify.
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifier notifier;
    bool done = false;
    // Not empty at first, so the comparison below passes just when the callback has reported
    // success with an empty string.
    std::string failure = "not called";
    notifier.notify("Granolux: silo 3 low level", "Silo 3 (Wheat) is low", [&](const std::string& f) {
        done = true;
        failure = f;
    });
    QTRY_VERIFY(done);
    QCOMPARE(failure, std::string());
    QCOMPARE(notifications.received,
             QStringList({"Granolux", "Granolux: silo 3 low level", "Silo 3 (Wheat) is low"}));
    // In the freedesktop specification an urgency of 2 is critical.
    QCOMPARE(notifications.hints.value(QStringLiteral("urgency")).toInt(), 2);

    // Leaves the bus without a notification server, which the next test needs; Qt Test runs the
    // slots in the order of their declaration.
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void tst_DesktopNotifier::noServerIsTold() {
    DesktopNotifier notifier;
    bool done = false;
    std::string failure;
    notifier.notify("summary", "body", [&](const std::string& f) {
        done = true;
        failure = f;
    });
    // The bus itself still runs but nobody owns the notification name. The callback has to come
    // all the same, within the 5 seconds that QTRY_VERIFY waits by default, and carry a reason.
    QTRY_VERIFY(done);
    QVERIFY(!failure.empty());
}

QTEST_GUILESS_MAIN(tst_DesktopNotifier)
#include "tst_desktop_notifier.moc"
