#pragma once
// A serial line and a silo window made of records, to drive the scale link without a device
// or a screen.
#include "core/ProgramContext.h"
#include "platform/base/Exception.h"
#include "scale/ScaleLink.h"
#include "support/TestProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace granolux::test {

class FakeLine final : public ScaleLine {
public:
    // The component's settings before the first Initscale: COM1, 9600, no parity, 8 bits.
    int port = 1;
    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    bool open = false;
    std::vector<std::string> calls; // "Close", "Open", "Port 2", ...
    std::vector<std::string> writes;
    int writesTried = 0;                     // failed ones included
    std::string input;                       // waiting to be read
    std::optional<std::string> openFailure;  // Open raises this message
    std::optional<std::string> writeFailure; // WriteStr raises this message
    std::optional<std::string> readFailure;
    int failureErrno = 0; // the errno behind the failures above
    std::function<void(const std::string&)> onWrite;
    bool failuresMeanLineGone = false; // a failed transfer says the line is gone
    std::string device;                // what devicePath() gives

    void Close() override {
        calls.push_back("Close");
        open = false;
    }
    void setPort(int comNumber) override {
        calls.push_back("Port " + std::to_string(comNumber));
        port = comNumber;
    }
    void setBaudRate(int bitsPerSecond) override {
        calls.push_back("BaudRate " + std::to_string(bitsPerSecond));
        baud = bitsPerSecond;
    }
    void setParityBits(Parity p) override {
        calls.push_back("Parity");
        parity = p;
    }
    void setDataBits(int bits) override {
        calls.push_back("DataBits " + std::to_string(bits));
        dataBits = bits;
    }
    void Open() override {
        calls.push_back("Open");
        if (openFailure) {
            throw Exception(*openFailure);
        }
        open = true;
    }
    std::int32_t WriteStr(const std::string& text) override {
        ++writesTried;
        if (writeFailure) {
            throw Exception(*writeFailure);
        }
        writes.push_back(text);
        if (onWrite) {
            onWrite(text);
        }
        return static_cast<std::int32_t>(text.size());
    }
    std::int32_t ReadStr(std::string& text, std::int32_t count) override {
        if (readFailure) {
            throw Exception(*readFailure);
        }
        auto n = std::min<std::size_t>(input.size(), static_cast<std::size_t>(std::max(0, count)));
        text = input.substr(0, n);
        input.erase(0, n);
        return static_cast<std::int32_t>(n);
    }
    std::string failureReason(const std::exception& error) const override {
        return std::string("reason: ") + error.what();
    }
    bool lineGone(const std::exception&) const override { return failuresMeanLineGone; }
    int errorNumber(const std::exception&) const override { return failureErrno; }
    std::string devicePath() const override { return device; }
};

class FakeView : public ScaleView {
public:
    // The timers' failures go to box.
    explicit FakeView(const ExceptionBox& box) : scale(box), logging(box) {}

    bool page1to4 = true;
    bool page5to8 = false;
    std::array<std::string, 4> boxes;
    std::vector<std::pair<int, std::string>> boxWrites; // position, text
    std::vector<std::pair<int, double>> levels;         // silo, weight
    std::vector<int> checks;
    std::vector<double> checkedWeights;
    std::array<bool, 4> stale{};
    std::array<std::string, 4> staleTips;
    std::string testText;
    std::string linkStatus;
    std::optional<std::string> boxFailure;   // the change handler raises this
    std::optional<std::string> levelFailure; // ShowLevel raises this
    std::optional<std::string> checkFailure;
    TTimer scale;
    TTimer logging;

    // The dialling dialog: what happens while it is shown modally.
    std::function<void()> whileDialling;
    int dialogsShown = 0;
    bool dialogOpen = false;
    std::vector<std::string> dialogTexts;
    int repaints = 0;
    // The monotonic clock the link reads, in milliseconds.
    std::int64_t nowMs = 0;

    bool ShowingSilos1to4() const override { return page1to4; }
    bool ShowingSilos5to8() const override { return page5to8; }
    void setWeightText(int position, const std::string& text) override {
        auto& box = boxes.at(static_cast<std::size_t>(position - 1));
        bool changed = box != text;
        box = text;
        boxWrites.emplace_back(position, text);
        if (changed && boxFailure) {
            throw Exception(*boxFailure);
        }
    }
    std::string weightText(int position) const override {
        return boxes.at(static_cast<std::size_t>(position - 1));
    }
    void ShowLevel(int silo, double weight) override {
        if (levelFailure) {
            throw Exception(*levelFailure);
        }
        levels.emplace_back(silo, weight);
    }
    void CheckLevel(int silo, double weight) override {
        if (checkFailure) {
            throw Exception(*checkFailure);
        }
        checks.push_back(silo);
        checkedWeights.push_back(weight);
    }
    void showReadingStale(int position, bool isStale, const std::string& lastReading) override {
        stale.at(static_cast<std::size_t>(position - 1)) = isStale;
        staleTips.at(static_cast<std::size_t>(position - 1)) = isStale ? lastReading : "";
    }
    void setTestText(const std::string& text) override { testText = text; }
    TTimer& tmScale() override { return scale; }
    TTimer& tmLogging() override { return logging; }
    void ShowDialingStatus() override {
        ++dialogsShown;
        dialogOpen = true;
        if (whileDialling) {
            whileDialling();
        }
        dialogOpen = false;
    }
    void setDialingStatusText(const std::string& text) override { dialogTexts.push_back(text); }
    void repaintDialingStatus() override { ++repaints; }
    void closeDialingStatus() override { dialogOpen = false; }
    void showLinkStatus(const std::string& text) override { linkStatus = text; }
};

// A scale link over a fake line and a fake window, in the program's context.
struct LinkFixture {
    explicit LinkFixture(ProgramContext& program)
        : view(program.Errors), link(line, view, program) {
        link.clock = [this] { return view.nowMs; };
        link.wallClock = [] { return std::string("12:34:56"); };
    }
    FakeLine line;
    FakeView view;
    ScaleLink link;

    // A poll tick once the previous request can no longer be answered.
    void tick() {
        view.nowMs += ScaleLink::ReplyWindowMs;
        link.tmScaleTimer();
    }
};

// Settings of a GEDGE GS1650 on a direct line with silos `enabled` (IDs "01" ... "08"), the
// rest at their start-up values.
inline void gedgeSettings(TAppSettings& AppSettings, std::initializer_list<int> enabled) {
    AppSettings = TAppSettings{};
    AppSettings.ScaleMakeModel = "GEDGE GS1650";
    AppSettings.ScalePort = "1";
    AppSettings.ScaleBaudRate = "9600";
    AppSettings.ScaleParity = "NONE";
    AppSettings.ScaleDataBits = "8";
    AppSettings.ScaleInterval = Real48::fromDouble(1.0);
    AppSettings.LoggingInterval = 60;
    for (int n = 1; n <= 8; ++n) {
        AppSettings.Silo(n).ID = "0" + std::to_string(n);
        AppSettings.Silo(n).Capacity = "30000";
        AppSettings.Silo(n).LowLevel = "1000";
        AppSettings.Silo(n).Name = "Silo " + std::to_string(n);
    }
    for (int n : enabled) {
        AppSettings.Silo(n).Enabled = true;
    }
}

// A reply as the scale sends it: the frame with the weight field, a tare frame, CR LF.
inline std::string gedgeReply(const std::string& id, const std::string& field7) {
    return "[" + id + "N" + field7 + " kg]\r\n[" + id + "T      0 kg]\r\n";
}

// Runs the event loop for a while (posted reports and checks run there).
inline void spin(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

} // namespace granolux::test
