// The scale link's reply parser on whatever the line delivers, cut into any chunks, mixed with
// poll ticks, page switches, failing reads and drawing, activations and a cancelled call; for
// both scale models, on a direct line and on a modem still CONNECTING. Beside crashes, leaks
// and undefined behaviour it stops on a broken invariant: the reply buffer stays within its
// limit, a logged weight field is at most 7 characters, a frame is never left stuck in the
// buffer, a connect report is never missed, and failure boxes never pile up.
//
// Input: the bytes of the line are taken from the front, the set-up and the steps (which
// step, chunk sizes, counts) from the back.
#include "core/Settings.h"
#include "core/UDF.h"
#include "platform/base/Dialogs.h"
#include "platform/base/Exception.h"
#include "scale/ScaleLink.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace granolux;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr char STX = '\x02';
constexpr std::size_t KubotaReadingLength = 16;

// Boxes are answered at once and counted, never written out (the fallback would print each).
class CountingDialogs final : public DialogSeam {
public:
    DialogButton show(const DialogRequest& request) override {
        if (request.text.rfind("Unable To Connect to Scales", 0) == 0) {
            ++openBoxes;
        } else {
            ++reportBoxes;
        }
        return request.buttons.empty() ? DialogButton::OK : request.buttons.front();
    }
    int openBoxes = 0;
    int reportBoxes = 0;
};

CountingDialogs* boxes = nullptr;

class Session;

class FuzzLine final : public ScaleLine {
public:
    std::string pending; // arrived, not yet read
    int readFailures = 0;
    bool openFails = false;
    bool writeFails = false;

    void Close() override {}
    void setPort(int comNumber) override { require(comNumber >= 1 && comNumber <= 4, "port"); }
    void setBaudRate(int) override {}
    void setParityBits(Parity) override {}
    void setDataBits(int bits) override { require(bits == 7 || bits == 8, "data bits"); }
    void Open() override {
        if (openFails) {
            throw Exception("no such device");
        }
    }
    std::int32_t WriteStr(const std::string& text) override {
        if (writeFails) {
            throw Exception("write failed");
        }
        return static_cast<std::int32_t>(text.size());
    }
    std::int32_t ReadStr(std::string& text, std::int32_t count) override {
        if (readFailures > 0) {
            --readFailures;
            throw Exception("read failed");
        }
        const std::size_t n =
            count <= 0 ? 0 : std::min(pending.size(), static_cast<std::size_t>(count));
        text = pending.substr(0, n);
        pending.erase(0, n);
        return static_cast<std::int32_t>(n);
    }
};

class FuzzView final : public ScaleView {
public:
    explicit FuzzView(Session& session) : session_(session) {}

    bool page1to4 = true;
    bool boxFails = false;
    bool levelFails = false;
    bool checkFails = false;
    bool dialogOpen = false;
    std::array<std::string, 4> weightBoxes;

    bool ShowingSilos1to4() const override { return page1to4; }
    bool ShowingSilos5to8() const override { return !page1to4; }
    void setWeightText(int position, const std::string& text) override {
        require(position >= 1 && position <= 4, "weight box position");
        if (AppSettings.ScaleMakeModel == ScaleLink::KUBOTA) {
            require(text.size() <= 7, "reading's weight field length");
        }
        std::string& box = weightBoxes[static_cast<std::size_t>(position - 1)];
        const bool changed = box != text;
        box = text;
        if (changed && boxFails) {
            throw Exception("drawing failed");
        }
    }
    std::string weightText(int position) const override {
        require(position >= 1 && position <= 4, "weight box position");
        return weightBoxes[static_cast<std::size_t>(position - 1)];
    }
    void ShowLevel(int silo, double weight) override;
    void CheckLevel(int silo) override {
        require(silo >= 1 && silo <= 8, "checked silo");
        if (checkFails) {
            throw Exception("check failed");
        }
    }
    void setTestText(const std::string& text) override {
        require(text.size() <= ScaleLink::ReplyBufferLimit, "mirror of the reply buffer");
    }
    TTimer& tmScale() override { return scale_; }
    TTimer& tmLogging() override { return logging_; }
    void ShowDialingStatus() override;
    void setDialingStatusText(const std::string&) override {}
    void repaintDialingStatus() override {}
    void closeDialingStatus() override { dialogOpen = false; }

private:
    Session& session_;
    TTimer scale_;
    TTimer logging_;
};

class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in_(in) {}

    void run() {
        configure();
        link_.connectReportMs = 0;
        link_.FormCreate();
        link_.StartSequence();
        steps();
        QCoreApplication::processEvents();
        checkAlways();
    }

    void dialling() {
        link_.SendDialCommand();
        view_.dialogOpen = true;
        steps();
        view_.dialogOpen = false;
    }

    bool enabled(int silo) const { return AppSettings.Silo(silo).Enabled; }

private:
    void configure() {
        ResetSettings();
        TAppSettings& s = AppSettings;
        const auto setup = in_.ConsumeIntegral<std::uint32_t>();
        s.ScaleMakeModel = (setup & 1u) ? ScaleLink::KUBOTA : ScaleLink::GEDGE;
        s.RemoteDialIn = (setup & 2u) != 0;
        s.RemoteDialInPhoneNumber = "5551234";
        view_.page1to4 = (setup & 4u) == 0;
        s.ScalePort = std::to_string(1 + ((setup >> 3) & 3u));
        s.ScaleBaudRate = "9600";
        s.ScaleParity = "NONE";
        s.ScaleDataBits = (setup & 32u) ? "7" : "8";
        s.ScaleInterval = Real48::fromDouble(0.1);
        s.LoggingInterval = 10;
        s.LoggingEnabled = true;
        const unsigned enabledMask = (setup >> 8) & 0xFFu;
        const unsigned alarmMask = (setup >> 16) & 0xFFu;
        static const char* const capacities[] = {"30000", "25000.5", "0", "1E300", ""};
        for (int n = 1; n <= 8; ++n) {
            TSiloSettings& silo = s.Silo(n);
            const unsigned bit = 1u << (n - 1);
            silo.Enabled = (enabledMask & bit) != 0;
            silo.AlarmEnabled = (alarmMask & bit) != 0;
            silo.ID = "0" + std::to_string(n);
            silo.Name = "Silo " + std::to_string(n);
            silo.Capacity = capacities[((setup >> 24) + static_cast<unsigned>(n)) % 5];
            silo.LowLevel = "1000";
        }
    }

    // Steps until the input ends (or, inside the dialling dialog, until it is closed).
    void steps() {
        const bool inDialog = view_.dialogOpen;
        while (in_.remaining_bytes() > 0 && (!inDialog || view_.dialogOpen)) {
            switch (in_.ConsumeIntegralInRange<int>(0, 15)) {
            case 11:
                flood();
                break;
            case 12:
                link_.tmScaleTimer();
                break;
            case 13:
                QCoreApplication::processEvents();
                break;
            case 14:
                faults();
                break;
            case 15:
                activity();
                break;
            default:
                chunk();
                break;
            }
            checkAlways();
        }
    }

    // Bytes arrive; the receive handler is told of all of them, or of fewer, or of more.
    void chunk() {
        const auto length = in_.ConsumeIntegralInRange<std::size_t>(0, 48);
        line_.pending += in_.ConsumeBytesAsString(length);
        const auto told = in_.ConsumeIntegral<std::uint8_t>();
        const std::size_t waiting = line_.pending.size();
        std::int32_t count = static_cast<std::int32_t>(waiting);
        if (told >= 192) {
            count = static_cast<std::int32_t>((waiting * (told - 192u)) / 64u);
        } else if (told >= 160) {
            count = static_cast<std::int32_t>(waiting + (told - 160u));
        }
        receive(count);
    }

    // A burst far beyond the buffer's limit (noise, or a scale streaming unasked).
    void flood() {
        const auto length = in_.ConsumeIntegralInRange<std::size_t>(1, 32);
        const std::string piece = in_.ConsumeBytesAsString(length);
        const auto times = in_.ConsumeIntegralInRange<std::size_t>(1, 400);
        for (std::size_t i = 0; i < times; ++i) {
            line_.pending += piece;
        }
        receive(static_cast<std::int32_t>(line_.pending.size()));
    }

    void faults() {
        const auto bits = in_.ConsumeIntegral<std::uint8_t>();
        line_.readFailures = (bits & 1u) ? 1 : 0;
        line_.writeFails = (bits & 2u) != 0;
        line_.openFails = (bits & 4u) != 0;
        view_.boxFails = (bits & 8u) != 0;
        view_.levelFails = (bits & 16u) != 0;
        view_.checkFails = (bits & 32u) != 0;
    }

    // What the operator does meanwhile.
    void activity() {
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            view_.page1to4 = !view_.page1to4;
            break;
        case 1:
            link_.StartSequence(); // the window activated again
            break;
        case 2:
            link_.StopPolling(); // the window closed
            break;
        case 3:
            if (AppSettings.RemoteDialIn) {
                link_.CancelDial();
                view_.dialogOpen = false;
            }
            break;
        default:
            link_.userActed(); // a key press
            break;
        }
    }

    void receive(std::int32_t count) {
        const std::string& model = AppSettings.ScaleMakeModel;
        const std::string stateBefore = link_.ConnectionState;
        // A failed read takes nothing in and parses nothing.
        const bool readFails = line_.readFailures > 0;
        bool flagged = false;
        for (bool flag : link_.PollFlags) {
            flagged = flagged || flag;
        }
        link_.cmScaleRxChar(count);
        checkAlways();
        if (readFails) {
            return;
        }
        const std::string& buffer = link_.ReplyBuffer;
        if (model == ScaleLink::GEDGE) {
            if (link_.ConnectionState == ScaleLink::CONNECTING) {
                require(buffer.find("CONNECT") == std::string::npos || buffer.size() <= 10,
                        "connect report left in the buffer");
            }
            if (stateBefore == ScaleLink::CONNECTED && flagged) {
                require(buffer.size() < 30, "weight frame left in the buffer");
            }
        } else {
            require(buffer.empty() ||
                        (buffer.front() == STX && buffer.size() < KubotaReadingLength),
                    "whole reading left in the buffer");
        }
    }

    void checkAlways() const {
        require(link_.ReplyBuffer.size() <= ScaleLink::ReplyBufferLimit, "reply buffer limit");
        for (const std::string& field : LastWeightText) {
            require(field.size() <= 7, "logged weight field length");
        }
        // One box per kind of failure at most (they are a minute apart); the rest is counted.
        require(boxes->reportBoxes <= 4, "failure boxes pile up");
    }

    FuzzedDataProvider& in_;
    FuzzLine line_;
    FuzzView view_{*this};
    ScaleLink link_{line_, view_};
};

void FuzzView::ShowLevel(int silo, double weight) {
    require(silo >= 1 && silo <= 8, "silo of a level");
    require(session_.enabled(silo), "level of a silo not polled");
    require(std::isfinite(weight), "weight is a finite number");
    if (levelFails) {
        throw Exception("gauge failed");
    }
}

void FuzzView::ShowDialingStatus() {
    require(!dialogOpen, "second dialling dialog");
    session_.dialling();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The link posts its failure boxes and alarm checks to the event loop.
    // Qt gets its own argument list, so libFuzzer's flags are left as they are.
    (void)argc;
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    static QCoreApplication app(qtArgc, qtArgv);
    static CountingDialogs seam;
    boxes = &seam;
    setDialogs(&seam);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boxes->openBoxes = 0;
    boxes->reportBoxes = 0;
    FuzzedDataProvider in(data, size);
    {
        Session session(in);
        session.run();
    }
    // Whatever the link left posted went with it; nothing may stay queued for the next input.
    QCoreApplication::processEvents();
    return 0;
}
