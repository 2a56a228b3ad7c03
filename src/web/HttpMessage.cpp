/*
 * Cuts HTTP/1.x requests out of a byte stream and writes responses as bytes. RequestReader
 * collects input in feed() until a request is Ready; take() then hands it out and parses on with
 * the bytes left over, so requests sent back to back come out one by one, in order. After a
 * failure the reader drops its buffer and ignores further input, with failure_ holding the HTTP
 * status that fits the error.
 */
#include "web/HttpMessage.h"

#include <QUrl>

namespace granolux::web {

// The comparison is exact and parse() stores names in lower case, so name must be lower case too.
// The first of several equal headers wins, and a missing header looks the same as an empty one.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::keepAlive() const {
    const QByteArray connection = header("connection").toLower();
    // HTTP/1.0 closes unless the client asks otherwise; HTTP/1.1 stays open unless it asks for the
    // close.
    if (version == "HTTP/1.0") {
        return connection.contains("keep-alive");
    }
    return !connection.contains("close");
}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, old] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            old = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QByteArray HttpResponse::bytes(bool keepAlive) const {
    QByteArray out;
    out.reserve(256 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
    for (const auto& [key, value] : headers) {
        out += key + ": " + value + "\r\n";
    }
    // A stream has no known length, so Content-Length is left out and the body is just its first
    // part; keepAlive and headOnly play no role here.
    if (eventStream) {
        out += "Connection: keep-alive\r\n\r\n" + body;
        return out;
    }
    // The length is that of the full body even with headOnly, so a HEAD answer states what a GET
    // would send.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!headOnly) {
        out += body;
    }
    return out;
}

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

RequestReader::State RequestReader::feed(const QByteArray& bytes) {
    if (state_ == State::Failed) {
        return state_;
    }
    buffer_ += bytes;
    // While a request is Ready, new bytes are only stored. Parsing again would overwrite its
    // finished body with an empty one, as bodyLength_ is already 0.
    if (state_ == State::NeedMore) {
        state_ = parse();
    }
    return state_;
}

// Call only in state Ready, as head_ is dereferenced unchecked.
HttpRequest RequestReader::take() {
    HttpRequest request = std::move(*head_);
    // A moved-from optional still holds a value, and parse() would take it for a head that waits
    // for its body.
    head_.reset();
    state_ = State::NeedMore;
    state_ = parse();
    // A further request already complete stays Ready for the next take().
    return request;
}

namespace {

bool isToken(const QByteArray& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || QByteArray("()<>@,;:\\\"/[]?={}").contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Works in two stages: head_ stays empty until a whole head has been read and checked, then keeps
// it across calls until bodyLength_ bytes of body are there. The caller must store the returned
// state.
RequestReader::State RequestReader::parse() {
    auto fail = [this](int status) {
        failure_ = status;
        buffer_.clear();
        head_.reset();
        return State::Failed;
    };
    if (!head_) {
        // Blank lines before a request are allowed (RFC 9112 2.2).
        while (buffer_.startsWith("\r\n")) {
            buffer_.remove(0, 2);
        }
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            // Without this limit a head that never ends would grow the buffer on and on.
            return buffer_.size() > MaxHeadBytes ? fail(431) : State::NeedMore;
        }
        if (end + 4 > MaxHeadBytes) {
            return fail(431);
        }
        const QByteArray head = buffer_.left(end);
        buffer_.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        // Two blanks in a row give an empty fourth part and so a 400, as does a target not
        // starting with a slash.
        if (start.size() != 3 || !isToken(start[0]) || !start[1].startsWith('/')) {
            return fail(400);
        }
        HttpRequest request;
        request.method = start[0];
        request.target = start[1];
        request.version = start[2];
        if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
            // HTTP/2.0 gets 505, a word such as FOO gets 400.
            return fail(request.version.startsWith("HTTP/") ? 505 : 400);
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon, an empty name and a blank before the colon, as in
            // "Host : x".
            if (colon <= 0 || !isToken(line.left(colon))) {
                return fail(400);
            }
            request.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype mark = request.target.indexOf('?');
        const QByteArray rawPath = mark < 0 ? request.target : request.target.left(mark);
        // Decoded only after the split, so a %3F in the path does not start a query.
        request.path = QUrl::fromPercentEncoding(rawPath);
        if (mark >= 0) {
            // Form and query encoding writes a blank as '+'.
            QByteArray rawQuery = request.target.mid(mark + 1);
            // A literal plus arrives as %2B and is not touched: a+b%2Bc becomes a%20b%2Bc.
            rawQuery.replace('+', "%20");
            request.query.setQuery(QString::fromLatin1(rawQuery));
        }
        // Only Content-Length delimits a body here; a chunked one would be read as the next
        // request.
        if (!request.header("transfer-encoding").isEmpty()) {
            return fail(501);
        }
        qsizetype length = 0;
        const QByteArray lengthText = request.header("content-length");
        if (!lengthText.isEmpty()) {
            bool ok = false;
            const qlonglong value = lengthText.toLongLong(&ok);
            if (!ok || value < 0) {
                return fail(400);
            }
            // Checked before the body is awaited, so an oversized one is refused on its
            // announcement.
            if (value > MaxBodyBytes) {
                return fail(413);
            }
            length = static_cast<qsizetype>(value);
        }
        head_ = std::move(request);
        bodyLength_ = length;
    }
    // With a length of 10 and 4 bytes there, the next feed() skips the head and comes straight
    // back here.
    if (buffer_.size() < bodyLength_) {
        return State::NeedMore;
    }
    head_->body = buffer_.left(bodyLength_);
    // What follows the body belongs to the next request and stays for take() to parse.
    buffer_.remove(0, bodyLength_);
    bodyLength_ = 0;
    return State::Ready;
}

} // namespace granolux::web
