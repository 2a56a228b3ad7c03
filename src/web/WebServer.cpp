/*
 * Serves the web view from one event-driven thread. Listener hands a new socket to accepted, which
 * registers a Connection; readFrom feeds its bytes to a RequestReader, passes finished requests to
 * WebApp and has respond write the answer, while refuse answers input the reader rejects. Event
 * streams stay registered, and broadcast writes to them what the publish slots send. A timer
 * checks the other connections against their deadlines, and drop is the one place that removes a
 * connection, so being in connections_ means a socket is in use. WebService builds the server on
 * its thread and queues the monitor's signals to it.
 */
#include "web/WebServer.h"

#include "web/WebJson.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/resource.h>
#include <sys/socket.h>

namespace granolux::web {

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8470" gives "::1" once the
// brackets are off, and port 8470. Names such as "localhost" give nullopt, since setAddress
// resolves none. The port is parsed wider than quint16, so 70000 is rejected rather than wrapped
// to 4464.
std::optional<std::pair<QHostAddress, quint16>> ParseListen(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = text.left(colon).trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).trimmed().toUInt(&ok);
    QHostAddress address;
    if (!ok || port == 0 || port > 65535 || !address.setAddress(host)) {
        return std::nullopt;
    }
    return std::make_pair(address, static_cast<quint16>(port));
}

// Takes each connection at once, as a TLS socket under HTTPS, so the request timeout covers
// a client that never finishes its handshake too.
class WebServer::Listener : public QTcpServer {
public:
    explicit Listener(WebServer& server) : QTcpServer(&server), server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (server_.tls_) {
            auto* ssl = new QSslSocket(&server_);
            ssl->setSslConfiguration(server_.ssl_);
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(&server_);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        server_.accepted(socket);
    }

private:
    WebServer& server_;
};

// Shared ownership lets readFrom keep an entry alive after it has left connections_. The deadline
// is in milliseconds of clock_ and no longer counts once stream is set.
struct WebServer::Connection {
    QTcpSocket* socket = nullptr;
    QString peer;
    RequestReader reader;
    qint64 deadline = 0; // closed when still without a whole request then
    bool stream = false;
    QByteArray session; // of the stream: it ends when the session does
    bool closing = false; // answered a refusal; what still comes is read and dropped
};

WebServer::WebServer(WebServerConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    clock_.start();
    if (!config_.app.nowMs) {
        config_.app.nowMs = [this] { return clock_.elapsed(); };
    }
    sweepTimer_.setInterval(250);
    connect(&sweepTimer_, &QTimer::timeout, this, &WebServer::sweep);
    heartbeat_.setInterval(config_.heartbeatMs);
    // A stream can outlive its session by up to one heartbeat, as this is where it is checked. An
    // empty session means there is no login to watch. Sockets are gathered first because drop()
    // erases from the hash being walked.
    connect(&heartbeat_, &QTimer::timeout, this, [this] {
        // A stream opened in a session that has ended (logged out, expired) ends too.
        QList<QTcpSocket*> ended;
        for (const auto& c : connections_) {
            if (c->stream && !c->session.isEmpty() && app_ && !app_->sessionOpen(c->session)) {
                ended.append(c->socket);
            }
        }
        for (QTcpSocket* s : ended) {
            drop(s);
        }
        broadcast(": keep-alive\n\n");
    });
}

WebServer::~WebServer() {
    stop();
}

QString WebServer::start() {
    // Either setting turns HTTPS on, so a forgotten half is reported as an error instead of
    // leading to plain HTTP.
    tls_ = !config_.certificate.isEmpty() || !config_.key.isEmpty();
    if (tls_) {
        if (config_.certificate.isEmpty() || config_.key.isEmpty()) {
            return QStringLiteral("HTTPS needs both WebCertificate and WebKey");
        }
        if (!QSslSocket::supportsSsl()) {
            return QStringLiteral("this system has no TLS library for HTTPS");
        }
        const auto chain = QSslCertificate::fromPath(config_.certificate, QSsl::Pem);
        if (chain.isEmpty()) {
            return QStringLiteral("cannot read a PEM certificate from %1").arg(config_.certificate);
        }
        QFile keyFile(config_.key);
        if (!keyFile.open(QIODevice::ReadOnly)) {
            return QStringLiteral("cannot read the key %1: %2").arg(config_.key, keyFile.errorString());
        }
        const QByteArray pem = keyFile.readAll();
        QSslKey key;
        // QSslKey must be told the algorithm, which the config does not give. A mismatch yields a
        // null key, so the kinds are tried in turn.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(pem, algorithm, QSsl::Pem);
            if (!key.isNull()) {
                break;
            }
        }
        if (key.isNull()) {
            return QStringLiteral("cannot read a PEM private key from %1").arg(config_.key);
        }
        ssl_ = QSslConfiguration::defaultConfiguration();
        ssl_.setLocalCertificateChain(chain);
        ssl_.setPrivateKey(key);
        ssl_.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl_.setProtocol(QSsl::TlsV1_2OrLater);
    }
    if (config_.app.users.empty()) {
        return QStringLiteral("no web user is set (granolux-monitor --set-web-password NAME)");
    }
    if (!InitialiseCrypto()) {
        return QStringLiteral("libsodium cannot be initialised");
    }
    // Hundreds of clients each hold a descriptor: take what the system allows.
    rlimit files{};
    // Raising the soft limit up to the hard one needs no privilege and applies to the whole
    // process. If it fails, the old limit stays and the start goes on.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    config_.app.tls = tls_;
    app_ = std::make_unique<WebApp>(config_.app);
    listener_ = new Listener(*this);
    listener_->setMaxPendingConnections(1000);
    if (!listener_->listen(config_.address, config_.port)) {
        // The reason is read before the listener is deleted, and listener_ is cleared before url()
        // runs: port() then falls back to the configured port, where a listener that is not
        // listening would report 0.
        const QString why = listener_->errorString();
        delete listener_;
        listener_ = nullptr;
        return QStringLiteral("cannot listen on %1: %2").arg(url(), why);
    }
    sweepTimer_.start();
    heartbeat_.start();
    return {};
}

quint16 WebServer::port() const {
    return listener_ ? listener_->serverPort() : config_.port;
}

QString WebServer::url() const {
    const QString host = config_.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + config_.address.toString() + QLatin1Char(']')
                             : config_.address.toString();
    return QStringLiteral("%1://%2:%3/").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port());
}

int WebServer::streamCount() const {
    int n = 0;
    for (const auto& c : connections_) {
        n += c->stream ? 1 : 0;
    }
    return n;
}

void WebServer::stop() {
    sweepTimer_.stop();
    heartbeat_.stop();
    if (listener_) {
        listener_->close();
    }
    const auto sockets = connections_.keys();
    for (QTcpSocket* s : sockets) {
        drop(s);
    }
}

void WebServer::accepted(QTcpSocket* socket) {
    if (connections_.size() >= config_.maxConnections) {
        // The one that has waited longest without a request makes room.
        QTcpSocket* oldest = nullptr;
        // Deadlines count from connecting or the last answer, so the smallest marks the longest
        // wait. A closing connection has just 2 seconds and may therefore go first; streams are
        // passed over.
        qint64 first = std::numeric_limits<qint64>::max();
        for (const auto& c : connections_) {
            if (!c->stream && c->deadline < first) {
                first = c->deadline;
                oldest = c->socket;
            }
        }
        if (oldest) {
            drop(oldest);
        }
    }
    auto c = std::make_shared<Connection>();
    c->socket = socket;
    c->peer = socket->peerAddress().toString();
    c->deadline = clock_.elapsed() + config_.requestTimeoutMs;
    // The socket holds little beyond what a request may be: the rest waits in the kernel.
    socket->setReadBufferSize(32 * 1024);
    connections_.insert(socket, c);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (const auto it = connections_.find(socket); it != connections_.end()) {
            readFrom(**it);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    // A remote close, a reset or a failed TLS handshake ends the connection.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            drop(socket);
        }
    });
    if (socket->bytesAvailable() > 0) {
        readFrom(*c);
    }
}

void WebServer::readFrom(Connection& c) {
    // The hash owns c, and a signal raised while answering can lead to drop(). This copy keeps c
    // valid until the method returns.
    const std::shared_ptr<Connection> keep = connections_.value(c.socket);
    if (!keep) {
        return;
    }
    constexpr qsizetype Room = MaxHeadBytes + MaxBodyBytes + 4096;
    while (c.socket->bytesAvailable() > 0) {
        if (c.closing || c.stream) {
            // Read and dropped: nothing more is asked of this connection.
            c.socket->skip(c.socket->bytesAvailable());
            return;
        }
        // Limits the reader to one largest head and body plus 4096 bytes. With no room left, the
        // rest stays in the socket, whose own buffer is capped, so TCP slows the sender.
        const qsizetype room = Room - c.reader.buffered();
        if (room <= 0) {
            return;
        }
        c.reader.feed(c.socket->read(std::min<qsizetype>(room, 16 * 1024)));
        while (c.reader.state() == RequestReader::State::Ready) {
            const HttpRequest request = c.reader.take();
            HttpResponse response;
            try {
                response = app_->handle(request, c.peer);
            } catch (const std::exception&) {
                response = WebApp::errorPage(500);
            }
            respond(c, response, request.keepAlive());
            // One read can hold several requests, answered in order of arrival. Those left are
            // abandoned once a stream has begun, the connection is closing, or respond() has led
            // to its removal.
            if (c.stream || c.closing || !connections_.contains(keep->socket)) {
                return;
            }
        }
        if (c.reader.state() == RequestReader::State::Failed) {
            refuse(c, c.reader.failure());
            return;
        }
    }
}

void WebServer::respond(Connection& c, const HttpResponse& response, bool keepAlive) {
    c.socket->write(response.bytes(keepAlive));
    // Tested before keepAlive, so a stream stays open whatever the request asked for. Its session
    // is kept for the heartbeat's check.
    if (response.eventStream) {
        c.stream = true;
        c.session = response.session;
        return;
    }
    if (!keepAlive) {
        // Set before disconnectFromHost(), which can emit disconnected at once. That call lets
        // written bytes go out first; the 2 seconds bound the wait for a client that does not
        // read.
        c.closing = true;
        c.deadline = clock_.elapsed() + 2000;
        c.socket->disconnectFromHost();
        return;
    }
    c.deadline = clock_.elapsed() + config_.requestTimeoutMs;
}

void WebServer::refuse(Connection& c, int status) {
    c.socket->write(WebApp::errorPage(status).bytes(false));
    c.socket->flush();
    c.closing = true;
    // Closing while the client still sends would reset the connection before it reads the
    // answer: end our side, drop what it sends for a moment, then close.
    if (!tls_ && c.socket->bytesToWrite() == 0) {
        ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
    } else {
        // Waits until the answer has left the socket's buffer. Shutting down the raw descriptor
        // would cut in beneath TLS, so there the socket closes itself in its own way.
        connect(c.socket, &QTcpSocket::bytesWritten, this, [this, socket = c.socket] {
            if (socket->bytesToWrite() == 0 && !tls_) {
                ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
            } else if (socket->bytesToWrite() == 0) {
                socket->disconnectFromHost();
            }
        });
    }
    c.socket->skip(c.socket->bytesAvailable());
    c.deadline = clock_.elapsed() + 2000;
}

void WebServer::drop(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    if (it == connections_.end()) {
        return;
    }
    // Erased first, so a nested call for the same socket returns at the check above. Disconnecting
    // keeps abort() from calling back into this object, and deleteLater() is needed because this
    // can run inside the socket's own signal. Unsent bytes are discarded.
    connections_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void WebServer::sweep() {
    const qint64 now = clock_.elapsed();
    QList<QTcpSocket*> late;
    for (const auto& c : connections_) {
        if (!c->stream && c->deadline <= now) {
            late.append(c->socket);
        }
    }
    for (QTcpSocket* s : late) {
        drop(s);
    }
}

void WebServer::broadcast(const QByteArray& message) {
    QList<QTcpSocket*> behind;
    for (const auto& c : connections_) {
        if (!c->stream) {
            continue;
        }
        // At the default limit a stream with exactly 262144 bytes unsent still gets the message;
        // with one more it is dropped without it.
        if (c->socket->bytesToWrite() > config_.streamBacklogBytes) {
            behind.append(c->socket);
            continue;
        }
        c->socket->write(message);
        // Into the kernel now, so what stays counted is what the client has not taken.
        c->socket->flush();
    }
    for (QTcpSocket* s : behind) {
        drop(s);
    }
}

void WebServer::publishReading(const SiloReading& reading) {
    broadcast(SseMessage("reading", ReadingJson(reading)));
}

void WebServer::publishLine(const SiteSnapshotPtr& site) {
    broadcast(SseMessage("line", LineJson(*site)));
}

void WebServer::publishAlarm(const AlarmEntry& alarm) {
    broadcast(SseMessage("alarm", AlarmJson(alarm)));
}

void WebServer::publishSilo(int silo, bool current) {
    broadcast(SseMessage("silo", QJsonObject{{"silo", silo}, {"state", current ? "current" : "stale"}}));
}

WebService::WebService(WebServerConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    thread_.setObjectName(QStringLiteral("granolux-web"));
}

WebService::~WebService() {
    if (server_) {
        // The server's timers and sockets belong to its thread, so it is deleted there while this
        // one waits. Called from that same thread, the blocking call would deadlock. The anchor
        // goes last, once the thread has ended.
        QMetaObject::invokeMethod(server_, [s = server_] { delete s; }, Qt::BlockingQueuedConnection);
        server_ = nullptr;
    }
    thread_.quit();
    thread_.wait();
    delete anchor_;
}

// Needs a successful start() first, or nothing is connected. A second call would connect again and
// send events twice.
void WebService::follow(SiteMonitor& monitor) {
    if (!server_) {
        return;
    }
    qRegisterMetaType<SiloReading>();
    qRegisterMetaType<AlarmEntry>();
    // The server lives on its own thread: each of these is queued to it.
    connect(&monitor, &SiteMonitor::readingTaken, server_, &WebServer::publishReading);
    // The line's change is in the snapshot published after it: tell that one.
    auto linePending = std::make_shared<bool>(false);
    // The flag is shared by both lambdas and outlives this method. Two line changes before one
    // snapshot give one message; a snapshot without a change gives none.
    connect(&monitor, &SiteMonitor::lineChanged, this, [linePending] { *linePending = true; });
    connect(&monitor, &SiteMonitor::snapshotChanged, this, [this, linePending, &monitor] {
        if (*linePending && server_) {
            *linePending = false;
            // The snapshot is fetched here and carried along, so the server's thread does not call
            // the monitor.
            QMetaObject::invokeMethod(server_, [server = server_, site = monitor.snapshot()] {
                server->publishLine(site);
            });
        }
    });
    connect(&monitor, &SiteMonitor::alarmRaised, server_, &WebServer::publishAlarm);
    connect(&monitor, &SiteMonitor::siloCurrentChanged, server_, &WebServer::publishSilo);
}

QString WebService::start() {
    // Gives invokeMethod a target on thread_ before a server exists.
    anchor_ = new QObject;
    anchor_->moveToThread(&thread_);
    thread_.start();
    QString problem;
    QMetaObject::invokeMethod(
        anchor_,
        [this, &problem] {
            // Built on thread_ rather than moved there, because its timers are members without a
            // parent and moveToThread() would leave them behind. Writing problem by reference
            // works because the blocking call holds start() until the lambda is done.
            server_ = new WebServer(config_);
            problem = server_->start();
            if (!problem.isEmpty()) {
                delete server_;
                server_ = nullptr;
            } else {
                url_ = server_->url();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!problem.isEmpty()) {
        thread_.quit();
        thread_.wait();
    }
    return problem;
}

} // namespace granolux::web
