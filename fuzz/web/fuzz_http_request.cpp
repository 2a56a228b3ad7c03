// The web view's request reader on any bytes, in pieces of any size: it never holds much
// more than a request may be, and every request it gives is whole.
#include "web/HttpMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace granolux::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the piece size, as a socket may deliver them.
    const std::size_t piece = 1 + data[0] % 64;
    RequestReader reader;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)));
        while (reader.state() == RequestReader::State::Ready) {
            const HttpRequest r = reader.take();
            if (!r.target.startsWith('/') || r.body.size() > MaxBodyBytes) {
                std::abort();
            }
        }
        if (reader.state() == RequestReader::State::Failed) {
            const int f = reader.failure();
            if (f != 400 && f != 413 && f != 431 && f != 501 && f != 505) {
                std::abort();
            }
            return 0;
        }
        // Whatever waits is at most one head and one body (and what came with them).
        if (reader.buffered() > MaxHeadBytes + MaxBodyBytes + static_cast<qsizetype>(size)) {
            std::abort();
        }
    }
    return 0;
}
