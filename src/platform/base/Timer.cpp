#include "platform/base/Timer.h"

#include "platform/base/ErrorReport.h"

#include <algorithm>

#include <limits>

namespace granolux {

TTimer::TTimer(ExceptionBox box, QObject* parent) : QObject(parent), box_(std::move(box)) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::fire);
}

void TTimer::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    update();
}

void TTimer::setInterval(std::int64_t milliseconds) {
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    if (milliseconds == interval_) {
        return;
    }
    interval_ = milliseconds;
    update();
}

void TTimer::update() {
    if (enabled_ && interval_ > 0) {
        const auto capped = std::min<std::int64_t>(interval_, std::numeric_limits<int>::max());
        timer_.start(static_cast<int>(capped));
    } else {
        timer_.stop();
    }
}

void TTimer::fire() {
    // A tick whose handler is still running (its failure box open, say) is not run again
    // inside it: a failure that repeats every tick would stack one box per interval.
    if (!OnTimer || inTick_) {
        return;
    }
    inTick_ = true;
    guarded(box_, OnTimer);
    inTick_ = false;
}

} // namespace granolux
