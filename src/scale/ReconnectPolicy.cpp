/*
 * Decides from a few flags and one time stamp whether an activation may connect, whether a failure
 * gets a box and how long a retry waits. The caller asks failed(), calls told() when it answers
 * true, brackets the box with promptOpened() and promptClosed(), and reports a working link with
 * connected().
 */
#include "scale/ReconnectPolicy.h"

#include <algorithm>

namespace granolux {

ReconnectPolicy::ReconnectPolicy(Now now) : now_(std::move(now)) {}

ReconnectPolicy::Clock::time_point ReconnectPolicy::now() const {
    return now_ ? now_() : Clock::now();
}

void ReconnectPolicy::userActed() {
    // The press that closes a box comes before the box is closed, so it never counts.
    if (promptsOpen_ == 0) {
        actedSincePrompt_ = true;
    }
}

void ReconnectPolicy::promptOpened() {
    ++promptsOpen_;
}

void ReconnectPolicy::promptClosed() {
    promptsOpen_ = std::max(0, promptsOpen_ - 1);
    promptEverClosed_ = true;
    promptClosedAt_ = now();
    actedSincePrompt_ = false;
}

bool ReconnectPolicy::activationMayConnect() const {
    if (promptsOpen_ > 0) {
        return false;
    }
    if (!promptEverClosed_ || actedSincePrompt_) {
        return true;
    }
    return now() - promptClosedAt_ >= EchoWindow;
}

bool ReconnectPolicy::failed(bool userAttempt) {
    // Stays true while this outage is untold, so a failure hushed by an open prompt leaves the
    // next one to be told.
    const bool first = !outage_ || !toldThisOutage_;
    outage_ = true;
    if (promptsOpen_ > 0) {
        return false;
    }
    return first || (userAttempt && actedSincePrompt_);
}

void ReconnectPolicy::told() {
    toldThisOutage_ = true;
    actedSincePrompt_ = false;
}

void ReconnectPolicy::connected() {
    outage_ = false;
    toldThisOutage_ = false;
    next_ = first_;
}

std::chrono::milliseconds ReconnectPolicy::nextPause() {
    const std::chrono::milliseconds pause = next_;
    // With the default pauses the calls return 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to the
    // longest.
    next_ = std::min(next_ * 2, longest_);
    return pause;
}

void ReconnectPolicy::setPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    first_ = first;
    longest_ = std::max(first, longest);
    next_ = first_;
}

} // namespace granolux
