#pragma once
// A timer with the semantics the forms rely on: it runs while Enabled and Interval > 0 (an
// interval of 0 never ticks); setting the interval it already has does not restart the period;
// what a tick throws goes to the exception box and the timer goes on; a tick never runs
// inside its own handler.
#include "platform/base/ErrorReport.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace granolux {

class TTimer : public QObject {
    Q_OBJECT
public:
    // What a tick throws is shown in box.
    explicit TTimer(ExceptionBox box, QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Milliseconds; negative values count as 0.
    std::int64_t Interval() const { return interval_; }
    void setInterval(std::int64_t milliseconds);
    bool running() const { return timer_.isActive(); }

    std::function<void()> OnTimer;

    // Runs the tick handler as a real tick would (tests).
    void fire();

private:
    void update();

    ExceptionBox box_;
    QTimer timer_;
    bool enabled_ = false;
    std::int64_t interval_ = 1000;
    bool inTick_ = false;
};

} // namespace granolux
