/*
 * Simulates the scale end of a serial line by turning received bytes into timed replies, without
 * touching a port or reading the clock after construction. received() hands bytes to the scale, or
 * to the modem until a call is up, and the answers go into out_, a map ordered by departure time.
 * The caller asks nextEvent() how long to wait and due() for what must leave by now. due() also
 * moves the state on: connecting, hanging up, and making stream frames and noise, so it has to run
 * for a dialled call to reach the scale. Cuts and noise draw on one seeded generator.
 */
#include "ScaleSim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace scalesim {
namespace {

constexpr char STX = '\x02';

// Gives exactly seven characters, padded with spaces on the left. A text that is still too long
// loses its last characters: 12345.678 with two decimals prints as "12345.68" and leaves as
// "12345.6". The frame lengths in gedgeReply rely on this width.
std::string field7(double weight, int decimals = 0) {
    const double scale = std::pow(10.0, decimals);
    double w = std::clamp(std::round(weight * scale) / scale, -999999.0, 9999999.0);
    char text[32];
    std::snprintf(text, sizeof text, "%7.*f", decimals, w);
    std::string out = text;
    return out.size() > 7 ? out.substr(0, 7) : out;
}

// Frame positions 2 to 4: the silo's ID fitted into two characters, then N for net.
std::string idPart(const std::string& id) {
    // A longer ID keeps its last two characters and a shorter one gets leading zeros: "123" gives
    // "23", "7" gives "07".
    std::string two =
        id.size() >= 2 ? id.substr(id.size() - 2) : std::string(2 - id.size(), '0') + id;
    return two;
}

// True when "AT", in either case, stands at pos itself, not only at the start of the text.
bool startsWithAt(const std::string& text, std::size_t pos) {
    return pos + 1 < text.size() && std::toupper(static_cast<unsigned char>(text[pos])) == 'A' &&
           std::toupper(static_cast<unsigned char>(text[pos + 1])) == 'T';
}

} // namespace

// On false, out is left as it was, since the fields are assigned only after each part has passed.
// silent is not touched in either case.
bool parseSilo(const std::string& text, SiloSpec& out) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        std::size_t colon = text.find(':', begin);
        // At the last part colon is npos, and the huge count that results makes substr take the
        // rest. A trailing colon leaves an empty part, which is refused below.
        parts.push_back(text.substr(begin, colon - begin));
        if (colon == std::string::npos) {
            break;
        }
        begin = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty()) {
        return false;
    }
    double values[3] = {0, 0, 0};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        char* end = nullptr;
        values[i - 1] = std::strtod(parts[i].c_str(), &end);
        // strtod must use up the whole part, so "12kg" fails. The empty check is needed because
        // strtod stops at once on an empty text, where *end is already the terminator.
        if (parts[i].empty() || *end != '\0') {
            return false;
        }
    }
    out.id = parts[0];
    out.weight = values[0];
    out.rate = values[1];
    out.capacity = values[2] > 0 ? values[2] : 30000;
    return true;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            // Exactly two hex digits are taken, so "\x414" is "A" followed by "4". With fewer, the
            // "\x" stays as typed and what follows is read as ordinary text.
            if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default:
            out += n;
        }
    }
    return out;
}

// The backslash is escaped too, so unescape() turns the result back into the same bytes.
std::string escape(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// options_ is declared before the other members and so is initialised first; nextNoise_ and
// random_ must read it and not the parameter, which has been moved from. A capacity of 0 or less
// is replaced because weightAt() divides by twice its value.
Simulator::Simulator(Options options, Clock::time_point start)
    : options_(std::move(options)), start_(start), nextStream_(start),
      nextNoise_(start + Millis(options_.noiseEveryMs)), random_(options_.seed) {
    for (auto& silo : options_.silos) {
        if (silo.capacity <= 0) {
            silo.capacity = 30000;
        }
    }
}

// The weight runs up and down between 0 and the capacity, computed from the start time alone, so
// calls may come in any order. With capacity 30000, weight 29000 and rate 100, after 20 s p is
// 31000 and the result 60000 - 31000 = 29000, already falling. A negative remainder is first moved
// up by one span: -500 becomes 59500 and gives 500.
double Simulator::weightAt(const SiloSpec& silo, Clock::time_point now) const {
    double seconds = std::chrono::duration<double>(now - start_).count();
    double span = 2 * silo.capacity;
    double p = std::fmod(silo.weight + silo.rate * seconds, span);
    if (p < 0) {
        p += span;
    }
    return p > silo.capacity ? span - p : p;
}

void Simulator::queue(const std::string& bytes, Clock::time_point when) {
    // The line is a queue: nothing overtakes what was sent before it.
    if (!out_.empty()) {
        when = std::max(when, std::prev(out_.end())->first);
    }
    // Entries with equal times keep their order of insertion in a multimap, so raising the time to
    // that of the last entry is enough to stay behind it.
    out_.emplace(when, bytes);
}

void Simulator::queueNoise(Clock::time_point when) {
    std::string bytes = noise(options_.noiseBytes);
    if (options_.noiseInside) {
        // Interference does not wait for a reply to end: it may fall between its pieces.
        out_.emplace(when, std::move(bytes));
    } else {
        queue(bytes, when);
    }
}

// Cuts are offsets into the reply, and each piece is queued separately so that due() returns it as
// a write of its own. A reply of 34 bytes in 3 pieces is cut at 11 and 22, giving 11, 11 and 12
// bytes.
void Simulator::queueReply(const std::string& reply, Clock::time_point when) {
    std::vector<std::size_t> cuts;
    if (options_.randomCuts && reply.size() > 1) {
        std::uniform_int_distribution<int> count(0, std::max(1, options_.pieces));
        std::uniform_int_distribution<std::size_t> at(1, reply.size() - 1);
        for (int n = count(random_); n > 0; --n) {
            cuts.push_back(at(random_));
        }
    } else if (options_.pieces > 1) {
        for (int k = 1; k < options_.pieces; ++k) {
            cuts.push_back(reply.size() * static_cast<std::size_t>(k) /
                           static_cast<std::size_t>(options_.pieces));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    // Random places can coincide, and more pieces than bytes gives repeated or zero offsets. Such
    // cuts are dropped, so the reply may leave in fewer pieces than asked for.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.erase(std::remove(cuts.begin(), cuts.end(), std::size_t{0}), cuts.end());
    std::size_t from = 0;
    Clock::time_point t = when;
    cuts.push_back(reply.size());
    for (std::size_t to : cuts) {
        if (to > from) {
            queue(reply.substr(from, to - from), t);
            t += Millis(options_.pieceGapMs);
        }
        from = to;
    }
}

std::string Simulator::gedgeReply(const SiloSpec& silo, Clock::time_point now) {
    ++replies_;
    std::string weight = field7(weightAt(silo, now), options_.decimals);
    // replies_ has already been raised, so with garbleEvery 3 the third and sixth replies are hit.
    // The garbled field is also seven characters wide, which keeps the frame length, and onReply
    // is given the garbled text.
    if (options_.garbleEvery > 0 &&
        replies_ % static_cast<std::uint64_t>(options_.garbleEvery) == 0) {
        weight = "  ERR  ";
    }
    if (onReply) {
        onReply(silo.id, weight, now);
    }
    std::string frame = "[" + idPart(silo.id) + "N" + weight + " kg]";
    std::string tail = "\r\n[" + idPart(silo.id) + "T" + field7(0) + " kg]";
    std::string reply = frame;
    auto length = static_cast<std::size_t>(std::max(1, options_.replyLength));
    // The frame has 15 characters and each tail 17. For the default length of 34 the loop stops at
    // 49, and the resize leaves the frame, one tail and the CR LF of the next. A length below 15
    // cuts the frame itself short. The prefix comes on top of this length.
    while (reply.size() < length) {
        reply += tail;
    }
    reply.resize(length);
    if (length == 34) {
        reply.replace(32, 2, "\r\n");
    }
    return options_.prefix + reply;
}

// Only the first silo is streamed, in whole kilograms whatever options_.decimals says; without
// silos the weight is 0.
std::string Simulator::kubotaFrame(Clock::time_point now) {
    double weight = options_.silos.empty() ? 0 : weightAt(options_.silos.front(), now);
    return std::string(1, STX) + "ST,GS, " + field7(weight) + "kg\r\n";
}

std::string Simulator::noise(int count) {
    // Printable junk without a frame start, so the frames stay findable; or, for a flood,
    // any printable character.
    static const std::string findable =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !#%&*+-./=?@^~";
    static const std::string printable = [] {
        std::string all;
        for (char c = ' '; c <= '~'; ++c) {
            all += c;
        }
        return all;
    }();
    const std::string& alphabet = options_.noiseAny ? printable : findable;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += alphabet[pick(random_)];
    }
    return out;
}

// The mode is tested once for the whole block, and a call comes up only in due(). Bytes that
// arrive after the connect time but before due() has run still go to the modem.
void Simulator::received(const std::string& bytes, Clock::time_point now) {
    if (dataMode()) {
        scaleBytes(bytes, now);
    } else {
        modemBytes(bytes, now);
    }
}

// Requests may arrive in pieces or several at once: scaleIn_ keeps an unfinished one until its "]"
// comes, and anything before a "[" is dropped.
void Simulator::scaleBytes(const std::string& bytes, Clock::time_point now) {
    scaleIn_ += bytes;
    while (true) {
        std::size_t open = scaleIn_.find('[');
        if (open == std::string::npos) {
            scaleIn_.clear();
            return;
        }
        std::size_t close = scaleIn_.find(']', open);
        if (close == std::string::npos) {
            scaleIn_.erase(0, open);
            // Bounds the buffer when a "[" is never closed.
            if (scaleIn_.size() > 256) {
                scaleIn_.clear();
            }
            return;
        }
        std::string request = scaleIn_.substr(open, close - open + 1);
        scaleIn_.erase(0, close + 1);
        // Reported before the checks below, so requests that get no answer are seen as well.
        if (onRequest) {
            onRequest(request);
        }
        const std::string tail = "GPG?]";
        if (!dataMode() || options_.model != Model::Gedge || request.size() < tail.size() + 1 ||
            request.compare(request.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        // What stands between "[" and the tail is the ID: "[03GPG?]" gives "03". It must equal the
        // silo's ID exactly, so a silo given as "3" does not answer it, though its frames would
        // carry "03".
        std::string id = request.substr(1, request.size() - 1 - tail.size());
        const auto since = std::chrono::duration_cast<Millis>(now - start_).count();
        if (options_.muteForMs > 0 && since >= options_.muteFromMs &&
            since < options_.muteFromMs + options_.muteForMs) {
            continue;
        }
        for (const auto& silo : options_.silos) {
            if (silo.id == id && !silo.silent) {
                // The weight is taken at the moment the reply is due to leave, not when the
                // request came.
                Clock::time_point at = now + Millis(options_.turnaroundMs);
                queueReply(gedgeReply(silo, at), at);
                break;
            }
        }
    }
}

void Simulator::modemBytes(const std::string& bytes, Clock::time_point now) {
    if (options_.modemEcho) {
        queue(bytes, now);
    }
    // Requests sent before the connection only reach the modem: logged, never answered.
    scaleBytes(bytes, now);
    modemIn_ += bytes;
    std::size_t cr;
    while ((cr = modemIn_.find('\r')) != std::string::npos) {
        std::string line = modemIn_.substr(0, cr);
        modemIn_.erase(0, cr + 1);
        std::size_t at = std::string::npos;
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            if (startsWithAt(line, i)) {
                // The search goes on to the last "AT" in the line, so leftovers before the command
                // are skipped: "xxATDT5" gives "ATDT5".
                at = i;
            }
        }
        if (at == std::string::npos) {
            continue;
        }
        std::string command = line.substr(at);
        if (onRequest) {
            onRequest(command + "\r");
        }
        bool dial =
            command.size() > 2 && std::toupper(static_cast<unsigned char>(command[2])) == 'D';
        if (!dial) {
            queue("\r\nOK\r\n", now);
            continue;
        }
        Clock::time_point when = now + Millis(options_.connectDelayMs);
        switch (options_.modem) {
        case ModemMode::Connect:
            queue(options_.connectText, when);
            // The call counts as up only when due() reaches this time. The time until the carrier
            // is lost runs from here, not from the dialling.
            connectAt_ = when;
            dialling_ = true;
            if (options_.carrierLossAfterMs > 0) {
                hangUpAt_ = when + Millis(options_.carrierLossAfterMs);
            }
            break;
        case ModemMode::Busy:
            queue("\r\nBUSY\r\n", when);
            break;
        case ModemMode::NoCarrier:
            queue("\r\nNO CARRIER\r\n", when);
            break;
        case ModemMode::NoDialtone:
            queue("\r\nNO DIALTONE\r\n", when);
            break;
        case ModemMode::NoAnswer:
            queue("\r\nNO ANSWER\r\n", when);
            break;
        case ModemMode::Error:
            queue("\r\nERROR\r\n", when);
            break;
        // Nothing is sent, so the dialling program has to run into its own timeout. None does not
        // get here, because received() then treats the line as connected.
        case ModemMode::Silent:
        case ModemMode::None:
            break;
        }
    }
    if (modemIn_.size() > 256) {
        modemIn_.clear();
    }
}

// Unsent output goes too, so nothing from the old call shows up in the next. hangUpAt_ is reset or
// its old time would end the next call; connectAt_ may stay, as it is read only while dialling_ is
// set.
void Simulator::hangUp() {
    out_.clear();
    scaleIn_.clear();
    modemIn_.clear();
    modemConnected_ = false;
    dialling_ = false;
    hangUpAt_ = Clock::time_point::max();
}

Clock::time_point Simulator::nextEvent() const {
    Clock::time_point next = Clock::time_point::max();
    if (!out_.empty()) {
        next = out_.begin()->first;
    }
    if (dialling_) {
        next = std::min(next, connectAt_);
    }
    if (modemConnected_) {
        next = std::min(next, hangUpAt_);
    }
    // Stream and noise times count only while data can flow; otherwise a time already past would
    // make the caller wake for nothing.
    if (dataMode()) {
        if (options_.model == Model::Kubota && options_.streamIntervalMs > 0) {
            next = std::min(next, nextStream_);
        }
        if (options_.noiseEveryMs > 0) {
            next = std::min(next, nextNoise_);
        }
    }
    return next;
}

// The order matters: the connection comes first, then the hang-up, then new frames and noise for
// the resulting state, and last the output that is due.
std::vector<std::string> Simulator::due(Clock::time_point now) {
    if (dialling_ && connectAt_ <= now) {
        dialling_ = false;
        modemConnected_ = true;
        // Starts the stream just after the connect time, so that the first frame follows the
        // CONNECT text.
        nextStream_ = std::max(nextStream_, connectAt_ + Millis(1));
        nextNoise_ = std::max(nextNoise_, connectAt_ + Millis(options_.noiseEveryMs));
    }
    if (modemConnected_ && hangUpAt_ <= now) {
        // The far end hung up: what the scale still had to say is lost with the call.
        modemConnected_ = false;
        hangUpAt_ = Clock::time_point::max();
        out_.clear();
        scaleIn_.clear();
        if (!options_.quietCarrierLoss) {
            queue("\r\nNO CARRIER\r\n", now);
        }
    }
    if (dataMode()) {
        // After a late call this catches up on each missed frame, with the weight of its own
        // moment. The interval must be above 0 or nextStream_ would not advance and the loop would
        // not end.
        while (options_.model == Model::Kubota && options_.streamIntervalMs > 0 &&
               nextStream_ <= now) {
            queueReply(kubotaFrame(nextStream_), nextStream_);
            nextStream_ += Millis(options_.streamIntervalMs);
        }
        while (options_.noiseEveryMs > 0 && nextNoise_ <= now) {
            queueNoise(nextNoise_);
            if (options_.noiseInside) {
                // Interference keeps no beat with the polling: at random moments, on average
                // every noiseEveryMs.
                std::uniform_int_distribution<int> gap(std::max(1, options_.noiseEveryMs / 2),
                                                       options_.noiseEveryMs * 3 / 2);
                nextNoise_ += Millis(gap(random_));
            } else {
                nextNoise_ += Millis(options_.noiseEveryMs);
            }
        }
    } else {
        // Without a connection both times are pushed along with now; left behind, they would
        // release a burst of overdue frames and noise as soon as a call came up.
        nextStream_ = std::max(nextStream_, now);
        nextNoise_ = std::max(nextNoise_, now + Millis(options_.noiseEveryMs));
    }
    std::vector<std::string> out;
    while (!out_.empty() && out_.begin()->first <= now) {
        out.push_back(out_.begin()->second);
        out_.erase(out_.begin());
    }
    return out;
}

} // namespace scalesim
