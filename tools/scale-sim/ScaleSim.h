#pragma once
// The devices at the far end of the scale line: a GEDGE GS1650 weighing indicator that answers
// silo-addressed requests, a KUBOTA KL-D1000 that streams its reading, and optionally a modem
// in front of either. Pure logic over a clock and a byte sink, so the line handling in main.cpp
// stays small.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace scalesim {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

enum class Model { Gedge, Kubota };
enum class ModemMode { None, Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Error, Silent };

struct SiloSpec {
    std::string id;
    double weight = 0;   // kg at start
    double rate = 0;     // kg per second; negative empties
    double capacity = 0; // the weight turns back here (0: 30000)
    bool silent = false; // never answers
};

struct Options {
    Model model = Model::Gedge;
    std::vector<SiloSpec> silos;
    int turnaroundMs = 40;
    int pieces = 1;          // each reply cut into this many pieces
    bool randomCuts = false; // cut at random places instead (1 to pieces+ pieces)
    int pieceGapMs = 15;
    int garbleEvery = 0; // every n-th reply carries letters in its weight field
    std::string prefix;  // sent before each reply's frame
    int replyLength = 34;
    int noiseEveryMs = 0;
    int noiseBytes = 5;
    // Noise leaves when it is due, between the pieces of a reply too, as real interference
    // does; otherwise it waits for the reply on its way.
    bool noiseInside = false;
    // Noise of any printable character, "[" and "]" included (a flood), not only characters
    // that leave the frames findable.
    bool noiseAny = false;
    int streamIntervalMs = 500; // KUBOTA
    ModemMode modem = ModemMode::None;
    int connectDelayMs = 1000;
    std::string connectText = "\r\nCONNECT 9600\r\n";
    bool modemEcho = true;
    // With a connected modem: the far end hangs up this long after the call came up (0:
    // never); the modem then tells NO CARRIER (unless quietCarrierLoss) and only echoes.
    int carrierLossAfterMs = 0;
    bool quietCarrierLoss = false;
    // The scale answers nothing to requests that arrive in [muteFromMs, muteFromMs +
    // muteForMs) after the start.
    int muteFromMs = 0;
    int muteForMs = 0;
    int decimals = 0; // of the weight field
    std::uint32_t seed = 1;
};

// Parses "ID:WEIGHT[:RATE[:CAPACITY]]". False when it is not that.
bool parseSilo(const std::string& text, SiloSpec& out);
// "\r", "\n", "\t", "\\", "\xHH" in a command-line text.
std::string unescape(const std::string& text);
// Non-printable bytes as \r, \n, \xHH: one log line per request.
std::string escape(const std::string& bytes);

class Simulator {
public:
    explicit Simulator(Options options, Clock::time_point start = Clock::now());

    // Bytes that arrived from the line.
    void received(const std::string& bytes, Clock::time_point now);
    // Everything due by now, in order; each element left the line as one write.
    std::vector<std::string> due(Clock::time_point now);
    // When due() next has something (or a drift/stream step is due); max() when never.
    Clock::time_point nextEvent() const;
    // The other end closed the line (the program closed its port): a modem hangs up.
    void hangUp();

    // Called with every complete request or modem command received.
    std::function<void(const std::string&)> onRequest;
    // Called with every weight reply as it is planned: the silo's ID, the weight field and
    // when its frame leaves.
    std::function<void(const std::string& id, const std::string& field, Clock::time_point at)>
        onReply;

    // The weight silo `id` reports at `now` (drifting between 0 and its capacity).
    double weightAt(const SiloSpec& silo, Clock::time_point now) const;
    bool connected() const { return modemConnected_; }

private:
    void queue(const std::string& bytes, Clock::time_point when);
    void queueNoise(Clock::time_point when);
    void queueReply(const std::string& reply, Clock::time_point when);
    void scaleBytes(const std::string& bytes, Clock::time_point now);
    void modemBytes(const std::string& bytes, Clock::time_point now);
    std::string gedgeReply(const SiloSpec& silo, Clock::time_point now);
    std::string kubotaFrame(Clock::time_point now);
    std::string noise(int count);
    bool dataMode() const { return options_.modem == ModemMode::None || modemConnected_; }

    Options options_;
    Clock::time_point start_;
    std::multimap<Clock::time_point, std::string> out_;
    std::string scaleIn_;
    std::string modemIn_;
    bool modemConnected_ = false;
    bool dialling_ = false;
    Clock::time_point connectAt_;
    Clock::time_point hangUpAt_ = Clock::time_point::max();
    std::uint64_t replies_ = 0;
    Clock::time_point nextStream_;
    Clock::time_point nextNoise_;
    std::mt19937 random_;
};

} // namespace scalesim
