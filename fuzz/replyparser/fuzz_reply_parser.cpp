// The reply decoders on whatever the line delivers, cut into any chunks, mixed with requests
// sent, requests given up and changes of the link's phase; for both scale models and for any
// other. Beside crashes and undefined behaviour it stops on a broken invariant: nothing is lost
// or made up (the events' characters and the buffer left are exactly what arrived), the
// buffer stays within its limit, a weight is only ever a whole frame answering the request
// that is waiting and at most one per request, a connect report is never missed, and how the
// bytes are cut into chunks does not change which weights come out.
//
// Input: the bytes of the line are taken from the front, the set-up and the steps (which
// step, chunk sizes, silos) from the back.
#include "scale/ReplyDecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace granolux;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

enum class Model { Gedge, Kubota, Other };

// What comes out as taken readings, to compare two ways of cutting the same bytes.
std::string taken(const std::vector<ReplyEvent>& events) {
    std::string out;
    for (const ReplyEvent& e : events) {
        if (e.kind == ReplyEventKind::Weight || e.kind == ReplyEventKind::BadWeight ||
            e.kind == ReplyEventKind::Reading) {
            out += std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.silo) + ":" +
                   e.weightText + "|";
        }
    }
    return out;
}

class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in_(in) {}

    void run() {
        const auto setup = in_.ConsumeIntegral<std::uint8_t>();
        model_ = setup % 3 == 0 ? Model::Gedge : setup % 3 == 1 ? Model::Kubota : Model::Other;
        phase_ = static_cast<LinkPhase>((setup / 3) % 3);
        while (in_.remaining_bytes() > 0) {
            switch (in_.ConsumeIntegralInRange<int>(0, 15)) {
            case 12:
                expect(in_.ConsumeIntegralInRange<int>(1, 8));
                break;
            case 13:
                main_ = StopWaiting(main_);
                shadow_ = StopWaiting(shadow_);
                break;
            case 14:
                phase_ = static_cast<LinkPhase>(in_.ConsumeIntegralInRange<int>(0, 2));
                break;
            case 15:
                flood();
                break;
            default:
                chunk();
                break;
            }
        }
        if (!overflowed_) {
            require(mainTaken_ == shadowTaken_, "chunking changed the weights");
        }
    }

private:
    DecodeResult decode(const ReplyParserState& state, const std::string& bytes) const {
        switch (model_) {
        case Model::Gedge:
            return DecodeGedge(state, bytes, phase_);
        case Model::Kubota:
            return DecodeKubota(state, bytes);
        case Model::Other:
            break;
        }
        return KeepReceived(state, bytes);
    }

    void expect(int silo) {
        DecodeResult a = ExpectReply(main_, silo);
        require(a.state.buffer.empty() && a.state.awaitedSilo == silo, "request not waited for");
        main_ = a.state;
        shadow_ = ExpectReply(shadow_, silo).state;
    }

    void chunk() {
        const auto length = in_.ConsumeIntegralInRange<std::size_t>(0, 48);
        feed(in_.ConsumeBytesAsString(length));
    }

    // A burst far beyond the buffer's limit (noise, or a scale streaming unasked).
    void flood() {
        const auto length = in_.ConsumeIntegralInRange<std::size_t>(1, 32);
        const std::string piece = in_.ConsumeBytesAsString(length);
        const auto times = in_.ConsumeIntegralInRange<std::size_t>(1, 400);
        std::string bytes;
        for (std::size_t i = 0; i < times; ++i) {
            bytes += piece;
        }
        feed(bytes);
    }

    void feed(const std::string& bytes) {
        overflowed_ = overflowed_ || main_.buffer.size() + bytes.size() > ReplyBufferLimit;
        const ReplyParserState before = main_;
        DecodeResult r = decode(main_, bytes);
        check(before, bytes, r);
        main_ = r.state;
        mainTaken_ += taken(r.events);
        // A connect report takes the whole buffer, so where the cut falls decides what is
        // left for later.
        for (const ReplyEvent& e : r.events) {
            overflowed_ = overflowed_ || e.kind == ReplyEventKind::ConnectReport;
        }
        // The same bytes one at a time (an empty arrival is decoded too).
        for (std::size_t i = 0; i < std::max<std::size_t>(bytes.size(), 1) && !overflowed_; ++i) {
            DecodeResult s = decode(shadow_, bytes.substr(std::min(i, bytes.size()), 1));
            shadow_ = s.state;
            shadowTaken_ += taken(s.events);
            for (const ReplyEvent& e : s.events) {
                overflowed_ = overflowed_ || e.kind == ReplyEventKind::ConnectReport;
            }
        }
    }

    void check(const ReplyParserState& before, const std::string& bytes,
               const DecodeResult& r) const {
        require(r.state.buffer.size() <= ReplyBufferLimit, "reply buffer limit");
        std::string expected = before.buffer + bytes;
        if (expected.size() > ReplyBufferLimit) {
            expected.erase(0, expected.size() - ReplyBufferLimit);
        }
        require(r.accumulated == expected, "accumulated buffer");
        require(!r.events.empty(), "every pass tells something");
        std::string accounted;
        int weights = 0;
        for (const ReplyEvent& e : r.events) {
            accounted += e.frame;
            switch (e.kind) {
            case ReplyEventKind::Weight:
                require(std::isfinite(e.weight), "weight is a finite number");
                [[fallthrough]];
            case ReplyEventKind::BadWeight:
                require(model_ == Model::Gedge && phase_ == LinkPhase::Connected,
                        "weight outside a connected GEDGE link");
                require(before.awaitedSilo != 0 && e.silo == before.awaitedSilo,
                        "weight for a silo not asked");
                require(e.frame.size() == GedgeFrameLength && e.frame.front() == '[',
                        "weight from a frame that is not whole");
                require(e.weightText == e.frame.substr(4, 7), "weight field position");
                ++weights;
                break;
            case ReplyEventKind::Reading:
                require(model_ == Model::Kubota, "reading of another model");
                require(e.frame.size() >= KubotaReadingLength - 1 && e.frame.front() == '\x02',
                        "reading that is not whole");
                require(e.weightText.size() <= 7, "reading's weight field length");
                break;
            case ReplyEventKind::ConnectReport:
                require(phase_ == LinkPhase::Dialling && model_ == Model::Gedge,
                        "connect report outside a dial");
                break;
            default:
                break;
            }
        }
        require(weights <= 1, "two weights for one request");
        if (weights == 1) {
            require(r.state.awaitedSilo == 0, "request still waited for after its reply");
        }
        require(accounted + r.state.buffer == r.accumulated, "characters lost or made up");
        if (model_ == Model::Gedge && phase_ == LinkPhase::Dialling) {
            require(r.state.buffer.find("CONNECT") == std::string::npos ||
                        r.state.buffer.size() <= 10,
                    "connect report left in the buffer");
        }
        if (model_ == Model::Gedge && phase_ == LinkPhase::Connected) {
            const std::string& b = r.state.buffer;
            require(b.find('[') == std::string::npos ? b.size() < 10
                                                     : b.front() == '[' && b.size() < GedgeFrameLength,
                    "whole frame left in the buffer");
        }
        if (model_ == Model::Kubota) {
            require(r.state.buffer.empty() || (r.state.buffer.front() == '\x02' &&
                                               r.state.buffer.size() < KubotaReadingLength),
                    "whole reading left in the buffer");
        }
    }

    FuzzedDataProvider& in_;
    Model model_ = Model::Gedge;
    LinkPhase phase_ = LinkPhase::Connected;
    ReplyParserState main_;
    ReplyParserState shadow_;
    std::string mainTaken_;
    std::string shadowTaken_;
    // The two ways of cutting may differ from here on (buffer overflow, connect report).
    bool overflowed_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Session session(in);
    session.run();
    return 0;
}
