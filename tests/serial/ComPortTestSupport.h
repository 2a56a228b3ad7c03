#pragma once
// Helpers shared by the port component's tests.
#include "serial/FakeSerialDevice.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>

#include <QTest>

#include <string>
#include <vector>

namespace QTest {
// Call logs print as one line when a comparison fails.
template <> inline char* toString(const std::vector<std::string>& calls) {
    std::string text = "{";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        text += (i ? ", \"" : "\"") + calls[i] + "\"";
    }
    text += "}";
    return qstrdup(text.c_str());
}
} // namespace QTest

namespace granolux::test {

// The EComPort that fn raises, or nothing when it raises none.
template <typename F> std::optional<EComPort> comPortFailure(F&& fn) {
    try {
        fn();
    } catch (const EComPort& e) {
        return e;
    }
    return std::nullopt;
}

// Runs the event loop until done() holds or about timeoutMs passed; returns done().
inline bool processUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// A port over a fake line.
struct FakePortRig {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TSerialPort port;
    FakePortRig() { port.setDeviceProvider(std::make_shared<FakeProvider>(line)); }
};

} // namespace granolux::test
