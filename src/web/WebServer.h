#pragma once
// The web view's server: HTTP/1.1 (or HTTPS only, with a certificate and key) on a thread of
// its own, reading the monitor's snapshot, so no client, however slow or many, holds up a
// poll or a log write. A connection that does not finish its request in time is closed, a
// request head over 16 KB or a body over 64 KB is refused before it is read, and an event
// stream whose client stops reading is dropped rather than buffered.
#include "monitor/SiteMonitor.h"
#include "web/HttpMessage.h"
#include "web/WebApp.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace granolux::web {

struct WebServerConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8470;
    QString certificate; // PEM files; both set: HTTPS only
    QString key;
    WebAppConfig app;
    int requestTimeoutMs = 10000;  // to finish a request, from connecting or the last answer
    int heartbeatMs = 15000;       // a comment on every event stream
    qint64 streamBacklogBytes = 256 * 1024; // unread by a stream's client: it is dropped
    int maxConnections = 2000;
};

// "127.0.0.1:8470", "0.0.0.0:8470", "[::1]:8470": nullopt when the text is not one.
std::optional<std::pair<QHostAddress, quint16>> ParseListen(const QString& text);

class WebServer : public QObject {
    Q_OBJECT
public:
    explicit WebServer(WebServerConfig config, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens; empty when it does, else why not. On the server's thread.
    QString start();
    quint16 port() const;
    QString url() const;
    int connectionCount() const { return static_cast<int>(connections_.size()); }
    int streamCount() const;

public Q_SLOTS:
    void publishReading(const granolux::SiloReading& reading);
    void publishLine(const granolux::SiteSnapshotPtr& site);
    void publishAlarm(const granolux::AlarmEntry& alarm);
    void publishSilo(int silo, bool current);
    void stop();

private:
    class Listener;
    struct Connection;
    void accepted(QTcpSocket* socket);
    void readFrom(Connection& c);
    void respond(Connection& c, const HttpResponse& response, bool keepAlive);
    void refuse(Connection& c, int status);
    void drop(QTcpSocket* socket);
    void sweep();
    void broadcast(const QByteArray& message);

    WebServerConfig config_;
    std::unique_ptr<WebApp> app_;
    Listener* listener_ = nullptr;
    bool tls_ = false;
    QSslConfiguration ssl_;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> connections_;
    QTimer sweepTimer_;
    QTimer heartbeat_;
    QElapsedTimer clock_;
};

// Runs a WebServer on a thread of its own and carries the monitor's signals to it.
class WebService : public QObject {
    Q_OBJECT
public:
    explicit WebService(WebServerConfig config, QObject* parent = nullptr);
    ~WebService() override;
    // Empty when it listens, else why not (and nothing runs).
    QString start();
    QString url() const { return url_; }
    WebServer* server() const { return server_; }
    // The monitor's readings, line, silo and alarm signals go to the server's thread.
    void follow(SiteMonitor& monitor);

private:
    WebServerConfig config_;
    QThread thread_;
    QObject* anchor_ = nullptr; // lives on thread_: what runs there is queued to it
    WebServer* server_ = nullptr;
    QString url_;
};

} // namespace granolux::web
