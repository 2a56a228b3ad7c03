#pragma once
// HTTP/1.1 requests and responses as the web view needs them: an incremental request reader
// that holds at most the limits (a request head of 16 KB, a body of 64 KB) and refuses more
// before it is read, and the bytes of a response. Plain logic; the server feeds it what a
// socket delivers.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace granolux::web {

constexpr qsizetype MaxHeadBytes = 16 * 1024;
constexpr qsizetype MaxBodyBytes = 64 * 1024;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QString path;       // percent-decoded
    QUrlQuery query;
    QByteArray version; // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // The first header of that (lower-case) name; empty when missing.
    QByteArray header(const QByteArray& name) const;
    // HTTP/1.1 without "Connection: close", or HTTP/1.0 with "keep-alive".
    bool keepAlive() const;
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body is left out (a HEAD request) but its length still told.
    bool headOnly = false;
    // Leave the connection open after the head and hand it to the event stream.
    bool eventStream = false;
    // The login session an event stream was opened in (empty: HTTP Basic): the stream ends
    // with it.
    QByteArray session;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    // The status line, the headers, Content-Length (unless an event stream) and the body.
    QByteArray bytes(bool keepAlive) const;
};

const char* ReasonPhrase(int status);

// Reads one request after the other from the bytes of one connection.
class RequestReader {
public:
    enum class State { NeedMore, Ready, Failed };

    // Takes what arrived; afterwards state() tells whether a request is ready. Bytes past a
    // complete request stay for the next one (pipelining).
    State feed(const QByteArray& bytes);
    State state() const { return state_; }
    // With Ready: the request, and the reader goes on with the bytes after it.
    HttpRequest take();
    // With Failed: the status to answer (400, 413, 431, 501, 505) before closing.
    int failure() const { return failure_; }
    // Bytes held now: never much more than the head and body limits.
    qsizetype buffered() const { return buffer_.size(); }

private:
    State parse();

    QByteArray buffer_;
    State state_ = State::NeedMore;
    int failure_ = 0;
    std::optional<HttpRequest> head_; // read, waiting for its body
    qsizetype bodyLength_ = 0;
};

} // namespace granolux::web
