/*
 * Runs the Mosquitto command-line programs as child processes, so MQTT code can be tested against
 * a live broker. The broker's constructor prepares ports, passwords, certificates and
 * configuration and folds each result into one flag, so valid() is to be checked before start().
 * Since the configuration is written once, stop() followed by start() comes back on the same ports
 * with the same stored sessions. The subscriber takes its port and login from the broker, so it is
 * created after a successful start(); it collects output lines and splits them into topic and
 * payload.
 */
#pragma once
// A real Mosquitto broker for a test: its own config, password file and persistence in a
// temporary folder, on a free loopback port, optionally with a TLS listener whose server
// certificate a test CA (made with openssl) signs. Stopped and started again to make an
// outage; the subscriber's session and its queued messages survive that.
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace granolux::test {

// Binds to port 0, for which the kernel picks an unused port, and reads the choice back with
// getsockname(). The socket is closed again, so the number is a proposal and not a reservation.
inline int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Waits up to 30 seconds for the program; failing to start, crashing, timing out and a non-zero
// exit code all give false, with its output in the warning. An empty folder means the test's own
// working directory.
inline bool Run(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

class TestBroker {
public:
    static constexpr const char* User = "granolux";
    // The space and the colon arrive intact because the arguments are passed as a list, with no
    // shell to split them.
    static constexpr const char* Password = "pa ss:word";

    explicit TestBroker(bool tls = false) : tls_(tls) {
        port = FreePort();
        const QString d = dir_.path();
        ok_ = Run("mosquitto_passwd", {"-c", "-b", d + "/passwd", User, Password});
        if (tls_) {
            tlsPort = FreePort();
            // Two authorities: "ca" signs the server certificate below, "other" signs nothing, so
            // a client that is given otherCa() cannot verify this broker.
            ok_ = ok_ && MakeCa(d, "ca") && MakeCa(d, "other") &&
                  Run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                                  "/CN=localhost"},
                      d);
            QFile ext(d + "/san.ext");
            ok_ = ok_ && ext.open(QIODevice::WriteOnly) &&
                  ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") > 0;
            // Closing flushes the text to disk before openssl reads it in the next step.
            ext.close();
            ok_ = ok_ && Run("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
                                         "-CAkey", "ca.key", "-CAcreateserial", "-out",
                                         "server.pem", "-days", "2", "-extfile", "san.ext"},
                             d);
        }
        QFile conf(d + "/mosquitto.conf");
        // One password file serves both listeners because per_listener_settings is false. The log
        // has to go to stderr, since start() waits for a line in it.
        QByteArray text = "per_listener_settings false\nallow_anonymous false\n"
                          "password_file " + d.toUtf8() + "/passwd\n"
                          "persistence true\npersistence_location " + d.toUtf8() + "/\n"
                          "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                          "listener " + QByteArray::number(port) + " 127.0.0.1\n";
        // Certificate options belong to the listener named before them, so they must follow this
        // second one; the first listener stays plain.
        if (tls_) {
            text += "listener " + QByteArray::number(tlsPort) + " 127.0.0.1\n"
                    "cafile " + d.toUtf8() + "/ca.pem\ncertfile " + d.toUtf8() +
                    "/server.pem\nkeyfile " + d.toUtf8() + "/server.key\n";
        }
        if (::geteuid() == 0) {
            text += "user root\n"; // else it drops to the mosquitto user, who cannot read here
        }
        ok_ = ok_ && conf.open(QIODevice::WriteOnly) && conf.write(text) == text.size();
    }
    ~TestBroker() { stop(); }

    bool valid() const { return ok_; }
    QString folder() const { return dir_.path(); }
    QString ca() const { return dir_.path() + "/ca.pem"; }
    QString otherCa() const { return dir_.path() + "/other.pem"; }

    // Started once it says it runs: a port that accepts might be another program's, taken
    // between FreePort() and the broker's bind.
    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start("mosquitto", {"-c", dir_.path() + "/mosquitto.conf"});
        if (!process_->waitForStarted(10000)) {
            return false;
        }
        QByteArray said;
        // At most 200 waits of 50 ms, about 10 seconds, and fewer if the broker exits. The output
        // is accumulated, as the awaited word may be split between two reads.
        for (int i = 0; i < 200 && process_->state() == QProcess::Running; ++i) {
            process_->waitForReadyRead(50);
            said += process_->readAll();
            if (said.contains(" running") && Accepts(port) && (!tls_ || Accepts(tlsPort))) {
                // Its later lines are read and dropped, so a full pipe never blocks it.
                QObject::connect(process_.get(), &QProcess::readyRead, process_.get(),
                                 [p = process_.get()] { p->readAll(); });
                return true;
            }
        }
        qWarning("mosquitto did not start: %s", said.constData());
        return false;
    }
    // SIGTERM: the broker saves its sessions, so the subscriber's queue survives.
    void stop() {
        // Waiting for the exit matters: the sessions are then written and the ports released
        // before a following start().
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            process_->waitForFinished(10000);
        }
        process_.reset();
    }
    qint64 pid() const { return process_ ? process_->processId() : 0; }

    int port = 0;
    int tlsPort = 0;

private:
    static bool MakeCa(const QString& d, const QString& name) {
        // A self-signed certificate and its key, named after the authority. The key is unencrypted
        // (-nodes), so openssl asks for no passphrase.
        return Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
                               "-out", name + ".pem", "-days", "2", "-subj", "/CN=Test " + name},
                   d);
    }

    QTemporaryDir dir_;
    bool tls_;
    bool ok_ = false;
    std::unique_ptr<QProcess> process_;
};

// mosquitto_sub with a session of its own kept by the broker (QoS 1, clean session off), so
// nothing published while it reconnects after an outage is missed. Lines "topic payload".
class TestSubscriber {
public:
    // The id names the session at the broker: two subscribers running at once need different ids,
    // or the later one displaces the earlier.
    TestSubscriber(const TestBroker& broker, const QStringList& topics, const QString& id) {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(broker.port), "-u",
                         TestBroker::User, "-P", TestBroker::Password, "-q", "1", "-c", "-i", id,
                         "-v", "-F", "%t %p"};
        for (const QString& t : topics) {
            args << "-t" << t;
        }
        // Error messages go to the test's own stderr and so can't be mistaken for a message line.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("mosquitto_sub", args);
        process_.waitForStarted(10000);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { take(); });
    }
    ~TestSubscriber() {
        // Ended here, while buffer_ and messages_ still exist, because output arriving during the
        // wait may still call take(). process_ itself is destroyed after them.
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Every message so far, oldest first.
    const std::vector<std::pair<QString, QByteArray>>& messages() {
        take();
        return messages_;
    }
    std::vector<QByteArray> on(const QString& topic) {
        std::vector<QByteArray> out;
        for (const auto& m : messages()) {
            if (m.first == topic) {
                out.push_back(m.second);
            }
        }
        return out;
    }
    // The placeholder tells "no message yet" from a message with an empty payload.
    QByteArray last(const QString& topic) {
        const auto all = on(topic);
        return all.empty() ? QByteArray("<none>") : all.back();
    }

private:
    // Moves complete lines from buffer_ to messages_; an unfinished tail waits for the next call.
    // With "a/b 12" and a newline followed by "a/c", one message is added and "a/c" is kept.
    void take() {
        buffer_ += process_.readAllStandardOutput();
        for (;;) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end < 0) {
                return;
            }
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            // Splits at the first space: "x/y hello world" gives topic "x/y" and payload "hello
            // world". Topics used here must therefore hold no space, and payloads no newline.
            const qsizetype space = line.indexOf(' ');
            messages_.emplace_back(QString::fromUtf8(space < 0 ? line : line.left(space)),
                                   space < 0 ? QByteArray() : line.mid(space + 1));
        }
    }
    QProcess process_;
    QByteArray buffer_;
    std::vector<std::pair<QString, QByteArray>> messages_;
};

} // namespace granolux::test
