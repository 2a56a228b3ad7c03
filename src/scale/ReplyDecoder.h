#pragma once
// The decoders of what the scale line delivers, as pure functions: (parser state, received
// bytes) -> (new state, events). No settings, window or globals inside; the scale link feeds
// them and applies the events, and a line monitor can show the same events.
//
// GEDGE GS1650 frame: "[" at its first position, three characters not interpreted, the weight
// field (7 characters, a decimal number with blanks around it, "." as its decimal point
// whatever the PC's language), three characters not interpreted and the closing "]": 15 in
// all. Characters from a "[" that do not have that layout are no frame: line noise got into
// the reply, and the request it would answer is not answered at all.
// KUBOTA KL-D1000 reading: STX, 7 characters, the weight field (7, its blanks removed), at
// least one more character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace granolux {

enum class ReplyEventKind {
    NothingYet,    // waiting for more characters
    Weight,        // a whole frame answering the request of `silo`
    BadWeight,     // a whole frame answering `silo`, its weight field not a number
    Reading,       // a KUBOTA reading
    ConnectReport, // the modem's connect report while dialling
    ModemResult,   // another modem result code (BUSY, NO CARRIER, ...)
    NoFrameStart,  // characters dropped: no frame start among them
    Unasked,       // a frame, or the rest of a reply, that no waiting request is owed
    CutShort,      // a frame start followed by another before the frame was whole
    NotAFrame,     // a frame start without the closing "]" where the frame puts it
};

// A short name for the kind ("weight", "ignored: no frame start", ...), for a monitor.
const char* ReplyEventName(ReplyEventKind kind);

struct ReplyEvent {
    ReplyEventKind kind = ReplyEventKind::NothingYet;
    int silo = 0;           // Weight, BadWeight: the silo the request was sent to
    std::string weightText; // Weight, BadWeight: the field as received; Reading: its blanks
                            // removed; ModemResult: the code ("BUSY")
    double weight = 0;      // Weight: the field's value
    std::string frame;      // the raw characters the event is about

    bool operator==(const ReplyEvent&) const = default;
};

enum class LinkPhase {
    NotConnected, // nothing is decoded; characters are kept
    Dialling,     // the modem's reports are looked for
    Connected,    // weight frames are decoded
};

struct ReplyParserState {
    // ReplyBuffer: what has arrived and is not used up yet (its newest characters only).
    std::string buffer;
    // The silo whose request may still be answered; 0 when none is.
    int awaitedSilo = 0;
    // Characters of the reply last answered (or spoilt) that are still to come: a reply runs
    // for ReplyLength characters from its frame start, and the next request waits for them.
    std::size_t replyOwed = 0;

    bool operator==(const ReplyParserState&) const = default;
};

struct DecodeResult {
    ReplyParserState state;
    // The buffer once the bytes were added, before anything was taken from it.
    std::string accumulated;
    std::vector<ReplyEvent> events;
};

inline constexpr std::size_t ReplyBufferLimit = 4096;
inline constexpr std::size_t GedgeFrameLength = 15;
// What the original waited for before it read a reply: the scale's replies are at least this
// long (a frame, its tare frame and the line end).
inline constexpr std::size_t GedgeReplyLength = 30;
inline constexpr std::size_t KubotaReadingLength = 16;

// GEDGE GS1650: bytes received in `phase`.
DecodeResult DecodeGedge(ReplyParserState state, std::string_view received, LinkPhase phase);
// A request for `silo` is about to be sent: what arrived before it answers an earlier request
// and is dropped (reported as Unasked); from now on the next whole frame is this silo's,
// unless a spoilt frame (cut short, or no frame at all) comes first.
DecodeResult ExpectReply(ReplyParserState state, int silo);
// The request may no longer be answered: later frames are owed to nobody.
ReplyParserState StopWaiting(ReplyParserState state);

// The first line of `received` that is a modem result code other than CONNECT (BUSY,
// NO CARRIER, NO DIALTONE, NO ANSWER, ERROR; blanks around it ignored), once a line end follows
// it; `end` is the position of that line end.
struct ModemResult {
    std::optional<std::string> code;
    std::size_t end = 0;
};
ModemResult ModemResultCode(std::string_view received);

// KUBOTA KL-D1000, in any phase.
DecodeResult DecodeKubota(ReplyParserState state, std::string_view received);
// Any other model: kept, nothing decoded.
DecodeResult KeepReceived(ReplyParserState state, std::string_view received);

} // namespace granolux
