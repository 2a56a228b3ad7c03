/*
 * Puts load on a web server in the same process and measures how it answers. startBenchServer
 * brings the server up, then WebLoad opens its sockets and timers on its own thread, where their
 * callbacks run too. Answer times pass through a vector under a mutex and the counters are
 * atomics, so another thread can read both while the load runs. percentile expects the sorted
 * times that takeLatencies hands out.
 */
#pragma once
// The web view's load for the benchmarks: a server with one user, and on a thread of its own
// the clients that hit it: pollers asking for /api/v1/status every 500 ms and event streams
// held open, with each answer's time kept.
#include "web/WebServer.h"

#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace granolux::bench {

// Resident memory of this process in kB.
inline long residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:", a tab, then "51200 kB" is cut after the 6 characters of the label, trimmed
            // and split at the space, which gives 51200.
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

class WebLoad : public QObject {
public:
    WebLoad(quint16 port, int pollers, int streams) : port_(port), pollers_(pollers), streams_(streams) {
        // The move must come before open() is queued: the call then runs on thread_, and the
        // sockets and timers created there belong to that thread. The constructor returns without
        // waiting for any connection.
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(this, [this] { open(); });
    }
    ~WebLoad() override {
        // Sockets and timers must be destroyed on the thread they live in, so the clearing runs
        // there and this call blocks until it is done. Destroying a WebLoad from its own thread
        // would deadlock here.
        QMetaObject::invokeMethod(this, [this] { sockets_.clear(); timers_.clear(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    // Answer times in ms since the last call, sorted.
    std::vector<double> takeLatencies() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        out.swap(latencies_);
        std::sort(out.begin(), out.end());
        return out;
    }
    long failures() const { return failures_.load(); }
    long events() const { return events_.load(); }
    long sent() const { return sent_.load(); }

private:
    void open() {
        // The header brings its own line end, so the "\r\n" that follows it in each request forms
        // the empty line closing the headers.
        const QByteArray auth = "Authorization: Basic " + QByteArray("bench:bench").toBase64() + "\r\n";
        for (int i = 0; i < pollers_; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* s = socket.get();
            auto sentAt = std::make_shared<qint64>(0);
            auto got = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, s, [this, s, sentAt, got] {
                *got += s->readAll();
                // TCP may deliver an answer in pieces, so got keeps what has come until headers
                // and body are complete. With the blank line found at 100 and a length of 50, 154
                // bytes are needed.
                const qsizetype end = got->indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                const qsizetype at = got->indexOf("Content-Length: ");
                const int length = at >= 0 ? got->mid(at + 16, 12).split('\r').first().toInt() : 0;
                if (got->size() < end + 4 + length) {
                    return;
                }
                // An answer with another status counts as a failure, yet its time is still
                // recorded below.
                if (!got->startsWith("HTTP/1.1 200")) {
                    ++failures_;
                }
                got->remove(0, end + 4 + length);
                std::lock_guard<std::mutex> lock(mutex_);
                latencies_.push_back(static_cast<double>(clock_.nsecsElapsed() - *sentAt) / 1e6);
            });
            // A poller sends its requests over one connection and never reconnects, so losing it
            // counts as a failure.
            connect(s, &QTcpSocket::disconnected, s, [this] { ++failures_; });
            s->connectToHost(QHostAddress::LocalHost, port_);
            // The single shot below starts this timer after i * 500 / pollers_ ms: with 200
            // pollers, number 1 starts at 2 ms and number 199 at 497 ms. The first request follows
            // 500 ms after that.
            auto timer = std::make_unique<QTimer>();
            timer->setInterval(500);
            // Coarse timers would bunch the clients into bursts that no set of real ones makes.
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer.get(), &QTimer::timeout, s, [s, sentAt, auth, this] {
                if (s->state() == QAbstractSocket::ConnectedState) {
                    *sentAt = clock_.nsecsElapsed();
                    ++sent_;
                    s->write("GET /api/v1/status HTTP/1.1\r\nHost: bench\r\n" + auth + "\r\n");
                    s->flush(); // now, not when this thread next returns to its loop
                }
            });
            // Spread over the half second, as independent clients would be.
            QTimer::singleShot(i * 500 / std::max(1, pollers_), timer.get(), [t = timer.get()] { t->start(); });
            sockets_.push_back(std::move(socket));
            timers_.push_back(std::move(timer));
        }
        for (int i = 0; i < streams_; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* s = socket.get();
            connect(s, &QTcpSocket::connected, s, [s, auth] {
                s->write("GET /api/v1/events HTTP/1.1\r\nHost: bench\r\n" + auth + "\r\n");
            });
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                events_ += s->readAll().count("event: ");
            });
            connect(s, &QTcpSocket::disconnected, s, [this] { ++failures_; });
            s->connectToHost(QHostAddress::LocalHost, port_);
            sockets_.push_back(std::move(socket));
        }
        // Starting the clock last is early enough: the timers need this thread's event loop, which
        // cannot run until open() returns.
        clock_.start();
    }

    QThread thread_;
    quint16 port_;
    int pollers_;
    int streams_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    std::vector<std::unique_ptr<QTimer>> timers_;
    std::mutex mutex_;
    std::vector<double> latencies_;
    std::atomic<long> failures_{0};
    std::atomic<long> events_{0};
    std::atomic<long> sent_{0};
};

// Takes ascending values; an empty list gives 0. For 9 values q = 0.5 gives index 4, the middle
// one, and q = 1 gives 9, which is held to 8.
inline double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

// The server as the program runs it, with the one user "bench" (password "bench").
inline std::unique_ptr<web::WebService> startBenchServer(std::function<SiteSnapshotPtr()> snapshot) {
    web::InitialiseCrypto();
    web::WebServerConfig config;
    config.port = 0;
    config.app.users = {web::WebUser{"bench", web::HashPassword("bench")}};
    config.app.snapshot = std::move(snapshot);
    auto service = std::make_unique<web::WebService>(config);
    const QString problem = service->start();
    // An empty text from start() means success; otherwise the caller gets null and must check for
    // it.
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "web view: %s\n", qPrintable(problem));
        return nullptr;
    }
    return service;
}

} // namespace granolux::bench
