/*
 * Sends one Notify call over the session bus without waiting for the answer. With no bus, done is
 * called before notify() returns; otherwise it is called later, from the event loop, when the
 * reply, an error or the 10-second timeout arrives.
 */
#include "alarms/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace granolux {

void DesktopNotifier::notify(const std::string& summary, const std::string& body,
                             std::function<void(const std::string&)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (done) {
            done("no session bus: " + bus.lastError().message().toLocal8Bit().toStdString());
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency hint has to travel as a D-Bus byte, hence the uchar; a plain int would be sent
    // as another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2)));
    call << QStringLiteral("Granolux") << 0u << QStringLiteral("dialog-warning")
         << QString::fromLocal8Bit(summary) << QString::fromLocal8Bit(body) << QStringList()
         << hints << -1;
    // The watcher is the context of its own connection and deletes itself in the handler, so
    // nobody has to keep it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done](QDBusPendingCallWatcher* w) {
                         const QDBusPendingReply<uint> reply = *w;
                         if (done) {
                             done(reply.isError()
                                      ? reply.error().message().toLocal8Bit().toStdString()
                                      : std::string());
                         }
                         w->deleteLater();
                     });
}

} // namespace granolux
