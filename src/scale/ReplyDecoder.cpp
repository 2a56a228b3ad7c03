#include "scale/ReplyDecoder.h"

#include "core/UDF.h"

#include <algorithm>
#include <array>

namespace granolux {
namespace {

constexpr char STX = '\x02';
constexpr std::string_view Connect = "CONNECT";
constexpr std::string_view NoCarrier = "NO CARRIER";
constexpr std::string_view RequestEnd = "GPG?]";
// The modem's other verbal result codes.
constexpr std::array<std::string_view, 6> ResultCodes{"BUSY",         "NO CARRIER", "NO DIALTONE",
                                                      "NO DIAL TONE", "NO ANSWER",  "ERROR"};

DecodeResult accumulate(ReplyParserState state, std::string_view received) {
    state.buffer.append(received);
    // The oldest characters go first: 4090 kept and 10 received make 4100, so 4 are erased from
    // the front. This bounds the buffer when nothing in it can be decoded.
    if (state.buffer.size() > ReplyBufferLimit) {
        state.buffer.erase(0, state.buffer.size() - ReplyBufferLimit);
    }
    DecodeResult result;
    result.accumulated = state.buffer;
    result.state = std::move(state);
    return result;
}

void add(DecodeResult& result, ReplyEventKind kind, std::string frame, int silo = 0) {
    ReplyEvent event;
    event.kind = kind;
    event.silo = silo;
    event.frame = std::move(frame);
    result.events.push_back(std::move(event));
}

// Takes the first `count` characters, which hold no frame start: line noise, or the modem
// telling that the carrier is gone.
void dropNoise(DecodeResult& result, std::size_t count) {
    std::string& buffer = result.state.buffer;
    std::string text = buffer.substr(0, count);
    buffer.erase(0, count);
    if (text.find(NoCarrier) != std::string::npos) {
        ReplyEvent event;
        event.kind = ReplyEventKind::ModemResult;
        event.weightText = std::string(NoCarrier);
        event.frame = std::move(text);
        result.events.push_back(std::move(event));
        return;
    }
    add(result, ReplyEventKind::NoFrameStart, std::move(text));
}

// The request is spoilt by what got into its reply: no later frame may stand in for it, since
// that could be the tare frame of the same reply or the noise's own.
void spoil(DecodeResult& result, ReplyEventKind kind, std::size_t count) {
    std::string& buffer = result.state.buffer;
    const int silo = result.state.awaitedSilo;
    if (silo != 0) {
        result.state.awaitedSilo = 0;
        result.state.replyOwed = GedgeReplyLength - std::min(GedgeReplyLength, buffer.size());
    }
    add(result, kind, buffer.substr(0, count), silo);
    buffer.erase(0, count);
}

void decodeFrames(DecodeResult& result) {
    std::string& buffer = result.state.buffer;
    while (!buffer.empty()) {
        const std::size_t open = buffer.find('[');
        if (open == std::string::npos) {
            // Kept: the beginning of a "NO CARRIER" still on its way.
            const std::size_t keep = NoCarrier.size() - 1;
            if (buffer.find(NoCarrier) != std::string::npos) {
                dropNoise(result, buffer.size());
            } else if (buffer.size() > keep) {
                dropNoise(result, buffer.size() - keep);
            }
            break;
        }
        if (open > 0) {
            dropNoise(result, open);
            continue;
        }
        // A second start before the frame is whole: this one lost characters.
        const std::size_t restart = buffer.find('[', 1);
        if (restart != std::string::npos && restart < GedgeFrameLength) {
            // A line that echoes (a two-wire adapter) hands back the request itself: that is
            // no part of the reply.
            if (restart > RequestEnd.size() &&
                buffer.compare(restart - RequestEnd.size(), RequestEnd.size(), RequestEnd) == 0) {
                add(result, ReplyEventKind::CutShort, buffer.substr(0, restart));
                buffer.erase(0, restart);
            } else {
                spoil(result, ReplyEventKind::CutShort, restart);
            }
            continue;
        }
        if (buffer.size() < GedgeFrameLength) {
            break;
        }
        if (buffer[GedgeFrameLength - 1] != ']') {
            // Only the start is dropped: a frame may still begin after it.
            spoil(result, ReplyEventKind::NotAFrame, 1);
            continue;
        }
        std::string frame = buffer.substr(0, GedgeFrameLength);
        buffer.erase(0, GedgeFrameLength);
        const int silo = result.state.awaitedSilo;
        if (silo == 0) {
            add(result, ReplyEventKind::Unasked, std::move(frame));
            continue;
        }
        // Answered, whatever the field holds: the rest of this reply is owed to nobody.
        result.state.awaitedSilo = 0;
        result.state.replyOwed =
            GedgeReplyLength - GedgeFrameLength -
            std::min(GedgeReplyLength - GedgeFrameLength, buffer.size());
        ReplyEvent event;
        event.silo = silo;
        event.weightText = frame.substr(4, 7);
        event.kind = WeightFieldValue(event.weightText, event.weight) ? ReplyEventKind::Weight
                                                                      : ReplyEventKind::BadWeight;
        event.frame = std::move(frame);
        result.events.push_back(std::move(event));
    }
}

void decodeModem(DecodeResult& result) {
    std::string& buffer = result.state.buffer;
    // CONNECT alone is not enough: the buffer must hold more than 10 characters, which lets more
    // of the report arrive. "\r\nCONNECT\r" has 10 and waits; the "\n" after it makes 11. The
    // whole buffer is then used up, so none of it is later read as part of a frame.
    if (buffer.find(Connect) != std::string::npos && buffer.size() > 10) {
        add(result, ReplyEventKind::ConnectReport, buffer);
        buffer.clear();
        result.state.awaitedSilo = 0;
        return;
    }
    // For "\r\nBUSY\r\n" the code ends at position 6, and 6 characters are erased. The line end
    // left behind reads as blank lines in the next pass, which finds no code and returns.
    while (true) {
        const ModemResult found = ModemResultCode(buffer);
        if (!found.code) {
            return;
        }
        ReplyEvent event;
        event.kind = ReplyEventKind::ModemResult;
        event.weightText = *found.code;
        event.frame = buffer.substr(0, found.end);
        buffer.erase(0, found.end);
        result.events.push_back(std::move(event));
    }
}

} // namespace

const char* ReplyEventName(ReplyEventKind kind) {
    switch (kind) {
    case ReplyEventKind::NothingYet:
        return "nothing yet";
    case ReplyEventKind::Weight:
        return "weight for the polled silo";
    case ReplyEventKind::BadWeight:
        return "weight field not a number";
    case ReplyEventKind::Reading:
        return "reading";
    case ReplyEventKind::ConnectReport:
        return "connect report";
    case ReplyEventKind::ModemResult:
        return "modem result code";
    case ReplyEventKind::NoFrameStart:
        return "ignored: no frame start";
    case ReplyEventKind::Unasked:
        return "ignored: no request waiting";
    case ReplyEventKind::CutShort:
        return "ignored: frame cut short";
    case ReplyEventKind::NotAFrame:
        return "ignored: not a frame (noise in the reply)";
    }
    return "?";
}

// Compares whole lines, so a code inside a longer line is not matched. Blank lines, as between CR
// and LF, are passed over.
ModemResult ModemResultCode(std::string_view received) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = received.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            return {}; // a line not yet ended may still grow
        }
        std::string_view line = received.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            line = line.substr(first, line.find_last_not_of(' ') - first + 1);
            for (std::string_view code : ResultCodes) {
                if (line == code) {
                    return {std::string(code), end};
                }
            }
        }
        start = end + 1;
    }
}

DecodeResult DecodeGedge(ReplyParserState state, std::string_view received, LinkPhase phase) {
    state.replyOwed -= std::min(state.replyOwed, received.size());
    DecodeResult result = accumulate(std::move(state), received);
    if (phase == LinkPhase::Dialling) {
        decodeModem(result);
    } else if (phase == LinkPhase::Connected) {
        decodeFrames(result);
    }
    if (result.events.empty()) {
        add(result, ReplyEventKind::NothingYet, {});
    }
    return result;
}

DecodeResult ExpectReply(ReplyParserState state, int silo) {
    DecodeResult result;
    if (!state.buffer.empty()) {
        add(result, ReplyEventKind::Unasked, std::move(state.buffer));
        state.buffer.clear();
    }
    state.awaitedSilo = silo;
    state.replyOwed = 0;
    result.state = std::move(state);
    return result;
}

ReplyParserState StopWaiting(ReplyParserState state) {
    state.awaitedSilo = 0;
    return state;
}

DecodeResult DecodeKubota(ReplyParserState state, std::string_view received) {
    DecodeResult result = accumulate(std::move(state), received);
    std::string& buffer = result.state.buffer;
    while (!buffer.empty()) {
        if (buffer.front() != STX) {
            // Only what precedes the next reading is line noise or the tail of a lost one.
            const std::size_t next = buffer.find(STX);
            const std::size_t count = next == std::string::npos ? buffer.size() : next;
            add(result, ReplyEventKind::NoFrameStart, buffer.substr(0, count));
            buffer.erase(0, count);
            continue;
        }
        // A start inside the frame means this reading lost characters: the next one counts.
        const std::size_t restart = buffer.find(STX, 1);
        // Positions 0 to 14 are STX, 7 characters and the weight field. An STX at 15 starts the
        // next reading and also serves as this one's 16th character; one before 15 cuts this
        // reading short.
        if (restart != std::string::npos && restart < KubotaReadingLength - 1) {
            add(result, ReplyEventKind::CutShort, buffer.substr(0, restart));
            buffer.erase(0, restart);
            continue;
        }
        if (buffer.size() < KubotaReadingLength) {
            break;
        }
        // A reading streamed back to back with the next keeps that next one.
        const std::size_t next = buffer.find(STX, KubotaReadingLength - 1);
        // Without a further STX the whole buffer belongs to this reading, trailing characters
        // included. Characters of the same reading that arrive later are reported as NoFrameStart.
        const std::size_t count = next == std::string::npos ? buffer.size() : next;
        ReplyEvent event;
        event.kind = ReplyEventKind::Reading;
        event.weightText = RemoveSpaces(buffer.substr(8, 7));
        event.frame = buffer.substr(0, count);
        buffer.erase(0, count);
        result.events.push_back(std::move(event));
    }
    if (result.events.empty()) {
        add(result, ReplyEventKind::NothingYet, {});
    }
    return result;
}

// Nothing is taken off, so the buffer grows to ReplyBufferLimit and then holds the newest
// characters.
DecodeResult KeepReceived(ReplyParserState state, std::string_view received) {
    DecodeResult result = accumulate(std::move(state), received);
    add(result, ReplyEventKind::NothingYet, {});
    return result;
}

} // namespace granolux
